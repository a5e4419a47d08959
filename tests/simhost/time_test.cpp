// simhost's times between layer and composition: a lit layer that starts later (or earlier)
// than the composition, under a light whose intensity is animated in composition time. The
// effect renders in layer time; the light must be read at the composition time of the frame.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/render_fixture.h"

namespace {

// A white solid with 100 % ambient under one ambient light whose intensity goes from 0 at
// 0 s to 100 % at 2 s: every channel of the lit layer is the intensity at the frame's
// composition time, t / 2.
std::string Scene(double start) {
    return R"({"composition": {"width": 8, "height": 4},
      "layers": [
        {"kind": "light", "light": {"type": "ambient",
                                    "intensity": {"keys": [{"time": 0, "value": 0}, {"time": 2, "value": 100}]}}},
        {"kind": "solid", "name": "Wall", "size": [8, 4], "color": [1, 1, 1], "start": )" +
           std::to_string(start) + R"(, "material": {"ambient": 100}, "effects": [{}]}]})";
}

class LayerTimeTest : public ambrell_test::RenderFixture {};

TEST_F(LayerTimeTest, ALayerWithAStartOffsetIsLitAtTheCompositionTime) {
    const struct {
        double start, comp_time, lit;
    } cases[] = {
        {0, 1.0, 0.5}, {1, 1.0, 0.5}, {1, 1.5, 0.75}, {0.25, 0.5, 0.25}, {-0.5, 0.5, 0.25}, {-0.5, 1.0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " s, composition time " + std::to_string(c.comp_time) + " s");
        host().project() = simhost::Project{};
        const int instance = Load(Scene(c.start));
        simhost::RenderOptions options;
        options.time = c.comp_time;
        options.depth = simhost::Depth::k32;
        const simhost::RenderResult r = Render(instance, options);
        ASSERT_EQ(r.err, PF_Err_NONE);
        const simhost::Argb p = simhost::ReadPixel(r.output->def, 3, 2);
        EXPECT_EQ(p.r, c.lit);
        EXPECT_EQ(p.g, c.lit);
        EXPECT_EQ(p.b, c.lit);
        EXPECT_EQ(p.a, 1.0f);
    }
}

}  // namespace
