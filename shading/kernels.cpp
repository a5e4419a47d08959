#include "shading/kernels.h"

#include "host/processor.h"
#include "shading/lighting.h"
#include "shading/pixels.h"
#include "shading/row_paths.h"

namespace ambrell {
namespace {

// The scalar path: ShadePixel for one pixel after another, the definition the vector paths
// are held to.
template <typename Traits, typename Sink>
void LightRowScalar(const ShadingContext& ctx, A_long y, const typename Traits::Pixel* in, Sink sink) {
    const A_u_long width = ctx.row_width;
    if (width == 0) return;
    const ShadingRow row = PrepareRow(ctx, LayerRow(ctx, y));
    double column = 0.0;
    for (A_u_long n = 0; n < width; ++n, column += 1.0) {
        const Rgb in_rgb = Working<Traits>(in[n]);
        sink(n, in[n], ShadePixel(row, column, in_rgb.red, in_rgb.green, in_rgb.blue, Traits::kFull));
    }
}
template <typename Traits>
void ShadeRowScalar(const ShadingContext& ctx, A_long y, const typename Traits::Pixel* in,
                    typename Traits::Pixel* out) {
    LightRowScalar<Traits>(ctx, y, in, PixelSink<Traits>{out});
}
template <typename Traits>
void LightRowScalarUnclamped(const ShadingContext& ctx, A_long y, const typename Traits::Pixel* in, Rgb* out) {
    LightRowScalar<Traits>(ctx, y, in, UnclampedSink<Traits>{out});
}

const RowFunctions kScalarRows = {ShadeRowScalar<Traits8>,           ShadeRowScalar<Traits16>,
                                  ShadeRowScalar<TraitsFloat>,       LightRowScalarUnclamped<Traits8>,
                                  LightRowScalarUnclamped<Traits16>, LightRowScalarUnclamped<TraitsFloat>};

// The functions of the best path, asked for on every row: a few tests of the processor's
// feature bits, which keeps the kernels free of state (no lazily set pointer to guard).
const RowFunctions& Best() { return *RowFunctionsFor(BestRowPath()); }

}  // namespace

const char* RowPathName(RowPath path) {
    switch (path) {
        case RowPath::kScalar: return "scalar";
        case RowPath::kSse2: return "sse2";
        case RowPath::kAvx2: return "avx2";
    }
    return "?";
}

const RowFunctions* RowFunctionsFor(RowPath path) {
    switch (path) {
        case RowPath::kScalar: return &kScalarRows;
        case RowPath::kSse2:
#if AMBRELL_SHADING_SSE2
            return &kSse2Rows;
#else
            return nullptr;
#endif
        case RowPath::kAvx2:
#if AMBRELL_SHADING_AVX2
            // Run-time dispatch: the processor's own report (cpuid, and the operating
            // system's saving of the 256-bit registers).
            return ProcessorHasAvx2() ? &kAvx2Rows : nullptr;
#else
            return nullptr;
#endif
    }
    return nullptr;
}

RowPath BestRowPath() {
    if (RowFunctionsFor(RowPath::kAvx2) != nullptr) return RowPath::kAvx2;
    if (RowFunctionsFor(RowPath::kSse2) != nullptr) return RowPath::kSse2;
    return RowPath::kScalar;
}

PF_Err ShadeRow8(void* refcon, A_long /*x*/, A_long y, PF_Pixel8* in, PF_Pixel8* out) {
    Best().shade8(*static_cast<const ShadingContext*>(refcon), y, in, out);
    return PF_Err_NONE;
}
PF_Err ShadeRow16(void* refcon, A_long /*x*/, A_long y, PF_Pixel16* in, PF_Pixel16* out) {
    Best().shade16(*static_cast<const ShadingContext*>(refcon), y, in, out);
    return PF_Err_NONE;
}
PF_Err ShadeRowFloat(void* refcon, A_long /*x*/, A_long y, PF_PixelFloat* in, PF_PixelFloat* out) {
    Best().shade_float(*static_cast<const ShadingContext*>(refcon), y, in, out);
    return PF_Err_NONE;
}

}  // namespace ambrell
