#include "simhost/render/compositor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "simhost/model/geometry.h"
#include "simhost/render/compositor_rows.h"

// The composition's layers gathered and rendered with their effects, each with its map from the
// view back to the layer; compositor_draw.cpp draws them.
namespace simhost {
namespace compositing {
namespace {

bool Inverse(const Mat3& m, Mat3* inv) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // A layer seen exactly edge-on covers no area of the view.
    if (!std::isfinite(det) || det == 0) return false;
    *inv = {
        {{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
         {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
         {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}}};
    return true;
}

// The map from a layer point (X, Y, 1) to the homogeneous view position in full-resolution
// composition pixels. A 2D layer lies flat in composition space (its matrix without z). A 3D
// layer goes through the camera: into camera space by the inverse of the camera's rigid
// matrix, then onto the image plane at the zoom distance, centred on the composition, so
// the third coordinate is the point's depth in front of the camera.
Mat3 LayerToView(Host& host, const Item& comp, const Layer& layer, double seconds) {
    const A_Matrix4 m = LayerToWorld(host.project(), layer, seconds);
    if ((layer.flags & AEGP_LayerFlag_LAYER_IS_3D) == 0) {
        return {{{m.mat[0][0], m.mat[1][0], m.mat[3][0]}, {m.mat[0][1], m.mat[1][1], m.mat[3][1]}, {0, 0, 1}}};
    }
    const Camera cam = EffectCamera(host.project(), comp, seconds);
    const auto& c = cam.camera_to_world.mat;
    // Camera coordinate j of a world direction v is v · (row j of the rotation).
    auto to_camera = [&](double x, double y, double z) {
        return std::array<double, 3>{x * c[0][0] + y * c[0][1] + z * c[0][2], x * c[1][0] + y * c[1][1] + z * c[1][2],
                                     x * c[2][0] + y * c[2][1] + z * c[2][2]};
    };
    const std::array<double, 3> cols[3] = {
        to_camera(m.mat[0][0], m.mat[0][1], m.mat[0][2]),
        to_camera(m.mat[1][0], m.mat[1][1], m.mat[1][2]),
        to_camera(m.mat[3][0] - c[3][0], m.mat[3][1] - c[3][1], m.mat[3][2] - c[3][2]),
    };
    const double cx = comp.width / 2.0, cy = comp.height / 2.0;
    Mat3 h{};
    for (int k = 0; k < 3; ++k) {
        h[0][k] = cam.zoom * cols[k][0] + cx * cols[k][2];
        h[1][k] = cam.zoom * cols[k][1] + cy * cols[k][2];
        h[2][k] = cols[k][2];
    }
    return h;
}

// Whether the viewer shows the layer at all: a switched-on audio/video or text layer that is
// present at the time; nulls, cameras and lights have no pixels.
bool Visible(const Layer& layer, double seconds) {
    if (layer.object_type != AEGP_ObjectType_AV && layer.object_type != AEGP_ObjectType_TEXT) return false;
    if ((layer.flags & AEGP_LayerFlag_NULL_LAYER) != 0 || (layer.flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0)
        return false;
    return LayerPresent(layer, seconds);
}

}  // namespace

PF_Err Prepare(Host& host, int comp_id, const RenderOptions& options, Prepared* out, std::string* failed_layer,
               std::vector<std::string>* messages) {
    Project& project = host.project();
    const Item* comp = project.FindComp(comp_id);
    if (comp == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const int ds = std::max(options.downsample, 1);
    const double t = options.time;
    out->ds = ds;
    for (int k = 0; k < 3; ++k) out->background[k] = comp->background[k];

    // Each visible layer's pixels: its source, then each of its effects in order, each
    // effect's output the next one's input.
    std::vector<DrawnLayer>& drawn = out->layers;
    drawn.clear();
    drawn.reserve(comp->layers.size());
    for (auto it = comp->layers.rbegin(); it != comp->layers.rend(); ++it) {
        const Layer& layer = *project.FindLayer(*it);
        if (!Visible(layer, t)) continue;
        DrawnLayer d;
        d.three_d = (layer.flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
        d.opacity = std::clamp(host.StreamValue(layer, AEGP_LayerStream_OPACITY, t, false)[0] / 100, 0.0, 1.0);
        if (!Inverse(LayerToView(host, *comp, layer, t), &d.view_to_layer)) continue;
        for (int instance : layer.effects) {
            RenderOptions o = options;
            o.input = d.pixels.get();
            RenderResult r = RenderInstance(host, instance, o);
            if (r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) messages->push_back(r.out_data.return_msg);
            if (r.err != PF_Err_NONE) {
                *failed_layer = layer.name;
                return r.err;
            }
            d.pixels = std::move(r.output);
        }
        if (d.pixels == nullptr) d.pixels = LayerSourceWorld(host, layer, options.depth, ds);
        drawn.push_back(std::move(d));
    }
    out->groups.clear();
    for (const DrawnLayer& d : drawn) {
        if (out->groups.empty() || !d.three_d || !out->groups.back().three_d) out->groups.push_back({d.three_d, {}});
        out->groups.back().layers.push_back(&d);
    }
    return PF_Err_NONE;
}

}  // namespace compositing

CompositionResult RenderComposition(Host& host, int comp_id, const RenderOptions& options) {
    CompositionResult result;
    compositing::Prepared prepared;
    result.err = compositing::Prepare(host, comp_id, options, &prepared, &result.failed_layer, &result.effect_messages);
    if (result.err != PF_Err_NONE) return result;
    const Item& comp = *host.project().FindComp(comp_id);
    // Draw writes every pixel of every row.
    result.picture = std::make_unique<World>(options.depth, comp.width / prepared.ds, comp.height / prepared.ds,
                                             World::Init::kUndefined);
    compositing::Draw(prepared, compositing::KernelSet::kBest, host.threads(), result.picture.get());
    return result;
}

}  // namespace simhost
