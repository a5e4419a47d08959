// The three row kernels: one row loop over a pixel-traits type, instantiated for 8-bit,
// 16-bit and float pixels. Each call shades `row_width` pixels of one row.
#ifndef AMBRELL_SHADING_KERNELS_H
#define AMBRELL_SHADING_KERNELS_H

#include "host/pf_effect.h"

namespace ambrell {

PF_Err ShadeRow8(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
PF_Err ShadeRow16(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
PF_Err ShadeRowFloat(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

}  // namespace ambrell

#endif
