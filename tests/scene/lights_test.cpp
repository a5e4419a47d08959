// Light gathering through simhost, and the activity test's time arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "scene/lights.h"
#include "tests/scene/scene_fixture.h"

namespace {

using ambrell::LightSource;
using ambrell::SuiteCache;

// Gathers lights from a simulated composition and compares the records with values worked out by
// hand; the cone and presence arithmetic is also tested directly, without a host. The fixture
// tests add layers and then call Gather, which runs GatherLights and turns the returned handle
// into a plain vector. Gather's suite cache is gone and the list disposed by the time it returns,
// so a test can read the ledger straight afterwards.
constexpr double kPi = 3.14159265358979323846;

class LightsTest : public ambrell_test::SceneFixture {
protected:
    struct Gathered {
        A_Err err;
        std::vector<LightSource> lights;
        // Kept apart from lights because an empty vector cannot tell a null handle from a list
        // with no records.
        bool had_handle;
    };
    // Runs one gathering at the given time and pixel aspect and takes over the list that comes
    // back. An error, returned or thrown as SuiteError, ends up in err, so tests and the fault
    // sweep see one kind of result.
    Gathered Gather(double pixel_aspect = 1.0, A_Time now = {0, 30}) {
        SuiteCache suites(host().basic_suite());
        PF_Handle list = nullptr;
        A_u_long count = 0;
        Gathered g{};
        try {
            g.err = ambrell::GatherLights(suites, &in_data_, effect().plugin_id, LitHandle(), now, pixel_aspect, &list,
                                          &count);
        } catch (const ambrell::SuiteError& e) {
            g.err = e.code;
        }
        g.had_handle = list != nullptr;
        // This depends on the handle and not on err, so a list handed over together with an error
        // would be disposed too. The records are copied before the unlock because the pointer is
        // good only while the handle is locked.
        if (list != nullptr) {
            const auto* records = static_cast<const LightSource*>(host().LockHandle(list));
            g.lights.assign(records, records + count);
            host().UnlockHandle(list);
            host().DisposeHandle(list);
        } else {
            EXPECT_EQ(count, 0u) << "a count without a list";
        }
        return g;
    }
};

TEST_F(LightsTest, NoLightsOrOnlySwitchedOffLightsGiveNothing) {
    AddOther(AEGP_ObjectType_CAMERA);
    Gathered g = Gather();
    EXPECT_EQ(g.err, A_Err_NONE);
    EXPECT_FALSE(g.had_handle);
    const int off = AddLight(AEGP_LightType_POINT, {0, 0, 0, 0});
    // The assignment replaces all the flags, which leaves VIDEO_ACTIVE clear. The light still
    // exists as a layer but must not be gathered, and with no other light the handle stays null
    // without an error.
    host().project().FindLayer(off)->flags = AEGP_LayerFlag_LAYER_IS_3D;  // video switch off
    g = Gather();
    EXPECT_EQ(g.err, A_Err_NONE);
    EXPECT_FALSE(g.had_handle);
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(LightsTest, OnlyLightsInLayerOrder) {
    AddLight(AEGP_LightType_POINT, {1, 0, 0, 0});
    AddOther(AEGP_ObjectType_CAMERA);
    AddLight(AEGP_LightType_SPOT, {2, 0, 0, 0});
    AddOther(AEGP_ObjectType_AV, AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_NULL_LAYER);
    AddOther(AEGP_ObjectType_TEXT);
    AddLight(AEGP_LightType_AMBIENT, {3, 0, 0, 0});
    AddLight(AEGP_LightType_PARALLEL, {4, 0, 0, 0});
    const Gathered g = Gather();
    ASSERT_EQ(g.err, A_Err_NONE);
    ASSERT_EQ(g.lights.size(), 4u);
    const A_long types[] = {AEGP_LightType_POINT, AEGP_LightType_SPOT, AEGP_LightType_AMBIENT, AEGP_LightType_PARALLEL};
    // Each light's x position is its place among the lights, 1 to 4, so this catches a wrong order
    // as well as a gap left by the camera, null or text layer between them.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(g.lights[i].active);
        EXPECT_EQ(g.lights[i].light_type, types[i]);
        EXPECT_EQ(g.lights[i].position[0], i + 1.0);
    }
}

TEST_F(LightsTest, PresenceIncludesBothEnds) {
    const int light = AddLight(AEGP_LightType_POINT, {0, 0, 0, 0});
    simhost::Layer& l = *host().project().FindLayer(light);
    l.in_point = {30, 30};  // 1 s
    l.duration = {60, 30};  // to 3 s
    // The light lasts from 1 s to 3 s with both ends included: 90/30 is exactly 3 s and present,
    // 3001/1000 is a millisecond later and absent. The scales differ from the layer's 30 in some
    // cases, so the values cannot be compared without converting them.
    const struct {
        A_Time now;
        bool present;
    } cases[] = {{{29, 30}, false}, {{30, 30}, true},      {{90, 30}, true},    {{91, 30}, false},
                 {{3, 1}, true},    {{3001, 1000}, false}, {{1000, 1000}, true}};
    for (const auto& c : cases) {
        EXPECT_EQ(Gather(1.0, c.now).lights.size(), c.present ? 1u : 0u) << c.now.value << "/" << c.now.scale;
    }
}

TEST_F(LightsTest, SpotConeFieldsAndProperties) {
    const int light = AddLight(AEGP_LightType_SPOT, {100, 50, -200, 0}, {100, 50, 0, 0});
    simhost::Layer& l = *host().project().FindLayer(light);
    Set(l, AEGP_LayerStream_CONE_ANGLE, {90, 0, 0, 0});
    Set(l, AEGP_LayerStream_CONE_FEATHER, {50, 0, 0, 0});
    Set(l, AEGP_LayerStream_INTENSITY, {150, 0, 0, 0});
    Set(l, AEGP_LayerStream_COLOR, {1, 0.25, 0.5, 0.75});
    const Gathered g = Gather();
    ASSERT_EQ(g.lights.size(), 1u);
    const LightSource& s = g.lights[0];
    // The 90 degree cone is stored as its half, 45 degrees, and a feather of 50 percent takes away
    // half of that, leaving 22.5 degrees as the inner angle. The cosines are given to six
    // decimals, hence their wider tolerance.
    EXPECT_NEAR(s.cone_half_angle, kPi / 4, 1e-12);
    EXPECT_NEAR(s.cos_outer, 0.707107, 5e-7);
    EXPECT_NEAR(s.feather_half_angle, kPi / 8, 1e-12);
    EXPECT_NEAR(s.cos_inner, 0.923880, 5e-7);
    EXPECT_EQ(s.intensity, 1.5);
    EXPECT_EQ(s.color[0], 1);
    EXPECT_EQ(s.color[1], 0.25);
    EXPECT_EQ(s.color[2], 0.5);
    EXPECT_EQ(s.color[3], 0.75);
    // The axis points from the light to its point of interest: (100, 50, 0) - (100, 50, -200) is
    // (0, 0, 200), normalised to (0, 0, 1).
    EXPECT_EQ(s.axis[0], 0);
    EXPECT_EQ(s.axis[1], 0);
    EXPECT_EQ(s.axis[2], 1);
}

TEST(LightCone, FeatherExtremesAndOtherTypes) {
    const struct {
        double angle, feather, half, feather_half;
    } cases[] = {{90, 0, kPi / 4, kPi / 4}, {90, 100, kPi / 4, 0}, {60, 50, kPi / 6, kPi / 12}, {0, 50, 0, 0}};
    for (const auto& c : cases) {
        LightSource l{};
        // The inner half angle is half the cone times (1 - feather / 100): 60 degrees with feather
        // 50 gives 30 and 15. At feather 0 both angles are equal, at 100 the inner one is 0. The
        // cosine is passed in as a function pointer, which the unary plus makes from the lambda.
        ambrell::SetCone(
            &l, c.angle, c.feather, +[](double x) { return std::cos(x); });
        EXPECT_NEAR(l.cone_half_angle, c.half, 1e-12);
        EXPECT_NEAR(l.feather_half_angle, c.feather_half, 1e-12);
        EXPECT_NEAR(l.cos_outer, std::cos(c.half), 1e-12);
        EXPECT_NEAR(l.cos_inner, std::cos(c.feather_half), 1e-12);
    }
}

TEST_F(LightsTest, PixelAspectScalesPositionAndAxis) {
    AddLight(AEGP_LightType_POINT, {100, 50, -200, 0}, {150, 100, -200, 0});
    const Gathered g = Gather(2.0);
    ASSERT_EQ(g.lights.size(), 1u);
    EXPECT_EQ(g.lights[0].position[0], 200);
    EXPECT_EQ(g.lights[0].position[1], 50);
    EXPECT_EQ(g.lights[0].position[2], -200);
    // (300, 100, -200) - (200, 50, -200) = (100, 50, 0), not the unscaled (50, 50, 0).
    EXPECT_NEAR(g.lights[0].axis[0], 2 / std::sqrt(5.0), 1e-12);
    // The length of (100, 50, 0) is 50 * sqrt(5), so y becomes 1 / sqrt(5). Without the scaling, x
    // and y would both be 1 / sqrt(2).
    EXPECT_NEAR(g.lights[0].axis[1], 1 / std::sqrt(5.0), 1e-12);
    EXPECT_EQ(g.lights[0].axis[2], 0);
}

TEST_F(LightsTest, ParentedLightUsesItsOwnPosition) {
    const int parent = AddOther(AEGP_ObjectType_AV, AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_NULL_LAYER);
    Set(*host().project().FindLayer(parent), AEGP_LayerStream_POSITION, {1000, 0, 0, 0});
    const int light = AddLight(AEGP_LightType_POINT, {100, 50, -200, 0});
    host().project().FindLayer(light)->parent = parent;
    const Gathered g = Gather();
    ASSERT_EQ(g.lights.size(), 1u);
    // The record holds the light's own position value; the parent's 1000 is not added, which would
    // give 1100.
    EXPECT_EQ(g.lights[0].position[0], 100);
}

TEST_F(LightsTest, PointOfInterestOnThePositionGivesAZeroAxis) {
    AddLight(AEGP_LightType_SPOT, {10, 20, 30, 0}, {10, 20, 30, 0});
    const Gathered g = Gather();
    ASSERT_EQ(g.lights.size(), 1u);
    // The difference of the two points has no length to divide by. The axis has to be exactly
    // zero, and a NaN would fail this comparison too.
    for (double a : g.lights[0].axis) EXPECT_EQ(a, 0.0);
}

TEST_F(LightsTest, FaultSweepReturnsEachErrorAndOnlyTheListIsLeft) {
    AddLight(AEGP_LightType_POINT, {0, 0, -100, 0});
    AddOther(AEGP_ObjectType_CAMERA);
    AddLight(AEGP_LightType_SPOT, {0, 0, -100, 0});
    // The layers are added once, before the sweep, and its set-up step is empty; each run gathers
    // afresh from the same project.
    const auto result = ambrell_test::SweepFaults(
        host(), [] {}, [&] { return Gather().err; },
        [&](PF_Err err, const std::string& failed) {
            EXPECT_EQ(err, ambrell_test::ExpectedForFailure(failed));
            EXPECT_EQ(HeldBeyondGlobals(), "");  // Gather disposes the list it was handed
        });
    EXPECT_GT(result.runs, 30);
}

TEST(LightPresence, ComparesOnACommonScaleWithoutOverflow) {
    // With these limits the sum can far exceed 32 bits: kMax on scale kScaleMax plus kMax whole
    // seconds is kMax * 2^32 on that scale, about 9.2e18. The in-point kMin with duration kMax
    // ends at -1, so time 0 is past the layer and -2 is inside it.
    const A_long kMax = INT32_MAX;
    const A_long kMin = INT32_MIN;
    const A_u_long kScaleMax = UINT32_MAX;
    const struct {
        const char* what;
        A_Time in, duration, now;
        bool present;
    } cases[] = {
        {"same scale inside", {10, 30}, {20, 30}, {15, 30}, true},
        {"half seconds against milliseconds, end", {1, 2}, {1, 2}, {1000, 1000}, true},
        {"one millisecond past the end", {1, 2}, {1, 2}, {1001, 1000}, false},
        {"before the start on a finer scale", {1, 2}, {1, 2}, {499, 1000}, false},
        {"near the 32-bit limit", {kMax - 10, 1}, {20, 1}, {kMax, 1}, true},
        {"sum beyond 32 bits on the largest scale", {kMax, kScaleMax}, {kMax, 1}, {kMax, kScaleMax}, true},
        {"most negative in-point", {kMin, 1}, {kMax, 1}, {0, 1}, false},
        {"most negative in-point, time before -1", {kMin, 1}, {kMax, 1}, {-2, 1}, true},
        {"largest scales", {0, kScaleMax}, {kMax, kScaleMax}, {kMax, kScaleMax}, true},
        // A zero scale, which no host sends, counts as 1 instead of dividing by zero.
        {"every scale zero", {1, 0}, {2, 0}, {3, 0}, true},
        {"zero scale of the time only: 2 seconds, past a 1-second layer", {0, 1}, {1, 1}, {2, 0}, false},
        {"zero scale of the layer times only", {5, 0}, {1, 0}, {6, 1}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ambrell::LightIsPresent(c.in, c.duration, c.now), c.present) << c.what;
    }
}

}  // namespace
