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
    static V Lt(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V Gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V NotLe(V a, V b) { return _mm_cmpnle_pd(a, b); }
    static V NotLt(V a, V b) { return _mm_cmpnlt_pd(a, b); }
    static V NotGe(V a, V b) { return _mm_cmpnge_pd(a, b); }
    static V Or(V a, V b) { return _mm_or_pd(a, b); }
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
    static V Gather(const double* table, Index i) {
        return _mm_set_pd(table[_mm_cvtsi128_si32(_mm_srli_si128(i, 4))], table[_mm_cvtsi128_si32(i)]);
    }
};

}  // namespace

const RowFunctions kSse2Rows = LaneRowFunctions<Sse2>();

}  // namespace ambrell
