// One zlib stream inflated in pieces: for streams of every kind zlib writes (levels 1, 6 and
// 9, each strategy, stored blocks, runs of one byte and repeats far back across the cuts, tiny
// and empty ones), at 2, 3, 8 and 15 threads, the bytes are zlib's own; the cuts' block starts
// are true ones (zlib's own account of where its blocks begin), cuts inside a block's header
// go on to the next block, a claimed start that is no block start fails the landing, and a
// damaged stream is never taken for a sound one; cut into many more pieces than threads, the
// bytes are still zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "simhost/images/parallel_inflate.h"
#include "tests/support/lcg.h"
#include "tests/support/zlib_inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ambrell_test::Lcg;

// Filtered rows as a picture gives them: smooth stretches, noise, flat runs.
Bytes Picture(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t band = (i / 7000) % 3;
        b[i] = static_cast<std::uint8_t>(band == 0   ? ((i / 5) & 0x3F) + (Lcg(&seed) & 7)
                                         : band == 1 ? Lcg(&seed) & 0x1F
                                                     : 0x80);
    }
    return b;
}

// Runs of one byte, mostly short, one in 128 hundreds long: matches one byte back, up to 258 long.
Bytes Runs(std::size_t n, std::uint32_t seed) {
    Bytes b;
    while (b.size() < n) {
        const std::size_t run = Lcg(&seed) % 128 == 0 ? 259 + Lcg(&seed) % 800 : 3 + Lcg(&seed) % 40;
        b.insert(b.end(), run, static_cast<std::uint8_t>(Lcg(&seed)));
    }
    b.resize(n);
    return b;
}

// 30000 random bytes over and over, every 13th byte new: matches 30000 back, across every cut.
Bytes FarRepeats(std::size_t n, std::uint32_t seed) {
    Bytes unit(30000), b(n);
    for (auto& v : unit) v = static_cast<std::uint8_t>(Lcg(&seed));
    for (std::size_t i = 0; i < n; ++i)
        b[i] = i % 13 == 0 ? static_cast<std::uint8_t>(Lcg(&seed)) : unit[i % unit.size()];
    return b;
}

// Noise where, every 96000 bytes, 2000 bytes are copied 24000 on and copied again 30000 on
// from there: a piece that starts between a stretch and its first copy holds bytes of its
// unknown window twice, the second time more than 16 KiB after the first.
Bytes CopiedTwice(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t at = i % 96000;
        const bool copy = (at >= 24000 && at < 26000) || (at >= 54000 && at < 56000);
        b[i] = copy ? b[i - (at < 54000 ? 24000 : 30000)] : static_cast<std::uint8_t>(Lcg(&seed));
    }
    return b;
}

Bytes Noise(std::size_t n, std::uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(Lcg(&seed));
    return b;
}

Bytes Zlib(const Bytes& data, int level, int strategy, int mem_level = 8) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, mem_level, strategy), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's whole-stream inflate: the bytes, or false when it refuses the stream or it does not
// give exactly `size` bytes and end where the data ends.
bool ZlibInflate(const Bytes& stream, std::size_t size, Bytes* out) {
    const bool ok = ambrell_test::ZlibInflate(stream, size + 1, out) && out->size() == size;
    out->resize(size);
    return ok;
}

// Where zlib itself finds each block after the first to begin, as bits into the stream.
std::vector<std::uint64_t> ZlibBlockStarts(const Bytes& stream, std::size_t size) {
    std::vector<std::uint64_t> starts;
    Bytes out(size + 1);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    bool first = true;
    for (;;) {
        const int ret = inflate(&z, Z_BLOCK);
        if (ret != Z_OK) break;
        // At a block boundary (128), not past the final block (64).
        if ((z.data_type & 192) == 128) {
            if (!first) starts.push_back(std::uint64_t{z.total_in} * 8 - (z.data_type & 7));
            first = false;
        }
    }
    inflateEnd(&z);
    return starts;
}

// Whether the `n` bits from `bit` are zeros.
bool ZeroBits(const Bytes& stream, std::uint64_t bit, unsigned n) {
    for (unsigned k = 0; k < n; ++k, ++bit)
        if ((stream[static_cast<std::size_t>(bit / 8)] >> (bit % 8)) & 1) return false;
    return true;
}

struct Stream {
    std::string name;
    Bytes data, zlib;
    bool cut;  // the inflate in pieces must take it (else it may decline)
};

std::vector<Stream> Streams() {
    const std::size_t n = 600000;
    std::vector<Stream> s;
    auto add = [&](const std::string& name, Bytes data, int level, int strategy, bool cut, int mem_level = 8) {
        Bytes z = Zlib(data, level, strategy, mem_level);
        s.push_back({name, std::move(data), std::move(z), cut});
    };
    for (int level : {1, 6, 9})
        add("picture, level " + std::to_string(level), Picture(n, 1), level, Z_DEFAULT_STRATEGY, true);
    add("picture, filtered", Picture(n, 2), 6, Z_FILTERED, true);
    add("picture, Huffman codes only", Picture(n, 3), 6, Z_HUFFMAN_ONLY, true);
    add("runs, run-length strategy", Runs(n, 4), 6, Z_RLE, true);
    add("runs, level 9", Runs(n, 5), 9, Z_DEFAULT_STRATEGY, true);
    add("repeats 30000 back", FarRepeats(n, 6), 6, Z_DEFAULT_STRATEGY, true);
    add("noise: stored blocks", Noise(n, 7), 6, Z_DEFAULT_STRATEGY, true);
    add("level 0: stored blocks only", Picture(n, 8), 0, Z_DEFAULT_STRATEGY, true);
    add("small blocks (memory level 1)", Picture(n / 4, 9), 6, Z_DEFAULT_STRATEGY, true, 1);
    // Fixed codes only: no block start to look for, so it is left whole.
    add("fixed codes", Picture(n, 10), 6, Z_FIXED, false);
    add("one byte", Bytes{42}, 6, Z_DEFAULT_STRATEGY, false);
    add("empty", Bytes{}, 6, Z_DEFAULT_STRATEGY, false);
    return s;
}

TEST(ParallelInflate, EveryKindOfStreamGivesZlibsBytesAtEveryThreadCount) {
    for (const Stream& s : Streams()) {
        Bytes expected;
        ASSERT_TRUE(ZlibInflate(s.zlib, s.data.size(), &expected)) << s.name;
        ASSERT_EQ(expected, s.data) << s.name;
        for (int threads : {2, 3, 8, 15}) {
            SCOPED_TRACE(s.name + ", " + std::to_string(threads) + " threads");
            Bytes out(s.data.size() + 1, 0xEE);
            simhost::PieceReport report;
            // Pieces of 4 KiB at least, so that every stream of the table is cut in as many as asked.
            const bool taken = simhost::InflateInPieces(s.zlib.data(), s.zlib.size(), out.data(), s.data.size(),
                                                        threads, 4096, &report);
            if (s.cut) {
                ASSERT_TRUE(taken);
                EXPECT_GE(report.starts.size(), 2u);
                EXPECT_TRUE(report.landed && report.whole);
            }
            if (taken) {
                EXPECT_TRUE(std::equal(s.data.begin(), s.data.end(), out.begin()));
                EXPECT_EQ(out.back(), 0xEE);  // nothing past the end
            }
            // Every start a piece found is one of zlib's block starts, or for a stored block, as
            // good as one: a few bits before or after, the same three zero bits ("stored, not
            // final") up to the same byte boundary.
            const auto zlib_starts = ZlibBlockStarts(s.zlib, s.data.size());
            for (std::size_t i = 1; i < report.starts.size(); ++i) {
                const std::uint64_t found = report.starts[i];
                const bool one = std::any_of(zlib_starts.begin(), zlib_starts.end(), [&](std::uint64_t b) {
                    return b == found || ((b < found ? found - b : b - found) < 8 && ZeroBits(s.zlib, b, 3) &&
                                          ZeroBits(s.zlib, found, 3) && (b + 10) / 8 == (found + 10) / 8);
                });
                EXPECT_TRUE(one) << "start " << found;
            }
        }
    }
}

// A cut anywhere inside a block's header (or at its first bit) finds that block or the next
// one, and pieces cut at the starts found give zlib's bytes.
TEST(ParallelInflate, CutsInsideABlockHeaderGoOnToATrueBlockStart) {
    const Bytes data = Picture(400000, 11);
    const Bytes z = Zlib(data, 6, Z_DEFAULT_STRATEGY);
    const auto starts = ZlibBlockStarts(z, data.size());
    ASSERT_GE(starts.size(), 4u);
    for (std::size_t k = 0; k + 1 < starts.size(); k += std::max<std::size_t>(1, starts.size() / 6)) {
        for (std::uint64_t into : {0, 1, 2, 3, 9, 17, 40}) {
            const std::uint64_t cut = starts[k] + into;
            const std::uint64_t found = simhost::FirstBlockStart(z.data(), z.size(), cut, z.size() * 8);
            const std::uint64_t expected = into == 0 ? starts[k] : starts[k + 1];
            EXPECT_EQ(found, expected) << "block " << k << ", cut " << into << " bits in";
            Bytes out(data.size());
            EXPECT_TRUE(simhost::InflateFromStarts(z.data(), z.size(), out.data(), out.size(), {16, found}, 2));
            EXPECT_EQ(out, data);
        }
    }
}

// Bits that read as a block start but are not one: a raw deflate stream carried as the data of
// a stored block. A piece's search takes its second block for a start, the piece before passes
// over it, and the whole is declined (the whole-stream inflate then gives the stored bytes).
TEST(ParallelInflate, AFalseBlockStartFailsTheLanding) {
    // The carried stream: small blocks, so that one starts past the cut.
    const Bytes inner_data = Picture(30000, 12);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 1, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes inner(65535);
    z.next_in = const_cast<Bytef*>(inner_data.data());
    z.avail_in = static_cast<uInt>(inner_data.size());
    z.next_out = inner.data();
    z.avail_out = static_cast<uInt>(inner.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    inner.resize(z.total_out);
    deflateEnd(&z);
    ASSERT_GT(inner.size(), 4000u);
    // The outer stream: a stored block of those bytes, then a final block that is a fifth as long.
    const Bytes tail_data = Noise(inner.size() / 5, 13);
    Bytes stream = {0x78,
                    0x01,
                    0x00,
                    static_cast<std::uint8_t>(inner.size()),
                    static_cast<std::uint8_t>(inner.size() >> 8),
                    static_cast<std::uint8_t>(~inner.size()),
                    static_cast<std::uint8_t>(~inner.size() >> 8)};
    stream.insert(stream.end(), inner.begin(), inner.end());
    ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    Bytes tail(deflateBound(&z, static_cast<uLong>(tail_data.size())));
    z.next_in = const_cast<Bytef*>(tail_data.data());
    z.avail_in = static_cast<uInt>(tail_data.size());
    z.next_out = tail.data();
    z.avail_out = static_cast<uInt>(tail.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    tail.resize(z.total_out);
    deflateEnd(&z);
    stream.insert(stream.end(), tail.begin(), tail.end());
    Bytes data = inner;
    data.insert(data.end(), tail_data.begin(), tail_data.end());
    const auto adler = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
    Bytes check;
    ASSERT_TRUE(ZlibInflate(stream, data.size(), &check));
    ASSERT_EQ(check, data);

    Bytes out(data.size());
    simhost::PieceReport report;
    EXPECT_FALSE(simhost::InflateInPieces(stream.data(), stream.size(), out.data(), out.size(), 2, 1024, &report));
    ASSERT_EQ(report.starts.size(), 2u);
    const std::uint64_t payload_begin = 7 * 8, payload_end = (7 + inner.size()) * 8;
    EXPECT_GT(report.starts[1], payload_begin);  // the search was fooled: the fixture holds
    EXPECT_LT(report.starts[1], payload_end);
    EXPECT_FALSE(report.landed);
    // Claimed starts: the true one (after the stored block) holds, one bit off it does not.
    EXPECT_TRUE(simhost::InflateFromStarts(stream.data(), stream.size(), out.data(), out.size(), {16, payload_end}, 2));
    EXPECT_EQ(out, data);
    for (std::uint64_t wrong : {payload_end - 1, payload_end + 1, report.starts[1]}) {
        EXPECT_FALSE(simhost::InflateFromStarts(stream.data(), stream.size(), out.data(), out.size(), {16, wrong}, 2))
            << wrong;
    }
    // With room for all that the false start's piece gives (which lands on the carried stream's
    // end), the landing alone fails.
    Bytes roomy(4 * data.size() + 65536);
    simhost::PieceReport fooled;
    EXPECT_FALSE(simhost::InflateFromStarts(stream.data(), stream.size(), roomy.data(), roomy.size(),
                                            {16, report.starts[1]}, 2, &fooled));
    EXPECT_FALSE(fooled.landed);
}

// Many more pieces than threads, cut at every block start zlib made (the fast loop's ends and
// the tables' building met at every piece): with pieces shorter than the 32 KiB window, a
// window reaches back over several pieces.
TEST(ParallelInflate, ManyPiecesAThreadGiveZlibsBytes) {
    struct Case {
        std::string name;
        Bytes data;
        int level, strategy, mem_level;
        std::size_t every;  // a piece from every so many block starts
    };
    const std::vector<Case> cases = {
        {"picture, level 6", Picture(600000, 15), 6, Z_DEFAULT_STRATEGY, 5, 1},
        {"repeats 30000 back", FarRepeats(600000, 16), 6, Z_DEFAULT_STRATEGY, 5, 1},
        {"runs, short blocks", Runs(200000, 17), 9, Z_DEFAULT_STRATEGY, 1, 1},
        {"picture, short blocks", Picture(200000, 18), 6, Z_DEFAULT_STRATEGY, 1, 1},
        {"copied twice, 24000 and 30000 on", CopiedTwice(1200000, 19), 9, Z_DEFAULT_STRATEGY, 8, 4},
    };
    for (const Case& c : cases) {
        const Bytes z = Zlib(c.data, c.level, c.strategy, c.mem_level);
        std::vector<std::uint64_t> starts = {16};
        const auto zlib_starts = ZlibBlockStarts(z, c.data.size());
        for (std::size_t k = 0; k < zlib_starts.size(); k += c.every) starts.push_back(zlib_starts[k]);
        ASSERT_GE(starts.size(), 12u) << c.name;
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(c.name + ", " + std::to_string(threads) + " threads, " + std::to_string(starts.size()) +
                         " pieces");
            Bytes out(c.data.size() + 1, 0xEE);
            simhost::PieceReport report;
            EXPECT_TRUE(
                simhost::InflateFromStarts(z.data(), z.size(), out.data(), c.data.size(), starts, threads, &report));
            EXPECT_TRUE(report.landed && report.whole);
            EXPECT_TRUE(std::equal(c.data.begin(), c.data.end(), out.begin()));
            EXPECT_EQ(out.back(), 0xEE);
        }
    }
}

// Damage anywhere — in the first piece, a later one, a block header, the checksum, a byte cut
// off or added, a stored length, a match before the first byte — is never taken: whenever zlib
// refuses the stream, so does the inflate in pieces.
TEST(ParallelInflate, DamageIsNeverTakenForASoundStream) {
    const Bytes data = Picture(500000, 14);
    const Bytes good = Zlib(data, 6, Z_DEFAULT_STRATEGY);
    const auto starts = ZlibBlockStarts(good, data.size());
    std::vector<Bytes> bad;
    for (std::size_t at :
         {std::size_t{1}, std::size_t{20}, good.size() / 3, good.size() / 2 + 7,
          static_cast<std::size_t>(starts[starts.size() / 2] / 8 + 1), good.size() - 6, good.size() - 2}) {
        Bytes b = good;
        b[at] ^= 0x24;
        bad.push_back(b);
    }
    bad.push_back(Bytes(good.begin(), good.end() - 1));
    Bytes longer = good;
    longer.push_back(0);
    bad.push_back(longer);
    // A stored block whose length's complement is wrong (its length right).
    Bytes stored = Zlib(data, 0, Z_DEFAULT_STRATEGY);
    stored[5] ^= 0x01;
    bad.push_back(stored);
    // Matches that reach before the stream's first byte: deflated against a dictionary the
    // stream does not name.
    {
        z_stream z{};
        ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        ASSERT_EQ(deflateSetDictionary(&z, data.data(), 1000), Z_OK);
        Bytes raw(deflateBound(&z, static_cast<uLong>(data.size())));
        z.next_in = const_cast<Bytef*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = raw.data();
        z.avail_out = static_cast<uInt>(raw.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        raw.resize(z.total_out);
        deflateEnd(&z);
        Bytes far = {0x78, 0x01};
        far.insert(far.end(), raw.begin(), raw.end());
        const auto adler = static_cast<std::uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
        for (int shift = 24; shift >= 0; shift -= 8) far.push_back(static_cast<std::uint8_t>(adler >> shift));
        bad.push_back(far);
    }
    for (std::size_t k = 0; k < bad.size(); ++k) {
        Bytes expected;
        const bool zlib_takes = ZlibInflate(bad[k], data.size(), &expected);
        for (int threads : {2, 8}) {
            Bytes out(data.size());
            const bool taken =
                simhost::InflateInPieces(bad[k].data(), bad[k].size(), out.data(), out.size(), threads, 4096);
            EXPECT_FALSE(taken && !zlib_takes) << "damage " << k << " taken with " << threads << " threads";
            if (taken) {
                EXPECT_EQ(out, expected);
            }
        }
        EXPECT_FALSE(zlib_takes) << "damage " << k << " is no damage";
    }
    // A size other than the stream's is declined, one byte short or long.
    for (std::size_t size : {data.size() - 1, data.size() + 1}) {
        Bytes out(size);
        EXPECT_FALSE(simhost::InflateInPieces(good.data(), good.size(), out.data(), size, 4, 4096));
    }
}

}  // namespace
