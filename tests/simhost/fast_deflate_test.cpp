// Our deflate encoder: every stream it writes is inflated by zlib (and by libdeflate where the
// build has it) back to the input, for inputs of every kind (empty, tiny, flat, runs, noise,
// gradients, skewed counts that need the codes' length limit, repeats right at the window's
// edge, sizes around the blocks', the stored blocks' and the two parses' limits, halves
// alike, a real picture's filtered rows), whole and cut into runs that are compressed apart
// and joined. A thread's encoder, kept from run to run, writes what a new one would. The
// parse for rows of 16-bit pixels is given every input too, and rows of pixels whose matches
// start between the positions it looks at, right at a block's start and end, across the
// halves of a piece and the window's start.
#include <gtest/gtest.h>
#include <zlib.h>
#if defined(AMBRELL_TEST_LIBDEFLATE)
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "simhost/images/fast_deflate.h"
#include "simhost/images/image_files.h"
#include "simhost/images/images.h"
#include "tests/support/lcg.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ambrell_test::Lcg;

Bytes Random(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(Lcg(&seed));
    return b;
}

// Symbol k (of 24) occurs as often as the k-th Fibonacci number, in a shuffled order: the
// optimal Huffman code for these counts is 23 bits deep, past deflate's 15.
Bytes Skewed() {
    Bytes b;
    std::uint64_t f0 = 1, f1 = 1;
    for (int k = 0; k < 24; ++k) {
        b.insert(b.end(), f0, static_cast<std::uint8_t>(k * 10));
        const std::uint64_t f2 = f0 + f1;
        f0 = f1;
        f1 = f2;
    }
    std::uint32_t seed = 7;
    for (std::size_t i = b.size() - 1; i > 0; --i) std::swap(b[i], b[Lcg(&seed) % (i + 1)]);
    return b;
}

// The filtered rows of the example footage, as the PNG writer makes them (Up filter).
Bytes FootageRows() {
    const simhost::Footage f = simhost::DecodeFootage(std::string(AMBRELL_EXAMPLES_DIR) + "/footage/bricks.png");
    const std::size_t row = static_cast<std::size_t>(f.width) * (f.sixteen ? 8 : 4);
    Bytes out;
    for (A_long y = 0; y < f.height; ++y) {
        out.push_back(2);
        for (std::size_t i = 0; i < row; ++i) {
            const std::size_t at = static_cast<std::size_t>(y) * row + i;
            out.push_back(static_cast<std::uint8_t>(f.samples[at] - (y > 0 ? f.samples[at - row] : 0)));
        }
    }
    return out;
}

struct Case {
    std::string name;
    Bytes data;
};

// Filtered rows of 16-bit pixels, `width` pixels a row: noise with runs of pixels alike (each
// run `run` pixels long, every `period` pixels, its first byte `shift` bytes into a pixel), so
// that matches start between the pixel parse's positions, just after the literals before them.
Bytes PixelRows(std::size_t width, std::size_t rows, std::size_t run, std::size_t period, std::size_t shift,
                std::uint32_t seed) {
    const std::size_t stride = 1 + 8 * width;
    Bytes b = Random(stride * rows, seed);
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t* row = b.data() + y * stride;
        row[0] = 2;
        for (std::size_t x = 0; x + run <= width; x += period) {
            const std::size_t at = 1 + 8 * x + shift;
            for (std::size_t i = 8; i < 8 * run && at + i < stride; ++i) row[at + i] = row[at + i - 8];
        }
    }
    return b;
}

// Puts a run of zeros (`length` bytes) ending at `end` (the bytes before are noise).
Bytes ZerosEndingAt(std::size_t size, std::size_t end, std::size_t length) {
    Bytes b = Random(size, static_cast<std::uint32_t>(end));
    std::fill(b.begin() + static_cast<std::ptrdiff_t>(end - length), b.begin() + static_cast<std::ptrdiff_t>(end), 0);
    return b;
}

// Noise where, every 71 bytes (so at every offset into a pixel), the 8 bytes before repeat
// for 24 bytes: 2000 matches that start between the pixel parse's positions.
Bytes PixelRepeatsInNoise() {
    Bytes b = Random(71 * 2000, 17);
    for (std::size_t k = 0; k < 2000; ++k) {
        for (std::size_t i = 71 * k + 30; i < 71 * k + 54; ++i) b[i] = b[i - 8];
    }
    return b;
}

std::vector<Case> PixelCases() {
    std::vector<Case> c;
    c.push_back({"pixel repeats in noise", PixelRepeatsInNoise()});
    for (std::size_t shift : {0, 1, 3, 7}) {
        c.push_back({"pixel rows, runs " + std::to_string(shift) + " bytes in",
                     PixelRows(1920 / 4, 64, 5, 9, shift, static_cast<std::uint32_t>(shift))});
    }
    c.push_back({"pixel rows, long runs", PixelRows(1024, 40, 70, 100, 5, 2)});
    // A piece is parsed as two halves of 256 KiB (a 4K row is 30721 bytes): runs of pixels
    // across the halves' boundary, and the rows above reaching across it.
    c.push_back({"pixel rows across the halves", PixelRows(3840, 20, 40, 41, 2, 4)});
    {
        // Matches right at the first block's start and across the halves (the second half's
        // first bytes those 8 before them), and a long one after noise whose length with the
        // literals it takes back in would pass the longest match.
        Bytes b(2 * 262144, 0);
        const Bytes noise = Random(262144 - 3, 8);
        std::copy(noise.begin(), noise.end(), b.begin() + 3);
        c.push_back({"zeros at the start and across the halves", b});
        Bytes l = Random(40000, 12);
        std::fill(l.begin() + 1003, l.begin() + 2003, 0);
        c.push_back({"zeros after 1003 bytes of noise", l});
    }
    // Runs ending exactly where a block ends (a lane's 256 KiB), and where the input does.
    c.push_back({"zeros ending at the block's end", ZerosEndingAt(300000, 262144, 3000)});
    c.push_back({"zeros ending at the input's end", ZerosEndingAt(100003, 100003, 3001)});
    return c;
}

std::vector<Case> Cases() {
    std::vector<Case> c;
    c.push_back({"empty", {}});
    c.push_back({"one byte", {0x42}});
    for (std::size_t n : {2, 3, 7, 8, 9, 15, 16, 17}) c.push_back({std::to_string(n) + " random", Random(n, 3)});
    c.push_back({"zeros", Bytes(1 << 20, 0)});
    c.push_back({"one byte repeated", Bytes(300000, 0xA5)});
    {
        Bytes runs;  // runs of every length from 1 to 700 of alternating values
        for (int len = 1; len <= 700; ++len) runs.insert(runs.end(), static_cast<std::size_t>(len), len % 2 ? 0 : 0xFF);
        c.push_back({"runs", runs});
    }
    c.push_back({"noise", Random(300000, 11)});
    {
        Bytes g(200000);  // an 8-bit and a 16-bit-like gradient
        for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(i % 2 ? (i * 7) >> 3 : i / 4096);
        c.push_back({"gradient", g});
    }
    c.push_back({"skewed counts", Skewed()});
    {
        Bytes halves = Random(150000, 23);  // the second half the first again
        halves.insert(halves.end(), halves.begin(), halves.end());
        c.push_back({"halves alike", halves});
    }
    for (std::size_t gap : {32768, 32769, 32770}) {
        // A block of noise, noise again, and the block repeated `gap` bytes after it began:
        // a match right at the window's edge, and just past it.
        Bytes b = Random(1000, 5);
        const Bytes filler = Random(gap - 1000, 6);
        b.insert(b.end(), filler.begin(), filler.end());
        const Bytes again(b.begin(), b.begin() + 1000);
        b.insert(b.end(), again.begin(), again.end());
        c.push_back({"repeat at " + std::to_string(gap), b});
        // The same in the second of the two parses' halves (after 40000 zeros), with zeros
        // between, so each copy is met right after a match, where every position is looked at.
        Bytes z(40000 + gap + 1000, 0);
        std::copy(b.begin(), b.begin() + 1000, z.begin() + 40000);
        std::copy(b.begin(), b.begin() + 1000, z.begin() + 40000 + static_cast<std::ptrdiff_t>(gap));
        c.push_back({"repeat at " + std::to_string(gap) + " after zeros", z});
    }
    for (std::size_t n :
         {32767, 32768, 65535, 65536, 65537, 65536 + 258, 2 * 65535 + 1, 262144, 262145, 524288, 524289}) {
        c.push_back({std::to_string(n) + " noise", Random(n, static_cast<std::uint32_t>(n))});
        Bytes half = Random(n, 9);  // compressible: every other byte zero
        for (std::size_t i = 0; i < n; i += 2) half[i] = 0;
        c.push_back({std::to_string(n) + " half zeros", half});
    }
    c.push_back({"footage rows", FootageRows()});
    for (Case& p : PixelCases()) c.push_back(std::move(p));
    return c;
}

// Inflates a zlib stream of `size` bytes with zlib, and with libdeflate where there is one;
// both must agree with `expected` and end the stream exactly.
void ExpectInflatesTo(const Bytes& stream, const Bytes& expected) {
    Bytes back(expected.size() + 1);
    z_stream z{};
    ASSERT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = back.data();
    z.avail_out = static_cast<uInt>(back.size());
    const int ret = inflate(&z, Z_FINISH);
    const std::size_t got = back.size() - z.avail_out;
    const std::size_t left = z.avail_in;
    inflateEnd(&z);
    ASSERT_EQ(ret, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    EXPECT_EQ(left, 0u) << "bytes after the stream's end";
    back.resize(got);
    EXPECT_TRUE(back == expected) << "zlib inflated " << got << " bytes, not the " << expected.size() << " written";
#if defined(AMBRELL_TEST_LIBDEFLATE)
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    ASSERT_NE(d, nullptr);
    Bytes again(expected.size() + 1);
    std::size_t in = 0, out = 0;
    const libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, stream.data(), stream.size(), again.data(), again.size(), &in, &out);
    libdeflate_free_decompressor(d);
    ASSERT_EQ(r, LIBDEFLATE_SUCCESS);
    EXPECT_EQ(in, stream.size());
    again.resize(out);
    EXPECT_TRUE(again == expected) << "libdeflate inflated " << out << " bytes";
#endif
}

// The stream of `data` cut at `cuts` into runs compressed one by one, each knowing only how
// much came before it, joined as the PNG writer joins its segments.
Bytes JoinedRuns(const Bytes& data, const std::vector<std::size_t>& cuts, bool pixels = false) {
    Bytes stream = {0x78, 0x01};
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(data.size());
    for (std::size_t i = 0; i < ends.size(); ++i) {
        const std::size_t to = std::max(from, std::min(ends[i], data.size()));
        Bytes run;
        simhost::FastDeflateRun(data.data() + from, to - from, from, i + 1 == ends.size(), &run, pixels);
        stream.insert(stream.end(), run.begin(), run.end());
        from = to;
    }
    const std::uint32_t adler = simhost::FastAdler32(1, data.data(), data.size());
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    return stream;
}

TEST(FastDeflate, EveryInputInflatesBackWhole) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name + " (" + std::to_string(c.data.size()) + " bytes)");
        Bytes stream;
        simhost::FastZlibCompress(c.data.data(), c.data.size(), &stream);
        ExpectInflatesTo(stream, c.data);
        // Noise is stored, not coded larger: 5 bytes a stored block over the input, in as few
        // stored blocks as its bytes need.
        if (c.name.find("noise") != std::string::npos) {
            EXPECT_LE(stream.size(), c.data.size() + 6 + 5 * ((c.data.size() + 65534) / 65535));
        }
        // What compresses well does so here too (within twice zlib's fastest level's size).
        if (c.name == "zeros" || c.name == "one byte repeated" || c.name == "runs" || c.name == "footage rows") {
            uLongf bound = compressBound(static_cast<uLong>(c.data.size()));
            Bytes z(bound);
            ASSERT_EQ(compress2(z.data(), &bound, c.data.data(), static_cast<uLong>(c.data.size()), 1), Z_OK);
            EXPECT_LE(stream.size(), 2 * bound);
        }
    }
}

TEST(FastDeflate, RunsCompressedApartJoinIntoOneStream) {
    for (const Case& c : Cases()) {
        const std::size_t n = c.data.size();
        const std::vector<std::vector<std::size_t>> cut_sets = {
            {0},                               // an empty first run
            {n / 2},                           // two halves
            {n / 3, n / 3, 2 * n / 3},         // an empty run between
            {1, 40000, 40000 + 32768, n - 1},  // runs shorter and longer than the window
        };
        for (const auto& cuts : cut_sets) {
            SCOPED_TRACE(c.name + " cut at " + std::to_string(cuts.front()) + "...");
            ExpectInflatesTo(JoinedRuns(c.data, cuts), c.data);
            ExpectInflatesTo(JoinedRuns(c.data, cuts, true), c.data);
        }
    }
}

TEST(FastDeflate, ThePixelParseInflatesBackWholeAndFindsItsMatches) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name + " (" + std::to_string(c.data.size()) + " bytes)");
        const Bytes stream = JoinedRuns(c.data, {}, true);
        ExpectInflatesTo(stream, c.data);
        // Rows of pixels with runs alike come out smaller than their noise alone would, and
        // within a few per cent of the parse that looks at every position.
        if (c.name.rfind("pixel rows", 0) == 0) {
            const Bytes every = JoinedRuns(c.data, {});
            EXPECT_LE(stream.size(), every.size() + every.size() / 20);
        }
    }
    // Each repeat met between the positions looked at is taken whole, the bytes before the
    // position it was found at included: within 2 bytes over the 47 bytes of noise around it
    // (literals of 8 bits and a bit; each repeat's first bytes left as literals cost about 1
    // byte more).
    const Bytes repeats = PixelRepeatsInNoise();
    EXPECT_LE(JoinedRuns(repeats, {}, true).size(), 2000u * (47 + 2));
    // Bytes met again half a pixel out of step with the positions looked at the first time
    // are found: 10000 bytes of noise, 1004 more, the 10000 again (one parse, not two halves),
    // in not much more than the noise's 11004 bytes.
    Bytes twice = Random(11004, 19);
    twice.insert(twice.end(), twice.begin(), twice.begin() + 10000);
    EXPECT_LE(JoinedRuns(twice, {}, true).size(), 11004u + 600);
}

TEST(FastDeflate, ARunDependsOnlyOnItsBytesAndTheWindowBeforeThem) {
    // Bytes farther back than 32 KiB cannot change a run: the PNG writer primes each segment
    // with the 32 KiB before it only, and its bytes must not depend on how it was cut.
    Bytes data = FootageRows();
    ASSERT_GT(data.size(), 200000u);
    const std::size_t from = 150000, to = 200000;
    Bytes one, two;
    simhost::FastDeflateRun(data.data() + from, to - from, from, false, &one);
    for (std::size_t i = 0; i < from - 32768; ++i) data[i] ^= 0x5A;
    simhost::FastDeflateRun(data.data() + from, to - from, from, false, &two);
    EXPECT_TRUE(one == two);
    // And they do depend on the window: changing its bytes changes the run.
    for (std::size_t i = from - 32768; i < from; ++i) data[i] ^= 0x5A;
    Bytes three;
    simhost::FastDeflateRun(data.data() + from, to - from, from, false, &three);
    EXPECT_FALSE(one == three);
}

TEST(FastDeflate, AThreadsEncoderKeptFromRunToRunWritesWhatANewOneWould) {
    // Each thread keeps its encoder; whatever it compressed before (a long input that grew its
    // buffers past what it keeps, noise, a picture), the next stream is a new encoder's.
    const Bytes rows = FootageRows();
    const std::vector<Bytes> before = {Random(5 << 20, 31), Random(300000, 11), rows, Bytes(1 << 20, 0)};
    for (const Bytes& next : {rows, Skewed(), Random(40000, 3)}) {
        Bytes fresh, fresh_run;
        std::thread([&] {
            simhost::FastZlibCompress(next.data(), next.size(), &fresh);
            simhost::FastDeflateRun(next.data() + 1000, next.size() - 1000, 1000, false, &fresh_run);
        }).join();
        for (const Bytes& b : before) {
            Bytes first, again, again_run;
            simhost::FastZlibCompress(b.data(), b.size(), &first);
            simhost::FastZlibCompress(next.data(), next.size(), &again);
            EXPECT_TRUE(again == fresh) << b.size() << " bytes before";
            simhost::FastZlibCompress(b.data(), b.size(), &first);
            simhost::FastDeflateRun(next.data() + 1000, next.size() - 1000, 1000, false, &again_run);
            EXPECT_TRUE(again_run == fresh_run) << b.size() << " bytes before";
        }
    }
}

TEST(FastDeflate, Adler32MatchesZlib) {
    const Bytes b = Random(100000, 21);
    for (std::size_t n : {0, 1, 5551, 5552, 5553, 100000}) {
        const uLong z = n == 0 ? 1 : adler32(1, b.data(), static_cast<uInt>(n));
        EXPECT_EQ(simhost::FastAdler32(1, b.data(), n), z) << n;
    }
    EXPECT_EQ(simhost::FastAdler32(simhost::FastAdler32(1, b.data(), 777), b.data() + 777, 99223),
              adler32(1, b.data(), 100000));
}

}  // namespace
