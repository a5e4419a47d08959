// Corner depths, label height and the built-in label canvas.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "overlay/corner_depths.h"
#include "overlay/label_canvas.h"
#include "simhost/images/world.h"

namespace {

TEST(CornerDepth, IsTheStraightLineDistanceInLightingSpace) {
    double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}};
    const float camera[3] = {10, 20, -70};
    // Layer point (0, 0) is (10, 20, 30): 100 straight ahead.
    EXPECT_FLOAT_EQ(ambrell::CornerDepth(m, 0, 0, camera, 1.0f), 100.0f);
    // (30, 40) is (40, 60, 30): sqrt(30² + 40² + 100²).
    EXPECT_FLOAT_EQ(ambrell::CornerDepth(m, 30, 40, camera, 1.0f), std::sqrt(30.f * 30 + 40 * 40 + 100 * 100));
    // Pixel aspect 2 doubles the world x before the difference: camera x 20 against 2 × 10.
    const float wide_camera[3] = {20, 20, -70};
    EXPECT_FLOAT_EQ(ambrell::CornerDepth(m, 0, 0, wide_camera, 2.0f), 100.0f);
    // The label shows the depth truncated: 87.9 gives 87, below 1 gives 0.
    const float near87[3] = {10, 20, 30 - 87.9f};
    EXPECT_EQ(static_cast<int>(ambrell::CornerDepth(m, 0, 0, near87, 1.0f)), 87);
    const float near0[3] = {10, 20, 29.5f};
    EXPECT_EQ(static_cast<int>(ambrell::CornerDepth(m, 0, 0, near0, 1.0f)), 0);
}

TEST(DepthLabelValue, TruncatesAndStopsAtTheLargest32BitValue) {
    const struct {
        float depth;
        A_long shown;
    } cases[] = {
        {0.0f, 0},
        {0.99f, 0},
        {87.9f, 87},
        {16777216.0f, 16777216},
        {2147483520.0f, 2147483520},
        // 2^31 and beyond cannot be a 32-bit integer: a camera that far away shows the largest.
        {2147483648.0f, 2147483647},
        {3.5e9f, 2147483647},
        {1e30f, 2147483647},
        {INFINITY, 2147483647},
    };
    for (const auto& c : cases) EXPECT_EQ(ambrell::DepthLabelValue(c.depth), c.shown) << c.depth;
}

TEST(LabelHeight, ScalesWithTheVerticalDownsample) {
    const struct {
        PF_RationalScale ds;
        A_long height;
    } cases[] = {{{1, 1}, 26}, {{1, 2}, 13}, {{1, 3}, 8}, {{1, 4}, 6}, {{2, 3}, 17}};
    for (const auto& c : cases) EXPECT_EQ(ambrell::LabelHeight(c.ds), c.height) << c.ds.num << "/" << c.ds.den;
}

TEST(LabelCanvas, DrawsBlackDigitsLeftAlignedOnOpaqueWhite) {
#if defined(_WIN32)
    GTEST_SKIP() << "the built-in glyphs' canvas; the GDI canvas has its own test (tests/windows)";
#endif
    EXPECT_EQ(ambrell::MeasureLabelText("0"), 8);
    EXPECT_EQ(ambrell::MeasureLabelText("-1234"), 40);
    simhost::World label(simhost::Depth::k8, 41, 26);  // odd width: the canvas rounds up to 42
    ambrell::SuiteCache no_suites(nullptr);
    ambrell::LabelCanvas* canvas = nullptr;
    ASSERT_EQ(ambrell::CreateLabelCanvas(no_suites, &label.def, &canvas), PF_Err_NONE);
    ambrell::RenderLabelText(canvas, &label.def, "-18");
    int ink_rows_first = -1, ink_rows_last = -1, ink_left = 1000, ink_right = -1;
    for (A_long y = 0; y < 26; ++y) {
        for (A_long x = 0; x < 41; ++x) {
            const PF_Pixel8 p = label.Row<PF_Pixel8>(y)[x];
            ASSERT_EQ(p.alpha, 255);
            ASSERT_TRUE((p.red == 255 && p.green == 255 && p.blue == 255) ||
                        (p.red == 0 && p.green == 0 && p.blue == 0));
            if (p.red == 0) {
                if (ink_rows_first < 0) ink_rows_first = y;
                ink_rows_last = y;
                ink_left = std::min<int>(ink_left, x);
                ink_right = std::max<int>(ink_right, x);
            }
        }
    }
    // Three 8-pixel cells from x = 0; the ink is vertically centred in the 26 rows.
    EXPECT_EQ(ink_left, 1);
    EXPECT_LE(ink_right, 23);
    EXPECT_LE(std::abs(ink_rows_first + ink_rows_last - 25), 1) << "centred within half a row";
    // Drawing again replaces the previous text.
    ambrell::RenderLabelText(canvas, &label.def, "1");
    for (A_long y = 0; y < 26; ++y) {
        for (A_long x = 9; x < 41; ++x) ASSERT_EQ(label.Row<PF_Pixel8>(y)[x].red, 255);
    }
    ambrell::ReleaseLabelCanvas(canvas);
}

}  // namespace
