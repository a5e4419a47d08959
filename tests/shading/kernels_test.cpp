// The three row kernels: pass-through, clamping and conversion, alpha, row handling.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "host/processor.h"
#include "shading/kernels.h"
#include "shading/lighting.h"
#include "shading/row_paths.h"
#include "tests/support/shading_frame.h"

namespace {

using ambrell::LightSource;
using ambrell::ShadingContext;

class KernelTest : public ::testing::Test {
protected:
    void UseLights(const std::vector<LightSource>& l) { frame.UseLights(l); }
    static LightSource Ambient(double intensity) {
        return ambrell_test::WhiteLight(AEGP_LightType_AMBIENT, 0, 0, 0, intensity);
    }
    ambrell_test::ShadingFrame frame;
};

TEST_F(KernelTest, WhiteAmbientLightWritesEveryInputUnchanged) {
    UseLights({Ambient(1.0)});
    std::vector<PF_Pixel8> in8(256), out8(256);
    for (int v = 0; v < 256; ++v)
        in8[v] = {static_cast<A_u_char>(255 - v), static_cast<A_u_char>(v), static_cast<A_u_char>((v * 7) & 255),
                  static_cast<A_u_char>(255 - v)};
    frame.raster.row_width = 256;
    ASSERT_EQ(ambrell::ShadeRow8(frame.ctx(), 0, 3, in8.data(), out8.data()), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(in8.data(), out8.data(), 256 * sizeof(PF_Pixel8)), 0);

    std::vector<PF_Pixel16> in16(3277), out16(3277);
    for (int v = 0; v < 3277; ++v) {
        const auto c = static_cast<A_u_short>(v * 10 > 32768 ? 32768 : v * 10);
        in16[v] = {static_cast<A_u_short>(32768 - c), c, static_cast<A_u_short>(32768 - c),
                   static_cast<A_u_short>(c / 2)};
    }
    frame.raster.row_width = 3277;
    ASSERT_EQ(ambrell::ShadeRow16(frame.ctx(), 0, 0, in16.data(), out16.data()), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(in16.data(), out16.data(), in16.size() * sizeof(PF_Pixel16)), 0);

    std::vector<PF_PixelFloat> inf(1001), outf(1001);
    for (int v = 0; v <= 1000; ++v) {
        const float f = v / 1000.0f;
        inf[v] = {1.0f - f, f, 0.5f * f, 1.0f};
    }
    frame.raster.row_width = 1001;
    ASSERT_EQ(ambrell::ShadeRowFloat(frame.ctx(), 0, 9, inf.data(), outf.data()), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(inf.data(), outf.data(), inf.size() * sizeof(PF_PixelFloat)), 0);
}

TEST_F(KernelTest, ClampsAndConvertsPerDepth) {
    frame.raster.row_width = 1;
    const struct {
        const char* what;
        double intensity;
        double in;
        int depth;
        double expected;
    } cases[] = {
        {"16-bit 40000 clamps to 32768", 2.0, 20000, 16, 32768},
        {"16-bit -3 clamps to 0", -1.0, 3, 16, 0},
        {"16-bit 12345.9 truncates", 1.0, 12345.9, 16, 12345},
        {"8-bit 127.9 truncates to 127", 1.279, 100, 8, 127},
        {"8-bit 254.99 truncates to 254", 2.5499, 100, 8, 254},
        {"8-bit 300 clamps to 255", 3.0, 100, 8, 255},
        {"float 1.25 clamps to 1.0", 2.5, 0.5, 32, 1.0},
        {"float -0.5 clamps to 0", -1.0, 0.5, 32, 0.0},
        {"float in range rounds to nearest float", 1.0 / 3.0, 0.9, 32, static_cast<float>(0.9f * (1.0 / 3.0))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UseLights({Ambient(c.intensity)});
        double got = -1;
        if (c.depth == 8) {
            PF_Pixel8 in8 = {9, static_cast<A_u_char>(c.in), 0, 0}, out8{};
            ambrell::ShadeRow8(frame.ctx(), 0, 0, &in8, &out8);
            got = out8.red;
            EXPECT_EQ(out8.alpha, 9);
        } else if (c.depth == 16) {
            PF_Pixel16 in16 = {9, 0, 0, 0}, out16{};
            // 12345.9 cannot be a 16-bit input: reach it as 12345.9 = 24691.8 / 2.
            in16.red = static_cast<A_u_short>(c.in == 12345.9 ? 24691 : c.in);
            UseLights({Ambient(c.in == 12345.9 ? 12345.9 / 24691 : c.intensity)});
            ambrell::ShadeRow16(frame.ctx(), 0, 0, &in16, &out16);
            got = out16.red;
            EXPECT_EQ(out16.alpha, 9);
        } else {
            PF_PixelFloat inf = {0.25f, static_cast<float>(c.in), 0, 0}, outf{};
            ambrell::ShadeRowFloat(frame.ctx(), 0, 0, &inf, &outf);
            got = outf.red;
            EXPECT_EQ(outf.alpha, 0.25f);
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST_F(KernelTest, AlphaIsKeptAndATransparentPixelCanReceiveColour) {
    UseLights({ambrell_test::WhiteLight(AEGP_LightType_POINT, 0, 0, -1000)});
    frame.material.metal = 0;  // light-coloured highlight
    frame.material.specular = 1;
    frame.raster.row_width = 4;
    PF_Pixel8 in8[4] = {{0, 0, 0, 0}, {1, 10, 10, 10}, {128, 50, 50, 50}, {255, 255, 255, 255}};
    PF_Pixel8 out8[4] = {};
    ambrell::ShadeRow8(frame.ctx(), 0, 0, in8, out8);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out8[i].alpha, in8[i].alpha);
    EXPECT_GT(out8[0].red, 0) << "a transparent pixel under a light-coloured highlight";
}

TEST_F(KernelTest, ZeroWidthWritesNothingAndXHasNoEffect) {
    UseLights({Ambient(0.5)});
    PF_PixelFloat in[8], out[8];
    for (auto& p : in) p = {1, 0.5f, 0.5f, 0.5f};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (auto& p : out) p = {nan, nan, nan, nan};
    frame.raster.row_width = 0;
    EXPECT_EQ(ambrell::ShadeRowFloat(frame.ctx(), 0, 0, in, out), PF_Err_NONE);
    for (const auto& p : out) EXPECT_TRUE(std::isnan(p.red) && std::isnan(p.alpha));

    UseLights({ambrell_test::WhiteLight(AEGP_LightType_POINT, 3, 0, -50)});
    frame.raster.row_width = 8;
    PF_PixelFloat a[8], b[8];
    ambrell::ShadeRowFloat(frame.ctx(), 0, 2, in, a);
    ambrell::ShadeRowFloat(frame.ctx(), 77, 2, in, b);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
    for (const auto& p : a) EXPECT_FALSE(std::isnan(p.red));
}

TEST_F(KernelTest, HalfResolutionLightsTheDoubledLayerPoint) {
    UseLights({ambrell_test::WhiteLight(AEGP_LightType_POINT, 7, 4, -300)});
    frame.raster.row_width = 20;
    std::vector<PF_Pixel16> in16(20, PF_Pixel16{32768, 1000, 2000, 3000});
    std::vector<PF_Pixel16> full(20), half(20);
    ambrell::ShadeRow16(frame.ctx(), 0, 6, in16.data(), full.data());
    frame.raster.downsample_x = {1, 2};
    frame.raster.downsample_y = {1, 2};
    ambrell::ShadeRow16(frame.ctx(), 0, 3, in16.data(), half.data());
    // Half-resolution pixel (i, 3) is the layer point (2i, 6): full-resolution column 2i.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(half[i].red, full[2 * i].red) << "column " << i;
        EXPECT_EQ(half[i].blue, full[2 * i].blue) << "column " << i;
    }
    EXPECT_NE(full[1].red, full[2].red) << "the light varies along the row";
}

}  // namespace

namespace {

// The kernels shade several pixels at a time; every pixel must come out as the one-pixel
// equation gives it, bit for bit, whatever the row width and the lights.
TEST_F(KernelTest, PixelsShadedTogetherMatchThePixelByPixelEquation) {
    std::vector<LightSource> lights = {
        ambrell_test::WhiteLight(AEGP_LightType_POINT, 30, 20, -60),
        ambrell_test::WhiteLight(AEGP_LightType_SPOT, 10, 5, -40),
        ambrell_test::WhiteLight(AEGP_LightType_PARALLEL, 90, 10, -200, 0.7),
        ambrell_test::WhiteLight(AEGP_LightType_AMBIENT, 0, 0, 0, 0.2),
        ambrell_test::WhiteLight(7, 0, 0, -10),  // not a light type: contributes nothing
    };
    lights[1].axis[0] = 0.6;  // a cone across the row: outside, feather band and inside
    lights[1].axis[2] = 0.8;
    ambrell::SetCone(
        &lights[1], 60, 70, +[](double x) { return std::cos(x); });
    lights[2].axis[0] = -0.6;
    lights[2].axis[2] = 0.8;
    lights[0].color[2] = 0.3;
    UseLights(lights);
    frame.material.metal = 0.4;
    frame.material.specular = 0.8;
    for (A_u_long width : {1u, 3u, 4u, 7u, 61u}) {
        frame.raster.row_width = width;
        std::vector<PF_PixelFloat> in(width), out(width);
        for (A_u_long i = 0; i < width; ++i) in[i] = {0.5f, 0.1f + 0.01f * i, 0.9f - 0.01f * i, 0.25f};
        ambrell::ShadeRowFloat(frame.ctx(), 0, 13, in.data(), out.data());
        const ambrell::ShadingRow row = ambrell::PrepareRow(*frame.ctx(), 13);
        for (A_u_long i = 0; i < width; ++i) {
            const ambrell::Rgb one = ambrell::ShadePixel(row, i, in[i].red, in[i].green, in[i].blue, 1.0);
            auto clamp = [](double v) { return static_cast<float>(!(v >= 0) ? 0.0 : v > 1.0 ? 1.0 : v); };
            ASSERT_EQ(out[i].red, clamp(one.red)) << "width " << width << " pixel " << i;
            ASSERT_EQ(out[i].green, clamp(one.green)) << "width " << width << " pixel " << i;
            ASSERT_EQ(out[i].blue, clamp(one.blue)) << "width " << width << " pixel " << i;
        }
    }
}

}  // namespace

namespace {

using ambrell::RowFunctions;
using ambrell::RowPath;

std::uint64_t DoubleBits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// A frame that reaches every branch of the equation across a row: a rotated, offset layer
// with a pixel aspect, each light type (ambient ones between the others, and one of no known
// type), a spot whose cone edge and feather band cross the row, a point light at the camera
// over a normal longer than 1 so that NH passes 1 and the power lookup reaches the table's
// end, lights on both sides of the layer.
class VectorPathTest : public ::testing::Test {
protected:
    VectorPathTest() {
        using ambrell_test::WhiteLight;
        std::vector<LightSource> lights = {
            WhiteLight(AEGP_LightType_POINT, 30, 20, -60, 0.8),
            WhiteLight(AEGP_LightType_AMBIENT, 0, 0, 0, 0.15),
            WhiteLight(AEGP_LightType_SPOT, 40, 12, -45, 1.3),
            WhiteLight(AEGP_LightType_PARALLEL, 90, 10, -200, 0.7),
            WhiteLight(7, 0, 0, -10),                            // no light type: contributes nothing
            WhiteLight(AEGP_LightType_POINT, 55, 8, -400, 0.6),  // at the camera
            WhiteLight(AEGP_LightType_AMBIENT, 0, 0, 0, 0.05),
            WhiteLight(AEGP_LightType_SPOT, 20, 30, 80, 0.9),  // behind the layer
        };
        // Every light's red, green and blue differ (a channel taken for another shows).
        for (std::size_t k = 0; k < lights.size(); ++k) {
            const double step = static_cast<double>(k);
            lights[k].color[1] = 1.0 - 0.05 * step;
            lights[k].color[2] = 0.3 + 0.07 * step;
            lights[k].color[3] = 0.65 - 0.06 * step;
        }
        lights[2].axis[0] = 0.6;
        lights[2].axis[2] = 0.8;
        ambrell::SetCone(
            &lights[2], 70, 60, +[](double x) { return std::cos(x); });
        lights[3].axis[0] = -0.6;
        lights[3].axis[2] = 0.8;
        lights[7].axis[2] = -1;
        ambrell::SetCone(
            &lights[7], 100, 30, +[](double x) { return std::cos(x); });
        lights_ = lights;
        frame.UseLights(lights);
        frame.layer.camera_position[0] = 55;
        frame.layer.camera_position[1] = 8;
        frame.layer.camera_position[2] = -400;
        frame.normal[0] = 0.05;
        frame.normal[1] = -0.1;
        frame.normal[2] = 1.25;
        frame.layer.layer_to_world.mat[0][0] = 0.9;
        frame.layer.layer_to_world.mat[0][1] = 0.1;
        frame.layer.layer_to_world.mat[0][2] = -0.2;
        frame.layer.layer_to_world.mat[1][0] = -0.05;
        frame.layer.layer_to_world.mat[3][0] = -3.5;
        frame.layer.layer_to_world.mat[3][2] = 2.25;
        frame.layer.pixel_aspect = 1.2;
        frame.material.metal = 0.4;
        frame.material.specular = 0.8;
        frame.material.diffuse = 0.7;
        frame.falloff.constant = 0.3;
        frame.raster.source_origin_x = 3;
        frame.raster.source_origin_y = -2;
        // A tile of the frame: its pixels are lit as the buffer's, 40 columns and 7 rows on.
        frame.raster.output_origin_x = 40;
        frame.raster.output_origin_y = 7;
    }

    // Lights rows of every width from 1 to 2 × 4 + 1 (one past two groups of the widest
    // lanes), around the vector kernel's tiles of 64 and one long row, on `path` and on the
    // scalar definition, at one depth, and compares every unclamped double.
    // The written pixels are compared too: the vector kernels clamp lane by lane.
    template <typename Pixel>
    void ExpectSameBits(const RowFunctions& path, const char* name,
                        void (*const RowFunctions::*light)(const ShadingContext&, A_long, const Pixel*, ambrell::Rgb*),
                        void (*const RowFunctions::*shade)(const ShadingContext&, A_long, const Pixel*, Pixel*),
                        Pixel (*make)(A_u_long)) {
        const RowFunctions& scalar = *ambrell::RowFunctionsFor(RowPath::kScalar);
        std::vector<A_u_long> widths;
        for (A_u_long w = 1; w <= 9; ++w) widths.push_back(w);
        for (A_u_long w : {63u, 64u, 65u, 66u, 127u, 129u, 1001u}) widths.push_back(w);
        for (A_long y : {0, 9, 31}) {
            for (A_u_long width : widths) {
                frame.raster.row_width = width;
                std::vector<Pixel> in(width);
                for (A_u_long i = 0; i < width; ++i) in[i] = make(i);
                std::vector<ambrell::Rgb> want(width), got(width);
                (scalar.*light)(*frame.ctx(), y, in.data(), want.data());
                (path.*light)(*frame.ctx(), y, in.data(), got.data());
                std::vector<Pixel> want_pixels(width), got_pixels(width);
                (scalar.*shade)(*frame.ctx(), y, in.data(), want_pixels.data());
                (path.*shade)(*frame.ctx(), y, in.data(), got_pixels.data());
                ASSERT_EQ(std::memcmp(want_pixels.data(), got_pixels.data(), width * sizeof(Pixel)), 0)
                    << name << ": written pixels differ, row " << y << ", width " << width;
                for (A_u_long i = 0; i < width; ++i) {
                    const double w[3] = {want[i].red, want[i].green, want[i].blue};
                    const double g[3] = {got[i].red, got[i].green, got[i].blue};
                    for (int c = 0; c < 3; ++c) {
                        ASSERT_EQ(DoubleBits(g[c]), DoubleBits(w[c]))
                            << name << ": row " << y << ", width " << width << ", pixel " << i << ", channel " << c
                            << ": " << std::hexfloat << g[c] << " instead of " << w[c];
                    }
                }
            }
        }
    }

    void ExpectSameBitsAtEveryDepth() {
        for (RowPath p : ambrell::kRowPaths) {
            const RowFunctions* path = ambrell::RowFunctionsFor(p);
            if (p == RowPath::kScalar || path == nullptr) continue;
            SCOPED_TRACE(ambrell::RowPathName(p));
            ++vector_paths;
            ExpectSameBits<PF_Pixel8>(*path, "8-bit", &RowFunctions::light8, &RowFunctions::shade8, [](A_u_long i) {
                return PF_Pixel8{static_cast<A_u_char>(i), static_cast<A_u_char>(7 * i), static_cast<A_u_char>(255 - i),
                                 static_cast<A_u_char>(100 + i % 50)};
            });
            ExpectSameBits<PF_Pixel16>(*path, "16-bit", &RowFunctions::light16, &RowFunctions::shade16, [](A_u_long i) {
                return PF_Pixel16{32768, static_cast<A_u_short>(37 * i % 32769), static_cast<A_u_short>(32768 - i),
                                  static_cast<A_u_short>(1000 + 3 * i)};
            });
            ExpectSameBits<PF_PixelFloat>(*path, "float", &RowFunctions::light_float, &RowFunctions::shade_float,
                                          [](A_u_long i) {
                                              // Green goes below 0 along a long row (float pixels may hold any value).
                                              return PF_PixelFloat{0.5f, 0.1f + 0.001f * static_cast<float>(i),
                                                                   0.9f - 0.002f * static_cast<float>(i), 1.5f};
                                          });
        }
    }

    // The list turned so that light k comes first (and light k - 1 last).
    void LightsFrom(std::size_t k) {
        std::vector<LightSource> turned(lights_.begin() + static_cast<std::ptrdiff_t>(k), lights_.end());
        turned.insert(turned.end(), lights_.begin(), lights_.begin() + static_cast<std::ptrdiff_t>(k));
        frame.UseLights(turned);
    }

    ambrell_test::ShadingFrame frame;
    std::vector<LightSource> lights_;
    int vector_paths = 0;
};

// A row is lit at its own layer points: row y of an input whose origin is at row o is lit as
// row 0 of a layer moved by (y - o) along its own y axis. The matrix holds eighths and the
// offsets are small, so every sum is exact and both give the same bits; on every path, for
// a layer turned about each axis (each matrix row has a part in every coordinate).
TEST(LayerRows, ARowIsLitAtItsOwnLayerPoint) {
    using ambrell::RowFunctions;
    using ambrell::RowPath;
    const double kMatrices[3][3][3] = {
        {{1, 0, 0}, {0, 0.5, 0.875}, {0, -0.875, 0.5}},  // about x
        {{0.5, 0, -0.875}, {0, 1, 0}, {0.875, 0, 0.5}},  // about y
        {{0.5, 0.875, 0}, {-0.875, 0.5, 0}, {0, 0, 1}},  // about z
    };
    for (const auto& m : kMatrices) {
        for (RowPath p : ambrell::kRowPaths) {
            const RowFunctions* path = ambrell::RowFunctionsFor(p);
            if (path == nullptr) continue;
            SCOPED_TRACE(ambrell::RowPathName(p));
            for (const A_long origin : {0, 3, -2}) {
                for (const A_long y : {0, 5, 9}) {
                    ambrell_test::ShadingFrame moved, placed;
                    for (ambrell_test::ShadingFrame* f : {&moved, &placed}) {
                        std::vector<ambrell::LightSource> lights = {
                            ambrell_test::WhiteLight(AEGP_LightType_POINT, 4, 6, -40, 0.9),
                            ambrell_test::WhiteLight(AEGP_LightType_SPOT, 2, 1, -30, 1.1),
                            ambrell_test::WhiteLight(AEGP_LightType_PARALLEL, 0, 0, 0, 0.6)};
                        lights[0].color[2] = 0.5, lights[0].color[3] = 0.25;
                        lights[1].color[1] = 0.75;
                        f->UseLights(lights);
                        f->raster.row_width = 8;
                        f->layer.camera_position[0] = 3;
                        f->layer.camera_position[1] = 4;
                        f->layer.camera_position[2] = -200;
                        for (int r = 0; r < 3; ++r) {
                            for (int c = 0; c < 3; ++c) f->layer.layer_to_world.mat[r][c] = m[r][c];
                        }
                        f->layer.layer_to_world.mat[3][0] = 1.5;
                        f->layer.layer_to_world.mat[3][1] = -2.25;
                        f->layer.layer_to_world.mat[3][2] = 0.75;
                    }
                    placed.raster.source_origin_y = origin;
                    for (int c = 0; c < 3; ++c) moved.layer.layer_to_world.mat[3][c] += (y - origin) * m[1][c];
                    std::vector<PF_PixelFloat> in(8, PF_PixelFloat{1.0f, 0.75f, 0.5f, 0.25f});
                    std::vector<ambrell::Rgb> want(8), got(8);
                    path->light_float(*moved.ctx(), 0, in.data(), want.data());
                    path->light_float(*placed.ctx(), y, in.data(), got.data());
                    for (int i = 0; i < 8; ++i) {
                        EXPECT_EQ(DoubleBits(got[i].red), DoubleBits(want[i].red))
                            << "origin " << origin << ", row " << y << ", pixel " << i;
                        EXPECT_EQ(DoubleBits(got[i].green), DoubleBits(want[i].green));
                        EXPECT_EQ(DoubleBits(got[i].blue), DoubleBits(want[i].blue));
                    }
                }
            }
        }
    }
}

TEST_F(VectorPathTest, VectorKernelsGiveTheScalarDefinitionsUnclampedBits) {
    // Each falloff type, and one outside 1..3; at full and at half resolution; pixels wider
    // than high, square and narrower.
    for (A_long falloff : {1, 2, 3, 9}) {
        for (A_u_long ds : {1u, 2u}) {
            for (double aspect : {1.2, 1.0, 0.9}) {
                SCOPED_TRACE("falloff type " + std::to_string(falloff) + ", downsample 1/" + std::to_string(ds) +
                             ", pixel aspect " + std::to_string(aspect));
                frame.falloff.type = falloff;
                frame.raster.downsample_x = {1, ds};
                frame.raster.downsample_y = {1, ds};
                frame.layer.pixel_aspect = aspect;
                ExpectSameBitsAtEveryDepth();
                if (HasFatalFailure()) return;
            }
        }
    }
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_GT(vector_paths, 0) << "an x86 build has at least the SSE2 path";
#endif
}

TEST_F(VectorPathTest, EveryLightTypeFirstAndLastInTheList) {
    // Turned so that a point, an ambient, a spot, a parallel light and one of no known type
    // each come first once, and each of those types also comes last once.
    for (std::size_t first : {0u, 1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("light " + std::to_string(first) + " first");
        LightsFrom(first);
        ExpectSameBitsAtEveryDepth();
        if (HasFatalFailure()) return;
    }
}

TEST_F(VectorPathTest, TheKernelsTakeTheBestPath) {
    // ShadeRow8 writes what the best path's functions write, and that path is a vector one
    // on x86.
    frame.raster.row_width = 77;
    std::vector<PF_Pixel8> in(77, PF_Pixel8{200, 90, 140, 30}), via_kernel(77), via_path(77);
    ASSERT_EQ(ambrell::ShadeRow8(frame.ctx(), 0, 5, in.data(), via_kernel.data()), PF_Err_NONE);
    ambrell::RowFunctionsFor(ambrell::BestRowPath())->shade8(*frame.ctx(), 5, in.data(), via_path.data());
    EXPECT_EQ(std::memcmp(via_kernel.data(), via_path.data(), 77 * sizeof(PF_Pixel8)), 0);
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_NE(ambrell::BestRowPath(), RowPath::kScalar);
#endif
}

TEST(ProcessorTest, AvxTwoIsWhatTheProcessorReports) {
    // The effect's own probe, asked on first use, against the compiler's (whose run-time
    // probe runs at every load): the same answer, and on x86, where the AVX2 kernels are
    // built, their path is there and is the best exactly when the processor runs it.
#if defined(__x86_64__) || defined(__i386__)
    const bool reported = __builtin_cpu_supports("avx2") != 0;
    EXPECT_EQ(ambrell::ProcessorHasAvx2(), reported);
    EXPECT_EQ(ambrell::ProcessorHasAvx2(), reported);  // kept: the same the second time
    EXPECT_EQ(ambrell::RowFunctionsFor(RowPath::kAvx2) != nullptr, reported);
    EXPECT_EQ(ambrell::BestRowPath(), reported ? RowPath::kAvx2 : RowPath::kSse2);
#else
    EXPECT_FALSE(ambrell::ProcessorHasAvx2());
#endif
}

}  // namespace
