// The vector row kernel on SSE2: two doubles per register. SSE2 is part of every x86-64
// processor and the instruction set the 32-bit Windows effect is built for, so this file
// needs no flag of its own and its path needs no processor check.
#include <emmintrin.h>

#include "shading/lanes.h"

namespace ambrell {
namespace {

struct Sse2 {
    using V = __m128d;
    static constexpr int kLanes = 2;
    static V Set(double v) { return _mm_set1_pd(v); }
    static V Load(const double* p) { return _mm_loadu_pd(p); }
    static void Store(double* p, V v) { _mm_storeu_pd(p, v); }
    static V Iota() { return _mm_set_pd(1.0, 0.0); }
    static V Add(V a, V b) { return _mm_add_pd(a, b); }
    static V Sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V Mul(V a, V b) { return _mm_mul_pd(a, b); }
    static V Div(V a, V b) { return _mm_div_pd(a, b); }
    static V Neg(V a) { return _mm_xor_pd(a, _mm_set1_pd(-0.0)); }
    static V Max(V a, V b) { return _mm_max_pd(a, b); }  // a > b ? a : b, as maxpd
    static V Min(V a, V b) { return _mm_min_pd(a, b); }  // a < b ? a : b, as minpd
    static V Gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V NotLe(V a, V b) { return _mm_cmpnle_pd(a, b); }
    static V NotLt(V a, V b) { return _mm_cmpnlt_pd(a, b); }
    static V NotGe(V a, V b) { return _mm_cmpnge_pd(a, b); }
    static V AndNot(V a, V b) { return _mm_andnot_pd(a, b); }  // ~a & b
    static V Select(V m, V yes, V no) { return _mm_or_pd(_mm_and_pd(m, yes), _mm_andnot_pd(m, no)); }
    static int Bits(V m) { return _mm_movemask_pd(m); }

    // FastReciprocalSqrt's estimate: the integer lanes wrap, as the scalar unsigned
    // arithmetic does.
    static V Estimate(V x) {
        const __m128i bits = _mm_castps_si128(_mm_cvtpd_ps(x));
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(_mm_set1_epi32(0x5F3759DF), _mm_srai_epi32(bits, 1))));
    }
    static V ToFloat(V x) { return _mm_cvtps_pd(_mm_cvtpd_ps(x)); }

    using Index = __m128i;  // two 32-bit lanes
    static Index Truncate(V x) { return _mm_cvttpd_epi32(x); }
    static V Widen(Index i) { return _mm_cvtepi32_pd(i); }
    static void StoreIndex(int* p, Index i) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), i); }
    // table[k] and table[k + 1] per lane: one 16-byte load per lane.
    static void LoadPairs(const double* table, const int* k, V& at, V& next) {
        const V p0 = _mm_loadu_pd(table + k[0]);
        const V p1 = _mm_loadu_pd(table + k[1]);
        at = _mm_unpacklo_pd(p0, p1);
        next = _mm_unpackhi_pd(p0, p1);
    }

    // Two pixels' red, green and blue as doubles, and in `kept` what StorePixels needs of
    // them to write their alpha back; a pixel is alpha, red, green, blue. Integer pixels are
    // widened to four 32-bit channels each and transposed.
    using Kept = __m128i;
    static void FromChannels(__m128i first, __m128i second, V (&c)[3], Kept& kept) {
        const __m128i ar = _mm_unpacklo_epi32(first, second);  // a0 a1 r0 r1
        const __m128i gb = _mm_unpackhi_epi32(first, second);  // g0 g1 b0 b1
        kept = ar;
        c[0] = _mm_cvtepi32_pd(_mm_srli_si128(ar, 8));
        c[1] = _mm_cvtepi32_pd(gb);
        c[2] = _mm_cvtepi32_pd(_mm_srli_si128(gb, 8));
    }
    static void LoadPixels(const PF_Pixel8* p, V (&c)[3], Kept& kept) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i w = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
        FromChannels(_mm_unpacklo_epi16(w, zero), _mm_unpackhi_epi16(w, zero), c, kept);
    }
    static void LoadPixels(const PF_Pixel16* p, V (&c)[3], Kept& kept) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        FromChannels(_mm_unpacklo_epi16(w, zero), _mm_unpackhi_epi16(w, zero), c, kept);
    }
    static void LoadPixels(const PF_PixelFloat* p, V (&c)[3], Kept& kept) {
        const __m128 p0 = _mm_loadu_ps(&p[0].alpha), p1 = _mm_loadu_ps(&p[1].alpha);
        const __m128 ar = _mm_unpacklo_ps(p0, p1), gb = _mm_unpackhi_ps(p0, p1);  // a0 a1 r0 r1, g0 g1 b0 b1
        kept = _mm_castps_si128(ar);                                              // the alphas' bits untouched
        c[0] = _mm_cvtps_pd(_mm_movehl_ps(ar, ar));
        c[1] = _mm_cvtps_pd(gb);
        c[2] = _mm_cvtps_pd(_mm_movehl_ps(gb, gb));
    }

    // Two pixels written with the alphas LoadPixels kept (the low two 32-bit lanes of
    // `kept`) and c, clamped to 0..F already, converted as the pixel format converts:
    // truncation for the integer formats, the nearest float for float.
    static void StorePixels(const Kept& kept, PF_Pixel8* out, const V (&c)[3]) {
        const __m128i ar = _mm_or_si128(kept, _mm_slli_epi32(_mm_cvttpd_epi32(c[0]), 8));  // a | r << 8
        const __m128i g = _mm_slli_epi32(_mm_cvttpd_epi32(c[1]), 16);
        const __m128i b = _mm_slli_epi32(_mm_cvttpd_epi32(c[2]), 24);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_or_si128(ar, _mm_or_si128(g, b)));
    }
    static void StorePixels(const Kept& kept, PF_Pixel16* out, const V (&c)[3]) {
        // Per pixel the 32-bit words alpha | red << 16 and green | blue << 16.
        const __m128i ar = _mm_or_si128(kept, _mm_slli_epi32(_mm_cvttpd_epi32(c[0]), 16));
        const __m128i gb = _mm_or_si128(_mm_cvttpd_epi32(c[1]), _mm_slli_epi32(_mm_cvttpd_epi32(c[2]), 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(ar, gb));
    }
    static void StorePixels(const Kept& kept, PF_PixelFloat* out, const V (&c)[3]) {
        const __m128 ar = _mm_unpacklo_ps(_mm_castsi128_ps(kept), _mm_cvtpd_ps(c[0]));  // a0 r0 a1 r1
        const __m128 gb = _mm_unpacklo_ps(_mm_cvtpd_ps(c[1]), _mm_cvtpd_ps(c[2]));      // g0 b0 g1 b1
        _mm_storeu_ps(&out[0].alpha, _mm_movelh_ps(ar, gb));
        _mm_storeu_ps(&out[1].alpha, _mm_movehl_ps(gb, ar));
    }
};

}  // namespace

const RowFunctions kSse2Rows = LaneRowFunctions<Sse2>();

}  // namespace ambrell
