/*
 * Collects what the host knows about the lit layer and supplies the geometry that carries an
 * output pixel into lighting space. BuildLayerFrame fills the layer handle and composition time
 * first, because the queries after them depend on both. The matrix and pixel aspect it stores are
 * the ones LayerPointToWorld and ComputeLayerNormal expect, and PixelToLayerPoint yields the x and
 * y that LayerPointToWorld takes. Nothing is kept between calls: results go only to the caller's
 * variables.
 */
#include "scene/layer_frame.h"

#include <cmath>
#include <cstdint>

#include "scene/stream.h"

namespace ambrell {

// Results are written as they arrive, so after an error frame, source and material may be partly
// filled and must not be used.
A_Err BuildLayerFrame(SuiteCache& suites, const PF_InData* in_data, AEGP_PluginID plugin_id, FrameSource* source,
                      LayerFrame* frame, LayerMaterial* material) {
    const auto* pf_interface = suites.Get<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    const auto* layers = suites.Get<AEGP_LayerSuite8>(kAEGPLayerSuite, kAEGPLayerSuiteVersion8);
    const auto* comps = suites.Get<AEGP_CompSuite4>(kAEGPCompSuite, kAEGPCompSuiteVersion4);
    const auto* items = suites.Get<AEGP_ItemSuite3>(kAEGPItemSuite, kAEGPItemSuiteVersion3);
    PF_ProgPtr effect_ref = in_data->effect_ref;

    if (A_Err err = pf_interface->AEGP_ConvertEffectToCompTime(effect_ref, in_data->current_time, in_data->time_scale,
                                                               &source->comp_time)) {
        return err;
    }
    if (A_Err err = pf_interface->AEGP_GetEffectLayer(effect_ref, &source->layer)) return err;
    if (A_Err err = layers->AEGP_GetLayerToWorldXform(source->layer, &source->comp_time, &frame->layer_to_world)) {
        return err;
    }
    // The pixel aspect belongs to the composition's item, hence the steps from layer to
    // composition to item.
    AEGP_CompH comp = nullptr;
    if (A_Err err = layers->AEGP_GetLayerParentComp(source->layer, &comp)) return err;
    AEGP_ItemH item = nullptr;
    if (A_Err err = comps->AEGP_GetItemFromComp(comp, &item)) return err;
    A_Ratio aspect = {1, 1};
    if (A_Err err = items->AEGP_GetItemPixelAspectRatio(item, &aspect)) return err;
    // A zero denominator, which no host sends, counts as 1 instead of dividing by zero.
    frame->pixel_aspect = static_cast<double>(aspect.num) / static_cast<double>(aspect.den != 0 ? aspect.den : 1u);

    AEGP_LayerH camera = nullptr;
    if (A_Err err = pf_interface->AEGP_GetEffectCamera(effect_ref, &source->comp_time, &camera)) return err;
    A_Matrix4 camera_matrix = {};
    A_FpLong plane_distance = 0;
    A_short plane_width = 0, plane_height = 0;
    if (A_Err err = pf_interface->AEGP_GetEffectCameraMatrix(effect_ref, &source->comp_time, &camera_matrix,
                                                             &plane_distance, &plane_width, &plane_height)) {
        return err;
    }
    // Row 3 of the matrix holds the translation, here the camera's place in the composition. Its x
    // takes the same aspect factor as layer points, so that distances between the two are measured
    // in one space.
    frame->camera_position[0] = camera_matrix.mat[3][0] * frame->pixel_aspect;
    frame->camera_position[1] = camera_matrix.mat[3][1];
    frame->camera_position[2] = camera_matrix.mat[3][2];

    // Material streams: percentages become fractions, except shininess, the table exponent.
    const struct {
        AEGP_LayerStream stream;
        double LayerMaterial::*field;
        double divisor;
    } kMaterial[] = {
        {AEGP_LayerStream_AMBIENT_COEFF, &LayerMaterial::ambient, 100},
        {AEGP_LayerStream_DIFFUSE_COEFF, &LayerMaterial::diffuse, 100},
        {AEGP_LayerStream_SPECULAR_INTENSITY, &LayerMaterial::specular, 100},
        {AEGP_LayerStream_SPECULAR_SHININESS, &LayerMaterial::shininess, 1},
        {AEGP_LayerStream_METAL, &LayerMaterial::metal, 100},
    };
    for (const auto& m : kMaterial) {
        // Zeroed for each stream: ReadLayerStreamValue succeeds without writing for a stream type
        // it does not copy, and the field then becomes 0 rather than the previous coefficient.
        double value[4] = {0, 0, 0, 0};
        if (A_Err err = ReadLayerStreamValue(suites, value, plugin_id, source->layer, m.stream, source->comp_time)) {
            return err;
        }
        // An ambient value of 50 is stored as 0.5, a shininess of 5 as 5.
        material->*m.field = m.divisor == 1 ? value[0] : value[0] / m.divisor;
    }
    return A_Err_NONE;
}

// Points are row vectors with z = 0, so matrix row 2 drops out. The aspect multiplies the finished
// x, translation included: with no rotation or scaling, translation (100, 50, 0) and aspect 2,
// point (10, 20) lands on (220, 70, 0).
void LayerPointToWorld(const A_Matrix4& m, double x, double y, double pixel_aspect, double (&world)[3]) {
    world[0] = (x * m.mat[0][0] + y * m.mat[1][0] + m.mat[3][0]) * pixel_aspect;
    world[1] = x * m.mat[0][1] + y * m.mat[1][1] + m.mat[3][1];
    world[2] = x * m.mat[0][2] + y * m.mat[1][2] + m.mat[3][2];
}

// Only the directions of the two edges matter, so a size in downsampled pixels gives the same
// normal as full resolution.
void ComputeLayerNormal(const A_Matrix4& m, A_long width, A_long height, double pixel_aspect, double (&normal)[3]) {
    double p0[3], pw[3], ph[3];
    LayerPointToWorld(m, 0, 0, pixel_aspect, p0);
    LayerPointToWorld(m, width, 0, pixel_aspect, pw);
    LayerPointToWorld(m, 0, height, pixel_aspect, ph);
    const double u[3] = {pw[0] - p0[0], pw[1] - p0[1], pw[2] - p0[2]};
    const double v[3] = {ph[0] - p0[0], ph[1] - p0[1], ph[2] - p0[2]};
    // The order u × v sets the sign: an unrotated layer has u = (w, 0, 0) and v = (0, h, 0),
    // giving (0, 0, w·h) and so +z.
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Written as a negation so that NaN also takes the fallback; the second test catches an
    // overflow to infinity.
    if (!(length > 0) || !std::isfinite(length)) {
        // A layer without area (zero scale, zero size): the normal of an unrotated layer.
        normal[0] = 0;
        normal[1] = 0;
        normal[2] = 1;
        return;
    }
    for (int i = 0; i < 3; ++i) normal[i] = n[i] / length;
}

A_u_long DownsampleQuotient(const PF_RationalScale& factor) {
    const A_u_long num = factor.num > 0 ? static_cast<A_u_long>(factor.num) : 1u;
    // The remainder is dropped: 1/4 gives 4, 2/3 gives 1.
    return factor.den / num;
}

namespace {

double BufferToLayer(A_long pixel, A_long output_origin, A_long source_origin, const PF_RationalScale& downsample) {
    // In 64 bits: the sum of three 32-bit values cannot overflow, and is exact as a double.
    const std::int64_t column = static_cast<std::int64_t>(pixel) + output_origin - source_origin;
    // Converting first keeps columns before the source origin negative: at half resolution, pixel
    // 10 with output origin 100 and source origin 4 gives 212, and column -3 gives -6.
    return static_cast<double>(column) * DownsampleQuotient(downsample);
}

}  // namespace

void PixelToLayerPoint(const PF_InData* in_data, A_long x, A_long y, double* layer_x, double* layer_y) {
    *layer_x = BufferToLayer(x, in_data->output_origin_x, in_data->pre_effect_source_origin_x, in_data->downsample_x);
    *layer_y = BufferToLayer(y, in_data->output_origin_y, in_data->pre_effect_source_origin_y, in_data->downsample_y);
}

void LayerBufferSize(const PF_InData* in_data, A_long* width, A_long* height) {
    // Divided as doubles, since integers would turn 1/2 into 0. A height of 1081 at half
    // resolution becomes 540.5, then 540.
    const double sx = static_cast<double>(in_data->downsample_x.num) / static_cast<double>(in_data->downsample_x.den);
    const double sy = static_cast<double>(in_data->downsample_y.num) / static_cast<double>(in_data->downsample_y.den);
    *width = static_cast<A_long>(in_data->width * sx);
    *height = static_cast<A_long>(in_data->height * sy);
}

}  // namespace ambrell
