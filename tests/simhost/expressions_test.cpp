// simhost's expression language as far as AmbrellHelper's links use it: another layer's
// effect parameter by index and by name, the layer's material options, its transform
// through toWorld and its rotations; layers by name and by index. Expected values are worked
// out by hand from the scene below.
#include <gtest/gtest.h>

#include "simhost/model/expressions.h"
#include "tests/support/render_fixture.h"

namespace {

// Wall: anchor (10, 20, 0), scale (2, 2, 1), Z Rotation 90 (x, y) -> (-y, x), at
// (100, 200, 300). toWorld(v) = turned((v - anchor) scaled) + position.
const char* kScene = R"json({"composition": {"width": 200, "height": 100},
  "layers": [
    {"kind": "null", "name": "Master Ambrell Control", "rotation_z": 1,
     "effects": [{"params": {"Display Corner Depths": true, "Distance Scale": 321, "Falloff Type": "Distance (1/r)",
                             "Constant": 0.75, "Rotation Z": 12}}]},
    {"kind": "solid", "name": "Wall", "size": [40, 20], "anchor_point": [10, 20, 0], "position": [100, 200, 300],
     "scale": [200, 200, 100], "rotation_z": 90,
     "material": {"ambient": 11, "diffuse": 22, "specular": 33, "shininess": 44, "metal": 55},
     "effects": [{}]},
    {"kind": "solid", "name": "Turned", "rotation_x": 5, "rotation_y": 6, "rotation_z": 7, "effects": [{}]}]})json";

#define MASTER "thisComp.layer(\"Master Ambrell Control\").effect(\"Ambrell\")"

class ExpressionTest : public ambrell_test::RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        comp_ = simhost::LoadSceneText(host(), kScene, "test.json", ".").comp;
    }
    const simhost::EffectInstance& InstanceOn(const std::string& layer) {
        for (int id : host().project().FindComp(comp_)->layers) {
            const simhost::Layer& l = *host().project().FindLayer(id);
            if (l.name == layer) return *host().project().FindEffect(l.effects.at(0));
        }
        throw std::logic_error("no layer " + layer);
    }
    double Evaluate(const std::string& layer, const std::string& text) {
        return simhost::EvaluateExpression(host(), InstanceOn(layer), text, 0);
    }
};

TEST_F(ExpressionTest, TheHelpersLinksGiveTheValuesTheyName) {
    const struct {
        const char* layer;
        const char* text;
        double value;
    } cases[] = {
        {"Wall", MASTER "(1)", 1},
        {"Wall", MASTER "(\"Distance Scale\")", 321},
        {"Wall", MASTER "(\"Falloff Type\")", 2},
        {"Wall", MASTER "(\"Constant\")", 0.75},
        {"Wall", MASTER "(27)", 12},  // the last parameter with a value, by index
        {"Wall", "ambient", 11},
        {"Wall", "diffuse", 22},
        {"Wall", "specular", 33},
        {"Wall", "shininess", 44},
        {"Wall", "metal", 55},
        // The anchor point lands on the position.
        {"Wall", "toWorld(anchorPoint)[0]", 100},
        {"Wall", "toWorld(anchorPoint)[1]", 200},
        {"Wall", "toWorld(anchorPoint)[2]", 300},
        // (100, 200, 300) - anchor = (90, 180, 300), scaled (180, 360, 300), turned (-360, 180, 300).
        {"Wall", "toWorld(position)[0]", -260},
        {"Wall", "toWorld(position)[1]", 380},
        {"Wall", "toWorld(position)[2]", 600},
        // (200, 200, 100) - anchor = (190, 180, 100), scaled (380, 360, 100), turned (-360, 380, 100).
        {"Wall", "toWorld(scale)[0]", -260},
        {"Wall", "toWorld(scale)[1]", 580},
        {"Wall", "toWorld(scale)[2]", 400},
        // (0, 0, 0) - anchor = (-10, -20, 0), scaled (-20, -40, 0), turned (40, -20, 0).
        {"Wall", "toWorld(orientation)[0]", 140},
        {"Wall", "toWorld(orientation)[1]", 180},
        {"Wall", "toWorld(orientation)[2]", 300},
        {"Turned", "rotationX", 5},
        {"Turned", "rotationY", 6},
        {"Turned", "rotation", 7},
        {"Turned", "thisLayer.rotation", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layer) + ": " + c.text);
        try {
            EXPECT_NEAR(Evaluate(c.layer, c.text), c.value, 1e-9);
        } catch (const simhost::ExpressionError& e) {
            ADD_FAILURE() << e.what();
        }
    }
}

TEST_F(ExpressionTest, IndicesCountFromOneToTheLastAndEverythingElseIsAnError) {
    // Z Rotations: Master 1, Wall 90, Turned 7 (the last of three layers).
    const struct {
        const char* text;
        bool found;
        double value;
    } cases[] = {
        {"thisComp.layer(1).rotation", true, 1},
        {"thisComp.layer(2).rotation", true, 90},
        {"thisComp.layer(3).rotation", true, 7},
        {"thisComp.layer(0).rotation", false, 0},
        {"thisComp.layer(4).rotation", false, 0},
        {"thisComp.layer(1.5).rotation", false, 0},
        {"thisComp.layer(\"Turned\").rotation", true, 7},
        {"thisComp.layer(\"Nobody\").rotation", false, 0},
        {MASTER "(28)", false, 0},  // the group's end holds no value
        {MASTER "(29)", false, 0},
        {MASTER "(0)", false, 0},
        {MASTER "(\"No Such Parameter\")", false, 0},
        {"thisComp.layer(\"Wall\").effect(\"Glow\")(1)", false, 0},
        {"toWorld(position)[3]", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            const double v = Evaluate("Wall", c.text);
            EXPECT_TRUE(c.found) << "gave " << v;
            EXPECT_EQ(v, c.value);
        } catch (const simhost::ExpressionError& e) {
            EXPECT_FALSE(c.found) << e.what();
        }
    }
}

#undef MASTER

}  // namespace
