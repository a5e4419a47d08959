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
    static V Gather(const double* table, Index i) {
        // The masked form with every lane on: the plain one reads an undefined register that
        // GCC 12 reports as uninitialised.
        return _mm256_mask_i32gather_pd(Set(0.0), table, i, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
    }
};

}  // namespace

const RowFunctions kAvx2Rows = LaneRowFunctions<Avx2>();

}  // namespace ambrell
