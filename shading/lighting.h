// The per-pixel lighting model: the per-frame ShadingContext, the specular power table, the
// falloff and spot weights, and ShadePixel.
#ifndef AMBRELL_SHADING_LIGHTING_H
#define AMBRELL_SHADING_LIGHTING_H

#include <cstdint>

#include "host/pf_effect.h"
#include "scene/layer_frame.h"
#include "scene/lights.h"

namespace ambrell {

inline constexpr int kPowerTableSize = 1024;

// How a light's strength falls off with distance: the Falloff Type popup's values (1-based,
// as the host numbers popup choices).
enum FalloffType : A_long { kFalloffNatural = 1, kFalloffDistance = 2, kFalloffConstant = 3 };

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

// The falloff settings of the effect's parameters.
struct FalloffSettings {
    A_long type;  // a FalloffType
    double constant;
    double distance_scale;
};

// Where the output lies in the layer's buffer: the render's downsample factors, the buffer's
// source origin and the output's origin in it (a tile, or the region in view), and the
// output's row width.
struct RasterPlacement {
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    A_long source_origin_x;  // pre_effect_source_origin
    A_long source_origin_y;
    A_long output_origin_x;
    A_long output_origin_y;
    A_u_long row_width;
};

// What every row of a frame shares, worked out once per frame by BuildShadingContext and
// read-only while the host iterates. It holds no host record: the host's exponential comes
// as a function.
struct ShadingContext {
    double m[4][4];  // layer to lighting space
    double dsx;      // the horizontal downsample quotient
    double dsy;
    double origin_x;          // the source origin less the output origin: X = (i - origin_x) × dsx
    std::int64_t row_offset;  // the output origin less the source origin, in rows
    double normal[3];
    double camera[3];
    double ambient, diffuse, specular, metal, one_minus_metal;
    double distance_scale, falloff_constant, pixel_aspect;
    FalloffWeights weights;
    A_u_long row_width;
    A_u_long light_count;
    const LightSource* lights;
    const double* power_table;
    double (*host_exp)(double);
};

// The context of a frame from its layer frame (placement, camera, pixel aspect), the layer's
// normal, the material, the falloff settings and the raster. Its lights (none until set) and
// power table (null until set) are the caller's to fill in once it has them.
ShadingContext BuildShadingContext(const LayerFrame& frame, const double (&normal)[3], const LayerMaterial& material,
                                   const FalloffSettings& falloff, const RasterPlacement& raster,
                                   double (*host_exp)(double));

// What a row adds: Y × M[1][0..2], for the layer row coordinate Y.
struct ShadingRow : ShadingContext {
    double y_m10, y_m11, y_m12;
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

}  // namespace ambrell

#endif
