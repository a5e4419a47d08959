// A straightforward row kernel written from the lighting equation, as a yardstick for the
// benchmark: every pixel reads the context afresh, transforms its point with the whole
// matrix, and calls the model's functions (FastReciprocalSqrt, FalloffFactor, SpotFactor,
// LookupPower) for every light, with the light type decided per pixel. It is not held to
// the kernels' bits; only its speed is of interest.
#ifndef AMBRELL_BENCH_REFERENCE_ROW_H
#define AMBRELL_BENCH_REFERENCE_ROW_H

#include <cmath>

#include "scene/layer_frame.h"
#include "shading/lighting.h"

namespace ambrell_bench {

// Shades one row of ctx.row_width pixels. F is the top channel value: it scales the uncoloured
// highlight and caps the result. Alpha passes through unchanged.
template <typename Pixel>
void ReferenceRow(const ambrell::ShadingContext& ctx, A_long y, const Pixel* in, Pixel* out, double F) {
    using ambrell::FastReciprocalSqrt;
    for (A_u_long i = 0; i < ctx.row_width; ++i) {
        // y is widened to 64 bits before row_offset is added, so the sum cannot wrap in A_long.
        const double layer[2] = {(static_cast<double>(i) - ctx.origin_x) * ctx.dsx,
                                 static_cast<double>(static_cast<std::int64_t>(y) + ctx.row_offset) * ctx.dsy};
        double P[3];
        for (int k = 0; k < 3; ++k) {
            // Row vector times matrix: the layer point has z = 0, so row 2 drops out and row 3
            // adds the translation.
            P[k] = layer[0] * ctx.m[0][k] + layer[1] * ctx.m[1][k] + ctx.m[3][k];
        }
        P[0] *= ctx.pixel_aspect;
        auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
        double V[3] = {P[0] - ctx.camera[0], P[1] - ctx.camera[1], P[2] - ctx.camera[2]};
        const double rv = FastReciprocalSqrt(dot(V, V));
        for (double& v : V) v *= rv;
        double A[3] = {}, D[3] = {}, S[3] = {}, W[3] = {};
        for (A_u_long k = 0; k < ctx.light_count; ++k) {
            const ambrell::LightSource& light = ctx.lights[k];
            // L runs from the light to the point, just as V runs from the camera. Both are
            // reversed from the usual sense, which the abs calls below cancel; they also light the
            // surface from either side.
            double L[3] = {P[0] - light.position[0], P[1] - light.position[1], P[2] - light.position[2]};
            // r is the reciprocal distance. It normalises L here and feeds the falloff below, for
            // parallel lights too.
            const double r = FastReciprocalSqrt(dot(L, L));
            for (double& l : L) l *= r;
            double NL, s = 1.0, H[3];
            switch (light.light_type) {
                case AEGP_LightType_AMBIENT:
                    // Ambient light takes no angle, falloff or highlight. Element 0 of color is
                    // skipped, and continue moves on to the next light.
                    for (int c = 0; c < 3; ++c) A[c] += light.intensity * light.color[c + 1];
                    continue;
                case AEGP_LightType_PARALLEL:
                    NL = std::abs(dot(ctx.normal, light.axis));
                    for (int c = 0; c < 3; ++c) H[c] = V[c] + light.axis[c];
                    break;
                case AEGP_LightType_SPOT:
                case AEGP_LightType_POINT:
                    if (light.light_type == AEGP_LightType_SPOT) {
                        const double cone = dot(light.axis, L);
                        // A cosine shrinks as the angle grows: with cos_outer 0.866 (30 degrees),
                        // a point at 40 degrees gives 0.766 and is skipped. SpotFactor therefore
                        // only sees points inside the outer cone.
                        if (cone <= light.cos_outer) continue;
                        s = ambrell::SpotFactor(cone, light.cos_outer, light.cos_inner, ctx.host_exp);
                    }
                    NL = std::abs(dot(ctx.normal, L));
                    for (int c = 0; c < 3; ++c) H[c] = L[c] + V[c];
                    break;
                default: continue;
            }
            const double hr = FastReciprocalSqrt(dot(H, H));
            for (double& h : H) h *= hr;
            const double falloff = ambrell::FalloffFactor(ctx.weights, r, ctx.distance_scale, ctx.falloff_constant);
            const double pw = ambrell::LookupPower(std::abs(dot(ctx.normal, H)), ctx.power_table);
            for (int c = 0; c < 3; ++c) {
                D[c] += s * NL * light.intensity * ctx.diffuse * falloff * light.color[c + 1];
                S[c] += falloff * light.intensity * s * pw * light.color[c + 1];
                // Unlike D and S, W takes neither intensity nor falloff.
                W[c] += s * pw * (1.0 - ctx.metal) * light.color[c + 1];
            }
        }
        const double in_c[3] = {static_cast<double>(in[i].red), static_cast<double>(in[i].green),
                                static_cast<double>(in[i].blue)};
        double lit[3];
        for (int c = 0; c < 3; ++c) {
            // S is tinted by the pixel, W is not: metal 1 leaves only the tinted highlight, metal
            // 0 only the plain one. With input 100, an ambient product of 0.2, D = 0.5 and no
            // highlight, the result is 20 + 50 = 70.
            lit[c] = in_c[c] * (ctx.ambient * A[c]) + D[c] * in_c[c] +
                     ctx.specular * (F * W[c] + ctx.metal * S[c] * in_c[c]);
            // The clamp must come before the casts below, which drop the fraction for integer
            // channels (69.6 becomes 69).
            lit[c] = lit[c] < 0 ? 0 : lit[c] > F ? F : lit[c];
        }
        out[i] = {in[i].alpha, static_cast<decltype(in[i].red)>(lit[0]), static_cast<decltype(in[i].red)>(lit[1]),
                  static_cast<decltype(in[i].red)>(lit[2])};
    }
}

}  // namespace ambrell_bench

#endif
