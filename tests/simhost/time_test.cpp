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

// The Constant parameter linked by an expression to a null layer's X rotation, which goes
// from 0 at 0 s to 2 at 2 s in composition time: a layer that starts earlier or later checks
// the parameter out at the frame's composition time too, so it renders as with the value
// written in.
std::string LinkedScene(double start, const std::string& constant) {
    return R"({"composition": {"width": 8, "height": 4},
      "layers": [
        {"kind": "null", "name": "Dial", "rotation_x": {"keys": [{"time": 0, "value": 0}, {"time": 2, "value": 2}]}},
        {"kind": "light", "position": [2, 1, -20], "light": {"type": "point", "color": [1, 0.5, 0.25]}},
        {"kind": "solid", "name": "Wall", "size": [8, 4], "color": [0.25, 0.5, 1], "start": )" +
           std::to_string(start) + R"(, "effects": [)" + constant + "]}]}";
}

TEST_F(LayerTimeTest, AParameterLinkedByAnExpressionIsReadAtTheCompositionTime) {
    for (double start : {0.0, 0.5, -0.25}) {
        SCOPED_TRACE("start " + std::to_string(start) + " s");
        simhost::RenderOptions options;
        options.time = 1.25;
        options.depth = simhost::Depth::k32;
        host().project() = simhost::Project{};
        const simhost::RenderResult linked = Render(Load(LinkedScene(start, R"({"params": {"Falloff Type": 3},
            "streams": [{"index": 4, "expression": "thisComp.layer(\"Dial\").rotationX", "expression_enabled": true}]})")),
                                                    options);
        host().project() = simhost::Project{};
        const simhost::RenderResult written =
            Render(Load(LinkedScene(start, R"({"params": {"Falloff Type": 3, "Constant": 1.25}})")), options);
        ASSERT_EQ(linked.err, PF_Err_NONE);
        ASSERT_EQ(written.err, PF_Err_NONE);
        EXPECT_TRUE(ambrell_test::SamePixels(*linked.output, *written.output));
        host().project() = simhost::Project{};
        const simhost::RenderResult other =
            Render(Load(LinkedScene(start, R"({"params": {"Falloff Type": 3, "Constant": 1.5}})")), options);
        EXPECT_FALSE(ambrell_test::SamePixels(*other.output, *written.output)) << "the value shows in the pixels";
    }
}

}  // namespace
