#include "scene/lights.h"

#include <cstdint>

#include "scene/stream.h"

namespace ambrell {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A signed time value on a common scale, held as sign and magnitude: |value| <= 2^32 and
// scale < 2^32 keep the product below 2^64, so the magnitude never overflows.
struct ScaledTime {
    bool negative;
    std::uint64_t magnitude;
};

ScaledTime Rescale(std::int64_t value, std::uint32_t to_scale, std::uint32_t from_scale) {
    const std::uint32_t from = from_scale == 0 ? 1u : from_scale;
    const bool negative = value < 0;
    const std::uint64_t magnitude = negative ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    return {negative, magnitude * to_scale / from};  // truncation toward zero
}

bool LessOrEqual(ScaledTime a, ScaledTime b) {
    const bool a_neg = a.negative && a.magnitude != 0;
    const bool b_neg = b.negative && b.magnitude != 0;
    if (a_neg != b_neg) return a_neg;
    return a_neg ? a.magnitude >= b.magnitude : a.magnitude <= b.magnitude;
}

// The host's defaults of the two cone streams.
constexpr double kDefaultConeAngle = 90.0;
constexpr double kDefaultConeFeather = 50.0;

// Which of its streams a light of each type is lit by: an ambient light by its intensity and
// colour only; a point light also by its position; a parallel light by its position (the
// falloff distance) and the line from it to its point of interest; a spot light by all of
// these and its cone. Other types contribute nothing and are read in full.
//
// The host gives a light only the streams of its type (a point light has no cone and no point
// of interest, an ambient light no position either). A stream the type uses is read and must
// be there. One it does not use is read when the layer has it, so the record holds the
// light's own values as on a host that gives every light every stream, and otherwise takes
// its default (cone 90 and 50, a point of interest on the position, a position at the
// origin), on which no pixel depends: both hosts render the same picture.
bool TypeUses(AEGP_LightType type, AEGP_LayerStream which) {
    switch (type) {
        case AEGP_LightType_AMBIENT: return which == AEGP_LayerStream_INTENSITY || which == AEGP_LayerStream_COLOR;
        case AEGP_LightType_POINT:
            return which != AEGP_LayerStream_ANCHORPOINT && which != AEGP_LayerStream_CONE_ANGLE &&
                   which != AEGP_LayerStream_CONE_FEATHER;
        case AEGP_LightType_PARALLEL:
            return which != AEGP_LayerStream_CONE_ANGLE && which != AEGP_LayerStream_CONE_FEATHER;
        default: return true;
    }
}

}  // namespace

bool LightIsPresent(const A_Time& in_point, const A_Time& duration, const A_Time& now) {
    const std::uint32_t common = now.scale > in_point.scale ? now.scale : in_point.scale;
    const std::uint32_t scale = common == 0 ? 1u : common;
    const ScaledTime start = Rescale(in_point.value, scale, in_point.scale);
    const ScaledTime end = Rescale(static_cast<std::int64_t>(in_point.value) + duration.value, scale, duration.scale);
    const ScaledTime t = Rescale(now.value, scale, now.scale);
    return LessOrEqual(start, t) && LessOrEqual(t, end);
}

void SetCone(LightSource* light, double cone_angle, double cone_feather, double (*host_cos)(double)) {
    light->cone_half_angle = cone_angle * kPi / 180.0 * 0.5;
    light->cos_outer = host_cos(light->cone_half_angle);
    light->feather_half_angle = light->cone_half_angle - light->cone_half_angle * cone_feather / 100.0;
    light->cos_inner = host_cos(light->feather_half_angle);
}

A_Err GatherLights(SuiteCache& suites, const PF_InData* in_data, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                   const A_Time& comp_time, double pixel_aspect, PF_Handle* light_list, A_u_long* light_count) {
    const auto* layers8 = suites.Get<AEGP_LayerSuite8>(kAEGPLayerSuite, kAEGPLayerSuiteVersion8);
    const auto* layers5 = suites.Get<AEGP_LayerSuite5>(kAEGPLayerSuite, kAEGPLayerSuiteVersion5);
    PF_UtilCallbacks* utils = in_data->utils;

    AEGP_CompH comp = nullptr;
    if (A_Err err = layers8->AEGP_GetLayerParentComp(layer, &comp)) return err;
    A_long layer_count = 0;
    if (A_Err err = layers8->AEGP_GetCompNumLayers(comp, &layer_count)) return err;

    // Whether layer i is a switched-on light present now. The counting pass queries every
    // layer in full; the filling pass passes over a layer that is not a light after its type.
    auto query = [&](A_long i, bool full_query_for_non_lights, AEGP_LayerH* found, bool* counts) -> A_Err {
        *counts = false;
        AEGP_LayerH candidate = nullptr;
        if (A_Err err = layers5->AEGP_GetCompLayerByIndex(comp, i, &candidate)) return err;
        *found = candidate;
        AEGP_ObjectType type = AEGP_ObjectType_NONE;
        if (A_Err err = layers5->AEGP_GetLayerObjectType(candidate, &type)) return err;
        if (type != AEGP_ObjectType_LIGHT && !full_query_for_non_lights) return A_Err_NONE;
        AEGP_LayerFlags flags = 0;
        A_Time in_point = {0, 1}, duration = {0, 1};
        if (A_Err err = layers5->AEGP_GetLayerFlags(candidate, &flags)) return err;
        if (A_Err err = layers5->AEGP_GetLayerInPoint(candidate, AEGP_LTimeMode_CompTime, &in_point)) return err;
        if (A_Err err = layers5->AEGP_GetLayerDuration(candidate, AEGP_LTimeMode_CompTime, &duration)) return err;
        *counts = type == AEGP_ObjectType_LIGHT && (flags & AEGP_LayerFlag_VIDEO_ACTIVE) != 0 &&
                  LightIsPresent(in_point, duration, comp_time);
        return A_Err_NONE;
    };

    // Counting pass.
    A_u_long count = 0;
    for (A_long i = 0; i < layer_count; ++i) {
        bool counts = false;
        AEGP_LayerH found = nullptr;
        if (A_Err err = query(i, true, &found, &counts)) return err;
        if (counts) ++count;
    }
    if (count == 0) return A_Err_NONE;

    const auto* lights_suite = suites.Get<AEGP_LightSuite2>(kAEGPLightSuite, kAEGPLightSuiteVersion2);
    const auto* streams =
        suites.Get<AEGP_StreamSuite7>(kAEGPStreamSuite, kAEGPStreamSuiteVersion7);  // before the handle exists
    PF_Handle handle = utils->host_new_handle(static_cast<A_u_longlong>(count) * sizeof(LightSource));
    if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
    *light_list = handle;
    *light_count += count;
    auto* records = static_cast<LightSource*>(utils->host_lock_handle(handle));

    // Filling pass: never more records than were counted.
    A_Err err = A_Err_NONE;
    A_u_long filled = 0;
    for (A_long i = 0; i < layer_count && filled < count && err == A_Err_NONE; ++i) {
        bool counts = false;
        AEGP_LayerH light_layer = nullptr;
        if ((err = query(i, false, &light_layer, &counts)) != A_Err_NONE || !counts) continue;
        LightSource& light = records[filled++];
        light = {};
        light.active = true;
        if ((err = lights_suite->AEGP_GetLightType(light_layer, &light.light_type)) != A_Err_NONE) break;
        // Reads a stream of the light into v, or leaves v alone when the stream is one the
        // light's type does not use and the layer does not have (see TypeUses).
        auto read = [&](AEGP_LayerStream which, double(&v)[4]) -> A_Err {
            if (!TypeUses(light.light_type, which)) {
                A_Boolean legal = 0;
                if (A_Err e = streams->AEGP_IsStreamLegal(light_layer, which, &legal)) return e;
                if (!legal) return A_Err_NONE;
            }
            return ReadLayerStreamValue(suites, v, plugin_id, light_layer, which, comp_time);
        };
        double v[4] = {0, 0, 0, 0};
        if ((err = read(AEGP_LayerStream_POSITION, v))) break;
        light.position[0] = v[0] * pixel_aspect;
        light.position[1] = v[1];
        light.position[2] = v[2];
        if ((err = read(AEGP_LayerStream_ANCHORPOINT, v))) break;  // absent: on the position
        const double d[3] = {v[0] * pixel_aspect - light.position[0], v[1] - light.position[1],
                             v[2] - light.position[2]};
        const double length = utils->ansi.sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // A point of interest on the light's position gives no direction: the axis stays the
        // zero vector (as normalising it approximately would give), so such a light adds no
        // directional term instead of 0 / 0.
        if (length > 0) {
            for (int k = 0; k < 3; ++k) light.axis[k] = d[k] / length;
        }
        if ((err = ReadLayerStreamValue(suites, v, plugin_id, light_layer, AEGP_LayerStream_INTENSITY, comp_time)))
            break;
        light.intensity = v[0] / 100.0;
        if ((err = ReadLayerStreamValue(suites, v, plugin_id, light_layer, AEGP_LayerStream_COLOR, comp_time))) break;
        for (int k = 0; k < 4; ++k) light.color[k] = v[k];
        v[0] = kDefaultConeAngle;
        if ((err = read(AEGP_LayerStream_CONE_ANGLE, v))) break;
        const double cone_angle = v[0];
        v[0] = kDefaultConeFeather;
        if ((err = read(AEGP_LayerStream_CONE_FEATHER, v))) break;
        SetCone(&light, cone_angle, v[0], utils->ansi.cos);
    }
    utils->host_unlock_handle(handle);
    return err;
}

}  // namespace ambrell
