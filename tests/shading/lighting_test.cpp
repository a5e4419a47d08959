// The lighting model: reciprocal square root, power table, falloff, spot weight, ShadePixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "shading/lighting.h"
#include "tests/support/shading_frame.h"

namespace {

using ambrell::LightSource;
using ambrell::Rgb;
using ambrell::ShadingContext;

std::uint32_t Bits(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof(b));
    return b;
}

TEST(FastReciprocalSqrt, MatchesHandComputedBits) {
    // Computed step by step outside the code: estimate from the bits, one Newton step in
    // double, rounded to float.
    const struct {
        double x;
        std::uint32_t bits;
    } cases[] = {{1.0, 0x3f7f910f}, {4.0, 0x3eff910f}, {2.0, 0x3f34f95e},
                 {0.0, 0x5f898367}, {1e6, 0x3a82d98b}, {0.01, 0x411fb868}};
    for (const auto& c : cases) EXPECT_EQ(Bits(ambrell::FastReciprocalSqrt(c.x)), c.bits) << c.x;
}

TEST(FastReciprocalSqrt, NegativeInputsGiveTheWrappedEstimateWithoutOverflow) {
    // The estimate subtracts the arithmetically shifted bits modulo 2^32; for a negative
    // input a signed subtraction would overflow there (the sanitizer build stops on it).
    // -0.0 is what a spot pixel exactly on the inner cone hands it. Bits computed by hand
    // as above.
    const struct {
        double x;
        std::uint32_t bits;
    } cases[] = {{-0.0, 0x9f898367}, {-1e-3, 0x82385c7e}, {-1.0, 0x7f800000}, {-4.0, 0x7f800000}};
    for (const auto& c : cases) EXPECT_EQ(Bits(ambrell::FastReciprocalSqrt(c.x)), c.bits) << c.x;
    // On the inner cone v is -0.0: the weight is exp(-0) = 1, the inner cone's own.
    const double cos_outer = std::cos(0.5), cos_inner = std::cos(0.25);
    EXPECT_EQ(ambrell::SpotFactor(
                  cos_inner, cos_outer, cos_inner, +[](double x) { return std::exp(x); }),
              1.0);
}

TEST(FastReciprocalSqrt, StaysWithinItsBoundsOverAWideSweep) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    double lo = 2, hi = 0;
    for (int e = -60; e <= 60; ++e) {
        for (int k = 0; k < 500; ++k) {
            const double x = std::ldexp(mantissa(rng), e);
            const double ratio = ambrell::FastReciprocalSqrt(x) * std::sqrt(x);
            lo = std::min(lo, ratio);
            hi = std::max(hi, ratio);
        }
    }
    // The minimum of this estimate with one Newton step is 0.99824776 (0.99825 to five places).
    EXPECT_GE(lo, 0.9982477);
    EXPECT_LT(lo, 0.99826);
    EXPECT_LE(hi, 1.0000001);
    const float at_zero = ambrell::FastReciprocalSqrt(0.0);
    EXPECT_TRUE(std::isfinite(at_zero));
    EXPECT_NEAR(at_zero, 1.98e19, 0.01e19);
}

using ambrell_test::HostExp;
using ambrell_test::HostPow;

TEST(PowerTable, HoldsPowersOfIOver1024AndLookupStaysInside) {
    std::vector<double> table(1024);
    ambrell::BuildPowerTable(5.0, table.data(), HostPow);
    EXPECT_EQ(table[0], 0.0);
    EXPECT_DOUBLE_EQ(table[512], std::pow(0.5, 5.0));
    EXPECT_DOUBLE_EQ(table[1023], std::pow(1023.0 / 1024.0, 5.0));
    // NH = 0.5 interpolates at t = 511.5.
    EXPECT_DOUBLE_EQ(ambrell::LookupPower(0.5, table.data()), (table[511] + table[512]) / 2);
    EXPECT_NEAR(ambrell::LookupPower(0.5, table.data()), std::pow(511.5 / 1024, 5.0), 1e-6);
    // At and just beyond 1 the lookup gives the last entry, never T[1024].
    for (double x : {1.0, 1.0000001, 1.5, 1e300}) {
        EXPECT_EQ(ambrell::LookupPower(x, table.data()), table[1023]) << x;
    }
    EXPECT_EQ(ambrell::LookupPower(0.0, table.data()), 0.0);
    // Continuous at the top: just below 1 it approaches T[1023].
    EXPECT_NEAR(ambrell::LookupPower(1.0 - 1e-12, table.data()), table[1023], 1e-9);
}

TEST(Falloff, FactorsAtOneAndTwoDistanceScales) {
    const double ds = 250;
    const struct {
        A_long type;
        double distance, factor;
    } cases[] = {
        {1, 250, 1.0}, {1, 500, 0.25}, {1, 125, 4.0}, {2, 250, 1.0}, {2, 500, 0.5},
        {3, 250, 7.0}, {3, 5000, 7.0}, {0, 250, 0.0}, {4, 250, 0.0},
    };
    for (const auto& c : cases) {
        const double r = ambrell::FastReciprocalSqrt(c.distance * c.distance);
        const double f = ambrell::FalloffFactor(ambrell::FalloffWeightsOf(c.type), r, ds, 7.0);
        EXPECT_NEAR(f, c.factor, c.factor * 0.0036 + 1e-12) << "type " << c.type << " at " << c.distance;
    }
}

TEST(SpotWeight, OneOnTheAxisAndGaussianAcrossTheFeather) {
    const double cos_outer = std::cos(0.5), cos_inner = std::cos(0.25);
    EXPECT_EQ(ambrell::SpotFactor(1.0, cos_outer, cos_inner, HostExp), 1.0);
    // v = 1 in the middle of the band.
    const double mid = cos_inner + (cos_outer - cos_inner) / 2;
    EXPECT_NEAR(ambrell::SpotFactor(mid, cos_outer, cos_inner, HostExp), std::exp(-0.5), 0.002);
    // Just inside the outer edge, v -> 2: about 0.0591.
    EXPECT_NEAR(ambrell::SpotFactor(cos_outer + 1e-9, cos_outer, cos_inner, HostExp), 0.0591, 0.0005);
}

// A frame with a layer facing the camera from (50, 50, -1000), for ShadePixel.
class ShadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        frame.layer.camera_position[0] = 50;
        frame.layer.camera_position[1] = 50;
    }
    static LightSource Light(A_long type, double x, double y, double z, double intensity = 1.0) {
        return ambrell_test::WhiteLight(type, x, y, z, intensity);
    }
    Rgb Shade(std::vector<LightSource> lights, double Y, unsigned i, Rgb in_rgb, double F = 255) {
        frame.UseLights(std::move(lights));
        return ambrell::ShadePixel(ambrell::PrepareRow(*frame.ctx(), Y), i, in_rgb.red, in_rgb.green, in_rgb.blue, F);
    }
    ambrell_test::ShadingFrame frame;
};

TEST_F(ShadeTest, WhiteAmbientLightAtFullStrengthKeepsTheColour) {
    LightSource a = Light(AEGP_LightType_AMBIENT, 0, 0, 0);
    const Rgb out = Shade({a}, 3, 7, {12, 200, 255});
    EXPECT_EQ(out.red, 12);
    EXPECT_EQ(out.green, 200);
    EXPECT_EQ(out.blue, 255);
}

TEST_F(ShadeTest, FalloffDimsDiffuseLightWithDistance) {
    frame.material.specular = 0;
    frame.material.ambient = 0;
    frame.material.diffuse = 1;
    // A point light straight in front of pixel (50, 50): NL = 1, so out = in × factor.
    const double d = 250;
    for (const auto& [type, at1, at2] : std::vector<std::tuple<A_long, double, double>>{
             {ambrell::kFalloffNatural, 1, 0.25}, {ambrell::kFalloffDistance, 1, 0.5}}) {
        frame.falloff.type = type;
        const Rgb near = Shade({Light(AEGP_LightType_POINT, 50, 50, -d)}, 50, 50, {100, 100, 100});
        const Rgb far = Shade({Light(AEGP_LightType_POINT, 50, 50, -2 * d)}, 50, 50, {100, 100, 100});
        // Up to three approximate normalisations multiply here (NL and the two factors of
        // q²), each at most 0.18 % short.
        EXPECT_NEAR(near.red, 100 * at1, 100 * at1 * 0.0054) << "type " << type;
        EXPECT_NEAR(far.red, 100 * at2, 100 * at2 * 0.0054) << "type " << type;
        EXPECT_LE(far.red, 100 * at2) << "the approximation only ever shortens";
    }
    // A parallel light dims with the distance to its position too.
    frame.falloff.type = ambrell::kFalloffNatural;
    const Rgb p1 = Shade({Light(AEGP_LightType_PARALLEL, 50, 50, -d)}, 50, 50, {100, 100, 100});
    const Rgb p2 = Shade({Light(AEGP_LightType_PARALLEL, 50, 50, -2 * d)}, 50, 50, {100, 100, 100});
    EXPECT_NEAR(p2.red / p1.red, 0.25, 0.002);
}

TEST_F(ShadeTest, LightBehindTheLayerLightsItAsStrongly) {
    frame.material.specular = 0;
    frame.material.ambient = 0;
    const Rgb front = Shade({Light(AEGP_LightType_POINT, 80, 30, -300)}, 50, 50, {100, 150, 200});
    const Rgb back = Shade({Light(AEGP_LightType_POINT, 80, 30, 300)}, 50, 50, {100, 150, 200});
    EXPECT_GT(front.red, 0);
    EXPECT_EQ(front.red, back.red);
    EXPECT_EQ(front.green, back.green);
    EXPECT_EQ(front.blue, back.blue);
}

TEST_F(ShadeTest, SpotConeCutsOffAtTheOuterCosine) {
    frame.material.specular = 0;
    frame.material.ambient = 0;
    frame.material.diffuse = 1;
    LightSource spot = Light(AEGP_LightType_SPOT, 50, 50, -100);
    const Rgb on_axis = Shade({spot}, 50, 50, {100, 100, 100});
    EXPECT_GT(on_axis.red, 0);
    // The pixel at angle 0.5 rad from the axis sits on the outer cone: no light at all.
    // The cosine toward pixel (90, 50) as the model measures it: L = (40, 0, 100).
    spot.cos_outer = 100 * static_cast<double>(ambrell::FastReciprocalSqrt(40.0 * 40 + 100.0 * 100));
    spot.cos_inner = 1.0;
    const Rgb at_edge = Shade({spot}, 50, 90, {100, 100, 100});
    EXPECT_EQ(at_edge.red, 0) << "c <= cos_outer contributes nothing";
}

TEST_F(ShadeTest, MetalDecidesTheColourOfTheHighlight) {
    frame.material.ambient = 0;
    frame.material.diffuse = 0;
    frame.material.specular = 1;
    // A light at the camera: the highlight is strongest straight ahead.
    LightSource red = Light(AEGP_LightType_POINT, 50, 50, -1000);
    red.color[2] = red.color[3] = 0;  // red light
    const Rgb green_surface = {0, 200, 0};

    frame.material.metal = 0;  // light-coloured, ignores the surface, intensity and distance
    const Rgb m0 = Shade({red}, 50, 50, green_surface);
    red.intensity = 0.01;
    const Rgb m0_dim = Shade({red}, 50, 50, green_surface);
    EXPECT_GT(m0.red, 100);
    EXPECT_EQ(m0.green, 0);
    EXPECT_EQ(m0.red, m0_dim.red);

    frame.material.metal = 1;  // surface-coloured, dims with intensity
    red.intensity = 1;
    const Rgb m1 = Shade({red}, 50, 50, green_surface);
    EXPECT_EQ(m1.red, 0) << "the surface has no red";
    EXPECT_EQ(m1.green, 0) << "the light has no green";
    const Rgb m1_white = Shade({red}, 50, 50, {200, 200, 0});
    red.intensity = 0.5;
    const Rgb m1_half = Shade({red}, 50, 50, {200, 200, 0});
    EXPECT_GT(m1_white.red, 0);
    EXPECT_DOUBLE_EQ(m1_half.red, m1_white.red / 2);
}

TEST_F(ShadeTest, UnknownFalloffTypeKeepsOnlyAmbientAndLightColouredShares) {
    frame.material.metal = 0.5;
    LightSource ambient = Light(AEGP_LightType_AMBIENT, 0, 0, 0, 0.5);
    LightSource point = Light(AEGP_LightType_POINT, 60, 40, -500);
    frame.falloff.type = 9;
    const Rgb unknown = Shade({ambient, point}, 50, 50, {100, 100, 100});
    // A light of intensity 0 loses its diffuse and surface-coloured shares whatever the
    // falloff, and keeps its light-coloured share: the same as an unknown falloff type.
    frame.falloff.type = ambrell::kFalloffNatural;
    point.intensity = 0;
    const Rgb zero_intensity = Shade({ambient, point}, 50, 50, {100, 100, 100});
    EXPECT_EQ(unknown.red, zero_intensity.red);
    EXPECT_EQ(unknown.green, zero_intensity.green);
    EXPECT_EQ(unknown.blue, zero_intensity.blue);
    EXPECT_GT(unknown.red, 50) << "ambient 100 x 0.5 plus a highlight";
}

TEST_F(ShadeTest, DegenerateGeometryStaysFinite) {
    // Pixel exactly at the light, a zero axis, and a zero normal.
    LightSource at_pixel = Light(AEGP_LightType_POINT, 50, 50, 0);
    LightSource no_axis = Light(AEGP_LightType_SPOT, 50, 50, -10);
    no_axis.axis[2] = 0;
    LightSource parallel = Light(AEGP_LightType_PARALLEL, 50, 50, -10);
    parallel.axis[2] = 0;
    for (const LightSource& l : {at_pixel, no_axis, parallel}) {
        const Rgb out = Shade({l}, 50, 50, {100, 100, 100});
        EXPECT_TRUE(std::isfinite(out.red) && std::isfinite(out.green) && std::isfinite(out.blue));
    }
}

}  // namespace
