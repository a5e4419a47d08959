// Layer frame, normal, material, stream reading and the pixel mapping.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/layer_frame.h"
#include "scene/stream.h"
#include "tests/scene/scene_fixture.h"

namespace {

using ambrell::BuildLayerFrame;
using ambrell::ComputeLayerNormal;
using ambrell::FrameSource;
using ambrell::LayerFrame;
using ambrell::LayerMaterial;
using ambrell::SuiteCache;
using ambrell_test::SceneFixture;

// Checks the layer normal and the pixel mapping against numbers worked out by hand, then builds
// layer frames and reads streams from a simulated project. The matrices made by Translated are for
// row vectors: row 3 holds the translation and rows 0 to 2 are the images of the axes. The fixture
// tests change the lit layer, the composition or in_data_ first, then call the code through a
// SuiteCache of their own, because the values are read during the call. Many of them end by asking
// the host's ledger what is still held, which is meaningful only once the suites have been
// released.
A_Matrix4 Translated(double x, double y, double z) {
    A_Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.mat[i][i] = 1;
    m.mat[3][0] = x;
    m.mat[3][1] = y;
    m.mat[3][2] = z;
    return m;
}

// Each expected normal is the cross product of the layer's x and y edges in world space,
// normalised. The translations differ from case to case and must not matter, since an edge is a
// difference of two points.
TEST(LayerNormal, FollowsTheLayerPlaneInLightingSpace) {
    const double s = std::sqrt(0.5);
    A_Matrix4 turned45 = Translated(10, 20, 30);  // 45 degrees about y
    turned45.mat[0][0] = s;
    turned45.mat[0][2] = -s;
    turned45.mat[2][0] = s;
    turned45.mat[2][2] = s;
    A_Matrix4 flipped = Translated(0, 0, 0);  // 180 degrees about y
    flipped.mat[0][0] = -1;
    flipped.mat[2][2] = -1;
    // Here x maps to (1, 0, 0) and y to (0, s, s), so x cross y is (0, -s, s): tilting +y toward
    // +z turns the normal toward -y.
    A_Matrix4 tilted45 = Translated(-7, 3, 40);  // 45 degrees about x: +y toward +z
    tilted45.mat[1][1] = s;
    tilted45.mat[1][2] = s;
    tilted45.mat[2][1] = -s;
    tilted45.mat[2][2] = s;
    A_Matrix4 spun30 = Translated(1, 2, 3);  // 30 degrees about z: the plane stays
    spun30.mat[0][0] = std::sqrt(0.75);
    spun30.mat[0][1] = 0.5;
    spun30.mat[1][0] = -0.5;
    spun30.mat[1][1] = std::sqrt(0.75);
    // With the y edge collapsed, the cross product is the zero vector and has no direction. The
    // expected result is the fallback (0, 0, 1), not the NaN that dividing by a zero length would
    // give.
    A_Matrix4 flat = Translated(5, 5, 5);
    flat.mat[1][1] = 0;  // zero scale in y: no area
    // Independent closed form for the 45-degree case with pixel aspect a: the normal is
    // (s, 0, s·a) / |(s, 0, s·a)|.
    const double a2 = 1.0 / std::sqrt(1 + 4.0);
    // For turned45 with aspect 2, the x edge (s, 0, -s) becomes (2s, 0, -s). Crossed with (0, 1,
    // 0) it gives (s, 0, 2s), which normalises to (1, 0, 2) / sqrt(5), the a2 and 2 * a2 of the
    // table. Scaling the finished normal instead would favour x over z.
    const struct {
        const char* what;
        A_Matrix4 m;
        double pixel_aspect;
        double nx, ny, nz;
    } cases[] = {
        {"unrotated", Translated(100, 50, -20), 1, 0, 0, 1},
        {"180 degrees about y", flipped, 1, 0, 0, -1},
        {"45 degrees about y", turned45, 1, s, 0, s},
        {"45 degrees about y, pixel aspect 2 scales x first", turned45, 2, a2, 0, 2 * a2},
        {"45 degrees about x", tilted45, 1, 0, -s, s},
        {"30 degrees about z", spun30, 1, 0, 0, 1},
        {"degenerate layer", flat, 1, 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        double n[3];
        ComputeLayerNormal(c.m, 640, 360, c.pixel_aspect, n);
        EXPECT_NEAR(n[0], c.nx, 1e-12);
        EXPECT_NEAR(n[1], c.ny, 1e-12);
        EXPECT_NEAR(n[2], c.nz, 1e-12);
    }
}

// The expected point is (pixel + output origin - source origin) divided by the downsample ratio.
// In the sixth case x is (10 + 40 - 2) * 3 = 144 and y is (5 + 9 - 1) * 2 = 26.
TEST(PixelMapping, HalfResolutionDoublesAndOriginsShift) {
    PF_InData in{};
    // ox, oy: the source origin; tx, ty: the output origin (a tile's place in the buffer).
    const struct {
        PF_RationalScale dx, dy;
        A_long ox, oy, tx, ty, x, y;
        double lx, ly;
    } cases[] = {
        {{1, 2}, {1, 2}, 0, 0, 0, 0, 10, 0, 20, 0},
        {{1, 1}, {1, 1}, 0, 0, 0, 0, 10, 7, 10, 7},
        {{1, 3}, {1, 4}, 2, 1, 0, 0, 10, 5, 24, 16},
        {{1, 2}, {1, 2}, 5, 5, 0, 0, 0, 0, -10, -10},
        {{1, 1}, {1, 1}, 0, 0, 52, 27, 3, 4, 55, 31},
        {{1, 3}, {1, 2}, 2, 1, 40, 9, 10, 5, 144, 26},
        // Far origins: the sums stay exact instead of overflowing 32 bits.
        {{1, 1}, {1, 1}, -2147483647 - 1, 0, 2147483647, 0, 1, 0, 4294967296.0, 0},
    };
    for (const auto& c : cases) {
        in.downsample_x = c.dx;
        in.downsample_y = c.dy;
        in.pre_effect_source_origin_x = c.ox;
        in.pre_effect_source_origin_y = c.oy;
        in.output_origin_x = c.tx;
        in.output_origin_y = c.ty;
        double lx, ly;
        ambrell::PixelToLayerPoint(&in, c.x, c.y, &lx, &ly);
        // Exact comparison is right here: the results are whole numbers of at most 2^32, which a
        // double holds without rounding.
        EXPECT_EQ(lx, c.lx);
        EXPECT_EQ(ly, c.ly);
    }
}

// TEST_F takes the suite name from the fixture class, so this empty subclass names the tests while
// the host and project come from SceneFixture.
class LayerFrameTest : public SceneFixture {};

TEST_F(LayerFrameTest, ReadsPlacementCameraAndMaterial) {
    Set(Lit(), AEGP_LayerStream_POSITION, {300, 200, 50, 0});
    Set(Lit(), AEGP_LayerStream_AMBIENT_COEFF, {100, 0, 0, 0});
    Set(Lit(), AEGP_LayerStream_DIFFUSE_COEFF, {50, 0, 0, 0});
    Set(Lit(), AEGP_LayerStream_SPECULAR_INTENSITY, {25, 0, 0, 0});
    Set(Lit(), AEGP_LayerStream_SPECULAR_SHININESS, {20, 0, 0, 0});
    Set(Lit(), AEGP_LayerStream_METAL, {50, 0, 0, 0});
    simhost::Layer camera;
    camera.object_type = AEGP_ObjectType_CAMERA;
    simhost::Project::AddDefaultProperties(camera);
    Set(camera, AEGP_LayerStream_POSITION, {100, 50, -300, 0});
    Set(camera, AEGP_LayerStream_ANCHORPOINT, {100, 50, 0, 0});
    host().project().AddLayer(comp_, camera);
    // An aspect other than 1 shows which values are already scaled: the camera's x goes from 100
    // to 200, while the matrix keeps its translation of 300. Code that uses the matrix has to
    // apply frame.pixel_aspect itself.
    Comp().pixel_aspect = {2, 1};

    SuiteCache suites(host().basic_suite());
    FrameSource source{};
    LayerFrame frame{};
    LayerMaterial material{};
    ASSERT_EQ(BuildLayerFrame(suites, &in_data_, effect().plugin_id, &source, &frame, &material), A_Err_NONE);
    EXPECT_EQ(source.layer, LitHandle());
    EXPECT_EQ(frame.layer_to_world.mat[3][0], 300);  // anchor 0, position 300: as the host returns it
    EXPECT_EQ(frame.layer_to_world.mat[3][1], 200);
    EXPECT_EQ(frame.layer_to_world.mat[3][2], 50);
    EXPECT_EQ(frame.pixel_aspect, 2.0);
    EXPECT_DOUBLE_EQ(frame.camera_position[0], 200);  // x scaled by the pixel aspect
    EXPECT_DOUBLE_EQ(frame.camera_position[1], 50);
    EXPECT_DOUBLE_EQ(frame.camera_position[2], -300);
    // The coefficients are set in percent and come back as fractions, 25 as 0.25; shininess is not
    // a percentage and stays 20.
    EXPECT_EQ(material.ambient, 1.0);
    EXPECT_EQ(material.diffuse, 0.5);
    EXPECT_EQ(material.specular, 0.25);
    EXPECT_EQ(material.shininess, 20.0);
    EXPECT_EQ(material.metal, 0.5);
    // The cache is still in scope, so its destructor has not run; without this call the suites it
    // holds would still be out when the ledger is read.
    suites.ReleaseAll();
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(LayerFrameTest, PixelAspectIsTheRatioAndAZeroDenominatorCountsAsOne) {
    const struct {
        A_Ratio ratio;
        double aspect;
    } cases[] = {{{1, 1}, 1.0}, {{10, 11}, 10.0 / 11.0}, {{2, 1}, 2.0}, {{3, 0}, 3.0}, {{2147483647, 1}, 2147483647.0}};
    // A ratio of 3/0 is read as 3/1, giving 3 and not infinity. The ledger is read once after the
    // loop, so something left behind by any case would still show.
    for (const auto& c : cases) {
        Comp().pixel_aspect = c.ratio;
        SuiteCache suites(host().basic_suite());
        FrameSource source{};
        LayerFrame frame{};
        LayerMaterial material{};
        ASSERT_EQ(BuildLayerFrame(suites, &in_data_, effect().plugin_id, &source, &frame, &material), A_Err_NONE);
        EXPECT_EQ(frame.pixel_aspect, c.aspect) << c.ratio.num << "/" << c.ratio.den;
        suites.ReleaseAll();
    }
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(LayerFrameTest, ReadsAtTheFramesCompositionTime) {
    // The layer starts 1 s into the composition; effect time 0.5 s is comp time 1.5 s.
    Lit().offset = {1, 1};
    // The value runs from 0 at 0 s to 100 at 2 s, so composition time 1.5 s gives 75, or 0.75 as a
    // fraction. Reading at the effect's own 0.5 s would give 0.25, which makes a mix-up of the two
    // times visible.
    Lit().props[AEGP_LayerStream_AMBIENT_COEFF].keys = {{0, {0, 0, 0, 0}}, {2, {100, 0, 0, 0}}};
    in_data_.current_time = 15;
    in_data_.time_scale = 30;
    SuiteCache suites(host().basic_suite());
    FrameSource source{};
    LayerFrame frame{};
    LayerMaterial material{};
    ASSERT_EQ(BuildLayerFrame(suites, &in_data_, effect().plugin_id, &source, &frame, &material), A_Err_NONE);
    // The sum is kept on the effect's time scale: the 1 s offset is 30/30, and adding 15/30 gives
    // 45/30.
    EXPECT_EQ(source.comp_time.value, 45);
    EXPECT_EQ(source.comp_time.scale, 30u);
    EXPECT_DOUBLE_EQ(material.ambient, 0.75);
}

// A composition without a camera layer is not an error: the call succeeds and still fills in a
// position. For z only the sign is checked, so the camera has to be on the negative side but may
// be at any distance.
TEST_F(LayerFrameTest, DefaultCameraWhenTheCompositionHasNone) {
    SuiteCache suites(host().basic_suite());
    FrameSource source{};
    LayerFrame frame{};
    LayerMaterial material{};
    ASSERT_EQ(BuildLayerFrame(suites, &in_data_, effect().plugin_id, &source, &frame, &material), A_Err_NONE);
    EXPECT_DOUBLE_EQ(frame.camera_position[0], 100);
    EXPECT_DOUBLE_EQ(frame.camera_position[1], 50);
    EXPECT_LT(frame.camera_position[2], 0);
}

// The cache lives inside the lambda that is run, so it is destroyed, and its suites released,
// before the check reads the ledger. The catch turns a refused suite into a returned code, so both
// kinds of failure are compared in the same way.
TEST_F(LayerFrameTest, FaultSweepReturnsEachErrorAndLeavesNoStream) {
    const auto result = ambrell_test::SweepFaults(
        host(), [] {},
        [&] {
            SuiteCache suites(host().basic_suite());
            FrameSource source{};
            LayerFrame frame{};
            LayerMaterial material{};
            try {
                return BuildLayerFrame(suites, &in_data_, effect().plugin_id, &source, &frame, &material);
            } catch (const ambrell::SuiteError& e) {
                return e.code;
            }
        },
        [&](PF_Err err, const std::string& failed) {
            EXPECT_EQ(err, ambrell_test::ExpectedForFailure(failed));
            EXPECT_EQ(HeldBeyondGlobals(), "");
        });
    // 4 suites, 7 frame calls, 5 material reads of 4 calls each, then the releases.
    EXPECT_GE(result.runs, 4 + 7 + 5 * 4);
}

TEST_F(LayerFrameTest, StreamTypesFillTheBufferByTheirSize) {
    const struct {
        AEGP_StreamType type;
        int written;
    } cases[] = {
        {AEGP_StreamType_OneD, 1},   {AEGP_StreamType_TwoD, 2},
        {AEGP_StreamType_ThreeD, 3}, {AEGP_StreamType_ThreeD_SPATIAL, 3},
        {AEGP_StreamType_COLOR, 4},  {AEGP_StreamType_TwoD_SPATIAL, 0},
        {AEGP_StreamType_ARB, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        simhost::Property& p = Lit().props[AEGP_LayerStream_AMBIENT_COEFF];
        p.type = c.type;
        p.value = {1, 2, 3, 4};
        // The -1 marks doubles that were not written. TwoD_SPATIAL and ARB streams return no error
        // and leave all four alone, so a caller has to initialise its buffer before the read.
        double buffer[4] = {-1, -1, -1, -1};
        SuiteCache suites(host().basic_suite());
        EXPECT_EQ(ambrell::ReadLayerStreamValue(suites, buffer, effect().plugin_id, LitHandle(),
                                                AEGP_LayerStream_AMBIENT_COEFF, A_Time{0, 30}),
                  A_Err_NONE);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], i < c.written ? i + 1.0 : -1.0) << "double " << i;
        suites.ReleaseAll();
        EXPECT_EQ(HeldBeyondGlobals(), "");
    }
}

TEST_F(LayerFrameTest, StreamReadDisposesOnEveryFailurePath) {
    // Calls of one read after its suite: new stream, type, value, dispose.
    for (long n = 2; n <= 5; ++n) {
        SuiteCache suites(host().basic_suite());
        // Getting the suite beforehand keeps that call out of the count, so the fault numbers
        // start at the new stream. That is why n = 2 fails call 1 and n = 5 fails call 4, the
        // dispose. In that last run the read itself succeeded, and the dispose's own error is the
        // result.
        suites.Get<AEGP_StreamSuite7>(kAEGPStreamSuite, 7);
        host().faults().FailNthCall(n - 1, 31);
        double buffer[4] = {};
        EXPECT_EQ(ambrell::ReadLayerStreamValue(suites, buffer, effect().plugin_id, LitHandle(), AEGP_LayerStream_METAL,
                                                A_Time{0, 30}),
                  31);
        // The faults are cleared while the cache is still alive, so the releases at the end of the
        // scope run without them.
        host().faults().Reset();
        EXPECT_EQ(host().ledger().Count(simhost::Resource::kStream), 0u) << "failing call " << n - 1;
    }
}

TEST_F(LayerFrameTest, ADisposeErrorAfterAFailedReadKeepsTheReadsError) {
    // A read fails (the type, or the value after the type), then the dispose that follows
    // it fails too: the first error is the result and the stream is let go.
    const struct {
        long read, dispose;  // call numbers after the suite: 1 is the new stream
    } cases[] = {{2, 3}, {3, 4}};
    // The dispose's number depends on where the read stops: a failed type (2) skips the value, so
    // the dispose is call 3, while a failed value (3) puts it at 4. The codes 31 and 32 differ to
    // show which error was kept.
    for (const auto& c : cases) {
        SCOPED_TRACE("failing call " + std::to_string(c.read));
        SuiteCache suites(host().basic_suite());
        suites.Get<AEGP_StreamSuite7>(kAEGPStreamSuite, 7);
        host().faults().FailCalls({{c.read, 31}, {c.dispose, 32}});
        double buffer[4] = {};
        EXPECT_EQ(ambrell::ReadLayerStreamValue(suites, buffer, effect().plugin_id, LitHandle(), AEGP_LayerStream_METAL,
                                                A_Time{0, 30}),
                  31);
        // Two failed calls prove that the dispose was attempted after the read had failed. The
        // assertion also guards the index 1 on the next line.
        ASSERT_EQ(host().faults().FailedCalls().size(), 2u);
        EXPECT_EQ(host().faults().FailedCalls()[1], "AEGP_DisposeStream");
        host().faults().Reset();
        EXPECT_EQ(host().ledger().Count(simhost::Resource::kStream), 0u);
    }
}

}  // namespace
