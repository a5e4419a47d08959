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

    // FastReciprocalSqrt: the doubles to floats, 0x5F3759DF minus the bits shifted right
    // arithmetically (integer lanes wrap, as the scalar unsigned arithmetic does), one Newton
    // step in double, rounded to float and widened again.
    static V Rsqrt(V x) {
        const __m128i bits = _mm_castps_si128(_mm_cvtpd_ps(x));
        const __m128i estimate = _mm_sub_epi32(_mm_set1_epi32(0x5F3759DF), _mm_srai_epi32(bits, 1));
        const V y0 = _mm_cvtps_pd(_mm_castsi128_ps(estimate));
        const V h = _mm_cvtps_pd(_mm_cvtpd_ps(Mul(x, Set(0.5))));
        const V hy = Mul(h, y0);
        return _mm_cvtps_pd(_mm_cvtpd_ps(Mul(Sub(Set(1.5), Mul(hy, y0)), y0)));
    }

    // LookupPower: t = x × 1023; T[1023] where !(t < 1023), T[0] where t < 0, else
    // T[i] + (t − i) (T[i + 1] − T[i]) with i = t truncated.
    static V Lookup(V x, const double* table) {
        const V t = Mul(x, Set(1023.0));
        const V high = NotLt(t, Set(1023.0));
        const V low = Lt(t, Set(0.0));
        const V tc = Select(Or(high, low), Set(0.0), t);
        const __m128i i = _mm_cvttpd_epi32(tc);
        const int i0 = _mm_cvtsi128_si32(i), i1 = _mm_cvtsi128_si32(_mm_srli_si128(i, 4));
        const V t0 = _mm_set_pd(table[i1], table[i0]);
        const V t1 = _mm_set_pd(table[i1 + 1], table[i0 + 1]);
        const V inside = Add(t0, Mul(Sub(tc, _mm_cvtepi32_pd(i)), Sub(t1, t0)));
        return Select(high, Set(table[kPowerTableSize - 1]), Select(low, Set(table[0]), inside));
    }
};

}  // namespace

const RowFunctions kSse2Rows = LaneRowFunctions<Sse2>();

}  // namespace ambrell
