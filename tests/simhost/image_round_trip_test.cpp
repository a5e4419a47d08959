// Every picture format simhost writes, read back and compared channel by channel with the
// world it was written from (not only its signature); and footage of every PNG colour type
// read as straight red, green, blue and alpha.
#include <gtest/gtest.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputFile.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "simhost/images/images.h"
#include "tests/support/temp_dir.h"

namespace {

using simhost::Depth;
using simhost::World;

// A 5 x 3 world (width and height differ) whose four channels differ in every pixel and
// from pixel to pixel, off the 8-bit grid at 16 bits and off any grid at 32.
std::unique_ptr<World> Picture(Depth depth) {
    auto w = std::make_unique<World>(depth, 5, 3);
    for (A_long y = 0; y < 3; ++y) {
        for (A_long x = 0; x < 5; ++x) {
            // n runs from 0 to 14 across the rows, and the steps below keep the integer channels
            // inside their range up to that end, so a larger picture would need smaller steps.
            const int n = static_cast<int>(y * 5 + x);
            switch (depth) {
                case Depth::k8:
                    // The braces fill the pixel in memory order, alpha first, then red, green and
                    // blue. At n = 14 this gives alpha 129, red 241, green 198 and blue 68, so no
                    // cast wraps.
                    w->Row<PF_Pixel8>(y)[x] = {static_cast<A_u_char>(255 - 9 * n), static_cast<A_u_char>(3 + 17 * n),
                                               static_cast<A_u_char>(100 + 7 * n), static_cast<A_u_char>(250 - 13 * n)};
                    break;
                case Depth::k16:
                    // Full scale is 32768 here, not 65535: alpha starts exactly there at n = 0 and
                    // has come down to 19090 at n = 14, where red has reached 29555.
                    w->Row<PF_Pixel16>(y)[x] = {
                        static_cast<A_u_short>(32768 - 977 * n), static_cast<A_u_short>(1 + 2111 * n),
                        static_cast<A_u_short>(12345 + 301 * n), static_cast<A_u_short>(32000 - 1733 * n)};
                    break;
                case Depth::k32:
                    // Green is negative for n = 0 to 2 and blue stays above 1 up to n = 7, so a
                    // writer that clamped floats to 0..1 would fail the comparisons.
                    w->Row<PF_PixelFloat>(y)[x] = {1.0f - 0.03125f * n, 0.1f + 0.013f * n, -0.25f + 0.1f * n,
                                                   1.5f - 0.07f * n};
                    break;
            }
        }
    }
    return w;
}

// The world's channels in file order (red, green, blue, alpha) as the file's samples hold
// them: 8-bit as they are, 16-bit scaled from 0..32768 to 0..65535 and rounded.
std::vector<double> Samples(const World& w, A_long x, A_long y) {
    if (w.depth == Depth::k8) {
        const PF_Pixel8 p = w.Row<PF_Pixel8>(y)[x];
        return {double(p.red), double(p.green), double(p.blue), double(p.alpha)};
    }
    if (w.depth == Depth::k16) {
        const PF_Pixel16 p = w.Row<PF_Pixel16>(y)[x];
        // 32768 becomes 65535, 1 becomes 2 (1.99997 rounded) and 16384 becomes 32768 (32767.5
        // rounded up). The results are whole numbers, which a double holds exactly, so callers can
        // compare without a tolerance.
        auto s = [](unsigned v) { return std::floor(v * 65535.0 / 32768.0 + 0.5); };
        return {s(p.red), s(p.green), s(p.blue), s(p.alpha)};
    }
    const PF_PixelFloat p = w.Row<PF_PixelFloat>(y)[x];
    return {p.red, p.green, p.blue, p.alpha};
}

// A PAM file's header fields and samples (8-bit, 16-bit big-endian, or 32-bit float
// little-endian, as the header's MAXVAL and TUPLTYPE say).
struct Pam {
    // depth is the number of channels per pixel, as the PAM header uses the word, not the bits per
    // sample.
    int width = 0, height = 0, depth = 0;
    std::string maxval, tupltype;
    std::vector<double> samples;
};
// Parses the text header line by line, then takes the rest of the string as packed samples and
// turns them into doubles in file order. A mismatch here is recorded with EXPECT, since gtest's
// ASSERT macros can't return from a function that yields a value; callers therefore check the
// sample count before indexing.
Pam ReadPam(const std::string& bytes) {
    Pam pam;
    std::istringstream in(bytes);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "P7");
    // Reading the ENDHDR line also consumes its newline, which leaves the stream on the first
    // sample byte. Keys not listed below are passed over.
    while (std::getline(in, line) && line != "ENDHDR") {
        std::istringstream field(line);
        std::string key;
        field >> key;
        if (key == "WIDTH") field >> pam.width;
        if (key == "HEIGHT") field >> pam.height;
        if (key == "DEPTH") field >> pam.depth;
        if (key == "MAXVAL") field >> pam.maxval;
        if (key == "TUPLTYPE") field >> pam.tupltype;
    }
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + start;
    const std::size_t count = static_cast<std::size_t>(pam.width) * pam.height * pam.depth;
    // The float tuple type has to be tested first: its MAXVAL is "1", which would otherwise fall
    // through to one byte per sample. For a 5 x 3 picture of four channels the three sizes give
    // 60, 120 or 240 bytes.
    const std::size_t size = pam.tupltype == "RGB_ALPHA_FLOAT32" ? 4 : pam.maxval == "65535" ? 2 : 1;
    // Trailing bytes fail here as well as missing ones.
    EXPECT_EQ(bytes.size() - start, count * size);
    // The second condition stops at the last whole sample of a short file: with 10 bytes left and
    // 4 per sample, two are read and the third, which would need 12, is not.
    for (std::size_t i = 0; i < count && (i + 1) * size <= bytes.size() - start; ++i) {
        const unsigned char* p = b + i * size;
        if (size == 1) {
            pam.samples.push_back(p[0]);
        } else if (size == 2) {
            // High byte first: 0x12 then 0x34 is 4660.
            pam.samples.push_back((p[0] << 8) | p[1]);
        } else {
            // Shifting the bytes together gives the same number whatever the host's byte order.
            // The top byte is widened to unsigned first, because 128 or more shifted by 24 doesn't
            // fit a signed int. Bytes 00 00 80 3F give 0x3F800000, which is 1.0f.
            const std::uint32_t bits = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
            float f;
            // Copies the bit pattern; an assignment would convert the integer's value instead.
            std::memcpy(&f, &bits, sizeof f);
            pam.samples.push_back(f);
        }
    }
    return pam;
}

class ImageRoundTrip : public ambrell_test::TempDirTest {};

TEST_F(ImageRoundTrip, PngAtEveryDepthAndLevelHoldsEveryChannel) {
    for (Depth depth : {Depth::k8, Depth::k16}) {
        // 0 and 1: the parallel segments; 3 and 9: libpng with every filter.
        for (int level : {0, 1, 3, 9}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(depth)) + " bits, level " + std::to_string(level));
            const auto world = Picture(depth);
            const std::string path = Path("p.png");
            simhost::WriteImage(path, *world, {level, 2});
            // The enumerator's own number is compared with the header's bit depth, so a 16-bit
            // world quietly written at 8 bits stops the test here.
            ASSERT_EQ(simhost::ReadPngHeader(path).bit_depth, static_cast<int>(depth));
            const simhost::Image image = simhost::ReadPng(path);
            // The size must be right before going on, as the pixel index below assumes rows of
            // five.
            ASSERT_EQ(image.width, 5);
            ASSERT_EQ(image.height, 3);
            const double full = depth == Depth::k8 ? 255.0 : 65535.0;
            for (A_long y = 0; y < 3; ++y) {
                for (A_long x = 0; x < 5; ++x) {
                    const std::vector<double> want = Samples(*world, x, y);
                    const simhost::Argb& p = image.pixels[static_cast<std::size_t>(y * 5 + x)];
                    const float got[4] = {p.r, p.g, p.b, p.a};
                    for (int c = 0; c < 4; ++c) {
                        // Both operands are whole numbers no greater than 65535, exact in a float,
                        // so the reader has to return precisely this single-precision quotient;
                        // 100 at 8 bits must come back as 100/255.
                        EXPECT_EQ(got[c], static_cast<float>(want[c]) / static_cast<float>(full))
                            << "pixel " << x << "," << y << ", channel " << c;
                    }
                }
            }
        }
    }
}

TEST_F(ImageRoundTrip, PamAtEveryDepthHoldsEveryChannel) {
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        SCOPED_TRACE(static_cast<int>(depth));
        const auto world = Picture(depth);
        simhost::WriteImage(Path("p.pam"), *world);
        const Pam pam = ReadPam(ambrell_test::Slurp(Path("p.pam")));
        EXPECT_EQ(pam.width, 5);
        EXPECT_EQ(pam.height, 3);
        EXPECT_EQ(pam.depth, 4);
        EXPECT_EQ(pam.maxval, depth == Depth::k8 ? "255" : depth == Depth::k16 ? "65535" : "1");
        EXPECT_EQ(pam.tupltype, depth == Depth::k32 ? "RGB_ALPHA_FLOAT32" : "RGB_ALPHA");
        // Guards the indexing below, since ReadPam returns fewer samples when the file is short.
        ASSERT_EQ(pam.samples.size(), 5u * 3u * 4u);
        for (A_long y = 0; y < 3; ++y) {
            for (A_long x = 0; x < 5; ++x) {
                const std::vector<double> want = Samples(*world, x, y);
                for (int c = 0; c < 4; ++c) {
                    // Samples are interleaved by pixel: channel 3 of pixel (2, 1) is at (1 * 5 +
                    // 2) * 4 + 3 = 31.
                    EXPECT_EQ(pam.samples[static_cast<std::size_t>((y * 5 + x) * 4 + c)], want[c])
                        << "pixel " << x << "," << y << ", channel " << c;
                }
            }
        }
    }
}

// Every value a channel can hold, in every channel (the channels apart: each pixel's four
// differ), as PAM's and PNG's samples: 8-bit ones as they are, 16-bit ones scaled to
// 0..65535 and rounded (past 32768, which no render gives, the scaled value's low 16 bits),
// big-endian. Rows whose width is no multiple of the pixels taken at once.
TEST_F(ImageRoundTrip, SamplesOfEveryChannelValue) {
    // 67 x 5 is 335 pixels, enough for 256 values, and 259 x 254 is 65786, enough for 65536.
    // Shrinking either below its count would leave values untested. The 3 x 1 case is the one also
    // written as PNG.
    const struct {
        Depth depth;
        A_long w, h;
    } kCases[] = {{Depth::k8, 67, 5}, {Depth::k16, 259, 254}, {Depth::k16, 3, 1}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.depth)) + " bits, " + std::to_string(c.w) + " wide");
        const bool sixteen = c.depth == Depth::k16;
        const unsigned values = sixteen ? 65536 : 256;
        World world(c.depth, c.w, c.h);
        std::vector<unsigned> want;  // the file's samples, red, green, blue, alpha
        for (A_long y = 0; y < c.h; ++y) {
            for (A_long x = 0; x < c.w; ++x) {
                const auto n = static_cast<unsigned>(y * c.w + x);
                // Adding a constant modulo the count only rotates the sequence, so each channel
                // still meets every value. At 8 bits the offsets reduce to 0, 77, 27 and 73, which
                // remain distinct, so swapped channels show up.
                const unsigned r = n % values, g = (n + 77) % values, b = (n + 16411) % values,
                               a = (n + 40009) % values;
                if (sixteen) {
                    world.Row<PF_Pixel16>(y)[x] = {static_cast<A_u_short>(a), static_cast<A_u_short>(r),
                                                   static_cast<A_u_short>(g), static_cast<A_u_short>(b)};
                    // The world takes alpha first, the file last. For 40009, the alpha of the
                    // first pixel, scaling and rounding give 80017, and the low 16 bits are 14481.
                    for (unsigned v : {r, g, b, a})
                        want.push_back(static_cast<unsigned>(std::floor(v * 65535.0 / 32768.0 + 0.5)) & 0xFFFF);
                } else {
                    world.Row<PF_Pixel8>(y)[x] = {static_cast<A_u_char>(a), static_cast<A_u_char>(r),
                                                  static_cast<A_u_char>(g), static_cast<A_u_char>(b)};
                    want.insert(want.end(), {r, g, b, a});
                }
            }
        }
        simhost::WriteImage(Path("v.pam"), world);
        const Pam pam = ReadPam(ambrell_test::Slurp(Path("v.pam")));
        ASSERT_EQ(pam.samples.size(), want.size());
        std::size_t wrong = 0, first = want.size();
        for (std::size_t i = 0; i < want.size(); ++i) {
            // The counter is bumped only on a mismatch, and first is set only by the earliest one,
            // so a broken writer gives one message instead of up to 263144.
            if (pam.samples[i] != want[i] && wrong++ == 0) first = i;
        }
        // gtest evaluates the streamed text only when the check fails, and by then first is a
        // valid index; with no mismatch it still equals want.size().
        EXPECT_EQ(wrong, 0u) << "first at sample " << first << ": " << pam.samples[first] << " for " << want[first];
        if (sixteen && c.w == 3) {
            // The PNG writer's rows hold the same samples.
            simhost::WriteImage(Path("v.png"), world, {1, 1});
            const simhost::Footage footage = simhost::DecodeFootage(Path("v.png"));
            // The decoded footage is raw bytes, two per 16-bit sample with the high one first, so
            // 12 samples make 24 bytes.
            ASSERT_EQ(footage.samples.size(), 2 * want.size());
            for (std::size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ((footage.samples[2 * i] << 8) | footage.samples[2 * i + 1], want[i]) << "sample " << i;
            }
        }
    }
}

TEST_F(ImageRoundTrip, OpenExrHoldsEveryChannelUnderItsName) {
    const auto world = Picture(Depth::k32);
    simhost::WriteImage(Path("p.exr"), *world, {1, 2});
    Imf::InputFile file(Path("p.exr").c_str());
    const auto& window = file.header().dataWindow();
    // The data window's bounds are inclusive, hence the + 1.
    ASSERT_EQ(window.max.x - window.min.x + 1, 5);
    ASSERT_EQ(window.max.y - window.min.y + 1, 3);
    const char* names[4] = {"R", "G", "B", "A"};
    std::vector<float> channels[4];
    Imf::FrameBuffer fb;
    for (int c = 0; c < 4; ++c) {
        // OpenEXR fills a slice whose channel the file lacks with a default value instead of
        // failing, so a missing name has to be caught here.
        ASSERT_NE(file.header().channels().findChannel(names[c]), nullptr) << names[c];
        channels[c].resize(15);
        // Each channel gets its own plane, with 4 bytes between pixels and 20 between rows: pixel
        // (2, 1) lands at byte 28, index 7.
        fb.insert(names[c], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(channels[c].data()), sizeof(float),
                                       5 * sizeof(float)));
    }
    // The frame buffer must be set before readPixels, which writes straight into the vectors; they
    // mustn't be resized in between.
    file.setFrameBuffer(fb);
    file.readPixels(window.min.y, window.max.y);
    for (A_long y = 0; y < 3; ++y) {
        for (A_long x = 0; x < 5; ++x) {
            const std::vector<double> want = Samples(*world, x, y);
            for (int c = 0; c < 4; ++c) {
                EXPECT_EQ(channels[c][static_cast<std::size_t>(y * 5 + x)], static_cast<float>(want[c]))
                    << "pixel " << x << "," << y << ", channel " << names[c];
            }
        }
    }
}

// A 3 x 2 PNG of one colour type written by libpng's simplified writer.
std::string WritePng(const std::string& path, png_uint_32 format, const std::vector<std::uint8_t>& bytes) {
    // libpng requires the structure zeroed before version and the other fields are set.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = 3;
    image.height = 2;
    image.format = format;
    // The zeros ask for no reduction to 8 bits, which keeps the linear format at 16, and for
    // tightly packed rows. bytes must therefore hold six whole pixels: 6 bytes for grey up to 36
    // for 16-bit RGB.
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr), 0) << image.message;
    return path;
}

TEST_F(ImageRoundTrip, FootageOfEveryColourTypeReadsAsStraightRgba) {
    // Grey, grey with alpha, RGB, RGBA at 8 bits, and RGB at 16 bits (no alpha: opaque).
    const struct {
        const char* what;
        png_uint_32 format;
        std::vector<std::uint8_t> bytes;  // the first pixel's samples lead
        float r, g, b, a;                 // the first pixel as read
    } cases[] = {
        {"grey", PNG_FORMAT_GRAY, {51, 0, 0, 0, 0, 0}, 0.2f, 0.2f, 0.2f, 1.0f},
        {"grey and alpha", PNG_FORMAT_GA, {51, 102, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0.2f, 0.2f, 0.2f, 0.4f},
        {"rgb", PNG_FORMAT_RGB, std::vector<std::uint8_t>(18, 0), 0.2f, 0.6f, 0.8f, 1.0f},
        {"rgba", PNG_FORMAT_RGBA, std::vector<std::uint8_t>(24, 0), 0.2f, 0.6f, 0.8f, 0.4f},
        {"16-bit rgb", PNG_FORMAT_LINEAR_RGB, std::vector<std::uint8_t>(36, 0), 0.2f, 0.6f, 0.8f, 1.0f},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The table is const, so the colour cases, whose bytes there are all zero, get their first
        // pixel in this copy. 51, 153, 204 and 102 over 255 are 0.2, 0.6, 0.8 and 0.4.
        std::vector<std::uint8_t> bytes = c.bytes;
        if (c.format == PNG_FORMAT_RGB || c.format == PNG_FORMAT_RGBA) {
            bytes[0] = 51, bytes[1] = 153, bytes[2] = 204;
            if (c.format == PNG_FORMAT_RGBA) bytes[3] = 102;
        }
        if (c.format == PNG_FORMAT_LINEAR_RGB) {
            const std::uint16_t rgb[3] = {13107, 39321, 52428};  // 0.2, 0.6, 0.8 of 65535
            // The linear format takes 16-bit words in the host's byte order, so they are copied as
            // they lie in memory.
            std::memcpy(bytes.data(), rgb, sizeof rgb);
        }
        const std::string path = WritePng(Path("f" + std::to_string(n++) + ".png"), c.format, bytes);
        const simhost::Image image = simhost::ReadPng(path);
        ASSERT_EQ(image.width, 3);
        ASSERT_EQ(image.height, 2);
        const simhost::Argb& p = image.pixels[0];
        EXPECT_EQ(p.r, c.r);
        EXPECT_EQ(p.g, c.g);
        EXPECT_EQ(p.b, c.b);
        EXPECT_EQ(p.a, c.a);
        // Index 5 is the last of the 3 x 2 pixels, and its samples are all zero.
        const simhost::Argb& last = image.pixels[5];
        EXPECT_EQ(last.r, 0.0f);
        // The whole chain of ors is the condition: formats without alpha must read as opaque,
        // while grey with alpha and RGBA must return their stored 0.
        EXPECT_EQ(last.a, c.a == 1.0f || c.format == PNG_FORMAT_GRAY || c.format == PNG_FORMAT_RGB ? 1.0f : 0.0f);
    }
}

}  // namespace
