// Small lit scenes rendered through simhost whose pixels are worked out by hand from the
// lighting equation: light colours reach only their own channels, and a parallel light's
// highlight straight in front of the camera follows the half vector V + axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/render_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

class LitSceneTest : public ambrell_test::RenderFixture {
protected:
    // The 32-bit output pixel (20, 10) of a 40 x 20 wall at the composition's origin,
    // facing the camera, under `light`.
    simhost::Argb CentrePixel(const std::string& wall_color, const std::string& material, const std::string& light,
                              const std::string& camera = "") {
        host().project() = simhost::Project{};
        const int instance = Load(R"({"composition": {"width": 40, "height": 20}, "layers": [)" + camera + light +
                                  R"(, {"kind": "solid", "name": "Wall", "size": [40, 20], "color": )" + wall_color +
                                  R"(, "position": [20, 10, 0], "anchor_point": [20, 10, 0], "material": )" + material +
                                  R"(, "effects": [{}]}]})");
        simhost::RenderOptions options;
        options.depth = simhost::Depth::k32;
        const simhost::RenderResult r = Render(instance, options);
        EXPECT_EQ(r.err, PF_Err_NONE);
        return simhost::ReadPixel(r.output->def, 20, 10);
    }
};

TEST_F(LitSceneTest, APureLightLightsOnlyItsOwnChannel) {
    // A point light 250 in front of the pixel (the default Distance Scale, natural falloff):
    // NL = 1 and the falloff 1, so the lit channel is the 50 % diffuse of a white surface;
    // the light has nothing for the other two, which stay 0 exactly.
    const struct {
        const char* color;
        double red, green, blue;
    } cases[] = {{"[1, 0, 0]", 0.5, 0, 0}, {"[0, 1, 0]", 0, 0.5, 0}, {"[0, 0, 1]", 0, 0, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.color);
        const simhost::Argb p = CentrePixel(
            "[1, 1, 1]", R"({"ambient": 0, "diffuse": 50, "specular": 0})",
            R"({"kind": "light", "position": [20, 10, -250], "light": {"color": )" + std::string(c.color) + "}}");
        // Three approximate normalisations (NL and the two factors of the falloff), each at
        // most 0.18 % short.
        EXPECT_NEAR(p.r, c.red, c.red * 0.0054);
        EXPECT_NEAR(p.g, c.green, c.green * 0.0054);
        EXPECT_NEAR(p.b, c.blue, c.blue * 0.0054);
    }
}

TEST_F(LitSceneTest, AParallelLightsHighlightStraightInFrontOfTheCameraHalvesTheAngle) {
    // The camera looks along +z at the pixel, so V = (0, 0, 1); the light's axis leans by θ
    // from +z in the x-z plane. H = normalise(V + axis) leans by θ / 2, so NH = cos(θ / 2).
    // A black wall with specular 100 % and metal 0 shows only the light-coloured share:
    // out = LookupPower(NH), close to (1023 / 1024 × NH)^5 for shininess 5.
    const std::string camera = R"({"kind": "camera", "position": [20, 10, -500], "point_of_interest": [20, 10, 0]}, )";
    for (double degrees : {0.0, 60.0, 120.0}) {
        SCOPED_TRACE(std::to_string(degrees) + " degrees");
        const double theta = degrees * kPi / 180;
        const std::string position =
            "[" + std::to_string(20 - 500 * std::sin(theta)) + ", 10, " + std::to_string(-500 * std::cos(theta)) + "]";
        const simhost::Argb p =
            CentrePixel("[0, 0, 0]", R"({"ambient": 0, "diffuse": 0, "specular": 100, "shininess": 5, "metal": 0})",
                        R"({"kind": "light", "position": )" + position +
                            R"(, "point_of_interest": [20, 10, 0], "light": {"type": "parallel"}})",
                        camera);
        const double expected = std::pow(1023.0 / 1024 * std::cos(theta / 2), 5);
        // NH is up to 0.18 % short from normalising H, and at 120 degrees up to 0.27 % more
        // from V's own normalisation (V + axis is short there); to the fifth power, 2.5 %.
        EXPECT_NEAR(p.r, expected, expected * 0.025);
        EXPECT_EQ(p.r, p.g);
        EXPECT_EQ(p.r, p.b);
    }
}

}  // namespace
