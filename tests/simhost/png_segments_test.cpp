// PNG written at the fast levels: rows deflated in parallel segments joined into one stream.
// Each file is read back by libpng (which checks every chunk's CRC and the stream's checksum)
// and must hold the world's samples exactly, whatever the number of threads.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simhost/images/image_files.h"
#include "simhost/images/images.h"
#include "simhost/images/png_segments.h"
#include "tests/support/stall_first_piece.h"
#include "tests/support/temp_dir.h"

namespace {

using ambrell_test::Slurp;

// A picture that is neither flat nor noise, with every alpha value somewhere.
std::unique_ptr<simhost::World> Pattern(simhost::Depth depth, A_long w, A_long h) {
    auto world = std::make_unique<simhost::World>(depth, w, h);
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            const std::uint32_t n =
                (static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 40503u);
            const unsigned c[4] = {(n >> 7) & 0xFFFF, static_cast<unsigned>(x * 37 + y * 11) & 0xFFFF,
                                   static_cast<unsigned>(x ^ y) & 0xFFFF, static_cast<unsigned>(x + 3 * y) & 0xFFFF};
            if (depth == simhost::Depth::k16) {
                world->Row<PF_Pixel16>(y)[x] = {
                    static_cast<A_u_short>(c[3] % 32769), static_cast<A_u_short>(c[0] % 32769),
                    static_cast<A_u_short>(c[1] % 32769), static_cast<A_u_short>(c[2] % 32769)};
            } else {
                world->Row<PF_Pixel8>(y)[x] = {static_cast<A_u_char>(c[3]), static_cast<A_u_char>(c[0]),
                                               static_cast<A_u_char>(c[1]), static_cast<A_u_char>(c[2])};
            }
        }
    }
    return world;
}

// The samples a PNG of the world holds: red, green, blue, alpha; 16-bit ones big-endian.
simhost::SampleBuffer Samples(const simhost::World& world) {
    simhost::SampleBuffer out;
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x) {
            if (world.depth == simhost::Depth::k16) {
                const PF_Pixel16& p = world.Row<PF_Pixel16>(y)[x];
                for (unsigned v : {p.red, p.green, p.blue, p.alpha}) {
                    const unsigned s = simhost::Scale16(v);
                    out.push_back(static_cast<std::uint8_t>(s >> 8));
                    out.push_back(static_cast<std::uint8_t>(s));
                }
            } else {
                const PF_Pixel8& p = world.Row<PF_Pixel8>(y)[x];
                out.insert(out.end(), {p.red, p.green, p.blue, p.alpha});
            }
        }
    }
    return out;
}

// The file as libpng itself reads it (its inflate is zlib's): the samples, as stored, and
// the bit depth. Empty when libpng refuses the file.
std::vector<std::uint8_t> LibpngSamples(const std::string& path, int* depth) {
    struct Reader {
        std::string bytes;
        std::size_t at = 0;
    } reader{Slurp(path)};
    std::vector<std::uint8_t> out;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return {};
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (r->bytes.size() - r->at < n) png_error(p, "the file ends early");
        std::memcpy(data, r->bytes.data() + r->at, n);
        r->at += n;
    });
    png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    *depth = png_get_bit_depth(png, info);
    const png_bytepp rows = png_get_rows(png, info);
    const std::size_t row_bytes = png_get_rowbytes(png, info);
    for (png_uint_32 y = 0; y < png_get_image_height(png, info); ++y)
        out.insert(out.end(), rows[y], rows[y] + row_bytes);
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

int IdatChunks(const std::string& file) {
    int n = 0;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
        const std::size_t len = (std::size_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
        if (file.compare(at + 4, 4, "IDAT") == 0) ++n;
        at += 12 + len;
    }
    return n;
}

class PngSegments : public ambrell_test::TempDirTest {};

TEST_F(PngSegments, FilesHoldTheWorldExactlyWhateverTheThreads) {
    using simhost::Depth;
    const struct {
        Depth depth;
        A_long w, h;
        int level;
        int chunks;  // IDAT chunks, one per segment of about 256 KiB of filtered rows
    } kCases[] = {
        {Depth::k8, 1, 1, 1, 1},
        {Depth::k8, 1920, 200, 1, 6},   // 34 rows a segment, each primed with the rows before
        {Depth::k16, 1920, 100, 1, 6},  // 17 rows a segment
        {Depth::k8, 9000, 40, 1, 6},    // a row longer than the window: one primed row
        {Depth::k16, 16384, 5, 1, 5},   // the widest footage: a row a segment
        {Depth::k8, 7, 12000, 1, 2},    // the window spans a thousand short rows
        {Depth::k8, 1920, 200, 0, 6},   // stored, not compressed
        {Depth::k16, 33, 5, 0, 1},
    };
    for (const auto& c : kCases) {
        const std::string name = std::to_string(static_cast<int>(c.depth)) + "-" + std::to_string(c.w) + "x" +
                                 std::to_string(c.h) + "-level" + std::to_string(c.level);
        SCOPED_TRACE(name);
        const auto world = Pattern(c.depth, c.w, c.h);
        const std::string one = Path(name + "-1.png");
        simhost::WriteImage(one, *world, {c.level, 1});
        const std::string bytes = Slurp(one);
        std::string many;
        for (int threads : {2, 3, 8}) {
            many = Path(name + "-" + std::to_string(threads) + ".png");
            simhost::WriteImage(many, *world, {c.level, threads});
            EXPECT_EQ(bytes, Slurp(many)) << threads << " threads";
        }
        EXPECT_EQ(IdatChunks(bytes), c.chunks);
        const simhost::SampleBuffer samples = Samples(*world);
        if (c.level == 0) {
            EXPECT_GT(bytes.size(), samples.size());
        }
        int depth = 0;
        const std::vector<std::uint8_t> read = LibpngSamples(one, &depth);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), read.begin(), read.end()));
        EXPECT_EQ(depth, c.depth == Depth::k16 ? 16 : 8);

        const simhost::Footage footage = simhost::DecodeFootage(many);
        EXPECT_EQ(footage.width, c.w);
        EXPECT_EQ(footage.height, c.h);
        EXPECT_EQ(footage.sixteen, c.depth == Depth::k16);
        EXPECT_TRUE(footage.samples == samples);
    }
}

TEST_F(PngSegments, UpFilteredRowsOfEveryShapeHoldTheWorld) {
    // At level 1 the rows are filtered from the world's own pixels, two 16-bit or four 8-bit
    // ones at a time and then one by one: widths that leave every count of pixels after the
    // last whole group (a row of one pixel among them), and rows of about 16 KiB, 16 to a
    // segment, so that segments begin (their first row filtered against the last of the
    // segment before) after 16 and 32 rows. Each picture also has the channel values where the
    // 16-bit scaling rounds differently (0, 1, 16383 to 16385, 32767, 32768) at its first,
    // middle and last pixels, on rows above and below other values, so every byte of a sample
    // is filtered against a larger and a smaller one.
    using simhost::Depth;
    const struct {
        Depth depth;
        A_long w, h;
    } kCases[] = {
        {Depth::k16, 1, 3},     {Depth::k16, 2, 3}, {Depth::k16, 3, 4},    {Depth::k16, 5, 2},
        {Depth::k16, 2047, 40}, {Depth::k8, 1, 3},  {Depth::k8, 3, 2},     {Depth::k8, 5, 4},
        {Depth::k8, 6, 3},      {Depth::k8, 7, 5},  {Depth::k8, 4093, 40},
    };
    const A_u_short kEdges[] = {0, 1, 16383, 16384, 16385, 32767, 32768};
    for (const auto& c : kCases) {
        const std::string name =
            std::to_string(static_cast<int>(c.depth)) + "-" + std::to_string(c.w) + "x" + std::to_string(c.h);
        SCOPED_TRACE(name);
        const auto world = Pattern(c.depth, c.w, c.h);
        for (A_long y = 0; y < c.h; ++y) {
            for (A_long x : {A_long{0}, c.w / 2, c.w - 1}) {
                const auto k = static_cast<std::size_t>(x + 3 * y);
                const A_u_short v[4] = {kEdges[k % 7], kEdges[(k + 2) % 7], kEdges[(k + 4) % 7], kEdges[(k + 5) % 7]};
                if (c.depth == Depth::k16) {
                    world->Row<PF_Pixel16>(y)[x] = {v[0], v[1], v[2], v[3]};
                } else {
                    world->Row<PF_Pixel8>(y)[x] = {static_cast<A_u_char>(v[0] >> 7), static_cast<A_u_char>(v[1] >> 7),
                                                   static_cast<A_u_char>(v[2] >> 7), static_cast<A_u_char>(v[3] >> 7)};
                }
            }
        }
        const std::string one = Path(name + "-1.png"), three = Path(name + "-3.png");
        simhost::WriteImage(one, *world, {1, 1});
        simhost::WriteImage(three, *world, {1, 3});
        EXPECT_EQ(Slurp(one), Slurp(three));
        EXPECT_EQ(IdatChunks(Slurp(one)), c.h > 16 ? 3 : 1);
        int depth = 0;
        const std::vector<std::uint8_t> read = LibpngSamples(one, &depth);
        const simhost::SampleBuffer samples = Samples(*world);
        EXPECT_TRUE(std::equal(samples.begin(), samples.end(), read.begin(), read.end()));
    }
}

TEST_F(PngSegments, ChangesAnywhereReachTheFile) {
    // A change in the last row of the last segment, and in the first row of a later segment,
    // each decode as written: the segments' dictionaries and the joined checksum follow them.
    auto world = Pattern(simhost::Depth::k8, 1920, 200);
    for (A_long y : {A_long{199}, A_long{34}, A_long{0}}) {
        world->Row<PF_Pixel8>(y)[5].green ^= 0x5A;
        const std::string path = Path("changed-" + std::to_string(y) + ".png");
        simhost::WriteImage(path, *world, {1, 4});
        EXPECT_TRUE(simhost::DecodeFootage(path).samples == Samples(*world)) << "row " << y;
    }
}

TEST_F(PngSegments, AFailedWriteIsReported) {
    const auto world = Pattern(simhost::Depth::k8, 1920, 200);
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);  // so the first write fails, not the close
    std::string error;
    EXPECT_FALSE(simhost::WriteSegmentedPng(full, *world, 1, 4, &error));
    EXPECT_EQ(error, "write failed");
    std::fclose(full);
}

TEST_F(PngSegments, SegmentsInFlightStayWithinTheWindowWhenOneFallsBehind) {
    // 64 pixels a row: 1020 rows a segment, so 16 segments, twice the window of 4 threads.
    const auto world = Pattern(simhost::Depth::k8, 64, 16 * 1020);
    const std::string path = Path("stalled.png");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ambrell_test::StallFirstPiece observer;
    std::string error;
    EXPECT_TRUE(simhost::WriteSegmentedPng(f, *world, 1, 4, &error, &observer)) << error;
    std::fclose(f);
    EXPECT_TRUE(observer.released()) << "the other threads neither filled the window nor ran past it";
    EXPECT_EQ(observer.window(), 8);
    // The window was filled while the first segment stood still, and never exceeded.
    EXPECT_EQ(observer.most(), observer.window());
    EXPECT_TRUE(simhost::DecodeFootage(path).samples == Samples(*world));
}

}  // namespace
