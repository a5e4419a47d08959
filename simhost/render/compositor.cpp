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
    Mat3 view_to_layer{};  // homogeneous: (x, y, 1) -> q; layer point (q0, q1) / q2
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
    *inv = {{{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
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

// Bilinear sample of the layer at output pixel (x, y), whose centre lies at full-resolution
// composition position ((x + 0.5) ds, (y + 0.5) ds). False where the layer does not reach
// or lies behind the camera; `depth` is 1 / q2, the depth in front of the camera.
template <typename Pixel>
bool Sample(const DrawnLayer& l, A_long x, A_long y, int ds, Premul* out, double* depth) {
    const double vx = (x + 0.5) * ds, vy = (y + 0.5) * ds;
    const auto& g = l.view_to_layer;
    const double q2 = g[2][0] * vx + g[2][1] * vy + g[2][2];
    if (!(q2 > 0)) return false;
    const double lx = (g[0][0] * vx + g[0][1] * vy + g[0][2]) / q2;
    const double ly = (g[1][0] * vx + g[1][1] * vy + g[1][2]) / q2;
    // Layer pixel (i, j) of a render at 1/ds resolution is centred on layer point
    // ((i + 0.5) ds, (j + 0.5) ds).
    const double u = OnGrid(lx / ds - 0.5), v = OnGrid(ly / ds - 0.5);
    const World& w = *l.pixels;
    if (!(u > -1 && v > -1 && u < w.width() && v < w.height())) return false;
    const double fu = FloorAbove(u), fv = FloorAbove(v);
    const A_long i = static_cast<A_long>(fu), j = static_cast<A_long>(fv);
    const double tu = u - fu, tv = v - fv;
    const float* levels = std::is_same_v<Pixel, PF_PixelFloat> ? nullptr : Levels<Pixel>();
    const Premul p00 = PixelAt<Pixel>(w, i, j, levels), p10 = PixelAt<Pixel>(w, i + 1, j, levels),
                 p01 = PixelAt<Pixel>(w, i, j + 1, levels), p11 = PixelAt<Pixel>(w, i + 1, j + 1, levels);
    auto mix = [&](double Premul::*c) {
        const double top = p00.*c + (p10.*c - p00.*c) * tu;
        const double bottom = p01.*c + (p11.*c - p01.*c) * tu;
        return (top + (bottom - top) * tv) * l.opacity;
    };
    *out = {mix(&Premul::a), mix(&Premul::r), mix(&Premul::g), mix(&Premul::b)};
    *depth = 1 / q2;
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
             std::vector<std::pair<double, std::pair<std::size_t, Premul>>>& hits) {
    Pixel* out = picture.Row<Pixel>(y);
    for (A_long x = 0; x < picture.width(); ++x) {
        Premul acc = {1, comp.background[0], comp.background[1], comp.background[2]};
        for (const DrawGroup& group : groups) {
            hits.clear();
            for (std::size_t k = 0; k < group.layers.size(); ++k) {
                Premul colour;
                double depth = 0;
                if (Sample<Pixel>(*group.layers[k], x, y, ds, &colour, &depth)) hits.push_back({depth, {k, colour}});
            }
            // Farthest first, so the nearest surface ends on top; at equal depth the layer
            // higher in the stack is drawn later.
            if (group.three_d && hits.size() > 1) {
                std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
                    return a.first != b.first ? a.first > b.first : a.second.first < b.second.first;
                });
            }
            for (const auto& h : hits) Over(h.second.second, &acc);
        }
        out[x] = MakePixel<Pixel>(
            {static_cast<float>(acc.a), static_cast<float>(acc.r), static_cast<float>(acc.g), static_cast<float>(acc.b)});
    }
}

// Whether the viewer shows the layer at all: a switched-on audio/video or text layer that is
// present at the time; nulls, cameras and lights have no pixels.
bool Visible(const Layer& layer, double seconds) {
    if (layer.object_type != AEGP_ObjectType_AV && layer.object_type != AEGP_ObjectType_TEXT) return false;
    if ((layer.flags & AEGP_LayerFlag_NULL_LAYER) != 0 || (layer.flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0) return false;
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
            if (r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) result.effect_messages.push_back(r.out_data.return_msg);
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
                          std::vector<std::pair<double, std::pair<std::size_t, Premul>>>&);
    const Draw draw = options.depth == Depth::k8 ? DrawRow<PF_Pixel8> : options.depth == Depth::k16 ? DrawRow<PF_Pixel16> : DrawRow<PF_PixelFloat>;
    SharedRowPool().Run(bands.count(), threads, [&](A_long band) {
        std::vector<std::pair<double, std::pair<std::size_t, Premul>>> hits;
        for (A_long y = bands.begin(band); y < bands.end(band); ++y) draw(groups, *comp, y, ds, picture, hits);
        return true;
    });
    return result;
}

}  // namespace simhost
