// OpenEXR files from simhost's own writer, read back by OpenEXR's library: every channel's
// bits as written, at sizes around the 16-line chunks, for every kind of float; chunks that
// deflate and chunks stored as they are; the header OpenEXR itself writes; and the same bytes
// whatever the number of threads.
#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "simhost/images/exr_writer.h"
#include "simhost/images/images.h"
#include "tests/support/render_fixture.h"
#include "tests/support/stall_first_piece.h"
#include "tests/support/temp_dir.h"

namespace {

using ambrell_test::Slurp;
using simhost::Depth;
using simhost::World;

// Floats of every kind: zeros of both signs, both infinities, quiet and signalling NaNs with
// payloads and signs, denormals, the extremes, and ordinary values.
const std::uint32_t kSpecial[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u,
                                  0xFFC00001u, 0x7F800001u, 0x7FA5A5A5u, 0x00000001u, 0x807FFFFFu,
                                  0x00400000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x00800000u, 0x3F800000u};

float FromBits(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
std::uint32_t Bits(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Each channel different in every pixel: a smooth ramp (so chunks deflate), with the special
// values sprinkled through every channel.
std::unique_ptr<World> Picture(A_long w, A_long h) {
    auto world = std::make_unique<World>(Depth::k32, w, h);
    std::uint32_t n = 0;
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            float c[4];
            for (int k = 0; k < 4; ++k, ++n) {
                c[k] = n % 7 == 3 ? FromBits(kSpecial[(n / 7) % std::size(kSpecial)])
                                  : 0.001f * static_cast<float>(x + 3 * y) - 0.25f * static_cast<float>(k);
            }
            world->Row<PF_PixelFloat>(y)[x] = {c[0], c[1], c[2], c[3]};
        }
    }
    return world;
}

struct Read {
    int width = 0, height = 0;
    std::vector<std::uint32_t> channel[4];  // R, G, B, A as the file names them, each row by row
};

// The file read by OpenEXR's library, each channel as the bits of its floats.
Read ReadExr(const std::string& path) {
    Imf::InputFile file(path.c_str());
    EXPECT_TRUE(file.isComplete());
    const auto& window = file.header().dataWindow();
    Read r;
    r.width = window.max.x - window.min.x + 1;
    r.height = window.max.y - window.min.y + 1;
    Imf::FrameBuffer fb;
    const char* names[4] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) {
        r.channel[c].resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height));
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(r.channel[c].data()), sizeof(float),
                                       sizeof(float) * static_cast<std::size_t>(r.width)));
    }
    file.setFrameBuffer(fb);
    file.readPixels(window.min.y, window.max.y);
    return r;
}

// Every channel of every pixel holds the world's bits.
::testing::AssertionResult HoldsTheWorld(const Read& r, const World& world) {
    if (r.width != world.width() || r.height != world.height()) {
        return ::testing::AssertionFailure() << "read " << r.width << " x " << r.height;
    }
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x) {
            const PF_PixelFloat p = world.Row<PF_PixelFloat>(y)[x];
            const float want[4] = {p.red, p.green, p.blue, p.alpha};
            for (int c = 0; c < 4; ++c) {
                const std::uint32_t got = r.channel[c][static_cast<std::size_t>(y) * world.width() + x];
                if (got != Bits(want[c])) {
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " channel "
                           << "RGBA"[c] << ": " << std::hex << got << " for " << Bits(want[c]);
                }
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::uint32_t Le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(b[at + k]);
    return v;
}

// Where the header ends (after its closing zero byte), walking its attributes.
std::size_t HeaderEnd(const std::string& b) {
    std::size_t at = 8;
    while (at < b.size() && b[at] != 0) {
        at = b.find('\0', at) + 1;  // the name
        at = b.find('\0', at) + 1;  // the type
        at += 4 + Le32(b, at);
    }
    return at + 1;
}

// The size field of each chunk, found through the offset table.
std::vector<std::uint32_t> ChunkSizes(const std::string& b, A_long height) {
    const std::size_t table = HeaderEnd(b);
    std::vector<std::uint32_t> sizes;
    for (A_long k = 0; k < (height + 15) / 16; ++k) {
        const std::uint64_t at = Le32(b, table + 8 * k) | (std::uint64_t{Le32(b, table + 8 * k + 4)} << 32);
        EXPECT_EQ(Le32(b, at), static_cast<std::uint32_t>(16 * k)) << "chunk " << k << "'s line";
        sizes.push_back(Le32(b, at + 4));
    }
    return sizes;
}

class ExrWriter : public ambrell_test::TempDirTest {};

TEST_F(ExrWriter, EverySizeReadsBackBitForBit) {
    // One pixel, a line or a column across a chunk's edge, sizes that are and are not
    // multiples of the 16-line chunks and of the 8 pixels written at once.
    const struct {
        A_long w, h;
    } kSizes[] = {{1, 1}, {1, 17}, {17, 1}, {5, 3}, {7, 16}, {8, 32}, {9, 33}, {31, 47}, {64, 15}, {123, 50}};
    for (const auto& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h));
        const auto world = Picture(s.w, s.h);
        simhost::WriteImage(Path("p.exr"), *world, {1, 3});
        EXPECT_TRUE(HoldsTheWorld(ReadExr(Path("p.exr")), *world));
    }
}

// The header holds what OpenEXR's library writes for the same picture, byte for byte, and
// OpenEXR reads those attributes back as the format defines them.
TEST_F(ExrWriter, TheHeaderIsOpenExrsOwn) {
    for (const auto& [w, h] : {std::pair{A_long{1}, A_long{1}}, std::pair{A_long{300}, A_long{17}}}) {
        SCOPED_TRACE(w);
        const auto world = Picture(w, h);
        simhost::WriteImage(Path("ours.exr"), *world, {1, 2});
        Imf::Header header(w, h);
        header.compression() = Imf::ZIP_COMPRESSION;
        std::vector<float> plane(static_cast<std::size_t>(w) * h);
        Imf::FrameBuffer fb;
        for (const char* name : {"R", "G", "B", "A"}) {
            header.channels().insert(name, Imf::Channel(Imf::FLOAT));
            fb.insert(name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.data()), sizeof(float),
                                       sizeof(float) * static_cast<std::size_t>(w)));
        }
        {
            Imf::OutputFile theirs(Path("theirs.exr").c_str(), header);
            theirs.setFrameBuffer(fb);
            theirs.writePixels(h);
        }
        const std::string ours = Slurp(Path("ours.exr")), theirs = Slurp(Path("theirs.exr"));
        const std::size_t end = HeaderEnd(theirs);
        ASSERT_GT(end, 300u);
        EXPECT_EQ(HeaderEnd(ours), end);
        EXPECT_EQ(ours.substr(0, end), theirs.substr(0, end));

        Imf::InputFile file(Path("ours.exr").c_str());
        const Imf::Header& read = file.header();
        EXPECT_EQ(read.compression(), Imf::ZIP_COMPRESSION);
        EXPECT_EQ(read.lineOrder(), Imf::INCREASING_Y);
        EXPECT_EQ(read.dataWindow(), Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(w - 1, h - 1)));
        EXPECT_EQ(read.displayWindow(), read.dataWindow());
        EXPECT_EQ(read.pixelAspectRatio(), 1.0f);
        EXPECT_EQ(read.screenWindowCenter(), Imath::V2f(0, 0));
        EXPECT_EQ(read.screenWindowWidth(), 1.0f);
        std::string names;
        for (auto c = read.channels().begin(); c != read.channels().end(); ++c) {
            names += c.name();
            EXPECT_EQ(c.channel().type, Imf::FLOAT);
            EXPECT_EQ(c.channel().xSampling, 1);
            EXPECT_EQ(c.channel().ySampling, 1);
            EXPECT_FALSE(c.channel().pLinear);
        }
        EXPECT_EQ(names, "ABGR");
        int attributes = 0;
        for (auto a = read.begin(); a != read.end(); ++a) ++attributes;
        EXPECT_EQ(attributes, 8);
    }
}

// Chunks of noise do not deflate and are stored as their lines are; chunks of one colour
// deflate to little; OpenEXR reads both.
TEST_F(ExrWriter, ChunksThatDoNotDeflateAreStoredAsTheyAre) {
    const A_long w = 40, h = 16 * 4 + 5;
    World world(Depth::k32, w, h);
    std::uint32_t state = 12345;
    for (A_long y = 0; y < h; ++y) {
        const bool noise = (y / 16) % 2 == 0;  // chunks 0, 2 and the last (4)
        for (A_long x = 0; x < w; ++x) {
            float c[4];
            for (float& v : c) {
                state = state * 1664525u + 1013904223u;
                v = noise ? FromBits(state) : 0.5f;
            }
            world.Row<PF_PixelFloat>(y)[x] = {c[0], c[1], c[2], c[3]};
        }
    }
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        simhost::WriteImage(Path("n.exr"), world, {1, threads});
        const std::vector<std::uint32_t> sizes = ChunkSizes(Slurp(Path("n.exr")), h);
        ASSERT_EQ(sizes.size(), 5u);
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::uint32_t lines = k == 4 ? 5 : 16, whole = lines * w * 16;
            if (k % 2 == 0) {
                EXPECT_EQ(sizes[k], whole) << "noise in chunk " << k;
            } else {
                EXPECT_LT(sizes[k], whole / 20) << "one colour in chunk " << k;
            }
        }
        EXPECT_TRUE(HoldsTheWorld(ReadExr(Path("n.exr")), world));
    }
}

// The chunk compressor's own contract: a stream only when it is smaller than its input.
TEST_F(ExrWriter, TheChunkCompressorKeepsOnlySmallerStreams) {
    std::vector<std::uint8_t> flat(4096, 7), noise(4096), out;
    std::uint32_t state = 99;
    for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    EXPECT_TRUE(simhost::CompressExrChunk(flat.data(), flat.size(), &out));
    EXPECT_GT(out.size(), 2u);
    EXPECT_LT(out.size(), 100u);
    EXPECT_EQ(out[0] & 0x0F, 8) << "a zlib stream of deflate";
    EXPECT_FALSE(simhost::CompressExrChunk(noise.data(), noise.size(), &out));
    EXPECT_TRUE(out.empty());
}

// Many chunks, more than the threads' window holds: the same bytes at any number of threads.
TEST_F(ExrWriter, TheBytesDoNotDependOnTheThreads) {
    const auto world = Picture(100, 16 * 40 + 9);
    std::string first;
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        simhost::WriteImage(Path("t.exr"), *world, {1, threads});
        const std::string bytes = Slurp(Path("t.exr"));
        if (first.empty()) {
            first = bytes;
            EXPECT_TRUE(HoldsTheWorld(ReadExr(Path("t.exr")), *world));
        }
        EXPECT_TRUE(bytes == first);
    }
}

// A chunk that falls behind holds the others to the window: 40 chunks, five times the window
// of 4 threads, none started past it while the first is held, and the file whole after.
TEST_F(ExrWriter, ChunksInFlightStayWithinTheWindowWhenOneFallsBehind) {
    const auto world = Picture(24, 16 * 40);
    const std::string path = Path("stalled.exr");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ambrell_test::StallFirstPiece observer;
    std::string error;
    EXPECT_TRUE(simhost::WriteExrFile(f, *world, 4, &error, &observer)) << error;
    std::fclose(f);
    EXPECT_TRUE(observer.released()) << "the other threads neither filled the window nor ran past it";
    EXPECT_EQ(observer.window(), 8);
    EXPECT_EQ(observer.most(), observer.window());
    EXPECT_TRUE(HoldsTheWorld(ReadExr(path), *world));
}

class ExrWriterFrame : public ambrell_test::RenderFixture {};

// A real frame of the effect, written and read back.
TEST_F(ExrWriterFrame, ARenderedFrameReadsBackBitForBit) {
    const int instance = Load(Slurp(std::string(AMBRELL_EXAMPLES_DIR) + "/falloff-types.json"));
    simhost::RenderOptions options;
    options.depth = Depth::k32;
    const simhost::RenderResult r = Render(instance, options);
    ASSERT_EQ(r.err, 0);
    const std::string path = ::testing::TempDir() + "/ambrell-exr-frame-" + std::to_string(::getpid()) + ".exr";
    simhost::WriteImage(path, *r.output, {1, 0});
    const Read read = ReadExr(path);
    std::remove(path.c_str());
    EXPECT_TRUE(HoldsTheWorld(read, *r.output));
}

}  // namespace
