// simhost against hostile input: footage checked from its header and decoded once, PNG
// readers that free what they allocated on every failure, and expressions that stay bounded
// in depth, length and links followed.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>

#include "simhost/model/expressions.h"
#include "simhost/images/images.h"
#include "tests/support/render_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string kRegressions = AMBRELL_REGRESSIONS_DIR;

std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TEST(Footage, SizesBeyondTheLimitsAreRefusedFromTheHeader) {
    const struct {
        const char* file;
        const char* message;
    } kCases[] = {
        {"bomb.png",
         "20000 x 20000 pixels is beyond the footage limit of 16384 pixels a side and 67108864 pixels in all"},
        {"huge-header.png",
         "100000 x 100000 pixels is beyond the footage limit of 16384 pixels a side and 67108864 pixels in all"},
        {"wide.png", "65536 x 1 pixels is beyond the footage limit of 16384 pixels a side and 67108864 pixels in all"},
    };
    for (const auto& c : kCases) {
        const std::string path = kRegressions + "/" + c.file;
        EXPECT_EQ(ErrorOf([&] { simhost::ReadPngHeader(path); }), path + ": " + c.message);
        EXPECT_EQ(ErrorOf([&] { simhost::ReadPng(path); }), path + ": " + c.message);
        EXPECT_EQ(ErrorOf([&] { simhost::DecodeFootage(path); }), path + ": " + c.message);
        EXPECT_EQ(ErrorOf([&] { simhost::FootageSource(path, 64, 48, 1, simhost::Depth::k8, 1); }),
                  path + ": " + c.message);
    }
}

TEST(Footage, ATruncatedFileLeavesNoMemoryBehind) {
    const std::string path = kRegressions + "/truncated.png";
    EXPECT_NE(ErrorOf([&] { simhost::ReadPng(path); }).find("damaged PNG file"), std::string::npos);
    // Each failed read used to keep its row buffer (16 KiB here): 200 reads would keep 3 MiB.
    // (Under the address sanitizer mallinfo2 counts nothing; its leak check covers that build.
    // The Windows build's decoder is another library; glibc's counters are not there.)
#if defined(_WIN32)
    GTEST_SKIP() << "counts glibc's allocations";
#else
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 200; ++i) EXPECT_THROW(simhost::ReadPng(path), simhost::ImageError);
    EXPECT_LT(mallinfo2().uordblks, before + 256 * 1024);
#endif
}

class FootageFile : public ambrell_test::TempDirTest {};

TEST_F(FootageFile, IsMadeIntoASourceOncePerFileSizeAndDepthUntilTheFileChanges) {
    using simhost::Depth;
    simhost::World small(Depth::k8, 4, 3);
    small.Row<PF_Pixel8>(1)[2] = {255, 200, 100, 50};
    simhost::WriteImage(Path("f.png"), small);
    const auto first = simhost::FootageSource(Path("f.png"), 8, 6, 1, Depth::k8, 1);
    EXPECT_EQ(simhost::FootageSource(Path("f.png"), 8, 6, 1, Depth::k8, 4), first);
    EXPECT_EQ(first->width(), 8);
    EXPECT_EQ(first->height(), 6);
    // The same as sampling the decoded file afresh.
    simhost::World expected(Depth::k8, 8, 6);
    simhost::SampleFootage(simhost::DecodeFootage(Path("f.png")), 8, 6, 1, &expected);
    EXPECT_EQ(std::memcmp(first->def.data, expected.def.data, static_cast<std::size_t>(expected.def.rowbytes) * 6), 0);
    EXPECT_EQ(first->Row<PF_Pixel8>(2)[4].red, 200);
    // Another size, resolution or depth is a world of its own.
    for (const auto& other : {simhost::FootageSource(Path("f.png"), 8, 6, 2, Depth::k8, 1),
                              simhost::FootageSource(Path("f.png"), 8, 6, 1, Depth::k16, 1),
                              simhost::FootageSource(Path("f.png"), 4, 3, 1, Depth::k8, 1)}) {
        EXPECT_NE(other, first);
    }
    EXPECT_EQ(simhost::FootageSource(Path("f.png"), 8, 6, 2, Depth::k8, 1)->width(), 4);
    EXPECT_EQ(simhost::FootageSource(Path("f.png"), 8, 6, 1, Depth::k16, 1)->depth, Depth::k16);
    simhost::World large(Depth::k8, 5, 2);
    simhost::WriteImage(Path("f.png"), large);
    const auto second = simhost::FootageSource(Path("f.png"), 8, 6, 1, Depth::k8, 1);
    EXPECT_NE(second, first);
    EXPECT_EQ(second->Row<PF_Pixel8>(2)[4].red, 0);
}

// The definition: each world pixel the average of its ds × ds block of layer pixels, each
// read with Footage::Pixel, premultiplied, and stored with WritePixel.
void SampleByDefinition(const simhost::Footage& f, A_long lw, A_long lh, int ds, simhost::World* w) {
    for (A_long y = 0; y < w->height(); ++y) {
        for (A_long x = 0; x < w->width(); ++x) {
            simhost::Argb sum = {0, 0, 0, 0};
            int n = 0;
            for (int by = 0; by < ds; ++by) {
                for (int bx = 0; bx < ds; ++bx) {
                    const std::int64_t lx = std::int64_t{x} * ds + bx, ly = std::int64_t{y} * ds + by;
                    const auto ix = static_cast<A_long>(std::min<std::int64_t>(f.width - 1, lx * f.width / lw));
                    const auto iy = static_cast<A_long>(std::min<std::int64_t>(f.height - 1, ly * f.height / lh));
                    const simhost::Argb p = f.Pixel(ix, iy);
                    sum = {sum.a + p.a, sum.r + p.r * p.a, sum.g + p.g * p.a, sum.b + p.b * p.a};
                    ++n;
                }
            }
            simhost::WritePixel(w->def, x, y, {sum.a / n, sum.r / n, sum.g / n, sum.b / n});
        }
    }
}

TEST(FootageSampling, GivesThePerPixelDefinitionsBits) {
    for (bool sixteen : {false, true}) {
        simhost::Footage f;
        f.width = 7;
        f.height = 5;
        f.sixteen = sixteen;
        f.samples.resize(7 * 5 * 4 * (sixteen ? 2 : 1));
        for (std::size_t i = 0; i < f.samples.size(); ++i)
            f.samples[i] = static_cast<std::uint8_t>(i * 97 + (i >> 3) * 31);
        for (const auto& size : {std::pair<A_long, A_long>{7, 5}, {13, 11}, {3, 2}, {40, 9}}) {
            for (int ds = 1; ds <= 4; ++ds) {
                for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32}) {
                    SCOPED_TRACE(std::string(sixteen ? "16" : "8") + "-bit footage on " + std::to_string(size.first) +
                                 "x" + std::to_string(size.second) + " at 1/" + std::to_string(ds) + ", " +
                                 std::to_string(static_cast<int>(depth)) + "-bit world");
                    simhost::World fast(depth, size.first / ds, size.second / ds),
                        slow(depth, size.first / ds, size.second / ds);
                    simhost::SampleFootage(f, size.first, size.second, ds, &fast, 3);
                    SampleByDefinition(f, size.first, size.second, ds, &slow);
                    EXPECT_EQ(std::memcmp(fast.def.data, slow.def.data,
                                          static_cast<std::size_t>(fast.def.rowbytes) *
                                              static_cast<std::size_t>(fast.height())),
                              0);
                }
            }
        }
    }
}

// A world of several megabytes, sampled in bands of its memory whose edges fall inside rows:
// every row written once, as by the definition, on any number of threads.
TEST(FootageSampling, AWorldOfManyBandsGetsEveryRowOnce) {
    simhost::Footage f;
    f.width = 350;
    f.height = 201;
    f.samples.resize(350 * 201 * 4);
    for (std::size_t i = 0; i < f.samples.size(); ++i) f.samples[i] = static_cast<std::uint8_t>(i * 61 + (i >> 5) * 7);
    for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k32}) {
        for (int threads : {1, 3, 8, 15}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(depth)) + "-bit world on " + std::to_string(threads) +
                         " threads");
            simhost::World fast(depth, 700, 402), slow(depth, 700, 402);
            const auto bytes = static_cast<std::size_t>(fast.def.rowbytes) * static_cast<std::size_t>(fast.height());
            std::memset(fast.def.data, 0xA5, bytes);
            simhost::SampleFootage(f, 700, 402, 1, &fast, threads);
            SampleByDefinition(f, 700, 402, 1, &slow);
            EXPECT_EQ(std::memcmp(fast.def.data, slow.def.data, bytes), 0);
        }
    }
}

// Every pair of an 8-bit colour sample and its alpha, at full resolution (where the sampler
// looks pixels up in tables): the per-pixel definition's bits at each depth.
TEST(FootageSampling, EveryEightBitSampleAndAlphaGiveTheDefinitionsBits) {
    simhost::Footage f;
    f.width = 256;
    f.height = 256;
    f.samples.resize(256 * 256 * 4);
    for (std::size_t a = 0; a < 256; ++a) {
        for (std::size_t c = 0; c < 256; ++c) {
            std::uint8_t* p = &f.samples[(a * 256 + c) * 4];
            p[0] = static_cast<std::uint8_t>(c);
            p[1] = static_cast<std::uint8_t>(255 - c);
            p[2] = static_cast<std::uint8_t>(c * 7);
            p[3] = static_cast<std::uint8_t>(a);
        }
    }
    for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32}) {
        SCOPED_TRACE(static_cast<int>(depth));
        simhost::World fast(depth, 256, 256), slow(depth, 256, 256);
        simhost::SampleFootage(f, 256, 256, 1, &fast, 2);
        for (A_long y = 0; y < 256; ++y) {
            for (A_long x = 0; x < 256; ++x) {
                const simhost::Argb p = f.Pixel(x, y);
                simhost::WritePixel(slow.def, x, y, {p.a, p.r * p.a, p.g * p.a, p.b * p.a});
            }
        }
        EXPECT_EQ(std::memcmp(fast.def.data, slow.def.data, static_cast<std::size_t>(fast.def.rowbytes) * 256), 0);
    }
}

// 8- and 16-bit channels are the clamped channel times 255 or 32768 (a float product) rounded
// half away from zero, as the C library's lround defines it (the reference here works in
// doubles, where adding one half to such a product is exact, since one C library, MinGW's,
// rounds 0.49999997f up): around every level's half-way point, at the ends, and over a
// sweep of bit patterns; NaN becomes 0.
TEST(WorldPixels, ChannelsRoundHalfAwayFromZero) {
    std::vector<float> values;
    for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 4093) {
        float v;
        const auto u = static_cast<std::uint32_t>(bits);
        std::memcpy(&v, &u, sizeof v);
        values.push_back(v);
    }
    for (float scale : {255.0f, 32768.0f}) {
        for (int k = 0; k <= static_cast<int>(scale); ++k) {
            float v = (static_cast<float>(k) + 0.5f) / scale;
            for (int step = 0; step < 3; ++step) v = std::nextafter(v, 0.0f);
            for (int step = 0; step < 6; ++step, v = std::nextafter(v, 2.0f)) values.push_back(v);
        }
    }
    for (float v : {0.0f, -0.0f, 1.0f, -1.0f, 2.0f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity()}) {
        values.push_back(v);
    }
    EXPECT_EQ(simhost::MakePixel<PF_Pixel8>({0, std::numeric_limits<float>::quiet_NaN(), 0, 0}).red, 0);
    EXPECT_EQ(simhost::MakePixel<PF_Pixel16>({0, std::numeric_limits<float>::quiet_NaN(), 0, 0}).red, 0);
    for (float v : values) {
        if (std::isnan(v)) continue;
        auto rounded = [](float product) { return std::floor(static_cast<double>(product) + 0.5); };
        const auto eight = static_cast<A_u_char>(rounded(std::clamp(v, 0.0f, 1.0f) * 255.0f));
        const auto sixteen = static_cast<A_u_short>(rounded(std::clamp(v, 0.0f, 1.0f) * 32768.0f));
        const PF_Pixel8 p8 = simhost::MakePixel<PF_Pixel8>({v, v, v, v});
        const PF_Pixel16 p16 = simhost::MakePixel<PF_Pixel16>({v, v, v, v});
        ASSERT_EQ(p8.red, eight) << v;
        ASSERT_EQ(p16.red, sixteen) << v;
        ASSERT_EQ(p8.alpha, eight) << v;
    }
}

TEST_F(FootageFile, FolderAndMissingFileSayWhatIsWrong) {
    std::filesystem::create_directories(Path("d.png"));
    EXPECT_EQ(ErrorOf([&] { simhost::ReadPngHeader(Path("d.png")); }),
              Path("d.png") + ": is a directory, not a PNG file");
    EXPECT_EQ(ErrorOf([&] { simhost::ReadPngHeader(Path("none.png")); }),
              Path("none.png") + ": cannot be read: No such file or directory");
    Write("text.png", "plain text, not a picture");
    EXPECT_EQ(ErrorOf([&] { simhost::ReadPngHeader(Path("text.png")); }), Path("text.png") + ": not a PNG file");
}

TEST(Footage, BytesAndFileDecodeAlike) {
    const std::string path = std::string(AMBRELL_EXAMPLES_DIR) + "/footage/bricks.png";
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string b = bytes.str();
    const simhost::Image from_bytes =
        simhost::DecodePngBytes(reinterpret_cast<const std::uint8_t*>(b.data()), b.size(), "bricks");
    const simhost::Image from_file = simhost::ReadPng(path);
    ASSERT_EQ(from_bytes.pixels.size(), from_file.pixels.size());
    EXPECT_EQ(
        std::memcmp(from_bytes.pixels.data(), from_file.pixels.data(), from_file.pixels.size() * sizeof(simhost::Argb)),
        0);
    // Cut anywhere, the bytes are refused, never read beyond.
    for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{32}, std::size_t{33},
                          b.size() / 2, b.size() - 1}) {
        EXPECT_THROW(simhost::DecodePngBytes(reinterpret_cast<const std::uint8_t*>(b.data()), n, "cut"),
                     simhost::ImageError)
            << n;
    }
}

// A PNG chunk's CRC (ISO 3309), over its type and data.
std::uint32_t ChunkCrc(const std::string& bytes, std::size_t from, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = from; i < from + n; ++i) {
        c ^= static_cast<std::uint8_t>(bytes[i]);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

// Damaged footage is refused, on every build, with the decoder's own reason: one flipped bit in
// the compressed image data (the chunk's CRC made right again, so only zlib's checksum of the
// data can tell), the file cut by one byte, and a wrong chunk checksum.
TEST_F(FootageFile, DamagedFilesAreRefusedWithTheDecodersReason) {
    std::ifstream in(std::string(AMBRELL_EXAMPLES_DIR) + "/footage/bricks.png", std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string good = read.str();
    // bricks.png: signature, IHDR (13 bytes of data), one IDAT, IEND.
    const std::size_t idat = 8 + 12 + 13;
    ASSERT_EQ(good.compare(idat + 4, 4, "IDAT"), 0);
    const std::size_t length = (std::size_t{static_cast<std::uint8_t>(good[idat])} << 24) |
                               (std::size_t{static_cast<std::uint8_t>(good[idat + 1])} << 16) |
                               (std::size_t{static_cast<std::uint8_t>(good[idat + 2])} << 8) |
                               static_cast<std::uint8_t>(good[idat + 3]);
    std::string flipped = good;
    flipped[idat + 8 + length / 2] = static_cast<char>(flipped[idat + 8 + length / 2] ^ 0x10);
    const std::uint32_t crc = ChunkCrc(flipped, idat + 4, 4 + length);
    for (int k = 0; k < 4; ++k) flipped[idat + 8 + length + k] = static_cast<char>(crc >> (24 - 8 * k));
    std::string bad_crc = good;
    bad_crc[idat + 8 + length] = static_cast<char>(bad_crc[idat + 8 + length] ^ 0x01);
    const struct {
        const char* file;
        std::string bytes;
        const char* reason;
    } kCases[] = {
        {"flipped-bit.png", flipped, "IDAT: incorrect data check"},
        {"cut.png", good.substr(0, good.size() - 1), "the file ends early"},
        {"bad-crc.png", bad_crc, "IDAT: CRC error"},
    };
    for (const auto& c : kCases) {
        Write(c.file, c.bytes);
        EXPECT_EQ(ErrorOf([&] { simhost::ReadPng(Path(c.file)); }),
                  Path(c.file) + ": damaged PNG file (" + c.reason + ")");
    }
}

class HostileScene : public ambrell_test::RenderFixture {
public:
    using RenderFixture::host;
    using RenderFixture::Load;
};

TEST_F(HostileScene, FootageIsCheckedAtLoadAndDecodedAtTheRender) {
    // The header is whole, the pixels are cut short: the scene loads, the render refuses.
    const int instance =
        Load(R"({"layers": [{"kind": "footage", "file": ")" + kRegressions + R"(/truncated.png", "effects": [{}]}]})");
    const simhost::Layer& layer = *host().project().FindLayer(layer_);
    EXPECT_EQ(layer.width, 64);
    EXPECT_EQ(layer.height, 64);
    // The message says where the scene named the file.
    const std::string error = ErrorOf([&] { Render(instance); });
    const std::string file = std::filesystem::path(kRegressions + "/truncated.png").lexically_normal().string();
    EXPECT_EQ(error.rfind("test.json: layers[0].file: " + file + ": damaged PNG file", 0), 0u) << error;
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

// Two walls; parameter 2 ("Distance Scale") of the first carries the expression under test.
constexpr const char* kLinked = R"({"composition": {"width": 64, "height": 48}, "layers": [
  {"kind": "solid", "name": "A", "effects": [{"params": {"Distance Scale": 250}}]},
  {"kind": "solid", "name": "B", "effects": [{}]}]})";

TEST_F(HostileScene, ExpressionsAreBoundedInLengthNestingAndRange) {
    const int instance = Load(kLinked);
    const simhost::EffectInstance& inst = *host().project().FindEffect(instance);
    auto nested = [](int n, const char* open, const char* close) {
        std::string s;
        for (int i = 0; i < n; ++i) s += open;
        s += "1";
        for (int i = 0; i < n; ++i) s += close;
        return s;
    };
    const struct {
        std::string text;
        const char* error;  // "" when it evaluates to `value`
        double value;
    } kCases[] = {
        {nested(63, "(", ")"), "", 1},
        {nested(64, "(", ")"), "nested more than 64 deep", 0},
        {nested(100000, "(", ")"), "longer than 4096 characters", 0},
        {nested(31, "-(", ")"), "", -1},
        {nested(32, "-(", ")"), "nested more than 64 deep", 0},
        {"1" + std::string(4095, ' '), "", 1},
        {"1" + std::string(4096, ' '), "longer than 4096 characters", 0},
        {"1e999", "the number 1e999 is beyond the range of a double", 0},
        {"-1e400", "the number 1e400 is beyond the range of a double", 0},
        {"1e-400", "", 0},  // underflows to 0, a number like any other
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        double value = 0;
        const std::string error = ErrorOf([&] { value = simhost::EvaluateExpression(host(), inst, c.text, 0); });
        if (*c.error == '\0') {
            EXPECT_EQ(error, "");
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// Layers L0, L1, ... each with the effect, "Distance Scale" 10 × i + 1; `links(i)` gives the
// expression of layer i's parameter 2 ("" none). Returns the value the effect sees for L0's.
double LinkedValue(HostileScene& t, int layers, const std::function<std::string(int)>& links) {
    std::string scene = R"({"composition": {"width": 8, "height": 8}, "layers": [)";
    for (int i = 0; i < layers; ++i) {
        scene += std::string(i ? "," : "") + R"({"kind": "solid", "name": "L)" + std::to_string(i) +
                 R"(", "effects": [{"params": {"Distance Scale": )" + std::to_string(10 * i + 1) + "}}]}";
    }
    const int first = t.Load(scene + "]}");
    simhost::Project& project = t.host().project();
    for (int i = 0; i < layers; ++i) {
        const std::string text = links(i);
        if (text.empty()) continue;
        const int layer = project.FindComp(project.FindLayer(project.FindEffect(first)->layer)->comp)
                              ->layers[static_cast<std::size_t>(i)];
        simhost::ParamStream& p = project.effects.at(project.FindLayer(layer)->effects.front()).params[2];
        p.expression = text;
        p.expression_enabled = true;
    }
    return simhost::ParamValue(t.host(), project.effects.at(first), 2, 0).u.fs_d.value;
}

std::string LinkTo(int i) { return R"(thisComp.layer("L)" + std::to_string(i) + R"(").effect("Ambrell")(2))"; }

// Links one past each limit are the error of the parameter that was asked for (L0's), which
// then keeps its own value; at the limit, and one below, the links are followed.
TEST_F(HostileScene, LinksPastTheirLimitsAreTheErrorOfTheParameterAskedFor) {
    const struct {
        const char* what;
        int layers;
        std::function<std::string(int)> links;
        double value;
        const char* error;  // "" none
    } kCases[] = {
        {"15 in a row", 16, [](int i) { return i < 15 ? LinkTo(i + 1) : ""; }, 151, ""},
        {"16 in a row", 17, [](int i) { return i < 16 ? LinkTo(i + 1) : ""; }, 161, ""},
        {"17 in a row", 18, [](int i) { return i < 17 ? LinkTo(i + 1) : ""; }, 1,
         "the expressions follow more than 16 links in a row (the next to layer \"L17\", parameter 2)"},
        {"a cycle of two", 2, [](int i) { return LinkTo(1 - i); }, 1, "the expressions refer to each other in a cycle"},
        {"a layer linked to itself", 1, [](int) { return LinkTo(0); }, 1,
         "the expressions refer to each other in a cycle"},
        // Each layer's links call on three of the next: 3 + 9 + 27 + 81 + 243 links, no cycle.
        {"fanned out past 256 links", 6,
         [](int i) { return i < 5 ? LinkTo(i + 1) + "(" + LinkTo(i + 1) + ", " + LinkTo(i + 1) + ")" : ""; }, 1,
         "the expressions follow more than 256 links"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        host().messages().clear();
        EXPECT_EQ(LinkedValue(*this, c.layers, c.links), c.value);
        if (*c.error == '\0') {
            EXPECT_EQ(host().messages().size(), 0u);
            continue;
        }
        // (A fanned-out link's own call is an error of its parameter, reported on its own.)
        std::vector<std::string> link_errors;
        for (const std::string& m : host().messages()) {
            if (m.find(c.error) != std::string::npos) link_errors.push_back(m);
        }
        ASSERT_EQ(link_errors.size(), 1u);
        EXPECT_EQ(link_errors[0].rfind(
                      "Expression error on layer \"L0\", effect \"Ambrell\", parameter 2 (\"Distance Scale\"): ", 0),
                  0u)
            << link_errors[0];
    }
}

}  // namespace
