// The composition view: layers rendered with their effects, placed through the camera and
// composited over the background as the host's viewer shows them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simhost/render/compositor.h"
#include "tests/support/render_fixture.h"

namespace {

using simhost::Depth;
using simhost::World;

class CompView : public ambrell_test::RenderFixture {
protected:
    simhost::CompositionResult View(simhost::RenderOptions options = {}) {
        return simhost::RenderComposition(host(), comp_, options);
    }
};

bool SameBytes(const World& a, A_long ax, A_long ay, const World& b, A_long bx, A_long by) {
    const int n = simhost::BytesPerPixel(a.depth);
    return std::memcmp(a.Row<char>(ay) + ax * n, b.Row<char>(by) + bx * n, static_cast<std::size_t>(n)) == 0;
}

// The background colour as a picture of `depth` stores it.
std::unique_ptr<World> Background(Depth depth, float r, float g, float b) {
    auto w = std::make_unique<World>(depth, 1, 1);
    simhost::WritePixel(w->def, 0, 0, {1, r, g, b});
    return w;
}

// A 60 x 40 panel whose top-left corner sits at composition point (50, 30), facing the
// default camera, lit by a point light and labelled with its corner depths.
const char* kPanel = R"({"composition": {"width": 160, "height": 90, "background_color": [0.1, 0.2, 0.3]},
  "layers": [
    {"kind": "light", "position": [70, 40, -60], "light": {"type": "point", "color": [1, 0.8, 0.6]}},
    {"kind": "solid", "name": "Panel", "size": [60, 40], "color": [0.4, 0.6, 0.9], "position": [50, 30, 0],
     "effects": [{"params": {"Display Corner Depths": true, "Distance Scale": 80}}]}]})";

TEST_F(CompView, AnUnrotatedLayerFacingTheDefaultCameraLandsPixelForPixelOnItsOwnRender) {
    const int instance = Load(kPanel);
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        for (int ds : {1, 2}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(depth)) + "-bit, downsample " + std::to_string(ds));
            simhost::RenderOptions options;
            options.depth = depth;
            options.downsample = ds;
            const simhost::RenderResult own = Render(instance, options);
            ASSERT_EQ(own.err, PF_Err_NONE);
            const simhost::CompositionResult view = View(options);
            ASSERT_EQ(view.err, PF_Err_NONE);
            const World& pic = *view.picture;
            ASSERT_EQ(pic.width(), 160 / ds);
            ASSERT_EQ(pic.height(), 90 / ds);
            const auto bg = Background(depth, 0.1f, 0.2f, 0.3f);
            const A_long left = 50 / ds, top = 30 / ds;
            int differing = 0;
            for (A_long y = 0; y < pic.height(); ++y) {
                for (A_long x = 0; x < pic.width(); ++x) {
                    const A_long lx = x - left, ly = y - top;
                    const bool on_layer = lx >= 0 && ly >= 0 && lx < own.output->width() && ly < own.output->height();
                    const bool same =
                        on_layer ? SameBytes(pic, x, y, *own.output, lx, ly) : SameBytes(pic, x, y, *bg, 0, 0);
                    if (!same) ++differing;
                }
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST_F(CompView, ALayerBehindTheCameraIsNotDrawnAndOneInFrontIs) {
    const struct {
        double z;
        bool drawn;
    } cases[] = {{0, true}, {-250, true}, {-350, false}, {-900, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("layer at z = " + std::to_string(c.z));
        host().project() = {};
        Load(R"({"composition": {"width": 160, "height": 90},
          "layers": [
            {"kind": "camera", "position": [80, 45, -300], "point_of_interest": [80, 45, 0]},
            {"kind": "solid", "size": [160, 90], "color": [1, 1, 1], "position": [80, 45, )" +
             std::to_string(c.z) + R"(], "anchor_point": [80, 45, 0], "effects": [{}]}]})");
        const simhost::CompositionResult view = View();
        ASSERT_EQ(view.err, PF_Err_NONE);
        long lit = 0;
        for (A_long y = 0; y < view.picture->height(); ++y) {
            for (A_long x = 0; x < view.picture->width(); ++x) lit += simhost::ReadPixel(view.picture->def, x, y).r > 0;
        }
        if (c.drawn) {
            EXPECT_GT(lit, 160 * 90 / 2);
        } else {
            EXPECT_EQ(lit, 0);
        }
    }
}

TEST_F(CompView, TheNearerOfTwo3DLayersCoversTheFartherWhateverTheirStackOrder) {
    // Red is higher in the stack but farther from the camera than green, so green shows
    // where they overlap; a 2D layer above them is drawn over both in stack order.
    Load(R"({"composition": {"width": 100, "height": 100},
      "layers": [
        {"kind": "solid", "name": "Badge", "3d": false, "size": [10, 10], "color": [0, 0, 1], "position": [45, 45, 0]},
        {"kind": "solid", "name": "Red", "size": [100, 100], "color": [1, 0, 0], "position": [50, 50, 100], "anchor_point": [50, 50, 0]},
        {"kind": "solid", "name": "Green", "size": [40, 40], "color": [0, 1, 0], "position": [50, 50, 0], "anchor_point": [20, 20, 0],
         "effects": [{}]}]})");
    const simhost::CompositionResult view = View();
    ASSERT_EQ(view.err, PF_Err_NONE);
    auto at = [&](A_long x, A_long y) { return simhost::ReadPixel(view.picture->def, x, y); };
    EXPECT_EQ(at(50, 50).b, 1);  // the 2D badge over everything
    EXPECT_EQ(at(40, 40).g, 1);  // green, nearer, over red
    EXPECT_EQ(at(40, 40).r, 0);
    EXPECT_EQ(at(3, 3).r, 0);  // the far red layer appears smaller than the composition
    EXPECT_EQ(at(25, 25).r, 1);
}

TEST_F(CompView, TheFalloffExampleShowsItsThreePanelsSideBySideLeftToRight) {
    const simhost::LoadedScene scene = simhost::LoadSceneFile(host(), AMBRELL_EXAMPLES_DIR "/falloff-types.json");
    comp_ = scene.comp;
    const simhost::CompositionResult view = View();
    ASSERT_EQ(view.err, PF_Err_NONE);
    // The camera stands at (900, 300, -2000) with zoom 2000, its distance from the wall, so a
    // point (x, y, 0) of the wall shows at (x, y): each panel lands on its own render, its
    // centre at x = 300, 900 and 1500.
    auto mean = [](const World& w, double cx, double cy, double half) {
        double sum = 0;
        int n = 0;
        for (A_long y = static_cast<A_long>(cy - half); y < static_cast<A_long>(cy + half); ++y) {
            for (A_long x = static_cast<A_long>(cx - half); x < static_cast<A_long>(cx + half); ++x, ++n) {
                sum += simhost::ReadPixel(w.def, x, y).g;
            }
        }
        return sum / n;
    };
    const char* names[] = {"Natural", "Distance", "Constant"};
    double means[3];
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(names[k]);
        int instance = 0;
        for (int id : host().project().FindComp(comp_)->layers) {
            const simhost::Layer& l = *host().project().FindLayer(id);
            if (l.name == names[k]) instance = l.effects.at(0);
        }
        const simhost::RenderResult own = Render(instance);
        ASSERT_EQ(own.err, PF_Err_NONE);
        means[k] = mean(*view.picture, 300 + 600 * k, 300, 60);
        EXPECT_NEAR(means[k], mean(*own.output, 300, 300, 60), 0.005);
        // Pixel for pixel, the whole panel.
        int differing = 0;
        for (A_long y = 0; y < 600; ++y) {
            for (A_long x = 0; x < 600; ++x) {
                const auto a = simhost::ReadPixel(view.picture->def, 600 * k + x, y);
                const auto b = simhost::ReadPixel(own.output->def, x, y);
                differing += std::fabs(a.r - b.r) > 1e-6 || std::fabs(a.g - b.g) > 1e-6 || std::fabs(a.b - b.b) > 1e-6;
            }
        }
        EXPECT_EQ(differing, 0);
    }
    // The panels differ enough that the comparison above tells them apart.
    EXPECT_GT(means[1] - means[0], 0.05);
    EXPECT_GT(means[0] - means[2], 0.05);
}

TEST_F(CompView, EveryExampleCameraFillsItsViewWithTheWallAtEveryTime) {
    // A background no lit pixel can have: any pixel that shows it is one the camera's view
    // leaves uncovered.
    const struct {
        const char* scene;
        std::vector<double> times;
    } cases[] = {
        {"falloff-types.json", {0}},
        {"spot-grazing.json", {0}},
        {"coloured-lights.json", {0}},
        {"moving-light.json", {0, 0.5, 1, 1.5, 47 / 24.0}},
    };
    for (const auto& c : cases) {
        simhost::Host& h = host();
        comp_ = simhost::LoadSceneFile(h, std::string(AMBRELL_EXAMPLES_DIR "/") + c.scene).comp;
        h.project().FindComp(comp_)->background = {1, 0, 1};
        const auto bg = Background(Depth::k8, 1, 0, 1);
        for (double t : c.times) {
            SCOPED_TRACE(std::string(c.scene) + " at " + std::to_string(t) + " s");
            simhost::RenderOptions options;
            options.time = t;
            options.downsample = 2;
            const simhost::CompositionResult view = View(options);
            ASSERT_EQ(view.err, PF_Err_NONE);
            const World& pic = *view.picture;
            int background = 0;
            for (A_long y = 0; y < pic.height(); ++y) {
                for (A_long x = 0; x < pic.width(); ++x) background += SameBytes(pic, x, y, *bg, 0, 0);
            }
            EXPECT_EQ(background, 0);
        }
    }
}

// A 2D layer placed off the pixel grid (by a half or a quarter of a pixel, across, down or
// both) or on it: each output pixel is the bilinear mix of the four layer pixels around its
// sampling position, transparent outside the layer, at 70 % opacity over the background.
TEST_F(CompView, ALayerOffThePixelGridIsMixedBilinearlyFromItsNeighbours) {
    const double kPositions[][2] = {{50, 30}, {50, 30.5}, {50.5, 30}, {50.25, 30.75}, {51, 29}};
    for (const auto& at : kPositions) {
        char scene[640];
        std::snprintf(scene, sizeof scene,
                      R"({"composition": {"width": 160, "height": 90, "background_color": [0.1, 0.2, 0.3]},
          "layers": [
            {"kind": "light", "position": [70, 40, -60], "light": {"type": "point", "color": [1, 0.8, 0.6]}},
            {"kind": "solid", "name": "Panel", "3d": false, "size": [60, 40], "color": [0.4, 0.6, 0.9],
             "position": [%g, %g, 0], "opacity": 70, "effects": [{"params": {"Display Corner Depths": true}}]}]})",
                      at[0], at[1]);
        const int instance = Load(scene);
        for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
            for (int ds : {1, 2}) {
                SCOPED_TRACE("at " + std::to_string(at[0]) + ", " + std::to_string(at[1]) + "; " +
                             std::to_string(static_cast<int>(depth)) + "-bit, downsample " + std::to_string(ds));
                simhost::RenderOptions options;
                options.depth = depth;
                options.downsample = ds;
                const simhost::RenderResult own = Render(instance, options);
                ASSERT_EQ(own.err, PF_Err_NONE);
                const simhost::CompositionResult view = View(options);
                ASSERT_EQ(view.err, PF_Err_NONE);
                const World& layer = *own.output;
                auto pixel = [&](A_long i, A_long j) {
                    if (i < 0 || j < 0 || i >= layer.width() || j >= layer.height()) return simhost::Argb{0, 0, 0, 0};
                    return simhost::ReadPixel(layer.def, i, j);
                };
                World expected(depth, view.picture->width(), view.picture->height());
                for (A_long y = 0; y < expected.height(); ++y) {
                    for (A_long x = 0; x < expected.width(); ++x) {
                        // The layer pixel (i, j) is centred on layer point ((i + 0.5) ds, (j + 0.5) ds).
                        const double u = ((x + 0.5) * ds - at[0]) / ds - 0.5, v = ((y + 0.5) * ds - at[1]) / ds - 0.5;
                        double acc[4] = {1, 0.1, 0.2, 0.3};
                        if (u > -1 && v > -1 && u < layer.width() && v < layer.height()) {
                            const auto i = static_cast<A_long>(std::floor(u)), j = static_cast<A_long>(std::floor(v));
                            const double tu = u - std::floor(u), tv = v - std::floor(v);
                            const simhost::Argb p[4] = {pixel(i, j), pixel(i + 1, j), pixel(i, j + 1),
                                                        pixel(i + 1, j + 1)};
                            double s[4];
                            for (int c = 0; c < 4; ++c) {
                                auto ch = [c](const simhost::Argb& q) -> double {
                                    return c == 0 ? q.a : c == 1 ? q.r : c == 2 ? q.g : q.b;
                                };
                                const double top = ch(p[0]) + (ch(p[1]) - ch(p[0])) * tu;
                                const double bottom = ch(p[2]) + (ch(p[3]) - ch(p[2])) * tu;
                                s[c] = (top + (bottom - top) * tv) * 0.7;
                            }
                            for (int c = 0; c < 4; ++c) acc[c] = s[c] + acc[c] * (1 - s[0]);
                        }
                        simhost::WritePixel(expected.def, x, y,
                                            {static_cast<float>(acc[0]), static_cast<float>(acc[1]),
                                             static_cast<float>(acc[2]), static_cast<float>(acc[3])});
                    }
                }
                int differing = 0;
                for (A_long y = 0; y < expected.height(); ++y) {
                    for (A_long x = 0; x < expected.width(); ++x)
                        differing += SameBytes(*view.picture, x, y, expected, x, y) ? 0 : 1;
                }
                EXPECT_EQ(differing, 0);
            }
        }
    }
}

TEST_F(CompView, OpacityAndBackgroundMixPremultiplied) {
    // Half of a layer over a background, in float so nothing rounds; every channel of both
    // differs from the others (and the values are exact in binary).
    Load(R"({"composition": {"width": 8, "height": 8, "background_color": [0.25, 0.5, 0.75]},
      "layers": [{"kind": "solid", "3d": false, "size": [8, 8], "color": [1, 0.5, 0.125], "opacity": 50, "effects": [{}]}]})");
    simhost::RenderOptions options;
    options.depth = Depth::k32;
    const simhost::CompositionResult view = View(options);
    ASSERT_EQ(view.err, PF_Err_NONE);
    const simhost::Argb p = simhost::ReadPixel(view.picture->def, 3, 3);
    EXPECT_EQ(p.a, 1.0f);
    EXPECT_EQ(p.r, 0.625f);   // 1 × 0.5 + 0.25 × (1 - 0.5)
    EXPECT_EQ(p.g, 0.5f);     // 0.5 × 0.5 + 0.5 × (1 - 0.5)
    EXPECT_EQ(p.b, 0.4375f);  // 0.125 × 0.5 + 0.75 × (1 - 0.5)
}

TEST_F(CompView, ALayerAtAFractionalPositionIsSampledBilinearlyAtEveryEdge) {
    // A 6 x 4 layer whose top-left corner sits at (2.25, 3.5): output pixel (x, y) samples
    // layer pixel position (x - 2.25, y - 3.5), a quarter and a half pixel off the grid, so
    // every edge of the layer is blended with the transparent outside by its own fraction.
    Load(R"({"composition": {"width": 12, "height": 10},
      "layers": [{"kind": "solid", "3d": false, "size": [6, 4], "color": [1, 0.5, 0.125],
                  "position": [2.25, 3.5, 0], "effects": [{}]}]})");
    simhost::RenderOptions options;
    options.depth = Depth::k32;
    const simhost::CompositionResult view = View(options);
    ASSERT_EQ(view.err, PF_Err_NONE);
    // The share of the layer a sample at position u gets along one axis of n pixels.
    auto share = [](double u, int n) {
        if (u <= -1 || u >= n) return 0.0;
        if (u < 0) return u + 1;
        if (u > n - 1) return n - u;
        return 1.0;
    };
    for (A_long y = 0; y < 10; ++y) {
        for (A_long x = 0; x < 12; ++x) {
            const double a = share(x - 2.25, 6) * share(y - 3.5, 4);
            const simhost::Argb p = simhost::ReadPixel(view.picture->def, x, y);
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_NEAR(p.a, 1.0, 1e-6);  // over the opaque black background
            EXPECT_NEAR(p.r, a, 1e-6);
            EXPECT_NEAR(p.g, 0.5 * a, 1e-6);
            EXPECT_NEAR(p.b, 0.125 * a, 1e-6);
        }
    }
}

}  // namespace
