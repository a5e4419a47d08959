// Parts of a frame: a host asks for the part of the layer in view, at any offset, and renders
// big frames in tiles. Every part must hold exactly the bytes of the whole frame there, at
// every depth and resolution, through both render paths, with the corner labels on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tests/support/render_fixture.h"

namespace {

using ambrell_test::RenderFixture;
using simhost::Depth;
using simhost::RenderOptions;
using simhost::RenderResult;
using simhost::World;

// A turned brick wall of odd size (so tiles and reduced resolutions cut it unevenly) with
// non-square pixels, every kind of light (the spot's feather band on the wall) or none (the
// input copied through), and the corner labels on: the labels of 26 rows cross the first
// row of tiles.
std::string Scene(bool lit) {
    const std::string lights = R"(
        {"kind": "light", "position": [40, 20, -120], "point_of_interest": [80, 40, 0],
         "light": {"type": "spot", "cone_angle": 70, "cone_feather": 60, "color": [1, 0.8, 0.6]}},
        {"kind": "light", "position": [140, 70, -60], "light": {"type": "point", "color": [0.4, 0.7, 1]}},
        {"kind": "light", "position": [0, 0, -100], "point_of_interest": [80, 40, 0],
         "light": {"type": "parallel", "intensity": 40}},
        {"kind": "light", "light": {"type": "ambient", "intensity": 15}},)";
    return R"({"composition": {"width": 157, "height": 83, "pixel_aspect": [10, 11]},
      "layers": [
        {"kind": "camera", "position": [70, 30, -300], "point_of_interest": [80, 40, 0]},
        )" +
           (lit ? lights : std::string()) + R"(
        {"kind": "footage", "name": "Wall", "file": "footage/bricks.png", "size": [157, 83],
         "position": [80, 40, 0], "anchor_point": [78, 41, 0], "rotation_y": 25, "rotation_x": -10,
         "material": {"specular": 70, "shininess": 12, "metal": 30},
         "effects": [{"params": {"Display Corner Depths": true, "Distance Scale": 90}}]}]})";
}

class TilesTest : public RenderFixture {
protected:
    int LoadScene(bool lit) {
        const simhost::LoadedScene scene =
            simhost::LoadSceneText(host(), Scene(lit), "tiles.json", AMBRELL_EXAMPLES_DIR);
        comp_ = scene.comp;
        for (int id : host().project().FindComp(scene.comp)->layers) {
            const simhost::Layer& l = *host().project().FindLayer(id);
            if (!l.effects.empty()) return l.effects.front();
        }
        ADD_FAILURE() << "no effect in the scene";
        return 0;
    }
};

PF_LRect Cut(const PF_LRect& a, const PF_LRect& b) {
    PF_LRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
    return r;
}

// Whether `part` holds exactly the bytes of `whole` in rectangle r (of the whole's pixels).
::testing::AssertionResult SameAsPartOfWhole(const World& part, const World& whole, const PF_LRect& r) {
    const A_long w = r.right - r.left, h = r.bottom - r.top;
    if (part.width() != w || part.height() != h) {
        return ::testing::AssertionFailure()
               << "the part is " << part.width() << " x " << part.height() << ", not " << w << " x " << h;
    }
    const int bpp = simhost::BytesPerPixel(whole.depth);
    for (A_long y = 0; y < h; ++y) {
        const char* a = part.Row<char>(y);
        const char* b = whole.Row<char>(r.top + y) + static_cast<std::ptrdiff_t>(r.left) * bpp;
        for (A_long x = 0; x < w; ++x) {
            if (std::memcmp(a + x * bpp, b + x * bpp, bpp) != 0) {
                return ::testing::AssertionFailure()
                       << "first difference at pixel " << x << "," << y << " of the part (" << r.left + x << ","
                       << r.top + y << " of the whole frame)";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The table: lit or not, the input the layer's own or one an earlier effect left smaller
// than the layer (the rest of the frame lit as transparent), every depth and resolution,
// both render paths; for each, a 3 x 3 grid of tiles and rectangles at odd offsets.
TEST_F(TilesTest, TilesAndRegionsHoldTheWholeFramesBytes) {
    for (bool lit : {true, false}) {
        const int instance = LoadScene(lit);
        for (bool smaller_input : {false, true}) {
            for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
                for (int downsample : {1, 2, 3, 4}) {
                    for (bool legacy : {false, true}) {
                        SCOPED_TRACE(std::string(lit ? "lit" : "unlit") + (smaller_input ? ", smaller input, " : ", ") +
                                     std::to_string(static_cast<int>(depth)) + " bits, 1/" +
                                     std::to_string(downsample) + (legacy ? ", legacy" : ", smart"));
                        const PF_LRect layer = simhost::LayerRectAt(host(), instance, downsample);
                        const A_long W = layer.right, H = layer.bottom;
                        RenderOptions options;
                        options.depth = depth;
                        options.downsample = downsample;
                        options.legacy = legacy;
                        if (smaller_input) {
                            options.input_width = W * 3 / 4;
                            options.input_height = H * 2 / 3;
                        }
                        const RenderResult whole = Render(instance, options);
                        ASSERT_EQ(whole.err, PF_Err_NONE);
                        ASSERT_TRUE(SameAsPartOfWhole(*whole.output, *whole.output, layer)) << "the whole layer";

                        const RenderResult tiled = simhost::RenderTiles(host(), instance, options, layer, 3);
                        ASSERT_EQ(tiled.err, PF_Err_NONE);
                        EXPECT_TRUE(SameAsPartOfWhole(*tiled.output, *whole.output, layer)) << "3 x 3 tiles";

                        // Rectangles at odd offsets: inside a label, across the middle, reaching
                        // beyond the layer's top-left and its bottom-right (the host's request is
                        // cut to the layer), one pixel in the last corner, and one beside the
                        // layer (nothing to render).
                        const PF_LRect rects[] = {
                            {3, 5, 20, 16},       {W / 3 + 1, H / 2 - 3, W / 3 + 1 + W / 2, H / 2 - 3 + H / 3},
                            {-7, -4, 13, 11},     {W - 9, H - 6, W + 21, H + 14},
                            {W - 1, H - 1, W, H}, {W + 5, 2, W + 30, 9}};
                        for (const PF_LRect& rect : rects) {
                            SCOPED_TRACE("region " + std::to_string(rect.left) + "," + std::to_string(rect.top) +
                                         " to " + std::to_string(rect.right) + "," + std::to_string(rect.bottom));
                            RenderOptions part = options;
                            part.region = rect;
                            const RenderResult r = Render(instance, part);
                            ASSERT_EQ(r.err, PF_Err_NONE);
                            EXPECT_TRUE(SameAsPartOfWhole(*r.output, *whole.output, Cut(rect, layer)));
                        }
                        EXPECT_EQ(HeldBeyondGlobals(), "");
                    }
                }
            }
        }
    }
}

}  // namespace
