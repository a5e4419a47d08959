// A self-contained frame for the lighting model and the kernels, without a host: an
// unrotated layer facing a camera on -z, the default material, a power table for
// shininess 5, and functions for exp and pow. Lights are added by the user.
#ifndef AMBRELL_TESTS_SUPPORT_SHADING_FRAME_H
#define AMBRELL_TESTS_SUPPORT_SHADING_FRAME_H

#include <cmath>
#include <cstring>
#include <vector>

#include "shading/lighting.h"

namespace ambrell_test {

inline double HostPow(double x, double y) { return std::pow(x, y); }
inline double HostExp(double x) { return std::exp(x); }

// The frame's inputs, set by a test as it needs them; ctx() is the context built from them
// (again at every call, so it follows every change).
struct ShadingFrame {
    std::vector<double> table = std::vector<double>(ambrell::kPowerTableSize);
    std::vector<ambrell::LightSource> lights;
    ambrell::LayerFrame layer{};
    double normal[3] = {0, 0, 1};
    ambrell::LayerMaterial material{1, 0.5, 0.5, 5, 1};                  // ambient, diffuse, specular, shininess, metal
    ambrell::FalloffSettings falloff{ambrell::kFalloffNatural, 1, 250};  // type, constant, distance scale
    ambrell::RasterPlacement raster{{1, 1}, {1, 1}, 0, 0, 0, 0, 100};

    ShadingFrame() {
        ambrell::BuildPowerTable(5.0, table.data(), HostPow);
        for (int i = 0; i < 4; ++i) layer.layer_to_world.mat[i][i] = 1;
        layer.camera_position[2] = -1000;
        layer.pixel_aspect = 1;
    }
    ShadingFrame(const ShadingFrame&) = delete;
    ShadingFrame& operator=(const ShadingFrame&) = delete;

    void UseLights(std::vector<ambrell::LightSource> l) { lights = std::move(l); }

    ambrell::ShadingContext* ctx() {
        context = ambrell::BuildShadingContext(layer, normal, material, falloff, raster, HostExp);
        context.power_table = table.data();
        context.lights = lights.data();
        context.light_count = static_cast<A_u_long>(lights.size());
        return &context;
    }

private:
    ambrell::ShadingContext context{};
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
