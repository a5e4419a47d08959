// The vector row kernel on AVX2: four doubles per register. This file alone is compiled with
// -mavx2 (and without -mfma: no fused multiply-add, see shading/CMakeLists.txt); its path is
// taken only when the processor reports AVX2 (kernels.cpp).
#include <immintrin.h>

#include "shading/lanes.h"

namespace ambrell {
namespace {

struct Avx2 {
    using V = __m256d;
    static constexpr int kLanes = 4;
    static V Set(double v) { return _mm256_set1_pd(v); }
    static V Load(const double* p) { return _mm256_loadu_pd(p); }
    static void Store(double* p, V v) { _mm256_storeu_pd(p, v); }
    static V Iota() { return _mm256_set_pd(3.0, 2.0, 1.0, 0.0); }
    static V Add(V a, V b) { return _mm256_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm256_div_pd(a, b); }
    static V Neg(V a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
    static V Max(V a, V b) { return _mm256_max_pd(a, b); }  // a > b ? a : b, as vmaxpd
    static V Min(V a, V b) { return _mm256_min_pd(a, b); }  // a < b ? a : b, as vminpd
    static V Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V NotLe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
    static V NotLt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
    static V NotGe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NGE_UQ); }
    static V AndNot(V a, V b) { return _mm256_andnot_pd(a, b); }  // ~a & b
    static V Select(V m, V yes, V no) { return _mm256_blendv_pd(no, yes, m); }
    static int Bits(V m) { return _mm256_movemask_pd(m); }

    // FastReciprocalSqrt's estimate, as in lanes_sse2.cpp: four floats' bits in one 128-bit
    // register.
    static V Estimate(V x) {
        const __m128i bits = _mm_castps_si128(_mm256_cvtpd_ps(x));
        return _mm256_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x5F3759DF), _mm_srai_epi32(bits, 1))));
    }
    static V ToFloat(V x) { return _mm256_cvtps_pd(_mm256_cvtpd_ps(x)); }

    using Index = __m128i;  // four 32-bit lanes
    static Index Truncate(V x) { return _mm256_cvttpd_epi32(x); }
    static V Widen(Index i) { return _mm256_cvtepi32_pd(i); }
    static void StoreIndex(int* p, Index i) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), i); }
    // table[k] and table[k + 1] per lane: one 16-byte load per lane and two shuffles, fewer
    // micro-operations than two gathers of four.
    static void LoadPairs(const double* table, const int* k, V& at, V& next) {
        const __m128d p0 = _mm_loadu_pd(table + k[0]), p1 = _mm_loadu_pd(table + k[1]), p2 = _mm_loadu_pd(table + k[2]),
                      p3 = _mm_loadu_pd(table + k[3]);
        const V a = _mm256_insertf128_pd(_mm256_castpd128_pd256(p0), p2, 1);  // T0 T0+1 T2 T2+1
        const V b = _mm256_insertf128_pd(_mm256_castpd128_pd256(p1), p3, 1);  // T1 T1+1 T3 T3+1
        at = _mm256_unpacklo_pd(a, b);
        next = _mm256_unpackhi_pd(a, b);
    }

    // Four pixels' red, green and blue as doubles, and in `kept` what StorePixels needs of
    // them to write their alpha back. An 8-bit pixel is the 32-bit word alpha | red << 8 |
    // green << 16 | blue << 24, a 16-bit one the 32-bit words alpha | red << 16 and
    // green | blue << 16.
    using Kept = __m256i;
    static void LoadPixels(const PF_Pixel8* p, V (&c)[3], Kept& kept) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i byte = _mm_set1_epi32(0xFF);
        kept = _mm256_castsi128_si256(_mm_and_si128(x, byte));  // the alphas in their words
        c[0] = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(x, 8), byte));
        c[1] = _mm256_cvtepi32_pd(_mm_and_si128(_mm_srli_epi32(x, 16), byte));
        c[2] = _mm256_cvtepi32_pd(_mm_srli_epi32(x, 24));
    }
    static void LoadPixels(const PF_Pixel16* p, V (&c)[3], Kept& kept) {
        // One permutation puts the four alpha | red words in the low half, the four
        // green | blue words in the high one.
        const __m256i x = _mm256_permutevar8x32_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                                      _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
        const __m128i ar = _mm256_castsi256_si128(x), gb = _mm256_extracti128_si256(x, 1);
        const __m128i channel = _mm_set1_epi32(0xFFFF);
        kept = _mm256_castsi128_si256(_mm_and_si128(ar, channel));  // the alphas in their words
        c[0] = _mm256_cvtepi32_pd(_mm_srli_epi32(ar, 16));
        c[1] = _mm256_cvtepi32_pd(_mm_and_si128(gb, channel));
        c[2] = _mm256_cvtepi32_pd(_mm_srli_epi32(gb, 16));
    }
    static void LoadPixels(const PF_PixelFloat* p, V (&c)[3], Kept& kept) {
        __m128 p0 = _mm_loadu_ps(&p[0].alpha), p1 = _mm_loadu_ps(&p[1].alpha), p2 = _mm_loadu_ps(&p[2].alpha),
               p3 = _mm_loadu_ps(&p[3].alpha);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);                    // alpha, red, green, blue of the four pixels
        kept = _mm256_castsi128_si256(_mm_castps_si128(p0));  // the alphas, bits untouched
        c[0] = _mm256_cvtps_pd(p1);
        c[1] = _mm256_cvtps_pd(p2);
        c[2] = _mm256_cvtps_pd(p3);
    }

    // Four pixels written with the alpha LoadPixels kept and c, clamped to 0..F already,
    // converted as the pixel format converts (kFull): truncation for the integer formats,
    // the nearest float for float.
    static void StorePixels(const Kept& kept, PF_Pixel8* out, const V (&c)[3]) {
        const __m128i r = _mm_slli_epi32(_mm256_cvttpd_epi32(c[0]), 8);
        const __m128i g = _mm_slli_epi32(_mm256_cvttpd_epi32(c[1]), 16);
        const __m128i b = _mm_slli_epi32(_mm256_cvttpd_epi32(c[2]), 24);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_or_si128(_mm_or_si128(_mm256_castsi256_si128(kept), r), _mm_or_si128(g, b)));
    }
    static void StorePixels(const Kept& kept, PF_Pixel16* out, const V (&c)[3]) {
        const __m128i ar = _mm_or_si128(_mm256_castsi256_si128(kept), _mm_slli_epi32(_mm256_cvttpd_epi32(c[0]), 16));
        const __m128i gb = _mm_or_si128(_mm256_cvttpd_epi32(c[1]), _mm_slli_epi32(_mm256_cvttpd_epi32(c[2]), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(ar, gb));      // pixels 0, 1
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi32(ar, gb));  // pixels 2, 3
    }
    static void StorePixels(const Kept& kept, PF_PixelFloat* out, const V (&c)[3]) {
        __m128 p0 = _mm_castsi128_ps(_mm256_castsi256_si128(kept)), p1 = _mm256_cvtpd_ps(c[0]),
               p2 = _mm256_cvtpd_ps(c[1]), p3 = _mm256_cvtpd_ps(c[2]);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // the four pixels
        _mm_storeu_ps(&out[0].alpha, p0);
        _mm_storeu_ps(&out[1].alpha, p1);
        _mm_storeu_ps(&out[2].alpha, p2);
        _mm_storeu_ps(&out[3].alpha, p3);
    }
};

}  // namespace

const RowFunctions kAvx2Rows = LaneRowFunctions<Avx2>();

}  // namespace ambrell
