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
    std::int32_t bits;
    std::memcpy(&bits, &xf, sizeof(bits));
    const std::int32_t estimate_bits = 0x5F3759DF - (bits >> 1);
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
    return {falloff_type == 1 ? 1.0 : 0.0, falloff_type == 2 ? 1.0 : 0.0, falloff_type == 3 ? 1.0 : 0.0};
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

ShadingRow PrepareRow(const ShadingContext& ctx, double layer_y) {
    ShadingRow row;
    std::memcpy(row.m, ctx.layer_to_world, sizeof(row.m));
    row.y_m10 = layer_y * row.m[1][0];
    row.y_m11 = layer_y * row.m[1][1];
    row.y_m12 = layer_y * row.m[1][2];
    row.dsx = DownsampleQuotient(ctx.in_data->downsample_x);
    row.origin_x = ctx.in_data->pre_effect_source_origin_x;
    for (int k = 0; k < 3; ++k) {
        row.normal[k] = ctx.normal[k];
        row.camera[k] = ctx.camera_position[k];
    }
    row.ambient = ctx.ambient;
    row.diffuse = ctx.diffuse;
    row.specular = ctx.specular;
    row.metal = ctx.metal;
    row.one_minus_metal = 1.0 - ctx.metal;
    row.distance_scale = ctx.distance_scale;
    row.falloff_constant = ctx.falloff_constant;
    row.pixel_aspect = ctx.pixel_aspect;
    row.weights = FalloffWeightsOf(ctx.falloff_type);
    row.light_count = ctx.light_count;
    row.lights = ctx.lights;
    row.power_table = ctx.power_table;
    row.host_exp = ctx.in_data->utils->ansi.exp;
    return row;
}

// The equation for N neighbouring pixels of a row at once, lane by lane: every lane performs
// exactly the operations of a single pixel in the same order, so the results are the same
// bits whatever N is; the lanes only give the processor independent work to overlap.
template <int N>
void ShadePixels(const ShadingRow& row, double first_column, const Rgb* in, double F, Rgb* out) {
    const auto& m = row.m;
    const Vec3 N3 = Load(row.normal);
    Vec3 P[N], V[N];
    for (int l = 0; l < N; ++l) {
        const double X = (first_column + l - row.origin_x) * row.dsx;
        P[l] = {(X * m[0][0] + row.y_m10 + m[3][0]) * row.pixel_aspect, X * m[0][1] + row.y_m11 + m[3][1],
                X * m[0][2] + row.y_m12 + m[3][2]};
        V[l] = Normalize(P[l] - Load(row.camera));
    }

    Rgb A[N], D[N], S[N], W[N];
    for (int l = 0; l < N; ++l) A[l] = D[l] = S[l] = W[l] = {0, 0, 0};
    for (A_u_long k = 0; k < row.light_count; ++k) {
        const LightSource& light = row.lights[k];
        double r[N];
        Vec3 Lh[N];
        for (int l = 0; l < N; ++l) {
            const Vec3 L = P[l] - Load(light.position);
            r[l] = FastReciprocalSqrt(Dot(L, L));
            Lh[l] = L * r[l];
        }
        if (light.light_type == AEGP_LightType_AMBIENT) {
            for (int l = 0; l < N; ++l) Accumulate(A[l], light.intensity, light.color);
            continue;
        }
        if (light.light_type != AEGP_LightType_PARALLEL && light.light_type != AEGP_LightType_SPOT &&
            light.light_type != AEGP_LightType_POINT) {
            continue;  // any other type contributes nothing
        }
        for (int l = 0; l < N; ++l) {
            const double falloff = FalloffFactor(row.weights, r[l], row.distance_scale, row.falloff_constant);
            const double kd = light.intensity * row.diffuse * falloff;
            const double ks = falloff * light.intensity;
            double NL, s = 1.0;
            Vec3 H;
            if (light.light_type == AEGP_LightType_PARALLEL) {
                const Vec3 axis = Load(light.axis);
                NL = Abs(Dot(N3, axis));
                H = Normalize(V[l] + axis);
            } else {
                if (light.light_type == AEGP_LightType_SPOT) {
                    const double c = Dot(Load(light.axis), Lh[l]);
                    if (c <= light.cos_outer) continue;  // outside the cone: nothing for this pixel
                    s = SpotFactor(c, light.cos_outer, light.cos_inner, row.host_exp);
                }
                NL = Abs(Dot(N3, Lh[l]));
                H = Normalize(Lh[l] + V[l]);
            }
            const double pw = LookupPower(Abs(Dot(N3, H)), row.power_table);
            Accumulate(D[l], s * NL * kd, light.color);
            Accumulate(S[l], ks * s * pw, light.color);
            Accumulate(W[l], s * pw * row.one_minus_metal, light.color);
        }
    }

    for (int l = 0; l < N; ++l) {
        auto combine = [&](double in_c, double a, double d, double sc, double w) {
            return in_c * (row.ambient * a) + d * in_c + row.specular * (F * w + row.metal * sc * in_c);
        };
        out[l] = {combine(in[l].red, A[l].red, D[l].red, S[l].red, W[l].red),
                  combine(in[l].green, A[l].green, D[l].green, S[l].green, W[l].green),
                  combine(in[l].blue, A[l].blue, D[l].blue, S[l].blue, W[l].blue)};
    }
}

template void ShadePixels<1>(const ShadingRow&, double, const Rgb*, double, Rgb*);
template void ShadePixels<kShadeLanes>(const ShadingRow&, double, const Rgb*, double, Rgb*);

Rgb ShadePixel(const ShadingRow& row, double i, double in_red, double in_green, double in_blue, double F) {
    const Rgb in = {in_red, in_green, in_blue};
    Rgb out;
    ShadePixels<1>(row, i, &in, F, &out);
    return out;
}

}  // namespace ambrell
