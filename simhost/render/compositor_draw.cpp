// The composition view's drawing: the per-pixel steps as the scalar kernels, the column and
// row parts of a layer's sampling, and the picture's rows in bands on the host's row pool with
// the best kernel set the processor runs (compositor_rows.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/processor.h"
#include "simhost/core/row_pool.h"
#include "simhost/render/compositor_rows.h"

// How a layer is drawn, pixel by pixel. Output pixel x of row y has its centre at the
// full-resolution composition position vx = (x + 0.5) ds, vy = (y + 0.5) ds. The layer's map
// g (view_to_layer) takes it to q_k = (g[k][0] vx + g[k][1] vy) + g[k][2], added in that
// order; where q2 is not above 0 the layer lies behind the camera and is not drawn. The layer
// point is (q0 / q2, q1 / q2) (a 2D layer's q2 is exactly 1 and the division is left out),
// and in the layer's pixels at 1/ds resolution, whose pixel (i, j) is centred on layer point
// ((i + 0.5) ds, (j + 0.5) ds), the sampling position is u = OnGrid(q0 / q2 / ds - 0.5),
// likewise v (a division by a ds of 1 left out). Where -1 < u < width and -1 < v < height the
// layer reaches the pixel: its sample is the bilinear mix, weights tu = u - floor(u) and tv,
// of the four pixels around (u, v) as premultiplied doubles (each channel converted as
// ReadPixel converts it, transparent outside the layer):
//   top = c00 + (c10 - c00) tu, bottom = c01 + (c11 - c01) tu, (top + (bottom - top) tv) × opacity,
// and it goes "over" what lies below it: s + d (1 - s.a). Below everything lies the
// background, opaque; the picture's pixel is the result narrowed to floats and written as
// WritePixel writes it. The kernels (compositor_rows.h) do exactly this, a piece of a row at
// a time.
namespace simhost {
namespace compositing {
namespace {

struct Premul {
    double a, r, g, b;
};

// Channel v of an integer pixel as ReadPixel converts it (v / 255 or v / 32768 as a float),
// from a table made once.
template <typename Pixel>
const float* Levels() {
    constexpr int kFull = std::is_same_v<Pixel, PF_Pixel8> ? 255 : 32768;
    static const std::vector<float> levels = [] {
        std::vector<float> t(std::is_same_v<Pixel, PF_Pixel8> ? 256 : 65536);
        for (std::size_t v = 0; v < t.size(); ++v) t[v] = static_cast<float>(v) / static_cast<float>(kFull);
        return t;
    }();
    return levels.data();
}

// The layer's pixel at (i, j) as premultiplied doubles, converted as ReadPixel converts it;
// transparent outside the layer.
template <typename Pixel>
Premul PixelAt(const LayerRow& l, A_long i, A_long j, const float* levels) {
    if (i < 0 || j < 0 || i >= l.width || j >= l.height) return {0, 0, 0, 0};
    const Pixel& p = reinterpret_cast<const Pixel*>(l.data + j * l.rowbytes)[i];
    if constexpr (std::is_same_v<Pixel, PF_PixelFloat>) {
        return {p.alpha, p.red, p.green, p.blue};
    } else {
        return {levels[p.alpha], levels[p.red], levels[p.green], levels[p.blue]};
    }
}

// A sampling position within a millionth of a pixel of a pixel centre is taken at that
// centre: the rounding of the camera mapping (around 1e-12 pixel) would otherwise blend a
// trace of the neighbours into a layer that sits exactly on the pixel grid.
double OnGrid(double u) {
    // std::round, inline: below 2^52 the cut to an integer and the fraction are exact, and
    // the result takes u's sign as std::round's does.
    if (!(std::abs(u) < 4503599627370496.0)) {
        const double r = std::round(u);
        return std::abs(u - r) < 1e-6 ? r : u;
    }
    const double t = static_cast<double>(static_cast<std::int64_t>(u));
    const double f = u - t;
    const double r = std::copysign(f >= 0.5 ? t + 1 : f <= -0.5 ? t - 1 : t, u);
    return std::abs(u - r) < 1e-6 ? r : u;
}

// std::floor of a u above -1 and below a layer's width, inline where u > 0.
double FloorAbove(double u) { return u > 0 ? static_cast<double>(static_cast<std::int64_t>(u)) : std::floor(u); }

// Whether the map's third coordinate is exactly 1 everywhere (a 2D layer's): 0 × vx + 0 × vy +
// 1 is 1 for every finite position (either zero's sign).
bool Flat(const Mat3& g) { return g[2][0] == 0 && g[2][1] == 0 && g[2][2] == 1; }

// Whether the layer is drawn unscaled and unrotated, moved by whole output pixels: the map is
// (vx + kx, vy + ky) with kx and ky whole multiples of ds. Then every sampling position is
// exact: ((x + 0.5) ds + kx) / ds - 0.5 is x + kx / ds, a whole number (no rounding on the way,
// the values being small), which OnGrid leaves as it is, so u = x + kx / ds with a fraction of
// +0, and likewise v; the offsets are returned.
bool OnWholePixels(const Mat3& g, int ds, A_long* ox, A_long* oy) {
    if (!(g[0][0] == 1 && g[0][1] == 0 && g[1][0] == 0 && g[1][1] == 1)) return false;
    const double limit = 1 << 30;  // far within exact doubles and A_long
    for (int k = 0; k < 2; ++k) {
        const double t = g[k][2];
        if (!(std::abs(t) < limit) || t != std::floor(t) || std::fmod(t, ds) != 0) return false;
    }
    *ox = static_cast<A_long>(g[0][2]) / ds;
    *oy = static_cast<A_long>(g[1][2]) / ds;
    return true;
}

// The scalar kernels: the per-pixel steps above, pixel after pixel.

// The layer's sample at output pixel x of the row; false where it does not reach. `depth`
// (with kDepth) is 1 / q2, the depth in front of the camera.
template <typename Pixel, bool kDepth>
bool Sample(const LayerRow& row, A_long x, const float* levels, Premul* out, double* depth) {
    const int ds = row.ds;
    const double vx = (x + 0.5) * ds;
    const auto& g = row.g;
    const double q2 = row.flat ? 1.0 : g[2][0] * vx + row.gy[2] + g[2][2];
    if (!(q2 > 0)) return false;
    double lx = g[0][0] * vx + row.gy[0] + g[0][2];
    double ly = g[1][0] * vx + row.gy[1] + g[1][2];
    if (!row.flat) {
        lx /= q2;
        ly /= q2;
    }
    const double u = OnGrid((ds == 1 ? lx : lx / ds) - 0.5), v = OnGrid((ds == 1 ? ly : ly / ds) - 0.5);
    if (!(u > -1 && v > -1 && u < row.width && v < row.height)) return false;
    const double fu = FloorAbove(u), fv = FloorAbove(v);
    const A_long i = static_cast<A_long>(fu), j = static_cast<A_long>(fv);
    const double tu = u - fu, tv = v - fv;
    if constexpr (kDepth) *depth = row.flat ? 1.0 : 1 / q2;
    const Premul p00 = PixelAt<Pixel>(row, i, j, levels);
    const double op = row.opacity;
    if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
        // On a pixel centre the neighbours are weighed by zero: with finite channels of at
        // least +0 (an integer pixel's) the blend below gives p00 itself, so it is skipped.
        if (tu == 0 && tv == 0) {
            *out = {p00.a * op, p00.r * op, p00.g * op, p00.b * op};
            return true;
        }
    }
    const Premul p10 = PixelAt<Pixel>(row, i + 1, j, levels), p01 = PixelAt<Pixel>(row, i, j + 1, levels),
                 p11 = PixelAt<Pixel>(row, i + 1, j + 1, levels);
    auto mix = [tu, tv, op](double c00, double c10, double c01, double c11) {
        const double top = c00 + (c10 - c00) * tu;
        const double bottom = c01 + (c11 - c01) * tu;
        return (top + (bottom - top) * tv) * op;
    };
    *out = {mix(p00.a, p10.a, p01.a, p11.a), mix(p00.r, p10.r, p01.r, p11.r), mix(p00.g, p10.g, p01.g, p11.g),
            mix(p00.b, p10.b, p01.b, p11.b)};
    return true;
}

// Premultiplied "over": the source, then what shows through it.
void Over(const Premul& s, double* d) {
    const double k = 1 - s.a;
    d[0] = s.a + d[0] * k;
    d[1] = s.r + d[1] * k;
    d[2] = s.g + d[2] * k;
    d[3] = s.b + d[3] * k;
}

template <typename Pixel>
void ScalarOver(const LayerRow& row, A_long x0, int n, double* acc) {
    const float* levels = std::is_same_v<Pixel, PF_PixelFloat> ? nullptr : Levels<Pixel>();
    const bool aligned = !std::is_same_v<Pixel, PF_PixelFloat> && row.aligned;
    for (int k = 0; k < n; ++k) {
        Premul c;
        if (aligned) {
            // What the steps of Sample come to on whole pixels (see OnWholePixels).
            const A_long i = x0 + k + row.dx;
            if (i < 0 || row.j < 0 || i >= row.width || row.j >= row.height) continue;
            const Premul p = PixelAt<Pixel>(row, i, row.j, levels);
            c = {p.a * row.opacity, p.r * row.opacity, p.g * row.opacity, p.b * row.opacity};
        } else if (!Sample<Pixel, false>(row, x0 + k, levels, &c, nullptr)) {
            continue;
        }
        Over(c, acc + 4 * k);
    }
}

template <typename Pixel>
void ScalarFirst(const LayerRow& row, A_long x0, int n, const double* background, double* acc) {
    for (int k = 0; k < n; ++k) std::memcpy(acc + 4 * k, background, 4 * sizeof(double));
    ScalarOver<Pixel>(row, x0, n, acc);
}

template <typename Pixel>
void ScalarCollect(const LayerRow& row, A_long x0, int n, double* colour, double* depth, unsigned char* hit) {
    const float* levels = std::is_same_v<Pixel, PF_PixelFloat> ? nullptr : Levels<Pixel>();
    for (int k = 0; k < n; ++k) {
        Premul c{};
        hit[k] = Sample<Pixel, true>(row, x0 + k, levels, &c, depth + k) ? 1 : 0;
        colour[4 * k] = c.a;
        colour[4 * k + 1] = c.r;
        colour[4 * k + 2] = c.g;
        colour[4 * k + 3] = c.b;
    }
}

template <typename Pixel>
void ScalarStore(const double* acc, int n, Pixel* out) {
    for (int k = 0; k < n; ++k) {
        const double* a = acc + 4 * k;
        out[k] = MakePixel<Pixel>(
            {static_cast<float>(a[0]), static_cast<float>(a[1]), static_cast<float>(a[2]), static_cast<float>(a[3])});
    }
}

const Kernels kScalar = {
    ScalarOver<PF_Pixel8>,
    ScalarOver<PF_Pixel16>,
    ScalarOver<PF_PixelFloat>,
    ScalarCollect<PF_Pixel8>,
    ScalarCollect<PF_Pixel16>,
    ScalarCollect<PF_PixelFloat>,
    ScalarFirst<PF_Pixel8>,
    ScalarFirst<PF_Pixel16>,
    ScalarFirst<PF_PixelFloat>,
    ScalarStore<PF_Pixel8>,
    ScalarStore<PF_Pixel16>,
    ScalarStore<PF_PixelFloat>,
    nullptr,
    nullptr,
    nullptr,
};

// Whether the layer's sampling position splits into a part of the column and a part of the
// row: the map has no term in vy for q0 and none in vx for q1, and q2 is the same everywhere
// (a 2D layer's 1, or a 3D layer's facing the camera squarely). A zero term times a positive
// position is a zero of the term's sign, whatever the position, and adds nothing (nor the
// same sign of zero to a zero) to the rest of the sum, so every pixel of a column gets the
// same u, and every pixel of a row the same v, from any pixel's arithmetic.
bool Separable(const Mat3& g) { return g[0][1] == 0 && g[1][0] == 0 && g[2][0] == 0 && g[2][1] == 0; }

// The column parts of a separable layer, and the output columns begin .. end - 1 between the
// first and the last it reaches (none: begin = end).
struct LayerColumns {
    std::vector<Column> at;
    A_long begin = 0, end = 0;
    A_long inside = 0, inside_end = 0;  // as LayerRow's
};

// The column part of a separable layer, output pixel by output pixel: Sample's steps for u at
// the centre of row 0 (see Separable).
void MakeColumns(const DrawnLayer& l, int ds, A_long width, LayerColumns* out) {
    std::vector<Column>* columns = &out->at;
    const auto& g = l.view_to_layer;
    const World& w = *l.pixels;
    const double vy = 0.5 * ds;
    const double gy0 = g[0][1] * vy, gy2 = g[2][1] * vy;
    const bool flat = Flat(g);
    columns->resize(static_cast<std::size_t>(std::max<A_long>(width, 0)));
    for (A_long x = 0; x < width; ++x) {
        Column& c = (*columns)[static_cast<std::size_t>(x)];
        const double vx = (x + 0.5) * ds;
        const double q2 = flat ? 1.0 : g[2][0] * vx + gy2 + g[2][2];
        double lx = g[0][0] * vx + gy0 + g[0][2];
        if (!flat) lx /= q2;
        const double u = OnGrid((ds == 1 ? lx : lx / ds) - 0.5);
        c.reach = q2 > 0 && u > -1 && u < w.width();
        const double fu = c.reach ? FloorAbove(u) : 0;
        c.i = static_cast<std::int32_t>(fu);
        c.tu = u - fu;
        if (c.reach) {
            if (out->begin == out->end) out->begin = x;
            out->end = x + 1;
        }
    }
    // The run of columns whose pairs lie within the layer: one run (u is monotonic along the
    // row), found from its ends and checked whole.
    auto within = [&](A_long x) {
        const Column& c = (*columns)[static_cast<std::size_t>(x)];
        return c.reach && c.i >= 0 && c.i < w.width() - 1;
    };
    A_long a = out->begin, b = out->end;
    while (a < b && !within(a)) ++a;
    while (b > a && !within(b - 1)) --b;
    for (A_long x = a; x < b; ++x) {
        if (!within(x)) return;
    }
    out->inside = a;
    out->inside_end = b;
}

// A layer as row y sees it.
LayerRow ForRow(const DrawnLayer& l, const LayerColumns* columns, A_long y, int ds) {
    LayerRow r;
    const World& w = *l.pixels;
    r.data = w.Row<char>(0);
    r.rowbytes = w.def.rowbytes;
    r.width = w.width();
    r.height = w.height();
    r.g = l.view_to_layer;
    const double vy = (y + 0.5) * ds;
    for (int k = 0; k < 3; ++k) r.gy[k] = r.g[k][1] * vy;
    r.opacity = l.opacity;
    r.ds = ds;
    r.flat = Flat(r.g);
    A_long ox = 0, oy = 0;
    if (r.flat && OnWholePixels(r.g, ds, &ox, &oy)) {
        r.aligned = true;
        r.dx = ox;
        r.j = y + oy;
    }
    if (columns != nullptr) {
        // The row part: Sample's steps for v at the row's first pixel (see Separable).
        const auto& g = r.g;
        const double vx = 0.5 * ds;
        const double q2 = r.flat ? 1.0 : g[2][0] * vx + r.gy[2] + g[2][2];
        double ly = g[1][0] * vx + r.gy[1] + g[1][2];
        if (!r.flat) ly /= q2;
        const double v = OnGrid((ds == 1 ? ly : ly / ds) - 0.5);
        r.columns = columns->at.data();
        r.inside = columns->inside;
        r.inside_end = columns->inside_end;
        r.row_reach = v > -1 && v < r.height;
        const double fv = r.row_reach ? FloorAbove(v) : 0;
        r.row_j = static_cast<A_long>(fv);
        r.row_tv = v - fv;
        r.row_depth = r.flat ? 1.0 : 1 / q2;
    }
    return r;
}

// A separable layer's horizontal mixes of the last two layer rows a band made, for the rows
// below that sample them again (scaled up or a little down, most do).
struct Mixes {
    // Not cleared when made (a band's first rows had spent longer clearing them than mixing):
    // the kernels read the mixes only of the columns the layer reaches, which they write.
    std::unique_ptr<double[]> rows[2];
    A_long tag[2] = {-2, -2};  // the layer row each holds; -2: none

    // The mixes of layer row r, made into the slot that does not hold row `keep` where they
    // are not there already.
    const double* Get(A_long r, A_long keep, const LayerRow& row, A_long width,
                      void (*mix)(const LayerRow&, A_long, A_long, double*)) {
        for (int k = 0; k < 2; ++k) {
            if (tag[k] == r) return rows[k].get();
        }
        const int slot = tag[0] == keep ? 1 : 0;
        if (rows[slot] == nullptr) rows[slot].reset(new double[4 * static_cast<std::size_t>(width)]);
        mix(row, r, width, rows[slot].get());
        tag[slot] = r;
        return rows[slot].get();
    }
};

// The most a band (so a thread at a time) keeps of horizontal mixes; layers past it are
// sampled without.
constexpr std::size_t kMixBytes = 1 << 20;

// The fewest rows a band of the drawing covers, where the picture has them.
constexpr A_long kLeastBandRows = 8;

// Working arrays of one band, kept from one row to the next.
struct Scratch {
    std::vector<LayerRow> rows;
    std::vector<Mixes> mixes;        // a layer's, for the rows of one band
    std::vector<double> background;  // kChunk pixels of it, as the accumulators start
    std::vector<double> acc, colour, depth;
    std::vector<unsigned char> hit;
    std::vector<std::pair<double, int>> order;
};

// One output row, kChunk pixels at a time. The layers' pixels and the picture all have the
// picture's depth.
template <typename Pixel>
void DrawRow(const Prepared& p, const std::vector<LayerColumns>& columns, const Kernels& kernels, A_long y,
             World& picture, Scratch& s) {
    using OverFn = void (*)(const LayerRow&, A_long, int, double*);
    using CollectFn = void (*)(const LayerRow&, A_long, int, double*, double*, unsigned char*);
    using StoreFn = void (*)(const double*, int, Pixel*);
    constexpr bool k8 = std::is_same_v<Pixel, PF_Pixel8>, k16 = std::is_same_v<Pixel, PF_Pixel16>;
    const OverFn over = k8 ? kernels.over8 : k16 ? kernels.over16 : kernels.over_float;
    const CollectFn collect = k8 ? kernels.collect8 : k16 ? kernels.collect16 : kernels.collect_float;
    using FirstFn = void (*)(const LayerRow&, A_long, int, const double*, double*);
    const FirstFn first = k8 ? kernels.first8 : k16 ? kernels.first16 : kernels.first_float;
    StoreFn store;
    if constexpr (k8) {
        store = kernels.store8;
    } else if constexpr (k16) {
        store = kernels.store16;
    } else {
        store = kernels.store_float;
    }
    using MixFn = void (*)(const LayerRow&, A_long, A_long, double*);
    const MixFn mix = k8 ? kernels.mix8 : k16 ? kernels.mix16 : kernels.mix_float;
    Pixel* out = picture.Row<Pixel>(y);
    s.rows.clear();
    const std::size_t mixed = std::min(s.mixes.size(), kMixBytes / (64 * static_cast<std::size_t>(picture.width())));
    // The output columns begin .. end - 1 between the first and the last some layer may reach;
    // the others show the background alone.
    A_long begin = picture.width(), end = 0;
    for (const DrawnLayer& l : p.layers) {
        const std::size_t k = s.rows.size();
        const LayerColumns& c = columns[k];
        LayerRow r = ForRow(l, c.at.empty() ? nullptr : &c, y, p.ds);
        if (mix != nullptr && r.columns != nullptr && r.row_reach && k < mixed) {
            r.top = s.mixes[k].Get(r.row_j, r.row_j + 1, r, picture.width(), mix);
            r.bottom = s.mixes[k].Get(r.row_j + 1, r.row_j, r, picture.width(), mix);
        }
        s.rows.push_back(r);
        if (r.columns != nullptr) {
            if (r.row_reach && c.begin < c.end) begin = std::min(begin, c.begin), end = std::max(end, c.end);
        } else if (!std::is_same_v<Pixel, PF_PixelFloat> && r.aligned) {
            // Output pixel x shows layer pixel x + dx of row j.
            if (r.j >= 0 && r.j < r.height) {
                begin = std::min(begin, std::clamp<A_long>(-r.dx, 0, picture.width()));
                end = std::max(end, std::clamp<A_long>(r.width - r.dx, 0, picture.width()));
            }
        } else {
            begin = 0, end = picture.width();
        }
    }
    if (begin >= end) begin = end = 0;
    Pixel background;
    store(s.background.data(), 1, &background);
    std::fill(out, out + begin, background);
    std::fill(out + end, out + picture.width(), background);
    for (A_long x0 = begin; x0 < end; x0 += kChunk) {
        const int n = static_cast<int>(std::min<A_long>(kChunk, end - x0));
        double* acc = s.acc.data();
        const LayerRow* row = s.rows.data();
        auto group = p.groups.begin();
        if (group != p.groups.end() && group->layers.size() == 1) {
            // A layer at the bottom of the stack on its own goes straight onto the background.
            first(*row++, x0, n, s.background.data(), acc);
            ++group;
        } else {
            std::memcpy(acc, s.background.data(), 4 * sizeof(double) * static_cast<std::size_t>(n));
        }
        for (; group != p.groups.end(); ++group) {
            const std::size_t count = group->layers.size();
            if (count == 1) {
                // One layer (every 2D layer is a group of its own): nothing to sort.
                over(*row++, x0, n, acc);
                continue;
            }
            for (std::size_t l = 0; l < count; ++l) {
                collect(row[l], x0, n, s.colour.data() + l * 4 * kChunk, s.depth.data() + l * kChunk,
                        s.hit.data() + l * kChunk);
            }
            row += count;
            for (int k = 0; k < n; ++k) {
                s.order.clear();
                for (std::size_t l = 0; l < count; ++l) {
                    if (s.hit[l * kChunk + k]) s.order.push_back({s.depth[l * kChunk + k], static_cast<int>(l)});
                }
                // Farthest first, so the nearest surface ends on top; at equal depth the layer
                // higher in the stack is drawn later. (A depth is never NaN: q2 > 0.)
                if (group->three_d && s.order.size() > 1) {
                    std::sort(s.order.begin(), s.order.end(), [](const auto& a, const auto& b) {
                        return a.first != b.first ? a.first > b.first : a.second < b.second;
                    });
                }
                for (const auto& h : s.order) {
                    const double* c = s.colour.data() + (static_cast<std::size_t>(h.second) * kChunk + k) * 4;
                    Over({c[0], c[1], c[2], c[3]}, acc + 4 * k);
                }
            }
        }
        store(acc, n, out + x0);
    }
}

}  // namespace

const Kernels* KernelsFor(KernelSet set) {
    switch (set) {
        case KernelSet::kScalar: return &kScalar;
        case KernelSet::kAvx2:
#if AMBRELL_COMPOSITOR_AVX2
            // The processor's own report (cpuid, and the operating system's saving of the
            // 256-bit registers).
            return ambrell::ProcessorHasAvx2() ? &Avx2Kernels() : nullptr;
#else
            return nullptr;
#endif
        case KernelSet::kBest: {
            const Kernels* avx2 = KernelsFor(KernelSet::kAvx2);
            return avx2 != nullptr ? avx2 : &kScalar;
        }
    }
    return nullptr;
}

void Draw(const Prepared& prepared, KernelSet set, int threads, World* picture) {
    if (picture->height() <= 0 || picture->width() <= 0) return;
    const Kernels* kernels = KernelsFor(set);
    if (kernels == nullptr) kernels = KernelsFor(KernelSet::kScalar);
    std::size_t most = 1;
    for (const DrawGroup& g : prepared.groups) most = std::max(most, g.layers.size());
    // The column part of each separable layer, made once for all rows (none: the layer is
    // sampled pixel by pixel).
    // An 8- or 16-bit layer on whole pixels is copied, not sampled (see ForRow), so it needs none.
    std::vector<LayerColumns> columns(prepared.layers.size());
    if (kernels != KernelsFor(KernelSet::kScalar)) {
        for (std::size_t k = 0; k < prepared.layers.size(); ++k) {
            const Mat3& g = prepared.layers[k].view_to_layer;
            A_long ox = 0, oy = 0;
            const bool copied = picture->depth != Depth::k32 && Flat(g) && OnWholePixels(g, prepared.ds, &ox, &oy);
            if (Separable(g) && !copied) MakeColumns(prepared.layers[k], prepared.ds, picture->width(), &columns[k]);
        }
    }
    using DrawFn =
        void (*)(const Prepared&, const std::vector<LayerColumns>&, const Kernels&, A_long, World&, Scratch&);
    const DrawFn draw = picture->depth == Depth::k8    ? DrawRow<PF_Pixel8>
                        : picture->depth == Depth::k16 ? DrawRow<PF_Pixel16>
                                                       : DrawRow<PF_PixelFloat>;
    // Rows in bands on the host's row pool, cut where its pixel iteration cuts them, a few of
    // its bands at a time where they are short: a band starts without the horizontal mixes of
    // the rows above it, so each of its layers makes two layer rows' mixes for its first row
    // (where one is new for most rows after it), and the pool's bands, as short as two rows
    // of a 1920-pixel float picture at 15 threads, made that a third of the mixing.
    const RowBands bands = CutRows(0, picture->height(), picture->Row<char>(0), picture->def.rowbytes, threads);
    const A_long per = std::max<A_long>(1, (kLeastBandRows + bands.size - 1) / bands.size);
    SharedRowPool().Run((bands.count() + per - 1) / per, threads, [&](A_long group) {
        const A_long top = bands.begin(group * per), bottom = bands.end(std::min(bands.count(), group * per + per) - 1);
        // A band's own arrays, given back when it ends: arrays each thread kept from one
        // render to the next (thread_local) made the layer renders that followed a
        // composition view up to twice as slow, through the allocator, not the drawing.
        Scratch s;
        s.acc.resize(4 * kChunk);
        s.background.resize(4 * kChunk);
        for (int k = 0; k < kChunk; ++k) {
            s.background[4 * k] = 1;
            for (int c = 0; c < 3; ++c) s.background[4 * k + 1 + c] = prepared.background[c];
        }
        s.mixes.resize(prepared.layers.size());
        if (most > 1) {
            s.colour.resize(most * 4 * kChunk);
            s.depth.resize(most * kChunk);
            s.hit.resize(most * kChunk);
        }
        for (A_long y = top; y < bottom; ++y) draw(prepared, columns, *kernels, y, *picture, s);
        return true;
    });
}

}  // namespace compositing
}  // namespace simhost
