// The three pixel formats of the row kernels: channel type, full scale F, the conversion of
// a pixel's colour to working values and of a lit result back (clamped to 0..F). Shared by
// the scalar and the vector kernels.
//
// Everything here has internal linkage on purpose: the vector kernels are compiled once per
// instruction set, and an inline function with external linkage compiled with AVX2 in one
// file could be the copy the linker keeps for a processor without it.
#ifndef AMBRELL_SHADING_PIXELS_H
#define AMBRELL_SHADING_PIXELS_H

#include "host/pf_effect.h"
#include "shading/lighting.h"

namespace ambrell {
namespace {

struct Traits8 {
    using Pixel = PF_Pixel8;
    using Channel = A_u_char;
    static constexpr double kFull = 255.0;
    static Channel Convert(double v) { return static_cast<Channel>(v); }  // truncation
};
struct Traits16 {
    using Pixel = PF_Pixel16;
    using Channel = A_u_short;
    static constexpr double kFull = 32768.0;
    static Channel Convert(double v) { return static_cast<Channel>(v); }  // truncation
};
struct TraitsFloat {
    using Pixel = PF_PixelFloat;
    using Channel = PF_FpShort;
    static constexpr double kFull = 1.0;
    static Channel Convert(double v) { return static_cast<Channel>(v); }  // nearest float
};

template <typename Traits>
inline typename Traits::Channel Clamp(double v) {
    // `!(v >= 0)` also sends a NaN to 0.
    if (!(v >= 0.0)) return typename Traits::Channel(0);
    if (v > Traits::kFull) return static_cast<typename Traits::Channel>(Traits::kFull);
    return Traits::Convert(v);
}

// A pixel's colour as working values: the channel values as doubles, not normalised.
template <typename Traits>
inline Rgb Working(const typename Traits::Pixel& p) {
    return {static_cast<double>(p.red), static_cast<double>(p.green), static_cast<double>(p.blue)};
}

// Where the scalar path's lit pixels go: into the output row, clamped and converted with
// alpha kept (the kernels), or as the unclamped doubles (the tests that compare paths bit
// for bit). The vector kernels have their own, a lane group at a time (lanes.h).
template <typename Traits>
struct PixelSink {
    typename Traits::Pixel* out;
    void operator()(A_u_long i, const typename Traits::Pixel& in, const Rgb& lit) const {
        typename Traits::Pixel& o = out[i];
        o.alpha = in.alpha;
        o.red = Clamp<Traits>(lit.red);
        o.green = Clamp<Traits>(lit.green);
        o.blue = Clamp<Traits>(lit.blue);
    }
};
template <typename Traits>
struct UnclampedSink {
    Rgb* out;
    void operator()(A_u_long i, const typename Traits::Pixel&, const Rgb& lit) const { out[i] = lit; }
};

}  // namespace
}  // namespace ambrell

#endif
