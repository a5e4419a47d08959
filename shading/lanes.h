// The vector row kernel: ShadePixel for a whole row, several pixels per instruction. Included
// only by the instruction-set files (lanes_sse2.cpp, lanes_avx2.cpp), each of which supplies
// `S`, a table of lane operations on its own register type:
//
//   V, kLanes                  the register of kLanes doubles
//   Set, Load, Store, Iota     broadcast, load/store kLanes doubles, {0, 1, ..}
//   Add, Sub, Mul, Div, Neg    one IEEE operation per lane (Neg flips the sign bit)
//   Max, Min                   Max(a, b) = a > b ? a : b per lane, Min(a, b) = a < b ? a : b
//                              (so b where either is NaN)
//   Gt, NotLe, NotLt, NotGe    comparisons as lane masks, with C++'s NaN behaviour: NotLe
//                              is !(a <= b), true for NaN, like the negation of `<=` in C++
//   AndNot, Select, Bits       mask logic, Select(m, yes, no), the mask's lanes as bits
//   Estimate                   FastReciprocalSqrt's first step: each lane to a float,
//                              0x5F3759DF minus its bits shifted right arithmetically
//                              (wrapping), as a float widened to double
//   ToFloat                    each lane rounded to a float and widened again
//   Index, Truncate, Widen,    lane indices: truncation toward zero, back to doubles, to
//   StoreIndex, LoadPairs      memory (kLanes ints), and the table entries i and i + 1 that
//                              kLanes ints in memory select
//   Kept, LoadPixels,          kLanes pixels of each format to red, green and blue lanes
//   StorePixels                and back, converting as the format's Convert does; the
//                              alphas go from LoadPixels to StorePixels in a Kept register
//
// Every lane performs exactly the operations of ShadePixel (lighting.cpp), in the same order,
// so every double is the same bits as the scalar definition gives; the shading library is
// compiled with -ffp-contract=off so no compiler fuses a product and a sum into one rounding
// (shading/CMakeLists.txt). What differs is only where the work is done:
//
// - the row is lit in tiles of kTile pixels; within a tile the lights are the outer loop
//   and the lanes the inner one, so a light's type is decided once per tile, not per pixel,
//   and its constants stay in registers across the tile;
// - each light is a series of short passes over the tile (each reciprocal square root and
//   the power lookup two passes of their own), so that the processor keeps many lane
//   groups in flight instead of waiting on long chains of dependent operations;
// - what does not depend on the pixel is computed once per row or tile with the scalar
//   operations: the ambient sum A and ambient × A, |N · axis| of a parallel light,
//   intensity × diffuse, wC × falloff_constant, cos_outer − cos_inner;
// - a product with a factor of exactly 1 is left out (x × 1 is x, NaN included): the spot
//   weight of parallel and point lights and of spot lanes inside the inner cone, dsx at
//   full resolution, a pixel aspect of 1, F of float pixels;
// - a spot lane outside the cone keeps its accumulators (Select), as the scalar `continue`
//   does; the host's exp is called only for lanes in the feather band;
// - Abs, the power lookup's end of table and the clamp to 0..F are lane operations with
//   the scalar comparisons' results, -0.0 and NaN included;
// - pixels are read and written a lane group at a time, converted in the registers.
//
// Internal linkage throughout (see pixels.h): each instruction-set file has its own copy.
#ifndef AMBRELL_SHADING_LANES_H
#define AMBRELL_SHADING_LANES_H

#include "scene/lights.h"
#include "shading/lighting.h"
#include "shading/pixels.h"
#include "shading/row_paths.h"

namespace ambrell {
namespace {

// Pixels per tile: a multiple of every lane count. The tile's working arrays (22 doubles a
// pixel) stay in the first-level cache.
inline constexpr int kTile = 64;

template <class S>
struct Tile {
    alignas(64) double px[kTile], py[kTile], pz[kTile];        // pixel positions
    alignas(64) double vx[kTile], vy[kTile], vz[kTile];        // unit view directions
    alignas(64) double d[3][kTile], s[3][kTile], w[3][kTile];  // accumulators D, S, W
    alignas(64) double r[kTile], lx[kTile], ly[kTile], lz[kTile], nh[kTile], nl[kTile], cone[kTile];  // one light's
    alignas(64) double y0[kTile], h[kTile];       // FastReciprocalSqrt's estimate and h
    alignas(64) double frac[kTile], high[kTile];  // the power lookup's t − i and !(t < 1023)
    alignas(64) int index[kTile];                 // and i
    alignas(64) double spot[kTile];               // a spot's weight in its feather band
    int band[kTile / S::kLanes];                  // per lane group: its lanes in the band, as bits
    int band_lanes[kTile];                        // the tile's lanes in the band
    int chunks;                                   // lane groups in the tile
    int last_active;                              // lanes of the last group that are pixels of the row
};

// FastReciprocalSqrt per lane: the estimate, then one Newton step in double rounded to float,
// as in lighting.cpp.
// The two halves: the estimate y0 with h = x / 2 as a float, then the step from them.
template <class S>
inline typename S::V RsqrtHalf(typename S::V x) {
    return S::ToFloat(S::Mul(x, S::Set(0.5)));
}
template <class S>
inline typename S::V RsqrtStep(typename S::V y0, typename S::V h) {
    const typename S::V hy = S::Mul(h, y0);
    return S::ToFloat(S::Mul(S::Sub(S::Set(1.5), S::Mul(hy, y0)), y0));
}
template <class S>
inline typename S::V Rsqrt(typename S::V x) {
    return RsqrtStep<S>(S::Estimate(x), RsqrtHalf<S>(x));
}

// LookupPower over x[0..n) in place, in two passes: t = x × 1023; T[1023] where
// !(t < 1023), else T[i] + (t − i) (T[i + 1] − T[i]) with i = t truncated (the other lanes
// index 0). x is always an Abs result here, never below 0 (-0.0 and NaN are not), so the
// scalar t < 0 case cannot arise and has no lane operations. The first pass leaves i, t − i
// and the mask of !(t < 1023) in the tile; the second reads the table at the indices from
// memory (no extraction from a register) and interpolates.
template <class S>
inline void LookupInPlace(double* x, int n, const double* table, int* index, double* frac, double* high) {
    using V = typename S::V;
    for (int o = 0; o < n; o += S::kLanes) {
        const V t = S::Mul(S::Load(x + o), S::Set(1023.0));
        const V beyond = S::NotLt(t, S::Set(1023.0));
        const V tc = S::Select(beyond, S::Set(0.0), t);
        const typename S::Index i = S::Truncate(tc);
        S::StoreIndex(index + o, i);
        S::Store(frac + o, S::Sub(tc, S::Widen(i)));
        S::Store(high + o, beyond);
    }
    const V last = S::Set(table[kPowerTableSize - 1]);
    for (int o = 0; o < n; o += S::kLanes) {
        V t0, t1;
        S::LoadPairs(table, index + o, t0, t1);
        const V inside = S::Add(t0, S::Mul(S::Load(frac + o), S::Sub(t1, t0)));
        S::Store(x + o, S::Select(S::Load(high + o), last, inside));
    }
}

// Rsqrt over x[0..n) in place, in two passes (the estimate and h, then the Newton step),
// each a short chain.
template <class S>
inline void RsqrtInPlace(double* x, int n, double* y0s, double* hs) {
    using V = typename S::V;
    for (int o = 0; o < n; o += S::kLanes) {
        const V v = S::Load(x + o);
        S::Store(y0s + o, S::Estimate(v));
        S::Store(hs + o, RsqrtHalf<S>(v));
    }
    for (int o = 0; o < n; o += S::kLanes) S::Store(x + o, RsqrtStep<S>(S::Load(y0s + o), S::Load(hs + o)));
}

template <class S>
inline typename S::V Abs(typename S::V v) {
    // As the scalar `v < 0 ? -v : v`: -v where -v > v, else v (so -0.0 and NaN stay as they are).
    return S::Max(S::Neg(v), v);
}

// a · b for three lanes each, as Dot in lighting.cpp: ax·bx + ay·by + az·bz, left to right.
template <class S>
inline typename S::V Dot(typename S::V ax, typename S::V ay, typename S::V az, typename S::V bx, typename S::V by,
                         typename S::V bz) {
    return S::Add(S::Add(S::Mul(ax, bx), S::Mul(ay, by)), S::Mul(az, bz));
}

// A light's constants for one tile, taken with the scalar definition's operations.
struct TileLight {
    double pos[3], axis[3], color[3];
    double intensity, intensity_diffuse;
    double cos_outer, cos_inner, outer_minus_inner;
    double parallel_nl;  // |N · axis|, for parallel lights
};

inline TileLight PrepareLight(const ShadingRow& row, const LightSource& light) {
    TileLight t;
    for (int k = 0; k < 3; ++k) {
        t.pos[k] = light.position[k];
        t.axis[k] = light.axis[k];
        t.color[k] = light.color[k + 1];
    }
    t.intensity = light.intensity;
    t.intensity_diffuse = light.intensity * row.diffuse;
    t.cos_outer = light.cos_outer;
    t.cos_inner = light.cos_inner;
    t.outer_minus_inner = light.cos_outer - light.cos_inner;
    const double nl = row.normal[0] * light.axis[0] + row.normal[1] * light.axis[1] + row.normal[2] * light.axis[2];
    t.parallel_nl = nl < 0 ? -nl : nl;
    return t;
}

// One light over the tile, for light type kType (parallel, spot or point). The work is split
// into short passes over the tile, each with a short chain of dependent operations per lane
// group, so that the processor overlaps many groups instead of waiting on one long chain
// (two reciprocal square roots and a table lookup per light); the passes hand their results
// on through the tile's scratch arrays, in the first-level cache. (Measured: fusing passes
// is slower, the longer chains leave fewer groups in flight; splitting the accumulation
// from the weights gained nothing.) The tile's first light (kFirst) adds to accumulators of
// 0.0 held in registers, not loaded: the same sums, no zeroing of the tile's accumulators
// beforehand.
template <class S, A_long kType, bool kFirst>
void AddLight(const ShadingRow& row, const TileLight& light, double falloff_constant_term, Tile<S>& tile) {
    using V = typename S::V;
    constexpr int kN = S::kLanes;
    const int n = tile.chunks * kN;
    const V nx = S::Set(row.normal[0]), ny = S::Set(row.normal[1]), nz = S::Set(row.normal[2]);
    const V ax = S::Set(light.axis[0]), ay = S::Set(light.axis[1]), az = S::Set(light.axis[2]);

    // 1. L = P − position and r = FastReciprocalSqrt(L · L) (in r). L is not kept: taken
    //    again where it is needed, it costs three subtractions instead of stores and loads.
    const V posx = S::Set(light.pos[0]), posy = S::Set(light.pos[1]), posz = S::Set(light.pos[2]);
    auto L = [&](int o, V& Lx, V& Ly, V& Lz) {
        Lx = S::Sub(S::Load(tile.px + o), posx);
        Ly = S::Sub(S::Load(tile.py + o), posy);
        Lz = S::Sub(S::Load(tile.pz + o), posz);
    };
    for (int o = 0; o < n; o += kN) {
        V Lx, Ly, Lz;
        L(o, Lx, Ly, Lz);
        S::Store(tile.r + o, Dot<S>(Lx, Ly, Lz, Lx, Ly, Lz));
    }
    RsqrtInPlace<S>(tile.r, n, tile.y0, tile.h);
    // 2. H = V̂ + axis for a parallel light, L̂ + V̂ otherwise (L̂ = L × r), kept (in lx, ly,
    //    lz) with H · H (in nh); NL = |N · L̂| and the spot's cone term axis · L̂ for spot and
    //    point lights.
    for (int o = 0; o < n; o += kN) {
        const V Vx = S::Load(tile.vx + o), Vy = S::Load(tile.vy + o), Vz = S::Load(tile.vz + o);
        V Hx, Hy, Hz;
        if constexpr (kType == AEGP_LightType_PARALLEL) {
            Hx = S::Add(Vx, ax);
            Hy = S::Add(Vy, ay);
            Hz = S::Add(Vz, az);
        } else {
            V Lx, Ly, Lz;
            L(o, Lx, Ly, Lz);
            const V r = S::Load(tile.r + o);
            const V Lhx = S::Mul(Lx, r), Lhy = S::Mul(Ly, r), Lhz = S::Mul(Lz, r);
            S::Store(tile.nl + o, Abs<S>(Dot<S>(nx, ny, nz, Lhx, Lhy, Lhz)));
            if constexpr (kType == AEGP_LightType_SPOT) S::Store(tile.cone + o, Dot<S>(ax, ay, az, Lhx, Lhy, Lhz));
            Hx = S::Add(Lhx, Vx);
            Hy = S::Add(Lhy, Vy);
            Hz = S::Add(Lhz, Vz);
        }
        S::Store(tile.lx + o, Hx);
        S::Store(tile.ly + o, Hy);
        S::Store(tile.lz + o, Hz);
        S::Store(tile.nh + o, Dot<S>(Hx, Hy, Hz, Hx, Hy, Hz));
    }
    // 3. NH = |N · H × FastReciprocalSqrt(H · H)| (in nh).
    RsqrtInPlace<S>(tile.nh, n, tile.y0, tile.h);
    for (int o = 0; o < n; o += kN) {
        const V Hx = S::Load(tile.lx + o), Hy = S::Load(tile.ly + o), Hz = S::Load(tile.lz + o);
        const V hr = S::Load(tile.nh + o);
        S::Store(tile.nh + o, Abs<S>(Dot<S>(nx, ny, nz, S::Mul(Hx, hr), S::Mul(Hy, hr), S::Mul(Hz, hr))));
    }
    // 4. The power lookup of NH (in nh), then the falloff, the spot weight and the three accumulators.
    const V cr = S::Set(light.color[0]), cg = S::Set(light.color[1]), cb = S::Set(light.color[2]);
    const V wn = S::Set(row.weights.natural), wd = S::Set(row.weights.distance);
    const V wc = S::Set(falloff_constant_term), ds = S::Set(row.distance_scale);
    const V id = S::Set(light.intensity_diffuse), in = S::Set(light.intensity);
    const V omm = S::Set(row.one_minus_metal);
    LookupInPlace<S>(tile.nh, n, row.power_table, tile.index, tile.frac, tile.high);
    if constexpr (kType == AEGP_LightType_SPOT) {
        // SpotFactor across the feather band, exp(-0.5 (v v) (v FastReciprocalSqrt(v))), for
        // the whole tile before the accumulation: the exponents of the band's lanes first,
        // then the host's exp for each of them in one scalar loop with no vector values
        // live across its calls. Lanes past the row are left out.
        int band_count = 0;
        for (int c = 0; c < tile.chunks; ++c) {
            const int o = c * kN;
            const V cone = S::Load(tile.cone + o);
            int band =
                S::Bits(S::AndNot(S::Gt(cone, S::Set(light.cos_inner)), S::NotLe(cone, S::Set(light.cos_outer))));
            if (c == tile.chunks - 1) band &= (1 << tile.last_active) - 1;
            tile.band[c] = band;
            if (band == 0) continue;
            const V v =
                S::Div(S::Mul(S::Set(2.0), S::Sub(cone, S::Set(light.cos_inner))), S::Set(light.outer_minus_inner));
            S::Store(tile.spot + o, S::Mul(S::Mul(S::Set(-0.5), S::Mul(v, v)), S::Mul(v, Rsqrt<S>(v))));
            for (int l = 0; l < kN; ++l) {
                tile.band_lanes[band_count] = o + l;
                band_count += (band >> l) & 1;
            }
        }
        for (int k = 0; k < band_count; ++k) {
            double& lane = tile.spot[tile.band_lanes[k]];
            lane = row.host_exp(lane);
        }
    }
    for (int o = 0; o < n; o += kN) {
        // FalloffFactor: wN q q + wD q + wC constant, q = r × distance_scale.
        const V q = S::Mul(S::Load(tile.r + o), ds);
        const V falloff = S::Add(S::Add(S::Mul(S::Mul(wn, q), q), S::Mul(wd, q)), wc);
        const V kd = S::Mul(id, falloff);
        const V ks = S::Mul(falloff, in);
        const V pw = S::Load(tile.nh + o);
        const V NL = kType == AEGP_LightType_PARALLEL ? S::Set(light.parallel_nl) : S::Load(tile.nl + o);
        if constexpr (kType == AEGP_LightType_SPOT) {
            const V cone = S::Load(tile.cone + o);
            const V inside = S::NotLe(cone, S::Set(light.cos_outer));  // else: nothing at all
            if (!kFirst && S::Bits(inside) == 0) continue;
            const V full = S::Gt(cone, S::Set(light.cos_inner));
            auto add = [&](double* acc, V weight, V colour) {
                const V old = kFirst ? S::Set(0.0) : S::Load(acc + o);
                S::Store(acc + o, S::Select(inside, S::Add(old, S::Mul(weight, colour)), old));
            };
            if (tile.band[o / kN] == 0) {
                // Every lane that adds is inside the inner cone, s = 1: as for a point light.
                const V dw = S::Mul(NL, kd), sw = S::Mul(ks, pw), ww = S::Mul(pw, omm);
                add(tile.d[0], dw, cr), add(tile.d[1], dw, cg), add(tile.d[2], dw, cb);
                add(tile.s[0], sw, cr), add(tile.s[1], sw, cg), add(tile.s[2], sw, cb);
                add(tile.w[0], ww, cr), add(tile.w[1], ww, cg), add(tile.w[2], ww, cb);
                continue;
            }
            const V s = S::Select(full, S::Set(1.0), S::Load(tile.spot + o));  // the band's weights, above
            const V dw = S::Mul(S::Mul(s, NL), kd), sw = S::Mul(S::Mul(ks, s), pw), ww = S::Mul(S::Mul(s, pw), omm);
            add(tile.d[0], dw, cr), add(tile.d[1], dw, cg), add(tile.d[2], dw, cb);
            add(tile.s[0], sw, cr), add(tile.s[1], sw, cg), add(tile.s[2], sw, cb);
            add(tile.w[0], ww, cr), add(tile.w[1], ww, cg), add(tile.w[2], ww, cb);
        } else {
            // The spot weight s is 1 here: s × NL, ks × s and s × pw are NL, ks and pw exactly.
            const V dw = S::Mul(NL, kd), sw = S::Mul(ks, pw), ww = S::Mul(pw, omm);
            auto add = [&](double* acc, V weight, V colour) {
                S::Store(acc + o, S::Add(kFirst ? S::Set(0.0) : S::Load(acc + o), S::Mul(weight, colour)));
            };
            add(tile.d[0], dw, cr), add(tile.d[1], dw, cg), add(tile.d[2], dw, cb);
            add(tile.s[0], sw, cr), add(tile.s[1], sw, cg), add(tile.s[2], sw, cb);
            add(tile.w[0], ww, cr), add(tile.w[1], ww, cg), add(tile.w[2], ww, cb);
        }
    }
}

// A light of type kType over the tile, the first of the tile or not.
template <class S, A_long kType>
inline void AddTileLight(const ShadingRow& row, const LightSource& light, double falloff_constant_term,
                         bool& first_light, Tile<S>& tile) {
    if (first_light) {
        AddLight<S, kType, true>(row, PrepareLight(row, light), falloff_constant_term, tile);
        first_light = false;
    } else {
        AddLight<S, kType, false>(row, PrepareLight(row, light), falloff_constant_term, tile);
    }
}

// Lights row y of ctx and hands every lane group's unclamped results to the sink (below).
template <class S, class Traits, class Sink>
void LightRowLanes(const ShadingContext& ctx, A_long y, const typename Traits::Pixel* in, Sink sink) {
    using V = typename S::V;
    using Pixel = typename Traits::Pixel;
    constexpr int kN = S::kLanes;
    const A_u_long width = ctx.row_width;
    if (width == 0) return;
    const ShadingRow row = PrepareRow(ctx, LayerRow(ctx, y));
    const auto& m = row.m;

    // The ambient sum is the same for every pixel: the ambient lights' intensity × colour
    // added in light order, as each pixel would add them.
    Rgb A = {0, 0, 0};
    for (A_u_long k = 0; k < row.light_count; ++k) {
        const LightSource& light = row.lights[k];
        if (light.light_type != AEGP_LightType_AMBIENT) continue;
        A.red += light.intensity * light.color[1];
        A.green += light.intensity * light.color[2];
        A.blue += light.intensity * light.color[3];
    }
    const V aa[3] = {S::Set(row.ambient * A.red), S::Set(row.ambient * A.green), S::Set(row.ambient * A.blue)};
    const double falloff_constant_term = row.weights.constant * row.falloff_constant;
    const V F = S::Set(Traits::kFull), specular = S::Set(row.specular), metal = S::Set(row.metal);

    const bool unit_dsx = row.dsx == 1.0, unit_aspect = row.pixel_aspect == 1.0;
    Tile<S> tile;
    for (A_u_long first = 0; first < width; first += kTile) {
        const int count = static_cast<int>(width - first < kTile ? width - first : kTile);
        tile.chunks = (count + kN - 1) / kN;
        tile.last_active = count - (tile.chunks - 1) * kN;
        // Position P of every pixel and the unit view direction V.
        for (int c = 0; c < tile.chunks; ++c) {
            const int o = c * kN;
            // X = (column − origin) × dsx. Column and origin are integers far below 2^53, so
            // the difference is exact in either order: (first − origin) + lane. A factor of
            // 1 (dsx at full resolution, square pixels) leaves a value as it is.
            const V offset = S::Add(S::Set(static_cast<double>(first + o) - row.origin_x), S::Iota());
            const V X = unit_dsx ? offset : S::Mul(offset, S::Set(row.dsx));
            const V Pax = S::Add(S::Add(S::Mul(X, S::Set(m[0][0])), S::Set(row.y_m10)), S::Set(m[3][0]));
            const V Px = unit_aspect ? Pax : S::Mul(Pax, S::Set(row.pixel_aspect));
            const V Py = S::Add(S::Add(S::Mul(X, S::Set(m[0][1])), S::Set(row.y_m11)), S::Set(m[3][1]));
            const V Pz = S::Add(S::Add(S::Mul(X, S::Set(m[0][2])), S::Set(row.y_m12)), S::Set(m[3][2]));
            const V Cx = S::Sub(Px, S::Set(row.camera[0])), Cy = S::Sub(Py, S::Set(row.camera[1])),
                    Cz = S::Sub(Pz, S::Set(row.camera[2]));
            S::Store(tile.px + o, Px);
            S::Store(tile.py + o, Py);
            S::Store(tile.pz + o, Pz);
            S::Store(tile.vx + o, Cx);
            S::Store(tile.vy + o, Cy);
            S::Store(tile.vz + o, Cz);
            S::Store(tile.r + o, Dot<S>(Cx, Cy, Cz, Cx, Cy, Cz));
        }
        RsqrtInPlace<S>(tile.r, tile.chunks * kN, tile.y0, tile.h);
        for (int o = 0; o < tile.chunks * kN; o += kN) {  // V = C × FastReciprocalSqrt(C · C)
            const V rv = S::Load(tile.r + o);
            S::Store(tile.vx + o, S::Mul(S::Load(tile.vx + o), rv));
            S::Store(tile.vy + o, S::Mul(S::Load(tile.vy + o), rv));
            S::Store(tile.vz + o, S::Mul(S::Load(tile.vz + o), rv));
        }
        bool first_light = true;
        for (A_u_long k = 0; k < row.light_count; ++k) {
            const LightSource& light = row.lights[k];
            switch (light.light_type) {
                case AEGP_LightType_PARALLEL:
                    AddTileLight<S, AEGP_LightType_PARALLEL>(row, light, falloff_constant_term, first_light, tile);
                    break;
                case AEGP_LightType_SPOT:
                    AddTileLight<S, AEGP_LightType_SPOT>(row, light, falloff_constant_term, first_light, tile);
                    break;
                case AEGP_LightType_POINT:
                    AddTileLight<S, AEGP_LightType_POINT>(row, light, falloff_constant_term, first_light, tile);
                    break;
                default: break;  // ambient lights are in A; any other type contributes nothing
            }
        }
        if (first_light) {  // no light of a lit type: D, S and W stay 0
            for (int k = 0; k < 3; ++k) {
                for (int o = 0; o < tile.chunks * kN; o += kN) {
                    S::Store(tile.d[k] + o, S::Set(0.0));
                    S::Store(tile.s[k] + o, S::Set(0.0));
                    S::Store(tile.w[k] + o, S::Set(0.0));
                }
            }
        }
        // in × (ambient × A) + D × in + specular × (F × W + metal × S × in), per channel,
        // from the input pixels straight to the sink, a lane group at a time.
        for (int c = 0; c < tile.chunks; ++c) {
            const int o = c * kN;
            const int active = c == tile.chunks - 1 ? tile.last_active : kN;
            const Pixel* const group_in = in + first + o;
            V ic[3], lit[3];
            typename S::Kept kept;
            if (active == kN) {
                S::LoadPixels(group_in, ic, kept);
            } else {
                // The row's last pixels: no reading past its end (the other lanes are 0).
                Pixel part[kN] = {};
                for (int i = 0; i < active; ++i) part[i] = group_in[i];
                S::LoadPixels(part, ic, kept);
            }
            auto combine = [&](int k) {
                lit[k] = S::Add(S::Add(S::Mul(ic[k], aa[k]), S::Mul(S::Load(tile.d[k] + o), ic[k])),
                                S::Mul(specular, S::Add(Traits::kFull == 1.0 ? S::Load(tile.w[k] + o)  // 1 × W is W
                                                                             : S::Mul(F, S::Load(tile.w[k] + o)),
                                                        S::Mul(S::Mul(metal, S::Load(tile.s[k] + o)), ic[k]))));
            };
            combine(0), combine(1), combine(2);
            sink(first + o, active, group_in, kept, lit);
        }
    }
}

// Hands the first `active` lanes of a lane group from column `at` to a scalar path's sink
// (pixels.h), pixel by pixel.
template <class S, class Sink, class Pixel>
inline void LanesToScalarSink(const Sink& sink, A_u_long at, int active, const Pixel* in, const typename S::V (&v)[3]) {
    alignas(64) double lane[3][S::kLanes];
    for (int k = 0; k < 3; ++k) S::Store(lane[k], v[k]);
    for (int i = 0; i < active; ++i)
        sink(at + static_cast<A_u_long>(i), in[i], Rgb{lane[0][i], lane[1][i], lane[2][i]});
}

// Where LightRowLanes puts a lane group of `active` pixels (kLanes, or fewer at the row's
// end) from column `at`: clamped and converted into the output row with the input's alpha
// (`kept` by LoadPixels from the group's input pixels `in`), or as the unclamped doubles.
template <class S, class Traits>
struct LanePixelSink {
    using Pixel = typename Traits::Pixel;
    Pixel* out;
    void operator()(A_u_long at, int active, const Pixel* in, const typename S::Kept& kept,
                    const typename S::V (&lit)[3]) const {
        using V = typename S::V;
        const V F = S::Set(Traits::kFull);
        // As Clamp: 0 where !(v >= 0) (NaN too), else F where v > F (Min gives F for v = F
        // too: the same value), else v. (Written out per channel: a loop of three here is
        // left rolled, through memory.)
        auto clamp = [&](V v) { return S::AndNot(S::NotGe(v, S::Set(0.0)), S::Min(v, F)); };
        const V clamped[3] = {clamp(lit[0]), clamp(lit[1]), clamp(lit[2])};
        if (active == S::kLanes) {
            S::StorePixels(kept, out + at, clamped);
        } else {
            // The row's last pixels one at a time, as the scalar path writes them (its Clamp
            // leaves a clamped value as it is).
            LanesToScalarSink<S>(PixelSink<Traits>{out}, at, active, in, clamped);
        }
    }
};
template <class S, class Traits>
struct LaneUnclampedSink {
    Rgb* out;
    void operator()(A_u_long at, int active, const typename Traits::Pixel* in, const typename S::Kept&,
                    const typename S::V (&lit)[3]) const {
        LanesToScalarSink<S>(UnclampedSink<Traits>{out}, at, active, in, lit);
    }
};

// The table of one instruction set's row functions.
template <class S, class Traits>
void ShadeRowLanes(const ShadingContext& ctx, A_long y, const typename Traits::Pixel* in, typename Traits::Pixel* out) {
    LightRowLanes<S, Traits>(ctx, y, in, LanePixelSink<S, Traits>{out});
}
template <class S, class Traits>
void LightRowUnclamped(const ShadingContext& ctx, A_long y, const typename Traits::Pixel* in, Rgb* out) {
    LightRowLanes<S, Traits>(ctx, y, in, LaneUnclampedSink<S, Traits>{out});
}
template <class S>
constexpr RowFunctions LaneRowFunctions() {
    return {ShadeRowLanes<S, Traits8>,     ShadeRowLanes<S, Traits16>,     ShadeRowLanes<S, TraitsFloat>,
            LightRowUnclamped<S, Traits8>, LightRowUnclamped<S, Traits16>, LightRowUnclamped<S, TraitsFloat>};
}

}  // namespace
}  // namespace ambrell

#endif
