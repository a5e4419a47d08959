// The compositor's kernels on AVX2. This file alone is compiled with -mavx2 (never with
// -mfma, and with -ffp-contract=off: no product and sum fused into one rounding); its kernels
// run only where the processor reports AVX2 (KernelsFor in compositor_draw.cpp).
//
// Two passes over a piece of a row. The first finds, four output pixels per instruction, the
// sampling position of each pixel (u, v), whether the layer reaches it, the layer pixel (i, j)
// at floor(u, v) and the weights tu, tv: the operations of the scalar Sample, lane by lane. The
// second takes the pixels the layer reaches one at a time with the four channels of a pixel
// in the four lanes of a register: the four neighbours read and converted, the bilinear mix,
// the opacity and the "over", each channel the scalar operations in their order.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "simhost/render/compositor_rows.h"

namespace simhost {
namespace compositing {
namespace {

// Where the layer reaches the pixels of a piece of a row, and how it is sampled there.
// (No over-aligned locals: 64-bit Windows compilers do not realign the stack for them.)
struct Positions {
    std::int32_t i[kChunk];
    std::int32_t j[kChunk];
    double tu[kChunk];
    double tv[kChunk];
    double depth[kChunk];
    unsigned char hit[kChunk];
};

// OnGrid, four lanes at a time. The cut to an integer is 32-bit: exact for |u| below 2^31,
// where the scalar one's 64-bit cut gives the same; for a larger |u| (or NaN) the result,
// whichever it is, is u itself or a value within 1e-6 of it, so the layer, narrower than
// 2^30 pixels, does not reach the pixel either way.
__m256d OnGrid(__m256d u) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d t = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(u));
    const __m256d f = _mm256_sub_pd(u, t);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d up = _mm256_cmp_pd(f, _mm256_set1_pd(0.5), _CMP_GE_OQ);
    const __m256d down = _mm256_cmp_pd(f, _mm256_set1_pd(-0.5), _CMP_LE_OQ);
    __m256d r = _mm256_blendv_pd(t, _mm256_sub_pd(t, one), down);
    r = _mm256_blendv_pd(r, _mm256_add_pd(t, one), up);
    r = _mm256_or_pd(_mm256_andnot_pd(sign, r), _mm256_and_pd(sign, u));  // copysign(r, u)
    const __m256d off = _mm256_andnot_pd(sign, _mm256_sub_pd(u, r));      // |u - r|
    return _mm256_blendv_pd(u, r, _mm256_cmp_pd(off, _mm256_set1_pd(1e-6), _CMP_LT_OQ));
}

// The first pass, for pixels x0 .. x0 + n - 1 (rounded up to whole lane groups).
void Locate(const LayerRow& row, A_long x0, int n, bool depth, Positions* p) {
    const auto& g = row.g;
    const double ds = row.ds;
    const __m256d g00 = _mm256_set1_pd(g[0][0]), g10 = _mm256_set1_pd(g[1][0]), g20 = _mm256_set1_pd(g[2][0]);
    const __m256d g02 = _mm256_set1_pd(g[0][2]), g12 = _mm256_set1_pd(g[1][2]), g22 = _mm256_set1_pd(g[2][2]);
    const __m256d gy0 = _mm256_set1_pd(row.gy[0]), gy1 = _mm256_set1_pd(row.gy[1]), gy2 = _mm256_set1_pd(row.gy[2]);
    const __m256d vds = _mm256_set1_pd(ds), half = _mm256_set1_pd(0.5), one = _mm256_set1_pd(1.0);
    const __m256d low = _mm256_set1_pd(-1.0), width = _mm256_set1_pd(row.width), height = _mm256_set1_pd(row.height);
    const __m256d zero = _mm256_setzero_pd();
    for (int k = 0; k < n; k += 4) {
        const __m256d x = _mm256_add_pd(_mm256_set1_pd(static_cast<double>(x0 + k)), _mm256_set_pd(3, 2, 1, 0));
        const __m256d vx = _mm256_mul_pd(_mm256_add_pd(x, half), vds);
        __m256d lx = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g00, vx), gy0), g02);
        __m256d ly = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g10, vx), gy1), g12);
        __m256d reach;
        if (row.flat) {
            reach = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
            if (depth) _mm256_storeu_pd(p->depth + k, one);
        } else {
            const __m256d q2 = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(g20, vx), gy2), g22);
            reach = _mm256_cmp_pd(q2, zero, _CMP_GT_OQ);
            lx = _mm256_div_pd(lx, q2);
            ly = _mm256_div_pd(ly, q2);
            if (depth) _mm256_storeu_pd(p->depth + k, _mm256_div_pd(one, q2));
        }
        if (row.ds != 1) {
            lx = _mm256_div_pd(lx, vds);
            ly = _mm256_div_pd(ly, vds);
        }
        const __m256d u = OnGrid(_mm256_sub_pd(lx, half)), v = OnGrid(_mm256_sub_pd(ly, half));
        reach =
            _mm256_and_pd(reach, _mm256_and_pd(_mm256_cmp_pd(u, low, _CMP_GT_OQ), _mm256_cmp_pd(v, low, _CMP_GT_OQ)));
        reach = _mm256_and_pd(reach,
                              _mm256_and_pd(_mm256_cmp_pd(u, width, _CMP_LT_OQ), _mm256_cmp_pd(v, height, _CMP_LT_OQ)));
        // floor, as the scalar FloorAbove gives it for every u above -1 (-0 stays -0).
        const __m256d fu = _mm256_floor_pd(u), fv = _mm256_floor_pd(v);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p->i + k), _mm256_cvttpd_epi32(fu));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p->j + k), _mm256_cvttpd_epi32(fv));
        _mm256_storeu_pd(p->tu + k, _mm256_sub_pd(u, fu));
        _mm256_storeu_pd(p->tv + k, _mm256_sub_pd(v, fv));
        const int bits = _mm256_movemask_pd(reach);
        for (int b = 0; b < 4; ++b) p->hit[k + b] = static_cast<unsigned char>((bits >> b) & 1);
    }
}

// A pixel's four channels (alpha, red, green, blue) as ReadPixel converts them, widened to
// doubles: 8-bit v as the float v / 255, 16-bit v / 32768 (exact), float as it is.
template <typename Pixel>
[[gnu::always_inline]] inline __m256d Channels(const Pixel* p) {
    if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
        return _mm256_cvtps_pd(_mm_loadu_ps(&p->alpha));
    } else if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
        std::int32_t word;
        std::memcpy(&word, p, 4);
        const __m128 v = _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(word)));
        return _mm256_cvtps_pd(_mm_div_ps(v, _mm_set1_ps(255.0f)));
    } else {
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128 v = _mm_cvtepi32_ps(_mm_cvtepu16_epi32(words));
        return _mm256_cvtps_pd(_mm_mul_ps(v, _mm_set1_ps(1.0f / 32768.0f)));
    }
}

// Two neighbouring pixels, p[0] and p[1], as Channels converts them, in one go.
template <typename Pixel>
[[gnu::always_inline]] inline void Pair(const Pixel* p, __m256d& first, __m256d& second) {
    __m256 v;
    if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
        v = _mm256_loadu_ps(&p->alpha);
    } else if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        v = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes)), _mm256_set1_ps(255.0f));
    } else {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        v = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(words)), _mm256_set1_ps(1.0f / 32768.0f));
    }
    first = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    second = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// The four pixels around (i, j): (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1), each
// transparent outside the layer.
template <typename Pixel>
[[gnu::always_inline]] inline void Neighbours(const LayerRow& row, std::int32_t i, std::int32_t j, __m256d (&c)[4]) {
    if (i >= 0 && j >= 0 && i + 1 < row.width && j + 1 < row.height) {
        const char* top = row.data + static_cast<std::ptrdiff_t>(j) * row.rowbytes;
        Pair(reinterpret_cast<const Pixel*>(top) + i, c[0], c[1]);
        Pair(reinterpret_cast<const Pixel*>(top + row.rowbytes) + i, c[2], c[3]);
        return;
    }
    for (int n = 0; n < 4; ++n) {
        const std::int32_t ii = i + (n & 1), jj = j + (n >> 1);
        if (ii < 0 || jj < 0 || ii >= row.width || jj >= row.height) {
            c[n] = _mm256_setzero_pd();
        } else {
            c[n] = Channels(reinterpret_cast<const Pixel*>(row.data + static_cast<std::ptrdiff_t>(jj) * row.rowbytes) +
                            ii);
        }
    }
}

// The layer's bilinear sample at (i + tu, j + tv), times its opacity.
template <typename Pixel>
[[gnu::always_inline]] inline __m256d SampleAt(const LayerRow& row, std::int32_t i, std::int32_t j, __m256d tu,
                                               __m256d tv, __m256d op) {
    __m256d c[4];
    Neighbours<Pixel>(row, i, j, c);
    const __m256d top = _mm256_add_pd(c[0], _mm256_mul_pd(_mm256_sub_pd(c[1], c[0]), tu));
    const __m256d bottom = _mm256_add_pd(c[2], _mm256_mul_pd(_mm256_sub_pd(c[3], c[2]), tu));
    return _mm256_mul_pd(_mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), tv)), op);
}

// s over d: s + d × (1 - s's alpha), per channel.
[[gnu::always_inline]] inline __m256d OverPixel(__m256d s, __m256d d) {
    const __m256d k = _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_permute4x64_pd(s, 0));
    return _mm256_add_pd(s, _mm256_mul_pd(d, k));
}

// Calls sink(k, colour) for every pixel k of the piece the layer reaches, with its sample,
// and miss(k) for every other one, in no particular order between the two; hit[k] says which
// were reached (null: not wanted), depth[k] their depths.
template <typename Pixel, typename Sink, typename Miss>
void ForEachSample(const LayerRow& row, A_long x0, int n, unsigned char* hit, double* depth, Sink sink, Miss miss) {
    const __m256d op = _mm256_set1_pd(row.opacity);
    if (hit != nullptr) std::memset(hit, 0, static_cast<std::size_t>(n));
    auto none = [&](int from, int to) {
        for (int k = from; k < to; ++k) miss(k);
    };
    if (!std::is_same_v<Pixel, PF_PixelFloat> && row.aligned) {
        // On whole pixels: the layer's pixel itself, times the opacity.
        if (row.j < 0 || row.j >= row.height) return none(0, n);
        const Pixel* src = reinterpret_cast<const Pixel*>(row.data + static_cast<std::ptrdiff_t>(row.j) * row.rowbytes);
        const A_long first = std::clamp<A_long>(-(x0 + row.dx), 0, n);
        const A_long end = std::clamp<A_long>(row.width - x0 - row.dx, first, n);
        none(0, static_cast<int>(first));
        for (A_long k = first; k < end; ++k) {
            if (hit != nullptr) hit[k] = 1, depth[k] = 1;
            sink(static_cast<int>(k), _mm256_mul_pd(Channels(src + x0 + k + row.dx), op));
        }
        return none(static_cast<int>(end), n);
    }
    if (row.columns != nullptr) {
        // Separable: u from the column, v from the row.
        if (!row.row_reach) return none(0, n);
        const __m256d tv = _mm256_set1_pd(row.row_tv);
        const Column* columns = row.columns + x0;
        if (row.top != nullptr) {
            // The horizontal mixes made already: the vertical one.
            const double* top = row.top + 4 * x0;
            const double* bottom = row.bottom + 4 * x0;
            for (int k = 0; k < n; ++k) {
                if (!columns[k].reach) {
                    miss(k);
                    continue;
                }
                if (hit != nullptr) hit[k] = 1, depth[k] = row.row_depth;
                const __m256d t = _mm256_loadu_pd(top + 4 * k), b = _mm256_loadu_pd(bottom + 4 * k);
                sink(k, _mm256_mul_pd(_mm256_add_pd(t, _mm256_mul_pd(_mm256_sub_pd(b, t), tv)), op));
            }
            return;
        }
        for (int k = 0; k < n; ++k) {
            const Column& c = columns[k];
            if (!c.reach) {
                miss(k);
                continue;
            }
            if (hit != nullptr) hit[k] = 1, depth[k] = row.row_depth;
            sink(k, SampleAt<Pixel>(row, c.i, row.row_j, _mm256_set1_pd(c.tu), tv, op));
        }
        return;
    }
    Positions p;
    Locate(row, x0, n, hit != nullptr, &p);
    for (int k = 0; k < n; ++k) {
        if (!p.hit[k]) {
            miss(k);
            continue;
        }
        if (hit != nullptr) hit[k] = 1, depth[k] = p.depth[k];
        sink(k, SampleAt<Pixel>(row, p.i[k], p.j[k], _mm256_set1_pd(p.tu[k]), _mm256_set1_pd(p.tv[k]), op));
    }
}

template <typename Pixel>
void Avx2Over(const LayerRow& row, A_long x0, int n, double* acc) {
    ForEachSample<Pixel>(
        row, x0, n, nullptr, nullptr,
        [acc](int k, __m256d s) { _mm256_storeu_pd(acc + 4 * k, OverPixel(s, _mm256_loadu_pd(acc + 4 * k))); },
        [](int) {});
}

template <typename Pixel>
void Avx2First(const LayerRow& row, A_long x0, int n, const double* background, double* acc) {
    const __m256d below = _mm256_loadu_pd(background);
    ForEachSample<Pixel>(
        row, x0, n, nullptr, nullptr,
        [acc, below](int k, __m256d s) { _mm256_storeu_pd(acc + 4 * k, OverPixel(s, below)); },
        [acc, below](int k) { _mm256_storeu_pd(acc + 4 * k, below); });
}

template <typename Pixel>
void Avx2Collect(const LayerRow& row, A_long x0, int n, double* colour, double* depth, unsigned char* hit) {
    ForEachSample<Pixel>(
        row, x0, n, hit, depth, [colour](int k, __m256d s) { _mm256_storeu_pd(colour + 4 * k, s); }, [](int) {});
}

template <typename Pixel>
void Avx2Mix(const LayerRow& row, A_long r, A_long width, double* h) {
    const Column* const columns = row.columns;
    const std::int32_t last = row.width - 1;
    if (r < 0 || r >= row.height) {
        for (A_long x = 0; x < width; ++x) {
            if (columns[x].reach) _mm256_storeu_pd(h + 4 * x, _mm256_setzero_pd());
        }
        return;
    }
    const Pixel* src = reinterpret_cast<const Pixel*>(row.data + static_cast<std::ptrdiff_t>(r) * row.rowbytes);
    auto store = [h](A_long x, __m256d c0, __m256d c1, double tu) {
        _mm256_storeu_pd(h + 4 * x, _mm256_add_pd(c0, _mm256_mul_pd(_mm256_sub_pd(c1, c0), _mm256_set1_pd(tu))));
    };
    // Columns outside the run whose pairs lie within the layer, each as it comes.
    auto edge = [&](A_long from, A_long to) {
        for (A_long x = from; x < to; ++x) {
            const Column& c = columns[x];
            if (!c.reach) continue;
            __m256d c0 = _mm256_setzero_pd(), c1 = _mm256_setzero_pd();
            if (c.i >= 0 && c.i < last) {
                Pair(src + c.i, c0, c1);
            } else {
                if (c.i >= 0) c0 = Channels(src + c.i);
                if (c.i + 1 <= last) c1 = Channels(src + c.i + 1);
            }
            store(x, c0, c1, c.tu);
        }
    };
    const A_long inside = std::min(row.inside, width), inside_end = std::clamp(row.inside_end, inside, width);
    edge(0, inside);
    // The layer row below is mostly the next one mixed: its lines are asked for as this one's
    // are read. (A 16-bit or float layer of a picture is too large to stay in the caches
    // between its render and its drawing, and its rows came in a line at a time; 8-bit rows
    // gained nothing.)
    const std::ptrdiff_t ahead = r + 1 < row.height && sizeof(Pixel) >= 8 ? row.rowbytes : 0;
    // The pair of layer pixels the last column took: a column that takes the same pair, or the
    // next one (its first pixel the last one's second), reads and converts only what is new.
    std::int32_t taken = -2;
    __m256d t0 = _mm256_setzero_pd(), t1 = _mm256_setzero_pd();
    for (A_long x = inside; x < inside_end; ++x) {
        const Column& c = columns[x];
        if (ahead != 0) _mm_prefetch(reinterpret_cast<const char*>(src + c.i) + ahead, _MM_HINT_T0);
        if (c.i == taken + 1) {
            t0 = t1;
            t1 = Channels(src + c.i + 1);
        } else if (c.i != taken) {
            Pair(src + c.i, t0, t1);
        }
        taken = c.i;
        store(x, t0, t1, c.tu);
    }
    edge(inside_end, width);
}

// RoundChannel on eight floats: clamped to 0..1 (NaN to 0), scaled, rounded half up.
[[gnu::always_inline]] inline __m256i Round(__m256 v, float scale) {
    const __m256 s = _mm256_and_ps(_mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_GT_OQ),
                                   _mm256_mul_ps(_mm256_min_ps(_mm256_set1_ps(1.0f), v), _mm256_set1_ps(scale)));
    const __m256i whole = _mm256_cvttps_epi32(s);
    const __m256 frac = _mm256_sub_ps(s, _mm256_cvtepi32_ps(whole));
    return _mm256_sub_epi32(whole, _mm256_castps_si256(_mm256_cmp_ps(frac, _mm256_set1_ps(0.5f), _CMP_GE_OQ)));
}

// Two pixels' composited doubles narrowed to floats, the first pixel's in the low half.
[[gnu::always_inline]] inline __m256 Narrow(const double* acc) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_loadu_pd(acc))),
                                _mm256_cvtpd_ps(_mm256_loadu_pd(acc + 4)), 1);
}

template <typename Pixel>
void Avx2Store(const double* acc, int n, Pixel* out) {
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m256 f0 = Narrow(acc + 4 * k), f1 = Narrow(acc + 4 * k + 8);
        if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
            _mm256_storeu_ps(&out[k].alpha, f0);
            _mm256_storeu_ps(&out[k + 2].alpha, f1);
        } else {
            const float scale = std::is_same_v<Pixel, PF_Pixel8> ? 255.0f : 32768.0f;
            // packus works within 128-bit halves: pixels 0, 2 | 1, 3, put back in order.
            const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(Round(f0, scale), Round(f1, scale)),
                                                       _MM_SHUFFLE(3, 1, 2, 0));
            if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
                const __m128i b = _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), b);
            } else {
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), w);
            }
        }
    }
    for (; k < n; ++k) {
        const __m128 f = _mm256_cvtpd_ps(_mm256_loadu_pd(acc + 4 * k));
        if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
            _mm_storeu_ps(&out[k].alpha, f);
        } else {
            const float scale = std::is_same_v<Pixel, PF_Pixel8> ? 255.0f : 32768.0f;
            const __m128i r = _mm256_castsi256_si128(Round(_mm256_insertf128_ps(_mm256_setzero_ps(), f, 0), scale));
            const __m128i w = _mm_packus_epi32(r, r);
            if constexpr (std::is_same_v<Pixel, PF_Pixel8>) {
                const std::int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
                std::memcpy(out + k, &bytes, 4);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + k), w);
            }
        }
    }
}

}  // namespace

const Kernels& Avx2Kernels() {
    static const Kernels kernels = {
        Avx2Over<PF_Pixel8>,      Avx2Over<PF_Pixel16>,       Avx2Over<PF_PixelFloat>, Avx2Collect<PF_Pixel8>,
        Avx2Collect<PF_Pixel16>,  Avx2Collect<PF_PixelFloat>, Avx2First<PF_Pixel8>,    Avx2First<PF_Pixel16>,
        Avx2First<PF_PixelFloat>, Avx2Store<PF_Pixel8>,       Avx2Store<PF_Pixel16>,   Avx2Store<PF_PixelFloat>,
        Avx2Mix<PF_Pixel8>,       Avx2Mix<PF_Pixel16>,        Avx2Mix<PF_PixelFloat>,
    };
    return kernels;
}

}  // namespace compositing
}  // namespace simhost
