// The ways a row can be lit: the scalar definition (ShadePixel per pixel) and the vector
// kernels for SSE2 and AVX2, each behind the same small table of functions. The public
// kernels (kernels.h) take the best path the build has and the processor runs; tests and
// the benchmark name a path to compare them.
#ifndef AMBRELL_SHADING_ROW_PATHS_H
#define AMBRELL_SHADING_ROW_PATHS_H

#include "host/pf_effect.h"
#include "shading/lighting.h"

namespace ambrell {

enum class RowPath { kScalar, kSse2, kAvx2 };
inline constexpr RowPath kRowPaths[] = {RowPath::kScalar, RowPath::kSse2, RowPath::kAvx2};
const char* RowPathName(RowPath path);

// A row of `ctx.row_width` pixels for output row y. The Shade functions write clamped pixels
// with alpha kept, as the kernels do; the Light functions the same results unclamped.
struct RowFunctions {
    void (*shade8)(const ShadingContext& ctx, A_long y, const PF_Pixel8* in, PF_Pixel8* out);
    void (*shade16)(const ShadingContext& ctx, A_long y, const PF_Pixel16* in, PF_Pixel16* out);
    void (*shade_float)(const ShadingContext& ctx, A_long y, const PF_PixelFloat* in, PF_PixelFloat* out);
    void (*light8)(const ShadingContext& ctx, A_long y, const PF_Pixel8* in, Rgb* out);
    void (*light16)(const ShadingContext& ctx, A_long y, const PF_Pixel16* in, Rgb* out);
    void (*light_float)(const ShadingContext& ctx, A_long y, const PF_PixelFloat* in, Rgb* out);
};

// The path's functions, or null when this build lacks it or this processor cannot run it.
const RowFunctions* RowFunctionsFor(RowPath path);

// The fastest path available here: AVX2, else SSE2, else scalar.
RowPath BestRowPath();

// Defined in the instruction-set files (lanes_sse2.cpp, lanes_avx2.cpp) where the build
// compiles them.
extern const RowFunctions kSse2Rows;
extern const RowFunctions kAvx2Rows;

}  // namespace ambrell

#endif
