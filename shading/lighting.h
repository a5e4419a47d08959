// The per-pixel lighting model: the per-frame ShadingContext, the specular power table, the
// falloff and spot weights, and ShadePixel.
#ifndef AMBRELL_SHADING_LIGHTING_H
#define AMBRELL_SHADING_LIGHTING_H

#include "host/pf_effect.h"
#include "scene/lights.h"

namespace ambrell {

inline constexpr int kPowerTableSize = 1024;

// How a light's strength falls off with distance: the Falloff Type popup's values (1-based,
// as the host numbers popup choices).
enum FalloffType : A_long { kFalloffNatural = 1, kFalloffDistance = 2, kFalloffConstant = 3 };

// One record per rendered frame, filled before the first row is shaded and read-only while
// the host iterates.
struct ShadingContext {
    double normal[3];
    double camera_position[3];
    double ambient;
    double diffuse;
    double specular;
    double shininess;
    double metal;
    double* power_table;
    A_long falloff_type;  // a FalloffType; any other value lights with none of the three
    double falloff_constant;
    double layer_to_world[4][4];
    double pixel_aspect;
    A_u_long row_width;
    A_u_long light_count;
    const LightSource* lights;
    double distance_scale;
    PF_InData* in_data;
};

// Approximate 1 / sqrt(x) as a 32-bit float: one Newton step from the bit-level estimate.
// Within 0.99825 to 1.0000001 of the true value; finite (about 1.98e19) at 0.
float FastReciprocalSqrt(double x);

// T[i] = pow(i / 1024, shininess) for i = 0..1023, with the host's power function.
void BuildPowerTable(double shininess, double* table, double (*host_pow)(double, double));

// Interpolated table lookup at t = x * 1023. At t >= 1023 (x = 1, or the 1.0000001 that the
// approximate normalisation can give) the lookup returns T[1023], the value the
// interpolation reaches at t = 1023, so it never reads past the table; t < 0 gives T[0].
double LookupPower(double x, const double* table);

// The falloff type as three 0/1 weights: natural (1/r²), distance (1/r), constant; all 0 for
// a value that is none of the three.
struct FalloffWeights {
    double natural;
    double distance;
    double constant;
};
FalloffWeights FalloffWeightsOf(A_long falloff_type);

// wN q² + wD q + wC constant, with q = r × distance_scale and r ≈ 1 / distance.
double FalloffFactor(const FalloffWeights& w, double r, double distance_scale, double falloff_constant);

// The cone weight of a spot light for c = axis · L̂ > cos_outer: 1 inside the inner cone,
// exp(-v^2.5 / 2) across the feather band.
double SpotFactor(double c, double cos_outer, double cos_inner, double (*host_exp)(double));

struct Rgb {
    double red, green, blue;
};

// What a row shares: everything read from the context, taken once per row.
struct ShadingRow {
    double m[4][4];
    double y_m10, y_m11, y_m12;  // Y × M[1][0..2]
    double dsx;
    double origin_x;  // the source origin less the output origin: X = (i - origin_x) × dsx
    double normal[3];
    double camera[3];
    double ambient, diffuse, specular, metal, one_minus_metal;
    double distance_scale, falloff_constant, pixel_aspect;
    FalloffWeights weights;
    A_u_long light_count;
    const LightSource* lights;
    const double* power_table;
    double (*host_exp)(double);
};

// The row's set-up for the layer row coordinate Y.
ShadingRow PrepareRow(const ShadingContext& ctx, double layer_y);

// The layer row coordinate of output row y: (y + output origin y - source origin y) × the
// vertical downsample quotient.
double LayerRow(const ShadingContext& ctx, A_long y);

// The lit red, green and blue of pixel column i (unclamped), for input colour values in the
// pixel format's own range and its full scale F. This is the definition of a pixel's light;
// every faster path gives the same bits.
Rgb ShadePixel(const ShadingRow& row, double i, double in_red, double in_green, double in_blue, double F);

inline Rgb ShadePixel(const ShadingContext& ctx, double layer_y, unsigned i, double in_red, double in_green,
                      double in_blue, double F) {
    return ShadePixel(PrepareRow(ctx, layer_y), i, in_red, in_green, in_blue, F);
}

}  // namespace ambrell

#endif
