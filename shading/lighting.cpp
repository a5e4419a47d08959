#include "shading/lighting.h"

#include <cstdint>
#include <cstring>

#include "scene/layer_frame.h"

namespace ambrell {
namespace {

struct Vec3 {
    double x, y, z;
};
inline Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 operator*(Vec3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Normalize(Vec3 v) { return v * FastReciprocalSqrt(Dot(v, v)); }
inline Vec3 Load(const double (&v)[3]) { return {v[0], v[1], v[2]}; }
inline double Abs(double v) { return v < 0 ? -v : v; }

inline void Accumulate(Rgb& acc, double weight, const double (&color)[4]) {
    acc.red += weight * color[1];
    acc.green += weight * color[2];
    acc.blue += weight * color[3];
}

}  // namespace

float FastReciprocalSqrt(double x) {
    const float xf = static_cast<float>(x);
    std::uint32_t bits;
    std::memcpy(&bits, &xf, sizeof(bits));
    // The estimate is 0x5F3759DF minus the bits shifted right arithmetically (the sign bit
    // kept), modulo 2^32. Unsigned arithmetic gives exactly those bits for every input,
    // negative ones (-0.0 from a spot pixel on the inner cone) included, where a signed
    // subtraction would overflow.
    const std::uint32_t half = (bits >> 1) | (bits & 0x80000000u);
    const std::uint32_t estimate_bits = 0x5F3759DFu - half;
    float y0;
    std::memcpy(&y0, &estimate_bits, sizeof(y0));
    const float h = static_cast<float>(x * 0.5);
    const double hy = static_cast<double>(h) * y0;
    return static_cast<float>((1.5 - hy * y0) * y0);
}

void BuildPowerTable(double shininess, double* table, double (*host_pow)(double, double)) {
    for (int i = 0; i < kPowerTableSize; ++i) table[i] = host_pow(i * 0.0009765625, shininess);
}

double LookupPower(double x, const double* table) {
    const double t = x * 1023.0;
    if (!(t < 1023.0)) return table[kPowerTableSize - 1];
    if (t < 0.0) return table[0];
    const int i = static_cast<int>(t);
    return table[i] + (t - i) * (table[i + 1] - table[i]);
}

FalloffWeights FalloffWeightsOf(A_long falloff_type) {
    return {falloff_type == kFalloffNatural ? 1.0 : 0.0, falloff_type == kFalloffDistance ? 1.0 : 0.0,
            falloff_type == kFalloffConstant ? 1.0 : 0.0};
}

double FalloffFactor(const FalloffWeights& w, double r, double distance_scale, double falloff_constant) {
    const double q = r * distance_scale;
    return w.natural * q * q + w.distance * q + w.constant * falloff_constant;
}

double SpotFactor(double c, double cos_outer, double cos_inner, double (*host_exp)(double)) {
    if (c > cos_inner) return 1.0;
    const double v = 2.0 * (c - cos_inner) / (cos_outer - cos_inner);
    return host_exp(-0.5 * (v * v) * (v * FastReciprocalSqrt(v)));
}

ShadingContext BuildShadingContext(const LayerFrame& frame, const double (&normal)[3], const LayerMaterial& material,
                                   const FalloffSettings& falloff, const RasterPlacement& raster,
                                   double (*host_exp)(double)) {
    ShadingContext ctx = {};
    std::memcpy(ctx.m, frame.layer_to_world.mat, sizeof(ctx.m));
    ctx.dsx = DownsampleQuotient(raster.downsample_x);
    ctx.dsy = DownsampleQuotient(raster.downsample_y);
    // Column i of the output is column i + output_origin_x of the layer's buffer.
    ctx.origin_x = static_cast<double>(static_cast<std::int64_t>(raster.source_origin_x) - raster.output_origin_x);
    // Row y of the output is row y + output_origin_y of the layer's buffer: a part of the
    // frame (a tile) is lit as the same rows of the whole frame. In 64 bits, exact.
    ctx.row_offset = static_cast<std::int64_t>(raster.output_origin_y) - raster.source_origin_y;
    for (int k = 0; k < 3; ++k) {
        ctx.normal[k] = normal[k];
        ctx.camera[k] = frame.camera_position[k];
    }
    ctx.ambient = material.ambient;
    ctx.diffuse = material.diffuse;
    ctx.specular = material.specular;
    ctx.metal = material.metal;
    ctx.one_minus_metal = 1.0 - material.metal;
    ctx.distance_scale = falloff.distance_scale;
    ctx.falloff_constant = falloff.constant;
    ctx.pixel_aspect = frame.pixel_aspect;
    ctx.weights = FalloffWeightsOf(falloff.type);
    ctx.row_width = raster.row_width;
    ctx.host_exp = host_exp;
    return ctx;
}

double LayerRow(const ShadingContext& ctx, A_long y) {
    return static_cast<double>(static_cast<std::int64_t>(y) + ctx.row_offset) * ctx.dsy;
}

ShadingRow PrepareRow(const ShadingContext& ctx, double layer_y) {
    ShadingRow row;
    static_cast<ShadingContext&>(row) = ctx;
    row.y_m10 = layer_y * row.m[1][0];
    row.y_m11 = layer_y * row.m[1][1];
    row.y_m12 = layer_y * row.m[1][2];
    return row;
}

// The equation for one pixel, step by step. The vector kernels (lanes.h) perform exactly
// these operations in this order in every lane; a change here must be made there too, and
// the tests that compare the two paths bit for bit say where they part.
Rgb ShadePixel(const ShadingRow& row, double i, double in_red, double in_green, double in_blue, double F) {
    const auto& m = row.m;
    const Vec3 N3 = Load(row.normal);
    const double X = (i - row.origin_x) * row.dsx;
    const Vec3 P = {(X * m[0][0] + row.y_m10 + m[3][0]) * row.pixel_aspect, X * m[0][1] + row.y_m11 + m[3][1],
                    X * m[0][2] + row.y_m12 + m[3][2]};
    const Vec3 V = Normalize(P - Load(row.camera));

    Rgb A = {0, 0, 0}, D = {0, 0, 0}, S = {0, 0, 0}, W = {0, 0, 0};
    for (A_u_long k = 0; k < row.light_count; ++k) {
        const LightSource& light = row.lights[k];
        const Vec3 L = P - Load(light.position);
        const double r = FastReciprocalSqrt(Dot(L, L));
        const Vec3 Lh = L * r;
        if (light.light_type == AEGP_LightType_AMBIENT) {
            Accumulate(A, light.intensity, light.color);
            continue;
        }
        if (light.light_type != AEGP_LightType_PARALLEL && light.light_type != AEGP_LightType_SPOT &&
            light.light_type != AEGP_LightType_POINT) {
            continue;  // any other type contributes nothing
        }
        const double falloff = FalloffFactor(row.weights, r, row.distance_scale, row.falloff_constant);
        const double kd = light.intensity * row.diffuse * falloff;
        const double ks = falloff * light.intensity;
        double NL, s = 1.0;
        Vec3 H;
        if (light.light_type == AEGP_LightType_PARALLEL) {
            const Vec3 axis = Load(light.axis);
            NL = Abs(Dot(N3, axis));
            H = Normalize(V + axis);
        } else {
            if (light.light_type == AEGP_LightType_SPOT) {
                const double c = Dot(Load(light.axis), Lh);
                if (c <= light.cos_outer) continue;  // outside the cone: nothing for this pixel
                s = SpotFactor(c, light.cos_outer, light.cos_inner, row.host_exp);
            }
            NL = Abs(Dot(N3, Lh));
            H = Normalize(Lh + V);
        }
        const double pw = LookupPower(Abs(Dot(N3, H)), row.power_table);
        Accumulate(D, s * NL * kd, light.color);
        Accumulate(S, ks * s * pw, light.color);
        Accumulate(W, s * pw * row.one_minus_metal, light.color);
    }

    auto combine = [&](double in_c, double a, double d, double sc, double w) {
        return in_c * (row.ambient * a) + d * in_c + row.specular * (F * w + row.metal * sc * in_c);
    };
    return {combine(in_red, A.red, D.red, S.red, W.red), combine(in_green, A.green, D.green, S.green, W.green),
            combine(in_blue, A.blue, D.blue, S.blue, W.blue)};
}

}  // namespace ambrell
