// The composition view's drawing against a plain per-pixel drawing written here from the
// compositor's equation: every kernel set (the scalar one, and AVX2 where the processor has
// it) at every depth, over layers placed to reach the edges of the bilinear sampling, and at
// several thread counts. Every byte must match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "simhost/render/compositor_rows.h"

namespace {

using simhost::Depth;
using simhost::World;
using simhost::compositing::DrawGroup;
using simhost::compositing::DrawnLayer;
using simhost::compositing::KernelSet;
using simhost::compositing::Mat3;
using simhost::compositing::Prepared;

// ---- The plain drawing ----------------------------------------------------------------

struct Colour {
    double a, r, g, b;
};

// Layer pixel (i, j) as ReadPixel gives it, widened; transparent outside.
Colour Texel(const World& w, A_long i, A_long j) {
    if (i < 0 || j < 0 || i >= w.width() || j >= w.height()) return {0, 0, 0, 0};
    const simhost::Argb p = simhost::ReadPixel(w.def, i, j);
    return {p.a, p.r, p.g, p.b};
}

// The layer's bilinear sample at output pixel (x, y), times its opacity, and its depth; false
// where it does not reach.
bool PlainSample(const DrawnLayer& l, A_long x, A_long y, int ds, Colour* out, double* depth) {
    const Mat3& g = l.view_to_layer;
    const double vx = (x + 0.5) * ds, vy = (y + 0.5) * ds;
    double q[3];
    for (int k = 0; k < 3; ++k) q[k] = g[k][0] * vx + g[k][1] * vy + g[k][2];
    const bool flat = g[2][0] == 0 && g[2][1] == 0 && g[2][2] == 1;
    const double q2 = flat ? 1.0 : q[2];
    if (!(q2 > 0)) return false;
    const double lx = flat ? q[0] : q[0] / q2, ly = flat ? q[1] : q[1] / q2;
    // Within a millionth of a pixel centre: the centre.
    auto snap = [](double u) {
        const double r = std::round(u);
        return std::abs(u - r) < 1e-6 ? r : u;
    };
    const double u = snap(lx / ds - 0.5), v = snap(ly / ds - 0.5);
    const World& w = *l.pixels;
    if (!(u > -1 && v > -1 && u < w.width() && v < w.height())) return false;
    const double fu = std::floor(u), fv = std::floor(v), tu = u - fu, tv = v - fv;
    const A_long i = static_cast<A_long>(fu), j = static_cast<A_long>(fv);
    const Colour c00 = Texel(w, i, j), c10 = Texel(w, i + 1, j), c01 = Texel(w, i, j + 1), c11 = Texel(w, i + 1, j + 1);
    auto mix = [&](double p00, double p10, double p01, double p11) {
        const double top = p00 + (p10 - p00) * tu;
        const double bottom = p01 + (p11 - p01) * tu;
        return (top + (bottom - top) * tv) * l.opacity;
    };
    *out = {mix(c00.a, c10.a, c01.a, c11.a), mix(c00.r, c10.r, c01.r, c11.r), mix(c00.g, c10.g, c01.g, c11.g),
            mix(c00.b, c10.b, c01.b, c11.b)};
    *depth = flat ? 1.0 : 1 / q2;
    return true;
}

std::unique_ptr<World> PlainDraw(const Prepared& p, Depth depth, A_long width, A_long height) {
    auto picture = std::make_unique<World>(depth, width, height);
    for (A_long y = 0; y < height; ++y) {
        for (A_long x = 0; x < width; ++x) {
            Colour acc = {1, p.background[0], p.background[1], p.background[2]};
            for (const DrawGroup& group : p.groups) {
                struct Hit {
                    double depth;
                    Colour c;
                };
                std::vector<Hit> hits;
                for (const DrawnLayer* l : group.layers) {
                    Hit h{};
                    if (PlainSample(*l, x, y, p.ds, &h.c, &h.depth)) hits.push_back(h);
                }
                // Farthest first; at equal depth in stack order.
                if (group.three_d) {
                    std::stable_sort(hits.begin(), hits.end(),
                                     [](const Hit& a, const Hit& b) { return a.depth > b.depth; });
                }
                for (const Hit& h : hits) {
                    const double k = 1 - h.c.a;
                    acc = {h.c.a + acc.a * k, h.c.r + acc.r * k, h.c.g + acc.g * k, h.c.b + acc.b * k};
                }
            }
            simhost::WritePixel(picture->def, x, y,
                                {static_cast<float>(acc.a), static_cast<float>(acc.r), static_cast<float>(acc.g),
                                 static_cast<float>(acc.b)});
        }
    }
    return picture;
}

// ---- Layers and placements ------------------------------------------------------------

// A layer of pseudo-random pixels: every 8-bit level in each channel, 16-bit levels up to a
// little past 32768, float channels with -0, negatives and values above 1 among them.
std::shared_ptr<World> Noise(Depth depth, A_long width, A_long height, std::uint32_t seed) {
    auto w = std::make_shared<World>(depth, width, height);
    std::uint32_t s = seed * 2654435761u + 1;
    auto next = [&s] {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (A_long y = 0; y < height; ++y) {
        char* row = w->Row<char>(y);
        for (A_long x = 0; x < width; ++x) {
            if (depth == Depth::k8) {
                auto* p = reinterpret_cast<PF_Pixel8*>(row) + x;
                const std::uint32_t r = next();
                std::memcpy(p, &r, 4);
            } else if (depth == Depth::k16) {
                auto* p = reinterpret_cast<PF_Pixel16*>(row) + x;
                p->alpha = static_cast<A_u_short>(next() % 33000);
                p->red = static_cast<A_u_short>(next() % 33000);
                p->green = static_cast<A_u_short>(next() % 33000);
                p->blue = static_cast<A_u_short>(next() % 33000);
            } else {
                auto* p = reinterpret_cast<PF_PixelFloat*>(row) + x;
                auto f = [&] {
                    const std::uint32_t r = next();
                    if (r % 17 == 0) return -0.0f;
                    if (r % 13 == 0) return -static_cast<float>(r % 1000) / 700.0f;
                    return static_cast<float>(r % 100000) / 80000.0f;
                };
                p->alpha = f();
                p->red = f();
                p->green = f();
                p->blue = f();
            }
        }
    }
    return w;
}

// The map of a 2D layer drawn scaled by s, turned by `degrees` about its top-left corner,
// which lands at (tx, ty) in the composition: its inverse, from output to layer.
Mat3 Placed(double s, double degrees, double tx, double ty) {
    const double a = degrees * 3.14159265358979323846 / 180, c = std::cos(a) / s, n = std::sin(a) / s;
    if (degrees == 0) return {{{1 / s, 0, -tx / s}, {0, 1 / s, -ty / s}, {0, 0, 1}}};
    return {{{c, n, -(c * tx + n * ty)}, {-n, c, -(-n * tx + c * ty)}, {0, 0, 1}}};
}

struct LayerCase {
    const char* name;
    A_long width, height;
    Mat3 g;
    bool three_d;
    double opacity;
};

// Each stresses an edge of the sampling.
const LayerCase kLayers[] = {
    {"on whole pixels, partly off the top left", 23, 17, Placed(1, 0, -6, -4), false, 1},
    {"on whole pixels, partly off the bottom right", 31, 9, Placed(1, 0, 20, 7), false, 0.6},
    {"a quarter and two thirds of a pixel off the grid", 19, 13, Placed(1, 0, 3.25, 2.0 / 3), false, 1},
    {"a hair off the grid (taken on it)", 19, 13, Placed(1, 0, 3 + 4e-7, 2 - 3e-7), false, 1},
    {"a hair more than a millionth off", 19, 13, Placed(1, 0, 3 + 3e-6, 2), false, 1},
    {"scaled up by 1.37, partly off the right", 21, 15, Placed(1.37, 0, 18.3, 1.1), false, 1},
    {"scaled down to 0.41", 57, 44, Placed(0.41, 0, 2.6, 3.2), false, 0.8},
    {"scaled down to 0.9, as the demo's camera shows it", 40, 30, Placed(0.9, 0, 1.7, 0.3), false, 1},
    {"mirrored", 17, 11, {{{-1, 0, 30.5}, {0, 1, -2}, {0, 0, 1}}}, false, 1},
    // Sheared each way: v changes along a row, or u down a column.
    {"sheared along the rows", 23, 15, {{{1, 0, -3}, {0.3, 1, -2}, {0, 0, 1}}}, false, 1},
    {"sheared down the columns", 23, 15, {{{1, -0.4, 5}, {0, 1.2, -1}, {0, 0, 1}}}, false, 1},
    {"turned 30 degrees, partly off the frame", 25, 18, Placed(1.1, 30, 12, -3), false, 1},
    {"turned a quarter", 13, 22, Placed(1, 90, 25, 0), false, 0.5},
    {"turned a quarter, a hair and two millionths off the grid", 13, 22, Placed(1, 90, 25 + 4e-7, 2e-6), false, 1},
    {"one pixel", 1, 1, Placed(3.3, 0, 7.2, 5.6), false, 1},
    {"three by two, odd", 3, 2, Placed(4.7, 12, 10.1, 3.3), false, 1},
    // 3D: q2 the same everywhere (facing the camera), then in perspective with a part of the
    // frame behind the camera.
    {"3D facing the camera", 33, 21, {{{0.9, 0, -1.2}, {0, 0.9, -0.7}, {0, 0, 0.8}}}, true, 1},
    {"3D in perspective", 33, 21, {{{0.7, 0.1, -1}, {-0.05, 0.8, 0.5}, {0.004, -0.003, 0.6}}}, true, 1},
    {"3D mostly behind the camera", 20, 20, {{{1, 0, 0}, {0, 1, 0}, {-0.03, 0.002, 0.3}}}, true, 0.7},
    // Nothing of the layer in the frame: every pixel is the background's.
    {"scaled, past the right edge of the frame", 20, 10, Placed(1.3, 0, 200, 3), false, 1},
    {"on whole pixels, below the frame", 15, 8, Placed(1, 0, 4, 60), false, 1},
    {"3D facing the camera, left of the frame", 33, 21, {{{0.9, 0, 150}, {0, 0.9, -0.7}, {0, 0, 0.8}}}, true, 1},
};

Depth kDepths[] = {Depth::k8, Depth::k16, Depth::k32};

std::string DepthName(Depth d) { return std::to_string(static_cast<int>(d)) + "-bit"; }

// The kernel sets this processor runs.
std::vector<KernelSet> Sets() {
    std::vector<KernelSet> sets = {KernelSet::kScalar, KernelSet::kBest};
    if (simhost::compositing::KernelsFor(KernelSet::kAvx2) != nullptr) sets.push_back(KernelSet::kAvx2);
    return sets;
}

// Whether two worlds hold the same bytes; the first differing pixel named.
::testing::AssertionResult SameBytes(const World& a, const World& b) {
    if (a.width() != b.width() || a.height() != b.height()) return ::testing::AssertionFailure() << "sizes differ";
    const std::size_t n =
        static_cast<std::size_t>(a.width()) * static_cast<std::size_t>(simhost::BytesPerPixel(a.depth));
    for (A_long y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.Row<char>(y), b.Row<char>(y), n) == 0) continue;
        for (A_long x = 0; x < a.width(); ++x) {
            const simhost::Argb p = simhost::ReadPixel(a.def, x, y), q = simhost::ReadPixel(b.def, x, y);
            if (std::memcmp(&p, &q, sizeof p) != 0) {
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << "): " << p.a << " " << p.r << " " << p.g << " " << p.b
                       << " against " << q.a << " " << q.r << " " << q.g << " " << q.b;
            }
        }
        return ::testing::AssertionFailure() << "row " << y << " differs";
    }
    return ::testing::AssertionSuccess();
}

// Groups as the compositor makes them: each 2D layer alone, each run of 3D layers together.
void Group(Prepared* p) {
    p->groups.clear();
    for (const DrawnLayer& d : p->layers) {
        if (p->groups.empty() || !d.three_d || !p->groups.back().three_d) p->groups.push_back({d.three_d, {}});
        p->groups.back().layers.push_back(&d);
    }
}

// The same layer drawn at a resolution of 1/ds keeps its map; its pixels are the render's.
Prepared OneLayer(const LayerCase& c, Depth depth, int ds, std::uint32_t seed) {
    Prepared p;
    p.ds = ds;
    p.background[0] = 0.1;
    p.background[1] = 0.55;
    p.background[2] = 0.9;
    DrawnLayer l;
    l.pixels = Noise(depth, std::max<A_long>(1, c.width / ds), std::max<A_long>(1, c.height / ds), seed);
    l.view_to_layer = c.g;
    l.three_d = c.three_d;
    l.opacity = c.opacity;
    p.layers.push_back(l);
    Group(&p);
    return p;
}

TEST(Compositor, EachPlacementOfALayerIsDrawnAsThePlainDrawingDrawsIt) {
    for (const LayerCase& c : kLayers) {
        for (Depth depth : kDepths) {
            for (int ds : {1, 2, 3}) {
                // Wider than a kernel's piece of a row, and of odd sizes.
                const A_long width = 141 / ds, height = 37 / ds;
                const Prepared p = OneLayer(c, depth, ds, static_cast<std::uint32_t>(ds * 7 + c.width));
                const auto plain = PlainDraw(p, depth, width, height);
                for (KernelSet set : Sets()) {
                    SCOPED_TRACE(std::string(c.name) + ", " + DepthName(depth) + ", downsample " + std::to_string(ds) +
                                 ", kernel set " + std::to_string(static_cast<int>(set)));
                    World picture(depth, width, height);
                    simhost::compositing::Draw(p, set, 1, &picture);
                    EXPECT_TRUE(SameBytes(picture, *plain));
                }
            }
        }
    }
}

// Every placement at once, 2D and 3D mixed: runs of 3D layers sorted per pixel (two of them
// at the same depth, where the stack order decides), 2D layers over what lies below them. The
// bottom of the stack is a 2D layer on its own, drawn straight onto the background, or (`run`
// first) a run of 3D layers, sorted before anything lies on the background.
Prepared Stack(Depth depth, bool run_first) {
    Prepared p;
    p.background[0] = 0.3;
    p.background[1] = 0.2;
    p.background[2] = 0.1;
    std::uint32_t seed = 1;
    // A run of three 3D layers: two at one depth, one nearer.
    auto run = [&] {
        for (double z : {0.8, 0.8, 0.5}) {
            DrawnLayer l;
            l.pixels = Noise(depth, 30, 20, seed++);
            l.view_to_layer = {{{0.9, 0.05, -2.0 * z}, {0.02, 0.9, -1.0}, {0, 0, z}}};
            l.three_d = true;
            l.opacity = 0.9;
            p.layers.push_back(l);
        }
    };
    if (run_first) run();
    for (const LayerCase& c : kLayers) {
        if (run_first && c.three_d && p.layers.back().three_d) continue;  // the run stays three layers
        DrawnLayer l;
        l.pixels = Noise(depth, c.width, c.height, seed++);
        l.view_to_layer = c.g;
        l.three_d = c.three_d;
        l.opacity = c.opacity;
        p.layers.push_back(l);
    }
    if (!run_first) run();
    DrawnLayer top;  // and a 2D layer over them all
    top.pixels = Noise(depth, 40, 12, seed++);
    top.view_to_layer = Placed(1.6, -20, 150, 10);
    top.opacity = 0.5;
    p.layers.push_back(top);
    Group(&p);
    return p;
}

TEST(Compositor, AStackOfLayersIsTheSameAtEveryThreadCountAndAsThePlainDrawing) {
    for (Depth depth : kDepths) {
        for (bool run_first : {false, true}) {
            const Prepared p = Stack(depth, run_first);
            ASSERT_EQ(p.groups.front().layers.size(), run_first ? 3u : 1u);
            const A_long width = 301, height = 45;  // three pieces of a row and a part
            const auto plain = PlainDraw(p, depth, width, height);
            for (KernelSet set : Sets()) {
                for (int threads : {1, 2, 3, 8}) {
                    SCOPED_TRACE(DepthName(depth) + ", kernel set " + std::to_string(static_cast<int>(set)) + ", " +
                                 std::to_string(threads) + " threads" + (run_first ? ", a 3D run at the bottom" : ""));
                    World picture(depth, width, height);
                    simhost::compositing::Draw(p, set, threads, &picture);
                    EXPECT_TRUE(SameBytes(picture, *plain));
                }
            }
        }
    }
}

TEST(Compositor, LayersPastABandsRoomForHorizontalMixesAreDrawnAsThePlainDrawing) {
    // A band keeps the horizontal mixes of at most 1 MiB of layer rows (two rows of 4 doubles
    // a pixel for each layer): in a picture 4099 pixels wide only the bottom three layers of
    // the stack have them, and the unrotated ones above are sampled column by column.
    for (Depth depth : kDepths) {
        const Prepared p = Stack(depth, false);
        ASSERT_GT(p.layers.size(), 3u);
        const A_long width = 4099, height = 12;
        const auto plain = PlainDraw(p, depth, width, height);
        for (KernelSet set : Sets()) {
            for (int threads : {1, 3}) {
                SCOPED_TRACE(DepthName(depth) + ", kernel set " + std::to_string(static_cast<int>(set)) + ", " +
                             std::to_string(threads) + " threads");
                World picture(depth, width, height);
                simhost::compositing::Draw(p, set, threads, &picture);
                EXPECT_TRUE(SameBytes(picture, *plain));
            }
        }
    }
}

TEST(Compositor, TheAvxTwoKernelsAreThereWhenTheProcessorRunsThem) {
    // Asked on first use rather than by the compiler's run-time probe at every start of the
    // tool; on x86, where they are built, present exactly when the processor reports AVX2.
#if defined(__x86_64__) || defined(__i386__)
    const bool reported = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(simhost::compositing::KernelsFor(KernelSet::kAvx2) != nullptr, reported);
    EXPECT_EQ(simhost::compositing::KernelsFor(KernelSet::kBest),
              reported ? simhost::compositing::KernelsFor(KernelSet::kAvx2)
                       : simhost::compositing::KernelsFor(KernelSet::kScalar));
#else
    EXPECT_EQ(simhost::compositing::KernelsFor(KernelSet::kAvx2), nullptr);
#endif
}

}  // namespace
