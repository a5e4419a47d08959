#include "simhost/render/compositor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>
#include <type_traits>
#include <utility>

#include "simhost/model/geometry.h"
#include "simhost/core/row_pool.h"

namespace simhost {
namespace {

// Rows are output coordinates, columns the layer point's X, Y and 1.
using Mat3 = std::array<std::array<double, 3>, 3>;

// A layer ready to be drawn: its pixels at the render's resolution and the map from an
// output position back to a point of the layer.
struct DrawnLayer {
    std::shared_ptr<World> pixels;  // a footage source is shared and only read
    Mat3 view_to_layer{};           // homogeneous: (x, y, 1) -> q; layer point (q0, q1) / q2
    bool three_d = false;
    double opacity = 1;
};

// Consecutive layers drawn together: one 2D layer, or a run of adjacent 3D layers that are
// sorted among themselves per pixel.
struct DrawGroup {
    bool three_d = false;
    std::vector<const DrawnLayer*> layers;  // bottom of the stack first
};

struct Premul {
    double a, r, g, b;
};

bool Inverse(const Mat3& m, Mat3* inv) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // A layer seen exactly edge-on covers no area of the view.
    if (!std::isfinite(det) || det == 0) return false;
    *inv = {
        {{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
         {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
         {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}}};
    return true;
}

// The map from a layer point (X, Y, 1) to the homogeneous view position in full-resolution
// composition pixels. A 2D layer lies flat in composition space (its matrix without z). A 3D
// layer goes through the camera: into camera space by the inverse of the camera's rigid
// matrix, then onto the image plane at the zoom distance, centred on the composition, so
// the third coordinate is the point's depth in front of the camera.
Mat3 LayerToView(Host& host, const Item& comp, const Layer& layer, double seconds) {
    const A_Matrix4 m = LayerToWorld(host.project(), layer, seconds);
    if ((layer.flags & AEGP_LayerFlag_LAYER_IS_3D) == 0) {
        return {{{m.mat[0][0], m.mat[1][0], m.mat[3][0]}, {m.mat[0][1], m.mat[1][1], m.mat[3][1]}, {0, 0, 1}}};
    }
    const Camera cam = EffectCamera(host.project(), comp, seconds);
    const auto& c = cam.camera_to_world.mat;
    // Camera coordinate j of a world direction v is v · (row j of the rotation).
    auto to_camera = [&](double x, double y, double z) {
        return std::array<double, 3>{x * c[0][0] + y * c[0][1] + z * c[0][2], x * c[1][0] + y * c[1][1] + z * c[1][2],
                                     x * c[2][0] + y * c[2][1] + z * c[2][2]};
    };
    const std::array<double, 3> cols[3] = {
        to_camera(m.mat[0][0], m.mat[0][1], m.mat[0][2]),
        to_camera(m.mat[1][0], m.mat[1][1], m.mat[1][2]),
        to_camera(m.mat[3][0] - c[3][0], m.mat[3][1] - c[3][1], m.mat[3][2] - c[3][2]),
    };
    const double cx = comp.width / 2.0, cy = comp.height / 2.0;
    Mat3 h{};
    for (int k = 0; k < 3; ++k) {
        h[0][k] = cam.zoom * cols[k][0] + cx * cols[k][2];
        h[1][k] = cam.zoom * cols[k][1] + cy * cols[k][2];
        h[2][k] = cols[k][2];
    }
    return h;
}

// The layer's pixel at (i, j) as premultiplied doubles, converted as ReadPixel converts it;
// transparent outside the layer.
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
Premul PixelAt(const World& w, A_long i, A_long j, const float* levels) {
    if (i < 0 || j < 0 || i >= w.width() || j >= w.height()) return {0, 0, 0, 0};
    const Pixel& p = w.Row<Pixel>(j)[i];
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

// A layer as one output row sees it: the terms of its map that depend on the row alone, and
// whether the map's third coordinate is exactly 1 everywhere (a 2D layer's: then the
// divisions by it, and the depth 1 / 1, are skipped, giving the same values).
struct RowLayer {
    const DrawnLayer* layer = nullptr;
    double gy[3] = {0, 0, 0};  // g[k][1] × vy
    bool flat = false;
    // A layer on whole pixels (below): output pixel x shows layer pixel (x + dx, j) on its
    // centre, or nothing where that is outside the layer.
    bool aligned = false;
    A_long dx = 0, j = 0;
};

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

RowLayer ForRow(const DrawnLayer& l, A_long y, int ds) {
    const double vy = (y + 0.5) * ds;
    const auto& g = l.view_to_layer;
    RowLayer r;
    r.layer = &l;
    for (int k = 0; k < 3; ++k) r.gy[k] = g[k][1] * vy;
    // 0 × vx + 0 × vy + 1 is 1 for every finite position (either zero's sign).
    r.flat = g[2][0] == 0 && g[2][1] == 0 && g[2][2] == 1;
    A_long ox = 0, oy = 0;
    if (r.flat && OnWholePixels(g, ds, &ox, &oy)) {
        r.aligned = true;
        r.dx = ox;
        r.j = y + oy;
    }
    return r;
}

// Bilinear sample of the layer at output pixel x of the row, whose centre lies at
// full-resolution composition position ((x + 0.5) ds, (y + 0.5) ds). False where the layer
// does not reach or lies behind the camera; `depth` is 1 / q2, the depth in front of the
// camera (set only with kDepth: a layer alone in its group needs none). Each map coordinate
// is (g[k][0] vx + g[k][1] vy) + g[k][2], added in that order.
template <typename Pixel, bool kDepth>
bool Sample(const RowLayer& row, A_long x, int ds, const float* levels, Premul* out, double* depth) {
    const DrawnLayer& l = *row.layer;
    if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
        if (row.aligned) {
            // What the steps below come to on whole pixels (see OnWholePixels).
            const World& w = *l.pixels;
            const A_long i = x + row.dx;
            if (i < 0 || row.j < 0 || i >= w.width() || row.j >= w.height()) return false;
            const Premul p = PixelAt<Pixel>(w, i, row.j, levels);
            *out = {p.a * l.opacity, p.r * l.opacity, p.g * l.opacity, p.b * l.opacity};
            if constexpr (kDepth) *depth = 1;
            return true;
        }
    }
    const double vx = (x + 0.5) * ds;
    const auto& g = l.view_to_layer;
    const double q2 = row.flat ? 1.0 : g[2][0] * vx + row.gy[2] + g[2][2];
    if (!(q2 > 0)) return false;
    double lx = g[0][0] * vx + row.gy[0] + g[0][2];
    double ly = g[1][0] * vx + row.gy[1] + g[1][2];
    if (!row.flat) {
        lx /= q2;
        ly /= q2;
    }
    // Layer pixel (i, j) of a render at 1/ds resolution is centred on layer point
    // ((i + 0.5) ds, (j + 0.5) ds). (A division by 1 is skipped: it changes nothing.)
    const double u = OnGrid((ds == 1 ? lx : lx / ds) - 0.5), v = OnGrid((ds == 1 ? ly : ly / ds) - 0.5);
    const World& w = *l.pixels;
    if (!(u > -1 && v > -1 && u < w.width() && v < w.height())) return false;
    const double fu = FloorAbove(u), fv = FloorAbove(v);
    const A_long i = static_cast<A_long>(fu), j = static_cast<A_long>(fv);
    const double tu = u - fu, tv = v - fv;
    if constexpr (kDepth) *depth = row.flat ? 1.0 : 1 / q2;
    const Premul p00 = PixelAt<Pixel>(w, i, j, levels);
    if constexpr (!std::is_same_v<Pixel, PF_PixelFloat>) {
        // On a pixel centre the neighbours are weighed by zero: with finite channels of at
        // least +0 (an integer pixel's) the blend below gives p00 itself, so it is skipped.
        if (tu == 0 && tv == 0) {
            *out = {p00.a * l.opacity, p00.r * l.opacity, p00.g * l.opacity, p00.b * l.opacity};
            return true;
        }
    }
    const Premul p10 = PixelAt<Pixel>(w, i + 1, j, levels), p01 = PixelAt<Pixel>(w, i, j + 1, levels),
                 p11 = PixelAt<Pixel>(w, i + 1, j + 1, levels);
    const double op = l.opacity;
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
void Over(const Premul& s, Premul* d) {
    const double k = 1 - s.a;
    *d = {s.a + d->a * k, s.r + d->r * k, s.g + d->g * k, s.b + d->b * k};
}

// One output row. The layers' pixels and the picture all have the picture's depth, so the
// reads and writes are of one pixel type, with ReadPixel's and WritePixel's conversions.
template <typename Pixel>
void DrawRow(const std::vector<DrawGroup>& groups, const Item& comp, A_long y, int ds, World& picture,
             std::vector<std::pair<double, std::pair<std::size_t, Premul>>>& hits, std::vector<RowLayer>& rows) {
    Pixel* out = picture.Row<Pixel>(y);
    const float* levels = std::is_same_v<Pixel, PF_PixelFloat> ? nullptr : Levels<Pixel>();
    // The groups' layers in order, as this row sees them.
    rows.clear();
    for (const DrawGroup& group : groups) {
        for (const DrawnLayer* l : group.layers) rows.push_back(ForRow(*l, y, ds));
    }
    for (A_long x = 0; x < picture.width(); ++x) {
        Premul acc = {1, comp.background[0], comp.background[1], comp.background[2]};
        const RowLayer* row = rows.data();
        for (const DrawGroup& group : groups) {
            const std::size_t n = group.layers.size();
            if (n == 1) {
                // One layer (every 2D layer is a group of its own): nothing to sort.
                Premul colour;
                if (Sample<Pixel, false>(*row, x, ds, levels, &colour, nullptr)) Over(colour, &acc);
                ++row;
                continue;
            }
            hits.clear();
            for (std::size_t k = 0; k < n; ++k) {
                Premul colour;
                double depth = 0;
                if (Sample<Pixel, true>(row[k], x, ds, levels, &colour, &depth)) hits.push_back({depth, {k, colour}});
            }
            row += n;
            // Farthest first, so the nearest surface ends on top; at equal depth the layer
            // higher in the stack is drawn later.
            if (group.three_d && hits.size() > 1) {
                std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
                    return a.first != b.first ? a.first > b.first : a.second.first < b.second.first;
                });
            }
            for (const auto& h : hits) Over(h.second.second, &acc);
        }
        out[x] = MakePixel<Pixel>({static_cast<float>(acc.a), static_cast<float>(acc.r), static_cast<float>(acc.g),
                                   static_cast<float>(acc.b)});
    }
}

// Whether the viewer shows the layer at all: a switched-on audio/video or text layer that is
// present at the time; nulls, cameras and lights have no pixels.
bool Visible(const Layer& layer, double seconds) {
    if (layer.object_type != AEGP_ObjectType_AV && layer.object_type != AEGP_ObjectType_TEXT) return false;
    if ((layer.flags & AEGP_LayerFlag_NULL_LAYER) != 0 || (layer.flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0)
        return false;
    return LayerPresent(layer, seconds);
}

}  // namespace

CompositionResult RenderComposition(Host& host, int comp_id, const RenderOptions& options) {
    CompositionResult result;
    Project& project = host.project();
    const Item* comp = project.FindComp(comp_id);
    if (comp == nullptr) {
        result.err = PF_Err_BAD_CALLBACK_PARAM;
        return result;
    }
    const int ds = std::max(options.downsample, 1);
    const double t = options.time;

    // Each visible layer's pixels: its source, then each of its effects in order, each
    // effect's output the next one's input.
    std::vector<DrawnLayer> drawn;
    drawn.reserve(comp->layers.size());
    for (auto it = comp->layers.rbegin(); it != comp->layers.rend(); ++it) {
        const Layer& layer = *project.FindLayer(*it);
        if (!Visible(layer, t)) continue;
        DrawnLayer d;
        d.three_d = (layer.flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
        d.opacity = std::clamp(host.StreamValue(layer, AEGP_LayerStream_OPACITY, t, false)[0] / 100, 0.0, 1.0);
        if (!Inverse(LayerToView(host, *comp, layer, t), &d.view_to_layer)) continue;
        for (int instance : layer.effects) {
            RenderOptions o = options;
            o.input = d.pixels.get();
            RenderResult r = RenderInstance(host, instance, o);
            if (r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
                result.effect_messages.push_back(r.out_data.return_msg);
            if (r.err != PF_Err_NONE) {
                result.err = r.err;
                result.failed_layer = layer.name;
                return result;
            }
            d.pixels = std::move(r.output);
        }
        if (d.pixels == nullptr) d.pixels = LayerSourceWorld(host, layer, options.depth, ds);
        drawn.push_back(std::move(d));
    }
    std::vector<DrawGroup> groups;
    for (const DrawnLayer& d : drawn) {
        if (groups.empty() || !d.three_d || !groups.back().three_d) groups.push_back({d.three_d, {}});
        groups.back().layers.push_back(&d);
    }

    // Rows in bands on the host's row pool, as its pixel iteration runs them.
    result.picture = std::make_unique<World>(options.depth, comp->width / ds, comp->height / ds);
    World& picture = *result.picture;
    const int threads = host.threads();
    const RowBands bands = CutRows(0, picture.height(), picture.Row<char>(0), picture.def.rowbytes, threads);
    using Draw = void (*)(const std::vector<DrawGroup>&, const Item&, A_long, int, World&,
                          std::vector<std::pair<double, std::pair<std::size_t, Premul>>>&, std::vector<RowLayer>&);
    const Draw draw = options.depth == Depth::k8    ? DrawRow<PF_Pixel8>
                      : options.depth == Depth::k16 ? DrawRow<PF_Pixel16>
                                                    : DrawRow<PF_PixelFloat>;
    SharedRowPool().Run(bands.count(), threads, [&](A_long band) {
        std::vector<std::pair<double, std::pair<std::size_t, Premul>>> hits;
        std::vector<RowLayer> rows;
        for (A_long y = bands.begin(band); y < bands.end(band); ++y) draw(groups, *comp, y, ds, picture, hits, rows);
        return true;
    });
    return result;
}

}  // namespace simhost
