// A self-contained frame for the lighting model and the kernels, without a host: an
// unrotated layer facing a camera on -z, the default material, a power table for
// shininess 5, and host callbacks for exp and pow. Lights are added by the user.
#ifndef AMBRELL_TESTS_SUPPORT_SHADING_FRAME_H
#define AMBRELL_TESTS_SUPPORT_SHADING_FRAME_H

#include <cmath>
#include <cstring>
#include <vector>

#include "shading/lighting.h"

namespace ambrell_test {

inline double HostPow(double x, double y) { return std::pow(x, y); }
inline double HostExp(double x) { return std::exp(x); }

struct ShadingFrame {
    PF_UtilCallbacks utils{};
    PF_InData in{};
    std::vector<double> table = std::vector<double>(ambrell::kPowerTableSize);
    std::vector<ambrell::LightSource> lights;
    ambrell::ShadingContext ctx{};

    ShadingFrame() {
        utils.ansi.exp = HostExp;
        in.utils = &utils;
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        ambrell::BuildPowerTable(5.0, table.data(), HostPow);
        for (int i = 0; i < 4; ++i) ctx.layer_to_world[i][i] = 1;
        ctx.normal[2] = 1;
        ctx.camera_position[2] = -1000;
        ctx.ambient = 1;
        ctx.diffuse = 0.5;
        ctx.specular = 0.5;
        ctx.shininess = 5;
        ctx.metal = 1;
        ctx.power_table = table.data();
        ctx.falloff_type = ambrell::kFalloffNatural;
        ctx.falloff_constant = 1;
        ctx.pixel_aspect = 1;
        ctx.row_width = 100;
        ctx.distance_scale = 250;
        ctx.in_data = &in;
    }
    ShadingFrame(const ShadingFrame&) = delete;
    ShadingFrame& operator=(const ShadingFrame&) = delete;

    void UseLights(std::vector<ambrell::LightSource> l) {
        lights = std::move(l);
        ctx.lights = lights.data();
        ctx.light_count = static_cast<A_u_long>(lights.size());
    }
};

// A white light of the given type at a position, pointing along +z.
inline ambrell::LightSource WhiteLight(A_long type, double x, double y, double z, double intensity = 1.0) {
    ambrell::LightSource l{};
    l.active = true;
    l.light_type = type;
    l.intensity = intensity;
    l.color[0] = l.color[1] = l.color[2] = l.color[3] = 1;
    l.position[0] = x;
    l.position[1] = y;
    l.position[2] = z;
    l.axis[2] = 1;
    l.cos_outer = std::cos(0.5);
    l.cos_inner = std::cos(0.25);
    return l;
}

}  // namespace ambrell_test

#endif
