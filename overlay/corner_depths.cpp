#include "overlay/corner_depths.h"

#include <algorithm>
#include <cmath>

#include "host/resource_guards.h"
#include "overlay/label_canvas.h"
#include "scene/layer_frame.h"

namespace ambrell {
namespace {

constexpr int kMargin = 4;
constexpr int kCorners = 4;
constexpr int kTextSize = 12;  // "%d" of a 32-bit integer with its terminator

// One label rectangle in output pixels. It is placed in the layer's buffer of w × h pixels
// and moved into the output, whose top-left is pixel (ox, oy) of that buffer: a tile of the
// frame shows the part of the label that the whole frame shows there.
A_Rect LabelRect(int corner, A_long ox, A_long oy, A_long w, A_long h, A_long lw, A_long lh) {
    const bool right = corner == 1 || corner == 3;
    const bool bottom = corner >= 2;
    const A_long left = (right ? w - lw - kMargin : kMargin) - ox;
    const A_long top = (bottom ? h - lh - kMargin : kMargin) - oy;
    return {left, top, left + lw, top + lh};
}

// Clips a destination rectangle to the output and moves the source rectangle (the whole
// label) by the same amounts, so the copy is never scaled. False when nothing is left.
bool ClipToOutput(const PF_EffectWorld& output, A_long lw, A_long lh, A_Rect* dst, A_Rect* src) {
    *src = {0, 0, lw, lh};
    const A_long cut_left = std::max<A_long>(0, -dst->left);
    const A_long cut_top = std::max<A_long>(0, -dst->top);
    const A_long cut_right = std::max<A_long>(0, dst->right - output.width);
    const A_long cut_bottom = std::max<A_long>(0, dst->bottom - output.height);
    dst->left += cut_left;
    dst->top += cut_top;
    dst->right -= cut_right;
    dst->bottom -= cut_bottom;
    src->left += cut_left;
    src->top += cut_top;
    src->right -= cut_right;
    src->bottom -= cut_bottom;
    return dst->left < dst->right && dst->top < dst->bottom;
}

}  // namespace

float CornerDepth(const double (&m)[4][4], float x, float y, const float (&camera)[3], float pixel_aspect) {
    float wx = static_cast<float>(x * m[0][0] + y * m[1][0] + m[3][0]);
    wx = wx * pixel_aspect;
    const float dx = camera[0] - wx;
    const float wy = static_cast<float>(x * m[0][1] + y * m[1][1] + m[3][1]);
    const float dy = camera[1] - wy;
    const float wz = static_cast<float>(x * m[0][2] + y * m[1][2] + m[3][2]);
    const float dz = camera[2] - wz;
    const double dx2 = static_cast<double>(dx) * dx, dy2 = static_cast<double>(dy) * dy,
                 dz2 = static_cast<double>(dz) * dz;
    return static_cast<float>(std::sqrt(dx2 + dy2 + dz2));
}

A_long DepthLabelValue(float depth) {
    // Truncated toward zero; a depth beyond the 32-bit range (a camera more than 2^31 pixels
    // away) shows the largest value instead of converting out of range.
    if (!(depth < 2147483648.0f)) return depth > 0 ? 2147483647 : 0;
    return static_cast<A_long>(depth);
}

A_long LabelHeight(const PF_RationalScale& downsample_y) {
    const float divisor = static_cast<float>(downsample_y.den) / static_cast<float>(downsample_y.num);
    return static_cast<A_long>(26.0 / divisor);
}

PF_Err DrawCornerDepths(SuiteCache& suites, PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef** /*params*/,
                        PF_EffectWorld* output, const float (&camera)[3], const double (&layer_to_world)[4][4],
                        float pixel_aspect) {
    const auto* composite = suites.Get<AEGP_CompositeSuite2>(kAEGPCompositeSuite, kAEGPCompositeSuiteVersion2);
    PF_UtilCallbacks* utils = in_data->utils;
    // The layer's whole buffer, not the input world: that may be only the part of the layer
    // asked for.
    A_long w = 0, h = 0;
    LayerBufferSize(in_data, &w, &h);
    const float sx = static_cast<float>(in_data->downsample_x.den) / static_cast<float>(in_data->downsample_x.num);
    const float sy = static_cast<float>(in_data->downsample_y.den) / static_cast<float>(in_data->downsample_y.num);
    const float wf = static_cast<float>(w) * sx, hf = static_cast<float>(h) * sy;
    const float corners[kCorners][2] = {{0, 0}, {wf, 0}, {0, hf}, {wf, hf}};

    char texts[kCorners][kTextSize] = {};
    A_short lw = 0;
    for (int k = 0; k < kCorners; ++k) {
        const float depth = CornerDepth(layer_to_world, corners[k][0], corners[k][1], camera, pixel_aspect);
        utils->ansi.sprintf(texts[k], "%d", DepthLabelValue(depth));
        lw = std::max(lw, MeasureLabelText(texts[k]));
    }
    const A_long lh = LabelHeight(in_data->downsample_y);

    WorldGuard label_world(utils, in_data->effect_ref);
    if (PF_Err err = label_world.New(lw, lh, PF_NewWorldFlag_CLEAR_PIXELS)) return err;
    PF_EffectWorld& label = *label_world.get();
    LabelCanvas* canvas = nullptr;
    PF_Err err = CreateLabelCanvas(suites, &label, &canvas);
    if (err != PF_Err_NONE) return label_world.Dispose(err);
    // The host's rectangles are 32-bit, so the origin is used whole.
    const A_long ox = in_data->output_origin_x;
    const A_long oy = in_data->output_origin_y;
    for (int k = 0; k < kCorners; ++k) {
        RenderLabelText(canvas, &label, texts[k]);
        A_Rect dst = LabelRect(k, ox, oy, w, h, lw, lh);
        A_Rect src;
        // Rectangles reaching beyond the output are clipped to it; a label wholly outside
        // it is not copied.
        const PF_Err copy_err = ClipToOutput(*output, lw, lh, &dst, &src)
                                    ? composite->AEGP_CopyBits_HQ_Premul(&label, &src, &dst, output)
                                    : PF_Err_NONE;
        if (k == kCorners - 1) err = copy_err;  // only the last copy's result counts
    }
    ReleaseLabelCanvas(canvas);
    return label_world.Dispose(err);
}

}  // namespace ambrell
