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
    static V Lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V Gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V NotLe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLE_UQ); }
    static V NotLt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NLT_UQ); }
    static V NotGe(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_NGE_UQ); }
    static V Or(V a, V b) { return _mm256_or_pd(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_pd(a, b); }  // ~a & b
    static V Select(V m, V yes, V no) { return _mm256_blendv_pd(no, yes, m); }
    static int Bits(V m) { return _mm256_movemask_pd(m); }

    // FastReciprocalSqrt, as in lanes_sse2.cpp: four floats' bits in one 128-bit register.
    static V Rsqrt(V x) {
        const __m128i bits = _mm_castps_si128(_mm256_cvtpd_ps(x));
        const __m128i estimate = _mm_sub_epi32(_mm_set1_epi32(0x5F3759DF), _mm_srai_epi32(bits, 1));
        const V y0 = _mm256_cvtps_pd(_mm_castsi128_ps(estimate));
        const V h = _mm256_cvtps_pd(_mm256_cvtpd_ps(Mul(x, Set(0.5))));
        const V hy = Mul(h, y0);
        return _mm256_cvtps_pd(_mm256_cvtpd_ps(Mul(Sub(Set(1.5), Mul(hy, y0)), y0)));
    }

    // LookupPower, as in lanes_sse2.cpp, with the two table entries gathered.
    static V Lookup(V x, const double* table) {
        const V t = Mul(x, Set(1023.0));
        const V high = NotLt(t, Set(1023.0));
        const V low = Lt(t, Set(0.0));
        const V tc = Select(Or(high, low), Set(0.0), t);
        const __m128i i = _mm256_cvttpd_epi32(tc);
        // The masked form with every lane on: the plain one reads an undefined register that
        // GCC 12 reports as uninitialised.
        const V all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        const V t0 = _mm256_mask_i32gather_pd(Set(0.0), table, i, all, 8);
        const V t1 = _mm256_mask_i32gather_pd(Set(0.0), table + 1, i, all, 8);
        const V inside = Add(t0, Mul(Sub(tc, _mm256_cvtepi32_pd(i)), Sub(t1, t0)));
        return Select(high, Set(table[kPowerTableSize - 1]), Select(low, Set(table[0]), inside));
    }
};

}  // namespace

const RowFunctions kAvx2Rows = LaneRowFunctions<Avx2>();

}  // namespace ambrell
