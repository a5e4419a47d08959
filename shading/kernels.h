// The three row kernels, the host's pixel functions for 8-bit, 16-bit and float rows. Each
// call shades `row_width` pixels of one row on the fastest path the processor runs (vector
// kernels on AVX2 or SSE2, see row_paths.h), with the same bits as ShadePixel per pixel.
#ifndef AMBRELL_SHADING_KERNELS_H
#define AMBRELL_SHADING_KERNELS_H

#include "host/pf_effect.h"

namespace ambrell {

PF_Err ShadeRow8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err ShadeRow16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err ShadeRowFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

}  // namespace ambrell

#endif
