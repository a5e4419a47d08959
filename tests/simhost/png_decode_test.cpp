// Footage decoding: the common files (8- or 16-bit RGB or RGBA, not interlaced) are inflated
// and unfiltered by simhost itself; the rest, and anything damaged, by libpng. Files written
// here by libpng with each row filter, in small IDAT chunks, must decode to the samples they
// were written from, the same as their interlaced copies (which libpng decodes).
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "simhost/images/image_files.h"
#include "simhost/images/images.h"
#include "tests/support/temp_dir.h"

namespace {

struct Picture {
    int width, height, bit_depth, color_type;
    std::vector<std::uint8_t> samples;  // as the file holds them
};

Picture Pattern(int width, int height, int bit_depth, int color_type) {
    Picture p{width, height, bit_depth, color_type, {}};
    const int channels = color_type == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * channels * bit_depth / 8; ++x) {
            const std::uint32_t n =
                (static_cast<std::uint32_t>(x) * 2654435761u) ^ (static_cast<std::uint32_t>(y) * 40503u);
            // Half smooth, half noise, so every filter has something to do.
            p.samples.push_back(static_cast<std::uint8_t>(y < height / 2 ? x / 3 + y : n >> 13));
        }
    }
    return p;
}

void WritePng(const std::string& path, const Picture& p, int filters, bool interlaced) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_compression_buffer_size(png, 1000);  // many IDAT chunks
    png_set_IHDR(png, info, static_cast<png_uint_32>(p.width), static_cast<png_uint_32>(p.height), p.bit_depth,
                 p.color_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t row = p.samples.size() / static_cast<std::size_t>(p.height);
    std::vector<png_bytep> rows;
    for (int y = 0; y < p.height; ++y)
        rows.push_back(const_cast<png_bytep>(p.samples.data() + static_cast<std::size_t>(y) * row));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Footage's samples as a plain vector, to compare with the expected ones.
std::vector<std::uint8_t> Plain(const simhost::SampleBuffer& samples) { return {samples.begin(), samples.end()}; }

// The samples as Footage holds them: RGBA, an opaque alpha added to RGB.
std::vector<std::uint8_t> Expected(const Picture& p) {
    if (p.color_type == PNG_COLOR_TYPE_RGB_ALPHA) return p.samples;
    const int bytes = p.bit_depth / 8;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < p.samples.size(); i += static_cast<std::size_t>(3 * bytes)) {
        out.insert(out.end(), p.samples.begin() + static_cast<std::ptrdiff_t>(i),
                   p.samples.begin() + static_cast<std::ptrdiff_t>(i) + 3 * bytes);
        out.insert(out.end(), static_cast<std::size_t>(bytes), 0xFF);
    }
    return out;
}

class PngDecode : public ambrell_test::TempDirTest {};

TEST_F(PngDecode, EveryFilterDepthAndColourTypeGivesTheWrittenSamples) {
    for (int bit_depth : {8, 16}) {
        for (int color_type : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA}) {
            const Picture p = Pattern(37, 23, bit_depth, color_type);
            const std::string interlaced = Path("interlaced.png");
            WritePng(interlaced, p, PNG_ALL_FILTERS, true);
            const simhost::Footage reference = simhost::DecodeFootage(interlaced);
            ASSERT_EQ(Plain(reference.samples), Expected(p));
            for (int filters :
                 {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH, PNG_ALL_FILTERS}) {
                SCOPED_TRACE(std::to_string(bit_depth) + "-bit, colour type " + std::to_string(color_type) +
                             ", filters " + std::to_string(filters));
                const std::string path = Path("plain.png");
                WritePng(path, p, filters, false);
                const simhost::Footage f = simhost::DecodeFootage(path);
                EXPECT_EQ(f.width, 37);
                EXPECT_EQ(f.height, 23);
                EXPECT_EQ(f.sixteen, bit_depth == 16);
                EXPECT_EQ(f.samples, reference.samples);
                const std::string bytes = ambrell_test::Slurp(path);
                const simhost::Image from_memory =
                    simhost::DecodePngBytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), "bytes");
                EXPECT_EQ(from_memory.pixels.size(), 37u * 23u);
            }
        }
    }
}

// Rows are undone in tiles on the row pool (column strips that follow each other down the
// picture), rows of None and Up only in strips side by side, and in order on one thread. Every
// way gives the written samples at any thread count.
TEST_F(PngDecode, RowsUndoneInBandsGiveTheWrittenSamples) {
    struct OnThePool {
        std::size_t before = simhost::SetParallelDecodeBytes(0);  // these small pictures too
        ~OnThePool() { simhost::SetParallelDecodeBytes(before); }
    } on_the_pool;
    const struct {
        int width, height, bit_depth, color_type, filters;
    } kCases[] = {
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_NONE | PNG_FILTER_SUB},  // mixed, row by row
        {1000, 90, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},
        {1000, 150, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_SUB},
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_UP},  // needs the row above: 3 strips at most, in order
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_NONE | PNG_FILTER_UP},
        {4000, 90, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_UP},  // strips side by side, several bands down
        {4000, 70, 8, PNG_COLOR_TYPE_RGB, PNG_FILTER_UP},         // rows of no whole number of cache lines
        {4000, 90, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_UP | PNG_FILTER_SUB},  // mixed: tiles again
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_AVG},
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH},
        {1920, 120, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS},
        {1000, 90, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS},
        {1500, 70, 8, PNG_COLOR_TYPE_RGB, PNG_ALL_FILTERS},  // pixels of 3 bytes, a byte at a time
        {700, 50, 16, PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH},
        {3001, 41, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS},  // a last strip of a few pixels
        {5, 16384, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},   // a band's rows move back past hundreds of rows
        {2, 16384, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " + std::to_string(c.bit_depth) +
                     "-bit, colour type " + std::to_string(c.color_type) + ", filters " + std::to_string(c.filters));
        const Picture p = Pattern(c.width, c.height, c.bit_depth, c.color_type);
        const std::string path = Path("banded.png");
        WritePng(path, p, c.filters, false);
        for (int threads : {1, 2, 3, 8, 15}) {
            const simhost::Footage f = simhost::DecodeFootage(path, threads);
            EXPECT_EQ(f.width, c.width);
            EXPECT_EQ(f.height, c.height);
            EXPECT_TRUE(Plain(f.samples) == Expected(p)) << threads << " threads";
        }
    }
}

// A file of several megabytes is read in pieces on the row pool and its IDAT chunks joined in
// groups of about a megabyte; an empty IDAT chunk last, with its CRC right, joins nothing.
TEST_F(PngDecode, ALargeFileReadInPiecesGivesTheWrittenSamples) {
    Picture p = Pattern(1100, 900, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    std::uint32_t seed = 7;
    for (std::uint8_t& v : p.samples) {  // noise, which deflate cannot shrink
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    const std::string path = Path("large.png");
    WritePng(path, p, PNG_ALL_FILTERS, false);
    std::string bytes = ambrell_test::Slurp(path);
    ASSERT_GT(bytes.size(), std::size_t{3} << 20);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4));
    bytes.insert(bytes.size() - 12, std::string("\0\0\0\0IDAT", 8) +
                                        std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                                    static_cast<char>(crc >> 8), static_cast<char>(crc)});
    const std::string name = Write("large-empty-idat.png", bytes);
    for (const std::string& file : {path, name}) {
        for (int threads : {1, 2, 8, 15}) {
            const simhost::Footage f = simhost::DecodeFootage(file, threads);
            EXPECT_TRUE(Plain(f.samples) == Expected(p)) << file << ", " << threads << " threads";
        }
    }
}

// The same large file's read in pieces and join in groups give the file's own bytes: a piece
// read wrong fails a CRC, and libpng, which then decodes the file from its start, gives the
// right samples too, so that alone would show nothing. Rows of Up only, though, go to a sink
// from the common path alone: the call says whether they went there.
TEST_F(PngDecode, ALargeFileReadInPiecesIsDecodedByTheCommonPath) {
    struct OnThePool {
        std::size_t before = simhost::SetParallelDecodeBytes(0);  // the rows in strips as well
        ~OnThePool() { simhost::SetParallelDecodeBytes(before); }
    } on_the_pool;
    Picture p = Pattern(1100, 900, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    std::uint32_t seed = 11;
    for (std::uint8_t& v : p.samples) {  // noise, which deflate cannot shrink
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<std::uint8_t>(seed >> 24);
    }
    const std::string path = Path("large-up.png");
    WritePng(path, p, PNG_FILTER_UP, false);
    ASSERT_GT(ambrell_test::Slurp(path).size(), std::size_t{3} << 20);
    const simhost::PngHeader header = simhost::ReadPngHeader(path);
    const std::size_t row = p.samples.size() / static_cast<std::size_t>(p.height);
    for (int threads : {2, 8, 15}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        std::vector<std::uint8_t> got(p.samples.size());
        const simhost::SampleSegments sink = [&](std::size_t y, std::size_t x0, std::size_t x1, const std::uint8_t* s) {
            std::memcpy(got.data() + y * row + x0, s, x1 - x0);
        };
        simhost::File f(std::fopen(path.c_str(), "rb"));
        ASSERT_TRUE(f);
        simhost::Footage out;
        EXPECT_TRUE(simhost::DecodeCheckedPng(f.get(), nullptr, 0, header, path, &out, threads, &sink));
        EXPECT_TRUE(out.samples.empty());
        EXPECT_TRUE(got == p.samples);
    }
}

// A damaged stream or chunk is still refused, with libpng's account of it.
TEST_F(PngDecode, DamageIsRefusedAsBefore) {
    struct OnThePool {
        std::size_t before = simhost::SetParallelDecodeBytes(0);
        ~OnThePool() { simhost::SetParallelDecodeBytes(before); }
    } on_the_pool;
    const Picture p = Pattern(37, 23, 8, PNG_COLOR_TYPE_RGB_ALPHA);
    const std::string path = Path("plain.png");
    WritePng(path, p, PNG_FILTER_SUB, false);
    const std::string good = ambrell_test::Slurp(path);
    const std::size_t idat = good.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    // A chunk whose name is not four letters, with its CRC right, before IEND.
    std::string misnamed = good;
    {
        const std::string body = "a1bc";
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), 4));
        const std::string chunk = std::string("\0\0\0\0", 4) + body +
                                  std::string{static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                                              static_cast<char>(crc >> 8), static_cast<char>(crc)};
        misnamed.insert(misnamed.size() - 12, chunk);
    }
    // An empty IDAT chunk whose CRC is wrong, the last before IEND: it joins nothing to the
    // stream, but its CRC is checked like any other.
    std::string empty_idat = good;
    empty_idat.insert(empty_idat.size() - 12, std::string("\0\0\0\0IDAT\0\0\0\0", 12));
    std::vector<std::string> files = {misnamed, empty_idat};
    // Bytes of the first IDAT chunk's data, of its CRC (the data whole: only the CRC says
    // the chunk is damaged), and near the end.
    const std::size_t idat_length = (std::size_t{static_cast<unsigned char>(good[idat - 4])} << 24) |
                                    (std::size_t{static_cast<unsigned char>(good[idat - 3])} << 16) |
                                    (std::size_t{static_cast<unsigned char>(good[idat - 2])} << 8) |
                                    static_cast<unsigned char>(good[idat - 1]);
    for (std::size_t at : {idat + 6, idat + 40, idat + 4 + idat_length + 1, good.size() - 20}) {
        std::string bad = good;
        bad[at] = static_cast<char>(bad[at] ^ 0x5A);
        files.push_back(bad);
    }
    for (const std::string& bad : files) {
        const std::size_t at = &bad - files.data();
        const std::string name = Write("bad.png", bad);
        for (int threads : {1, 4}) {  // with 4, the IDAT chunks are checked on the row pool
            try {
                simhost::DecodeFootage(name, threads);
                ADD_FAILURE() << "damaged file " << at << " was decoded with " << threads << " threads";
            } catch (const simhost::ImageError& e) {
                EXPECT_NE(std::string(e.what()).find("damaged PNG file"), std::string::npos) << e.what();
            }
        }
    }
}

}  // namespace

// Opaque 8-bit footage at full resolution is sampled 4 pixels at a time where all 4 are
// opaque: one translucent pixel at each place of a row whose width is no multiple of 4, a
// whole row of them, none, and a layer whose columns are not the footage's, all give the
// per-pixel definition's bits at each depth.
TEST(FootageSampling, OpaqueRunsGiveTheDefinitionsBits) {
    struct Case {
        A_long layer_width;
        int translucent;  // the one translucent pixel of each row, -1 none, -2 all
    };
    std::vector<Case> cases = {{11, -1}, {11, -2}, {22, -1}, {5, 3}};
    for (int x = 0; x < 11; ++x) cases.push_back({11, x});
    for (const Case& c : cases) {
        simhost::Footage f;
        f.width = 11;
        f.height = 3;
        f.samples.resize(11 * 3 * 4);
        for (std::size_t i = 0; i < f.samples.size(); ++i) {
            const std::size_t x = i / 4 % 11;
            const bool translucent = c.translucent == -2 || c.translucent == static_cast<int>(x);
            f.samples[i] = i % 4 == 3 ? (translucent ? 128 : 255) : static_cast<std::uint8_t>(i * 37 + 11);
        }
        for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32}) {
            SCOPED_TRACE(std::to_string(c.layer_width) + " wide, translucent " + std::to_string(c.translucent) +
                         ", depth " + std::to_string(static_cast<int>(depth)));
            simhost::World fast(depth, c.layer_width, 3), slow(depth, c.layer_width, 3);
            simhost::SampleFootage(f, c.layer_width, 3, 1, &fast, 2);
            for (A_long y = 0; y < 3; ++y) {
                for (A_long x = 0; x < c.layer_width; ++x) {
                    const simhost::Argb p = f.Pixel(x * 11 / c.layer_width, y);
                    simhost::WritePixel(slow.def, x, y, {p.a, p.r * p.a, p.g * p.a, p.b * p.a});
                }
            }
            EXPECT_EQ(std::memcmp(fast.def.data, slow.def.data, static_cast<std::size_t>(fast.def.rowbytes) * 3), 0);
        }
    }
}

// A layer's source made from the file as it is decoded (8-bit RGBA rows of None and Up, at the
// footage's own size and full resolution, handed over row by row without being kept) is the
// world SampleFootage makes from the decoded samples, at every depth and thread count; so are
// the sources made the common way (Sub rows, another layer size, a lower resolution).
TEST_F(PngDecode, ASourceMadeAsTheFileIsDecodedIsTheSampledOne) {
    struct OnThePool {
        std::size_t before = simhost::SetParallelDecodeBytes(0);
        ~OnThePool() { simhost::SetParallelDecodeBytes(before); }
    } on_the_pool;
    const struct {
        A_long width, height;
        bool ours;  // written by our writer (Up rows), else by libpng with Sub rows
        A_long layer_width, layer_height;
        int ds;
    } kCases[] = {
        {2000, 40, true, 2000, 40, 1}, {701, 33, true, 701, 33, 1}, {2000, 40, false, 2000, 40, 1},
        {700, 30, true, 350, 30, 1},   {700, 30, true, 700, 60, 1}, {700, 30, true, 700, 30, 2},
    };
    for (const auto& c : kCases) {
        const std::string path = Path("source.png");
        simhost::World picture(simhost::Depth::k8, c.width, c.height);
        for (A_long y = 0; y < c.height; ++y) {
            for (A_long x = 0; x < c.width; ++x) {
                // Opaque runs, translucent and clear pixels, three channels apart.
                const int alpha = (x / 5 + y) % 3 == 0 ? 255 : (x * 7 + y * 3) % 256;
                picture.Row<PF_Pixel8>(y)[x] = {static_cast<A_u_char>(alpha), static_cast<A_u_char>(x + y),
                                                static_cast<A_u_char>(x * 3), static_cast<A_u_char>(y * 5 + 1)};
            }
        }
        if (c.ours) {
            simhost::WriteImage(path, picture, {1, 2});
        } else {
            Picture p{c.width, c.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}};
            for (A_long y = 0; y < c.height; ++y) {
                for (A_long x = 0; x < c.width; ++x) {
                    const PF_Pixel8 px = picture.Row<PF_Pixel8>(y)[x];
                    p.samples.insert(p.samples.end(), {px.red, px.green, px.blue, px.alpha});
                }
            }
            WritePng(path, p, PNG_FILTER_SUB, false);
        }
        for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32}) {
            for (int threads : {1, 2, 8, 15}) {
                SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.ours ? " ours" : " Sub") +
                             ", layer " + std::to_string(c.layer_width) + "x" + std::to_string(c.layer_height) +
                             " at 1/" + std::to_string(c.ds) + ", depth " + std::to_string(static_cast<int>(depth)) +
                             ", " + std::to_string(threads) + " threads");
                const A_long w = c.layer_width / c.ds, h = c.layer_height / c.ds;
                simhost::World made(depth, w, h), sampled(depth, w, h);
                const std::size_t row_bytes = static_cast<std::size_t>(w) * (depth == simhost::Depth::k8    ? 4
                                                                             : depth == simhost::Depth::k16 ? 8
                                                                                                            : 16);
                // Pixels that sampling never makes (colour over a clear alpha, 16-bit channels
                // past 32768, floats that are not numbers): a pixel left unwritten shows.
                for (A_long y = 0; y < h; ++y) {
                    std::memset(made.Row<char>(y), 0xFF, row_bytes);
                    if (depth == simhost::Depth::k8)
                        for (A_long x = 0; x < w; ++x) made.Row<PF_Pixel8>(y)[x].alpha = 0;
                }
                simhost::MakeFootageSource(path, c.layer_width, c.layer_height, c.ds, &made, threads);
                simhost::SampleFootage(simhost::DecodeFootage(path, 1), c.layer_width, c.layer_height, c.ds, &sampled,
                                       1);
                for (A_long y = 0; y < h; ++y)
                    ASSERT_EQ(std::memcmp(made.Row<char>(y), sampled.Row<char>(y), row_bytes), 0) << "row " << y;
            }
        }
    }
}
