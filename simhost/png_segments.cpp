#include "simhost/png_segments.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "simhost/image_files.h"
#include "simhost/row_pool.h"

namespace simhost {
namespace {

constexpr std::size_t kWindow = 32768;  // deflate's window: the most a segment can refer back

void Put32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// The CRC a chunk of `type` holding `data` ends with.
uLong ChunkCrc(const char* type, const std::uint8_t* data, std::size_t size) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));  // (a null buffer would restart it)
    return crc;
}

// Row y as PNG stores it under the Sub filter: the filter's byte, then the samples (16-bit
// ones big-endian), each byte less the byte one pixel before it. `raw` holds a row's samples.
void FilterRow(const World& world, A_long y, std::uint8_t* out, std::vector<std::uint8_t>* raw) {
    out[0] = 1;  // Sub
    const std::size_t bpp = world.depth == Depth::k16 ? 8 : 4;
    const std::size_t n = static_cast<std::size_t>(world.width()) * bpp;
    raw->resize(n);
    const std::uint8_t* r = raw->data();
    RowSamples(world, y, raw->data());
    std::uint8_t* f = out + 1;
    for (std::size_t i = 0; i < bpp && i < n; ++i) f[i] = r[i];
    for (std::size_t i = bpp; i < n; ++i) f[i] = static_cast<std::uint8_t>(r[i] - r[i - bpp]);
}

// One segment's share of the stream, kept until the segments before it are written.
struct Segment {
    std::vector<std::uint8_t> data;  // deflated rows (the first segment's with the zlib header)
    uLong crc = 0;                   // of "IDAT" and data
    uLong adler = 1;                 // of the filtered rows it holds
    std::size_t rows_bytes = 0;
    bool done = false;
};

struct RawDeflate {
    z_stream z{};
    bool open = false;
    ~RawDeflate() {
        if (open) deflateEnd(&z);
    }
};


// Level 1: one deflate block with its own Huffman codes per segment, of literals and of runs
// of zero bytes (a zero followed by copies at distance 1), the bytes under the Sub filter being
// mostly small differences and flat stretches all zeros. It looks for no other repeats, which
// is what makes it several times zlib's level 1 (its files are somewhat larger; see DESIGN.md),
// and needs nothing from the segments before it. The codes depend on the segment's bytes
// only, so the stream does too.
namespace fast {

constexpr int kLiteralCodes = 286;  // 0..255 bytes, 256 end of block, 257..285 lengths
constexpr int kMaxBits = 15;
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// The length code (index into the tables above) of a copy of 3..258 bytes.
int LengthCode(int length) {
    int c = 0;
    while (c < 28 && kLengthBase[c + 1] <= length) ++c;
    return c;
}

// Huffman code lengths of at most `limit` bits for `counts` (0 for symbols never used). When
// the tree comes out deeper, the counts are halved (keeping every used symbol) and it is
// built again. Ties are broken by symbol, so the lengths depend on the counts alone.
std::vector<std::uint8_t> CodeLengths(std::vector<std::uint32_t> counts, int limit) {
    const std::size_t n = counts.size();
    std::vector<std::uint8_t> lengths(n, 0);
    for (;;) {
        struct Node {
            std::uint64_t weight;
            int order;  // leaves by symbol, inner nodes after them in the order they are made
            int left, right;
        };
        std::vector<Node> nodes;
        for (std::size_t i = 0; i < n; ++i) {
            if (counts[i] > 0) nodes.push_back({counts[i], static_cast<int>(i), -1, -1});
        }
        std::fill(lengths.begin(), lengths.end(), 0);
        if (nodes.empty()) return lengths;
        if (nodes.size() == 1) {
            lengths[static_cast<std::size_t>(nodes[0].order)] = 1;
            return lengths;
        }
        const std::size_t leaves = nodes.size();
        auto later = [&](int a, int b) {
            const Node &x = nodes[static_cast<std::size_t>(a)], &y = nodes[static_cast<std::size_t>(b)];
            return x.weight != y.weight ? x.weight > y.weight : x.order > y.order;
        };
        std::vector<int> heap;
        for (std::size_t i = 0; i < leaves; ++i) heap.push_back(static_cast<int>(i));
        std::make_heap(heap.begin(), heap.end(), later);
        auto pop = [&] {
            std::pop_heap(heap.begin(), heap.end(), later);
            const int v = heap.back();
            heap.pop_back();
            return v;
        };
        while (heap.size() > 1) {
            const int a = pop(), b = pop();
            nodes.push_back({nodes[static_cast<std::size_t>(a)].weight + nodes[static_cast<std::size_t>(b)].weight,
                             static_cast<int>(n + nodes.size()), a, b});
            heap.push_back(static_cast<int>(nodes.size() - 1));
            std::push_heap(heap.begin(), heap.end(), later);
        }
        // Depths from the root down (every inner node comes after its children).
        std::vector<int> depth(nodes.size(), 0);
        int deepest = 0;
        for (std::size_t i = nodes.size(); i-- > leaves;) {
            for (int child : {nodes[i].left, nodes[i].right}) {
                depth[static_cast<std::size_t>(child)] = depth[i] + 1;
                deepest = std::max(deepest, depth[i] + 1);
            }
        }
        if (deepest <= limit) {
            for (std::size_t i = 0; i < leaves; ++i) lengths[static_cast<std::size_t>(nodes[i].order)] = static_cast<std::uint8_t>(depth[i]);
            return lengths;
        }
        for (auto& c : counts) c = c > 0 ? (c + 1) / 2 : 0;
    }
}

// Canonical codes for the lengths, bit-reversed, since deflate sends a code's bits first.
std::vector<std::uint16_t> Codes(const std::vector<std::uint8_t>& lengths) {
    int count[kMaxBits + 1] = {};
    for (std::uint8_t l : lengths) ++count[l];
    count[0] = 0;
    int next[kMaxBits + 2] = {};
    for (int bits = 1, code = 0; bits <= kMaxBits; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        const int l = lengths[i];
        if (l == 0) continue;
        unsigned c = static_cast<unsigned>(next[l]++), r = 0;
        for (int b = 0; b < l; ++b, c >>= 1) r = (r << 1) | (c & 1u);
        codes[i] = static_cast<std::uint16_t>(r);
    }
    return codes;
}

class Bits {
public:
    explicit Bits(std::uint8_t* out) : out_(out) {}
    void Put(std::uint32_t value, int count) {
        buffer_ |= std::uint64_t{value} << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            for (int k = 0; k < 4; ++k) *out_++ = static_cast<std::uint8_t>(buffer_ >> (8 * k));
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }
    // To the next byte boundary, with zero bits; returns where the bytes end.
    std::uint8_t* Finish() {
        for (; filled_ > 0; filled_ -= 8, buffer_ >>= 8) *out_++ = static_cast<std::uint8_t>(buffer_);
        filled_ = 0;
        return out_;
    }

private:
    std::uint8_t* out_;
    std::uint64_t buffer_ = 0;
    int filled_ = 0;
};

// Walks the bytes as literals and zero runs, calling literal(byte) and copy(length) (each
// copy at distance 1, of 3..258 bytes).
template <typename Literal, typename Copy>
void Tokens(const std::uint8_t* data, std::size_t size, Literal literal, Copy copy) {
    for (std::size_t i = 0; i < size;) {
        if (data[i] != 0) {
            literal(data[i++]);
            continue;
        }
        std::size_t run = 1;
        while (i + run < size && data[i + run] == 0) ++run;
        literal(0);
        std::size_t rest = run - 1;
        while (rest >= 3) {
            const std::size_t length = std::min<std::size_t>(rest, 258);
            copy(static_cast<int>(length));
            rest -= length;
        }
        for (; rest > 0; --rest) literal(0);
        i += run;
    }
}

// The segment's bytes as one dynamic-Huffman block (final or not), then, when not final, an
// empty stored block so the next segment starts on a byte boundary. Writes at most
// 2 × size + 1024 bytes at `out` and returns their end.
std::uint8_t* Block(const std::uint8_t* data, std::size_t size, bool final, std::uint8_t* out) {
    std::vector<std::uint32_t> counts(kLiteralCodes, 0);
    Tokens(
        data, size, [&](std::uint8_t b) { ++counts[b]; }, [&](int length) { ++counts[257 + static_cast<std::size_t>(LengthCode(length))]; });
    counts[256] = 1;
    const std::vector<std::uint8_t> lit_lengths = CodeLengths(counts, kMaxBits);
    const std::vector<std::uint16_t> lit_codes = Codes(lit_lengths);
    // Two distance codes of one bit (distances 1 and 2; only 1 is used), a complete code.
    const std::uint8_t dist_lengths[2] = {1, 1};
    int hlit = kLiteralCodes;
    while (hlit > 257 && lit_lengths[static_cast<std::size_t>(hlit - 1)] == 0) --hlit;
    // The code lengths, sent with a code of their own (symbols 0..15, no runs).
    std::vector<std::uint8_t> all(lit_lengths.begin(), lit_lengths.begin() + hlit);
    all.insert(all.end(), dist_lengths, dist_lengths + 2);
    std::vector<std::uint32_t> length_counts(19, 0);
    for (std::uint8_t l : all) ++length_counts[l];
    const std::vector<std::uint8_t> cl_lengths = CodeLengths(length_counts, 7);
    const std::vector<std::uint16_t> cl_codes = Codes(cl_lengths);
    int hclen = 19;
    while (hclen > 4 && cl_lengths[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    Bits bits(out);
    bits.Put(final ? 1 : 0, 1);
    bits.Put(2, 2);  // dynamic Huffman codes
    bits.Put(static_cast<std::uint32_t>(hlit - 257), 5);
    bits.Put(2 - 1, 5);
    bits.Put(static_cast<std::uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) bits.Put(cl_lengths[kCodeLengthOrder[i]], 3);
    for (std::uint8_t l : all) bits.Put(cl_codes[l], cl_lengths[l]);
    Tokens(
        data, size, [&](std::uint8_t b) { bits.Put(lit_codes[b], lit_lengths[b]); },
        [&](int length) {
            const int c = LengthCode(length);
            const std::size_t sym = 257 + static_cast<std::size_t>(c);
            bits.Put(lit_codes[sym], lit_lengths[sym]);
            bits.Put(static_cast<std::uint32_t>(length - kLengthBase[c]), kLengthExtra[c]);
            bits.Put(0, 1);  // distance code 0: distance 1
        });
    bits.Put(lit_codes[256], lit_lengths[256]);
    if (!final) {
        bits.Put(0, 3);  // an empty stored block: header, then to the byte, then LEN and NLEN
        std::uint8_t* end = bits.Finish();
        for (std::uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) *end++ = b;
        return end;
    }
    return bits.Finish();
}

}  // namespace fast

// Filters rows [y0, y1) and deflates them, primed with what comes before them in the stream.
// Returns false (with the reason) when zlib fails.
bool DeflateSegment(const World& world, A_long y0, A_long y1, bool first, bool last, int level, Segment* seg,
                    std::string* error) {
    const std::size_t stride = 1 + static_cast<std::size_t>(world.width()) * (world.depth == Depth::k16 ? 8 : 4);
    const auto prime_rows = first || level == 1 ? A_long{0} : std::min<A_long>(y0, static_cast<A_long>((kWindow + stride - 1) / stride));
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(y1 - y0 + prime_rows) * stride);
    std::vector<std::uint8_t> raw;
    for (A_long y = y0 - prime_rows; y < y1; ++y) FilterRow(world, y, rows.data() + (y - y0 + prime_rows) * stride, &raw);
    const std::size_t before = static_cast<std::size_t>(prime_rows) * stride;
    const std::uint8_t* input = rows.data() + before;
    seg->rows_bytes = rows.size() - before;
    seg->adler = adler32(adler32(0, nullptr, 0), input, static_cast<uInt>(seg->rows_bytes));

    if (level == 1) {
        std::vector<std::uint8_t>& out = seg->data;
        out.resize(2 * seg->rows_bytes + 1024 + 2);
        std::size_t used = 0;
        if (first) {
            out[0] = 0x78;
            out[1] = 0x01;
            used = 2;
        }
        out.resize(static_cast<std::size_t>(fast::Block(input, seg->rows_bytes, last, out.data() + used) - out.data()));
        seg->crc = ChunkCrc("IDAT", out.data(), out.size());
        return true;
    }
    RawDeflate d;
    // A raw stream (no header of its own); the segments are parts of one zlib stream.
    if (deflateInit2(&d.z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK) {
        *error = "zlib could not start";
        return false;
    }
    d.open = true;
    const std::size_t dict = std::min(kWindow, before);
    if (dict > 0 && deflateSetDictionary(&d.z, input - dict, static_cast<uInt>(dict)) != Z_OK) {
        *error = "zlib refused the segment's dictionary";
        return false;
    }
    std::vector<std::uint8_t>& out = seg->data;
    out.resize(deflateBound(&d.z, static_cast<uLong>(seg->rows_bytes)) + 64);
    std::size_t used = 0;
    if (first) {
        out[0] = 0x78;  // deflate, 32 KiB window
        out[1] = 0x01;  // the fastest levels, no dictionary; (0x78 × 256 + 0x01) is a multiple of 31
        used = 2;
    }
    d.z.next_in = const_cast<Bytef*>(input);
    d.z.avail_in = static_cast<uInt>(seg->rows_bytes);
    // Every segment but the last ends on a byte boundary with an empty stored block, so the
    // next one's blocks can follow it directly.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    for (;;) {
        if (used == out.size()) out.resize(out.size() * 2);
        d.z.next_out = out.data() + used;
        d.z.avail_out = static_cast<uInt>(out.size() - used);
        const int ret = deflate(&d.z, flush);
        used = out.size() - d.z.avail_out;
        if (ret == Z_STREAM_ERROR) {
            *error = "zlib failed";
            return false;
        }
        if (last ? ret == Z_STREAM_END : d.z.avail_out != 0) break;
    }
    out.resize(used);
    seg->crc = ChunkCrc("IDAT", out.data(), out.size());
    return true;
}

// Writes a chunk of `type` holding `data` followed by `more` (`crc`: ChunkCrc of the data).
bool WriteChunk(std::FILE* f, const char* type, const std::uint8_t* data, std::size_t size, uLong crc,
                const std::uint8_t* more = nullptr, std::size_t more_size = 0) {
    std::uint8_t head[8], tail[4];
    Put32(head, static_cast<std::uint32_t>(size + more_size));
    std::memcpy(head + 4, type, 4);
    if (more_size > 0) crc = crc32(crc, more, static_cast<uInt>(more_size));
    Put32(tail, static_cast<std::uint32_t>(crc));
    return std::fwrite(head, 1, 8, f) == 8 && (size == 0 || std::fwrite(data, 1, size, f) == size) &&
           (more_size == 0 || std::fwrite(more, 1, more_size, f) == more_size) && std::fwrite(tail, 1, 4, f) == 4;
}

}  // namespace

bool WriteSegmentedPng(std::FILE* f, const World& world, int level, int threads, std::string* error) {
    const A_long w = world.width(), h = world.height();
    if (w <= 0 || h <= 0) {
        *error = "the picture is empty";
        return false;
    }
    const bool sixteen = world.depth == Depth::k16;
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::uint8_t ihdr[13] = {};
    Put32(ihdr, static_cast<std::uint32_t>(w));
    Put32(ihdr + 4, static_cast<std::uint32_t>(h));
    ihdr[8] = sixteen ? 16 : 8;
    ihdr[9] = 6;  // RGBA; compression, filter method and interlacing all 0
    if (std::fwrite(kSignature, 1, 8, f) != 8 || !WriteChunk(f, "IHDR", ihdr, sizeof ihdr, ChunkCrc("IHDR", ihdr, sizeof ihdr))) {
        *error = "write failed";
        return false;
    }

    const std::size_t stride = 1 + static_cast<std::size_t>(w) * (sixteen ? 8 : 4);
    const auto rows_per = static_cast<A_long>(std::max<std::size_t>(1, kPngSegmentBytes / stride));
    const A_long count = (h + rows_per - 1) / rows_per;
    std::vector<Segment> segments(static_cast<std::size_t>(count));
    std::mutex mutex;  // guards the segments' `done`, the writing below and `error`
    A_long next = 0;   // the first segment not yet written
    uLong adler = adler32(0, nullptr, 0);
    bool failed = false;

    // Whichever thread finishes the segment next in line writes it, and any finished ones
    // after it, so only the segments in flight are held in memory.
    auto write_ready = [&]() -> bool {
        while (next < count && segments[static_cast<std::size_t>(next)].done) {
            Segment& s = segments[static_cast<std::size_t>(next)];
            adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.rows_bytes));
            const bool last = next == count - 1;
            std::uint8_t trailer[4];
            Put32(trailer, static_cast<std::uint32_t>(adler));  // the zlib stream's checksum, after the last
            if (!WriteChunk(f, "IDAT", s.data.data(), s.data.size(), s.crc, trailer, last ? 4 : 0)) {
                *error = "write failed";
                return false;
            }
            std::vector<std::uint8_t>().swap(s.data);  // frees it (assigning {} would keep the capacity)
            ++next;
        }
        return true;
    };
    // A thread holds a segment's filtered rows, their compressed form and zlib's state (about
    // 300 KiB at level 1); the threads are capped so that stays within 16 MiB however many
    // cores there are.
    constexpr std::size_t kInFlightBudget = std::size_t{16} << 20;
    const std::size_t per_thread = 2 * static_cast<std::size_t>(rows_per) * stride + (std::size_t{300} << 10);
    const int wanted = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = std::clamp(static_cast<int>(kInFlightBudget / per_thread), 1, wanted);
    SharedRowPool().Run(count, workers, [&](A_long index) {
        Segment& seg = segments[static_cast<std::size_t>(index)];
        std::string why;
        bool ok = false;
        try {
            ok = DeflateSegment(world, index * rows_per, std::min(h, (index + 1) * rows_per), index == 0,
                                index == count - 1, level, &seg, &why);
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (failed) return false;
        if (!ok) {
            *error = why;
            failed = true;
            return false;
        }
        seg.done = true;
        if (!write_ready()) failed = true;
        return !failed;
    });
    if (failed || next != count) {
        if (error->empty()) *error = "write failed";
        return false;
    }
    if (!WriteChunk(f, "IEND", nullptr, 0, ChunkCrc("IEND", nullptr, 0))) {
        *error = "write failed";
        return false;
    }
    return true;
}

}  // namespace simhost
