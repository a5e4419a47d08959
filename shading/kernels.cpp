#include "shading/kernels.h"

#include "scene/layer_frame.h"
#include "shading/lighting.h"

namespace ambrell {
namespace {

// Channel type, full scale and the conversion of an in-range result; the rest of the row
// loop is shared.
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

// Alpha as it was; each colour clamped to 0..F and converted.
template <typename Traits>
inline void Write(const typename Traits::Pixel& in, const Rgb& lit, typename Traits::Pixel* out) {
    out->alpha = in.alpha;
    out->red = Clamp<Traits>(lit.red);
    out->green = Clamp<Traits>(lit.green);
    out->blue = Clamp<Traits>(lit.blue);
}

template <typename Traits>
PF_Err ShadeRow(void* refcon, A_long /*x*/, A_long y, typename Traits::Pixel* in, typename Traits::Pixel* out) {
    const auto& ctx = *static_cast<const ShadingContext*>(refcon);
    const A_u_long width = ctx.row_width;
    if (width == 0) return PF_Err_NONE;
    const double layer_y = static_cast<double>(y - ctx.in_data->pre_effect_source_origin_y) *
                           DownsampleQuotient(ctx.in_data->downsample_y);
    const ShadingRow row = PrepareRow(ctx, layer_y);
    // Pixels go through the equation kShadeLanes at a time (the same bits as one by one);
    // the last few of a row one by one.
    Rgb in_rgb[kShadeLanes], lit[kShadeLanes];
    double column = 0.0;
    A_u_long n = 0;
    for (; n + kShadeLanes <= width; n += kShadeLanes, column += kShadeLanes) {
        for (int l = 0; l < kShadeLanes; ++l) in_rgb[l] = Working<Traits>(in[l]);
        ShadePixels<kShadeLanes>(row, column, in_rgb, Traits::kFull, lit);
        for (int l = 0; l < kShadeLanes; ++l, ++in, ++out) Write<Traits>(*in, lit[l], out);
    }
    for (; n < width; ++n, ++in, ++out, column += 1.0) {
        in_rgb[0] = Working<Traits>(*in);
        ShadePixels<1>(row, column, in_rgb, Traits::kFull, lit);
        Write<Traits>(*in, lit[0], out);
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err ShadeRow8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    return ShadeRow<Traits8>(refcon, x, y, in, out);
}
PF_Err ShadeRow16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    return ShadeRow<Traits16>(refcon, x, y, in, out);
}
PF_Err ShadeRowFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) {
    return ShadeRow<TraitsFloat>(refcon, x, y, in, out);
}

}  // namespace ambrell
