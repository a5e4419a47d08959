// Light gathering: the composition's switched-on light layers present at the frame's time,
// as LightSource records in lighting space.
#ifndef AMBRELL_SCENE_LIGHTS_H
#define AMBRELL_SCENE_LIGHTS_H

#include "host/aegp_suites.h"
#include "host/suite_cache.h"

namespace ambrell {

struct LightSource {
    bool active;
    A_long light_type;  // AEGP_LightType
    double intensity;   // Intensity / 100
    double color[4];    // alpha, red, green, blue
    double cone_half_angle;
    double cos_outer;
    double feather_half_angle;
    double cos_inner;
    double position[3];  // x scaled by the pixel aspect
    double axis[3];      // unit vector toward the point of interest
};

// Counts the lights, allocates a LightList handle of exactly that many records, adds the
// count to *light_count and fills the records. The caller sets *light_list to null and
// *light_count to 0 first, owns the handle once one is made (also when a later read fails:
// the records before the failing one are filled) and disposes it. No lights: success, no
// handle. The plug-in id comes from the caller, which holds the global data locked.
A_Err GatherLights(SuiteCache& suites, const PF_InData* in_data, AEGP_PluginID plugin_id, AEGP_LayerH layer,
                   const A_Time& comp_time, double pixel_aspect, PF_Handle* light_list, A_u_long* light_count);

// in-point <= now <= in-point + duration, compared on the larger of the two scales of now
// and the in-point, each value truncated toward zero, without overflow for any 32-bit
// values. A zero scale, which no host sends, counts as 1.
bool LightIsPresent(const A_Time& in_point, const A_Time& duration, const A_Time& now);

// Fills the cone fields of a record from the Cone Angle (degrees) and Cone Feather (percent).
void SetCone(LightSource* light, double cone_angle, double cone_feather, double (*host_cos)(double));

}  // namespace ambrell

#endif
