#include "simhost/images/png_segments.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "simhost/images/fast_deflate.h"
#include "simhost/images/image_files.h"
#include "simhost/images/ordered_writer.h"
#include "simhost/core/platform.h"
#include "simhost/core/row_pool.h"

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
    return FastCrc32(FastCrc32(0, reinterpret_cast<const std::uint8_t*>(type), 4), data, size);
}

// Row y as PNG stores it under the Sub filter: the filter's byte, then the samples (16-bit ones
// big-endian), each byte less the byte one pixel before it. `raw` holds the row's samples, so
// the subtraction reads one buffer and writes another (a loop the compiler vectorises).
void SubRow(const World& world, A_long y, std::uint8_t* out, std::uint8_t* raw) {
    const std::size_t bpp = world.depth == Depth::k16 ? 8 : 4;
    const std::size_t n = static_cast<std::size_t>(world.width()) * bpp;
    const std::uint8_t* r = raw;
    RowSamples(world, y, raw);
    std::uint8_t* f = out + 1;
    out[0] = 1;  // Sub
    for (std::size_t i = 0; i < bpp && i < n; ++i) f[i] = r[i];
    for (std::size_t i = bpp; i < n; ++i) f[i] = static_cast<std::uint8_t>(r[i] - r[i - bpp]);
}

// Row y of an 8- or 16-bit world under the Up filter, from the world's rows themselves: the
// filter's byte, then each byte of the samples less the one above it (zeros above the first
// row). A pixel's samples are its channels (16-bit ones scaled, Scale16) moved in whole bytes
// (alpha from first to last, 16-bit samples big-endian), so the differences of the channels'
// bytes, moved alike, are those of the samples: one pass over the two rows instead of three.
void UpRow(const World& world, A_long y, std::uint8_t* out) {
    out[0] = 2;  // Up
    std::uint8_t* f = out + 1;
    if (y == 0) {
        RowSamples(world, 0, f);
        return;
    }
    const auto w = static_cast<std::size_t>(world.width());
    std::size_t x = 0;
    if (world.depth == Depth::k16) {
        const PF_Pixel16* row = world.Row<PF_Pixel16>(y);
        const PF_Pixel16* above = world.Row<PF_Pixel16>(y - 1);
#if defined(__SSE2__)
        for (; x + 2 <= w; x += 2) {
            const __m128i s = Scale16x8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
            const __m128i t = Scale16x8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 8 * x), FileOrder16(_mm_sub_epi8(s, t)));
        }
#endif
        for (; x < w; ++x) {
            const PF_Pixel16& p = row[x];
            const PF_Pixel16& q = above[x];
            const unsigned now[4] = {p.red, p.green, p.blue, p.alpha}, before[4] = {q.red, q.green, q.blue, q.alpha};
            std::uint8_t* o = f + 8 * x;
            for (int c = 0; c < 4; ++c) {
                const unsigned s = Scale16(now[c]), t = Scale16(before[c]);
                o[2 * c] = static_cast<std::uint8_t>((s >> 8) - (t >> 8));
                o[2 * c + 1] = static_cast<std::uint8_t>(s - t);
            }
        }
        return;
    }
    const PF_Pixel8* row = world.Row<PF_Pixel8>(y);
    const PF_Pixel8* above = world.Row<PF_Pixel8>(y - 1);
#if defined(__SSE2__)
    for (; x + 4 <= w; x += 4) {
        const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(f + 4 * x),
                         _mm_or_si128(_mm_srli_epi32(d, 8), _mm_slli_epi32(d, 24)));
    }
#endif
    for (; x < w; ++x) {
        std::uint8_t* o = f + 4 * x;
        o[0] = static_cast<std::uint8_t>(row[x].red - above[x].red);
        o[1] = static_cast<std::uint8_t>(row[x].green - above[x].green);
        o[2] = static_cast<std::uint8_t>(row[x].blue - above[x].blue);
        o[3] = static_cast<std::uint8_t>(row[x].alpha - above[x].alpha);
    }
}

// What the writer needs of a segment besides its deflated rows (the first segment's with the
// zlib header), which go through the ordered writer.
struct Segment {
    uLong crc = 0;    // of "IDAT" and the deflated rows
    uLong adler = 1;  // of the filtered rows it holds
    std::size_t rows_bytes = 0;
};

struct RawDeflate {
    z_stream z{};
    bool open = false;
    ~RawDeflate() {
        if (open) deflateEnd(&z);
    }
};

// Filters rows [y0, y1) and deflates them, primed with what comes before them in the stream:
// at level 1 with the Up filter and our own deflate encoder (fast_deflate.h), at level 0
// with the Sub filter and zlib's stored blocks, into `out` (empty). Returns false (with the
// reason) when zlib fails.
bool DeflateSegment(const World& world, A_long y0, A_long y1, bool first, bool last, int level, Segment* seg,
                    std::vector<std::uint8_t>& out, std::string* error) {
    const std::size_t stride = 1 + static_cast<std::size_t>(world.width()) * (world.depth == Depth::k16 ? 8 : 4);
    const auto prime_rows =
        first ? A_long{0} : std::min<A_long>(y0, static_cast<A_long>((kWindow + stride - 1) / stride));
    // The filtered rows in a buffer each thread keeps from segment to segment (and frame to
    // frame): a new one for every segment, larger than malloc's threshold for a mapping of its
    // own, was faulted in page by page, and the mapping and unmapping from every thread at once
    // queued them all on the process's memory map lock.
    thread_local std::vector<std::uint8_t> rows;
    rows.resize(static_cast<std::size_t>(y1 - y0 + prime_rows) * stride);
    const bool up = level == 1;
    const A_long from = y0 - prime_rows;
    if (up) {
        for (A_long y = from; y < y1; ++y) UpRow(world, y, rows.data() + static_cast<std::size_t>(y - from) * stride);
    } else {
        std::vector<std::uint8_t> raw(stride - 1);  // the samples of the row being filtered
        for (A_long y = from; y < y1; ++y) {
            SubRow(world, y, rows.data() + static_cast<std::size_t>(y - from) * stride, raw.data());
        }
    }
    const std::size_t before = static_cast<std::size_t>(prime_rows) * stride;
    const std::uint8_t* input = rows.data() + before;
    seg->rows_bytes = rows.size() - before;
    seg->adler = FastAdler32(1, input, seg->rows_bytes);
    if (first) {
        out.push_back(0x78);  // deflate, 32 KiB window
        out.push_back(0x01);  // the fastest levels, no dictionary; (0x78 × 256 + 0x01) is a multiple of 31
    }
    if (level == 1) {
        // Every segment but the last ends on a byte boundary, so the next one's blocks can
        // follow it directly.
        FastDeflateRun(input, seg->rows_bytes, before, last, &out, world.depth == Depth::k16);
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
    std::size_t used = out.size();
    out.resize(used + deflateBound(&d.z, static_cast<uLong>(seg->rows_bytes)) + 64);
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

bool WriteSegmentedPng(std::FILE* f, const World& world, int level, int threads, std::string* error,
                       PngSegmentObserver* observer) {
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
    if (std::fwrite(kSignature, 1, 8, f) != 8 ||
        !WriteChunk(f, "IHDR", ihdr, sizeof ihdr, ChunkCrc("IHDR", ihdr, sizeof ihdr))) {
        *error = "write failed";
        return false;
    }

    const std::size_t stride = 1 + static_cast<std::size_t>(w) * (sixteen ? 8 : 4);
    const auto rows_per = static_cast<A_long>(std::max<std::size_t>(1, kPngSegmentBytes / stride));
    const A_long count = (h + rows_per - 1) / rows_per;
    std::vector<Segment> segments(static_cast<std::size_t>(count));
    uLong adler = adler32(0, nullptr, 0);  // the writer's: the stream's checksum so far

    // Each segment is one IDAT chunk, written in order; the last one ends with the zlib
    // stream's checksum, combined from the segments' as they go out.
    auto write = [&](A_long index, const std::vector<std::uint8_t>& data, std::string* why) {
        const Segment& s = segments[static_cast<std::size_t>(index)];
        adler = adler32_combine(adler, s.adler, static_cast<z_off_t>(s.rows_bytes));
        const bool last = index == count - 1;
        std::uint8_t trailer[4];
        Put32(trailer, static_cast<std::uint32_t>(adler));  // the zlib stream's checksum, after the last
        if (WriteChunk(f, "IDAT", data.data(), data.size(), s.crc, trailer, last ? 4 : 0)) return true;
        *why = "write failed";
        return false;
    };
    // A thread holds a segment's filtered rows and, while it compresses them, the encoder's
    // state (under 200 KiB for our encoder at level 1, about 300 KiB for zlib's at level 0)
    // and the compressed rows, twice for a moment (the encoder's buffer and the segment's),
    // each at most about the rows' size; the threads are capped so that stays within 16 MiB
    // however many cores there are. A segment is started only within a window of twice the
    // threads past the next one to be written (OrderedWriter).
    constexpr std::size_t kInFlightBudget = std::size_t{16} << 20;
    const std::size_t per_thread = 3 * static_cast<std::size_t>(rows_per) * stride + (std::size_t{300} << 10);
    const int wanted = threads > 0 ? threads : UsableProcessors();
    const int workers = std::clamp(static_cast<int>(kInFlightBudget / per_thread), 1, wanted);
    OrderedWriter writer(f, count, 2 * static_cast<A_long>(workers), write, observer);
    SharedRowPool().Run(count, workers, [&](A_long index) {
        std::vector<std::uint8_t> out;
        if (!writer.Begin(index, &out)) return false;
        std::string why;
        bool ok = false;
        try {
            ok = DeflateSegment(world, index * rows_per, std::min(h, (index + 1) * rows_per), index == 0,
                                index == count - 1, level, &segments[static_cast<std::size_t>(index)], out, &why);
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        if (!ok) {
            writer.Fail(why);
            return false;
        }
        return writer.Finish(index, &out);
    });
    if (!writer.Complete(error)) return false;
    if (!WriteChunk(f, "IEND", nullptr, 0, ChunkCrc("IEND", nullptr, 0))) {
        *error = "write failed";
        return false;
    }
    return true;
}

}  // namespace simhost
