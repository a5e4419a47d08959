#include "simhost/images/exr_writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "simhost/core/platform.h"
#include "simhost/core/row_pool.h"
#include "simhost/images/fast_deflate.h"

namespace simhost {
namespace {

// The file's channels in the order the format keeps them (by name), as float offsets into a
// pixel (alpha, red, green, blue).
constexpr struct {
    char name;
    int offset;
} kChannels[4] = {{'A', 0}, {'B', 3}, {'G', 2}, {'R', 1}};

// Little-endian fields, whatever the machine's own order.
void Put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) out->push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void PutFloat(std::vector<std::uint8_t>* out, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    Put32(out, bits);
}
void PutText(std::vector<std::uint8_t>* out, const char* text) {
    out->insert(out->end(), text, text + std::strlen(text) + 1);  // with its terminating zero
}
// An attribute: its name, its type's name, the size of its value, then the value.
void PutAttribute(std::vector<std::uint8_t>* out, const char* name, const char* type,
                  const std::vector<std::uint8_t>& value) {
    PutText(out, name);
    PutText(out, type);
    Put32(out, static_cast<std::uint32_t>(value.size()));
    out->insert(out->end(), value.begin(), value.end());
}

// The magic number, the version (2, a single-part scanline file with short names) and the
// header, in the order and with the values OpenEXR writes for a picture of w × h whose data and
// display windows both start at 0, 0.
std::vector<std::uint8_t> Header(A_long w, A_long h) {
    std::vector<std::uint8_t> out = {0x76, 0x2f, 0x31, 0x01, 2, 0, 0, 0};
    std::vector<std::uint8_t> v;
    for (const auto& c : kChannels) {
        v.push_back(static_cast<std::uint8_t>(c.name));
        v.push_back(0);
        Put32(&v, 2);  // FLOAT
        Put32(&v, 0);  // not perceptually linear; three reserved bytes
        Put32(&v, 1);  // x sampling
        Put32(&v, 1);  // y sampling
    }
    v.push_back(0);
    PutAttribute(&out, "channels", "chlist", v);
    PutAttribute(&out, "compression", "compression", {3});  // ZIP: zlib, 16 lines a chunk
    v.clear();
    for (A_long n : {A_long{0}, A_long{0}, w - 1, h - 1}) Put32(&v, static_cast<std::uint32_t>(n));
    PutAttribute(&out, "dataWindow", "box2i", v);
    PutAttribute(&out, "displayWindow", "box2i", v);
    PutAttribute(&out, "lineOrder", "lineOrder", {0});  // increasing y
    v.clear();
    PutFloat(&v, 1.0f);
    PutAttribute(&out, "pixelAspectRatio", "float", v);
    PutAttribute(&out, "screenWindowCenter", "v2f", std::vector<std::uint8_t>(8, 0));
    PutAttribute(&out, "screenWindowWidth", "float", v);
    out.push_back(0);  // the header's end
    return out;
}

// Lines [y0, y0 + lines) as a chunk holds them uncompressed: for each line, each channel's
// floats in turn, little-endian.
void ChunkLines(const World& world, A_long y0, A_long lines, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(world.width());
    for (A_long y = y0; y < y0 + lines; ++y) {
        const auto* row = reinterpret_cast<const float*>(world.Row<PF_PixelFloat>(y));
        for (const auto& c : kChannels) {
            for (std::size_t x = 0; x < w; ++x) {
                std::uint32_t v;
                std::memcpy(&v, row + 4 * x + c.offset, sizeof v);
                for (int k = 0; k < 4; ++k) *out++ = static_cast<std::uint8_t>(v >> (8 * k));
            }
        }
    }
}

// The same bytes as ChunkLines, split as ZIP splits them before its predictor: every even
// byte (the first and third of each float) in order into the first half of `out`, every odd
// byte (the second and fourth) into the second half.
void SplitChunkLines(const World& world, A_long y0, A_long lines, std::uint8_t* out) {
    const auto w = static_cast<std::size_t>(world.width());
    std::uint8_t* lo = out;
    std::uint8_t* hi = out + static_cast<std::size_t>(lines) * w * 8;
    for (A_long y = y0; y < y0 + lines; ++y) {
        const auto* row = reinterpret_cast<const float*>(world.Row<PF_PixelFloat>(y));
        std::size_t x = 0;
#if defined(__SSE2__)
        // Eight pixels at a time: their four channels transposed into a register each (of
        // four pixels), then each channel's even bytes and odd bytes packed into 16 bytes.
        const __m128i even = _mm_set1_epi32(0x00FF00FF);
        for (; x + 8 <= w; x += 8) {
            __m128i plane[4][2];  // by the pixel's float offset: alpha, red, green, blue
            for (int half = 0; half < 2; ++half) {
                const auto* p = reinterpret_cast<const __m128i*>(row + 4 * (x + 4 * static_cast<std::size_t>(half)));
                const __m128i p0 = _mm_loadu_si128(p), p1 = _mm_loadu_si128(p + 1);
                const __m128i p2 = _mm_loadu_si128(p + 2), p3 = _mm_loadu_si128(p + 3);
                const __m128i ar01 = _mm_unpacklo_epi32(p0, p1), ar23 = _mm_unpacklo_epi32(p2, p3);
                const __m128i gb01 = _mm_unpackhi_epi32(p0, p1), gb23 = _mm_unpackhi_epi32(p2, p3);
                plane[0][half] = _mm_unpacklo_epi64(ar01, ar23);
                plane[1][half] = _mm_unpackhi_epi64(ar01, ar23);
                plane[2][half] = _mm_unpacklo_epi64(gb01, gb23);
                plane[3][half] = _mm_unpackhi_epi64(gb01, gb23);
            }
            for (std::size_t c = 0; c < 4; ++c) {
                const __m128i a = plane[kChannels[c].offset][0], b = plane[kChannels[c].offset][1];
                const std::size_t at = 2 * (c * w + x);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + at),
                                 _mm_packus_epi16(_mm_and_si128(a, even), _mm_and_si128(b, even)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + at),
                                 _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8)));
            }
        }
#endif
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t i = x; i < w; ++i) {
                std::uint32_t v;
                std::memcpy(&v, row + 4 * i + kChannels[c].offset, sizeof v);
                const std::size_t at = 2 * (c * w + i);
                lo[at] = static_cast<std::uint8_t>(v);
                lo[at + 1] = static_cast<std::uint8_t>(v >> 16);
                hi[at] = static_cast<std::uint8_t>(v >> 8);
                hi[at + 1] = static_cast<std::uint8_t>(v >> 24);
            }
        }
        lo += 8 * w;
        hi += 8 * w;
    }
}

// ZIP's predictor, in place: each byte after the first replaced by its difference from the
// byte before it, plus 128, modulo 256.
void Predict(std::uint8_t* t, std::size_t n) {
    if (n < 2) return;
    std::size_t i = 1;
    std::uint8_t before = t[0];  // the byte before t[i], as it was
#if defined(__SSE2__)
    // 16 bytes at a time, the byte before each block (as it was) in the last lane of `last`.
    const __m128i bias = _mm_set1_epi8(static_cast<char>(-128));
    __m128i last = _mm_slli_si128(_mm_cvtsi32_si128(before), 15);
    for (; i + 16 <= n; i += 16) {
        const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
        const __m128i previous = _mm_or_si128(_mm_slli_si128(now, 1), _mm_srli_si128(last, 15));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + i), _mm_add_epi8(_mm_sub_epi8(now, previous), bias));
        last = now;
    }
    before = static_cast<std::uint8_t>(_mm_extract_epi16(last, 7) >> 8);
#endif
    for (; i < n; ++i) {
        const std::uint8_t now = t[i];
        t[i] = static_cast<std::uint8_t>(now - before + 128);
        before = now;
    }
}

bool WriteAll(std::FILE* f, const std::uint8_t* data, std::size_t size) {
    return size == 0 || std::fwrite(data, 1, size, f) == size;
}

std::string WriteFailure() { return std::string("write failed: ") + std::strerror(errno != 0 ? errno : EIO); }

}  // namespace

bool CompressExrChunk(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out) {
    // The project's own deflate: the same stream on every platform, and several times the
    // speed of libdeflate's fastest level on these chunks for files about as small.
    FastZlibCompress(data, size, out);
    if (out->size() < size) return true;
    out->clear();
    return false;
}

bool WriteExrFile(std::FILE* f, const World& world, int threads, std::string* error, PieceObserver* observer) {
    const A_long w = world.width(), h = world.height();
    if (world.depth != Depth::k32 || w <= 0 || h <= 0) {
        *error = "OpenEXR holds float pictures of at least one pixel";
        return false;
    }
    // A chunk's size is a signed 32-bit field.
    const std::size_t line_bytes = static_cast<std::size_t>(w) * 16;
    if (line_bytes * kExrLinesPerChunk > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        *error = "the picture is too wide for OpenEXR's chunks";
        return false;
    }
    errno = 0;
    const long start = std::ftell(f);
    const std::vector<std::uint8_t> header = Header(w, h);
    const A_long count = (h + kExrLinesPerChunk - 1) / kExrLinesPerChunk;
    // The offsets are filled in once every chunk is written; zeros hold their place meanwhile.
    std::vector<std::uint8_t> table(static_cast<std::size_t>(count) * 8, 0);
    if (start < 0 || !WriteAll(f, header.data(), header.size()) || !WriteAll(f, table.data(), table.size())) {
        *error = WriteFailure();
        return false;
    }
    std::uint64_t at = static_cast<std::uint64_t>(start) + header.size() + table.size();

    // Each chunk as it goes out, in order: its first line, its size, its bytes; its offset
    // into the table.
    auto write = [&](A_long index, const std::vector<std::uint8_t>& data, std::string* why) {
        std::uint8_t head[8];
        const auto y = static_cast<std::uint32_t>(index * kExrLinesPerChunk);
        const auto size = static_cast<std::uint32_t>(data.size());
        for (int k = 0; k < 4; ++k) {
            head[k] = static_cast<std::uint8_t>(y >> (8 * k));
            head[4 + k] = static_cast<std::uint8_t>(size >> (8 * k));
        }
        for (int k = 0; k < 8; ++k)
            table[static_cast<std::size_t>(index) * 8 + k] = static_cast<std::uint8_t>(at >> (8 * k));
        at += sizeof head + data.size();
        if (WriteAll(f, head, sizeof head) && WriteAll(f, data.data(), data.size())) return true;
        *why = WriteFailure();
        return false;
    };

    // A thread holds a chunk's lines (split and predicted in place), the deflate's stream as it
    // grows (its buffer doubling, up to twice the lines) and the deflate's tables; a finished
    // chunk waits with its stream's buffer (at most the lines' size once the stream is smaller
    // than them). Chunks are started only within a window of twice the threads past the next
    // one to be written (OrderedWriter), and the threads are capped so that all of it stays
    // within 24 MiB, as OpenEXR's library kept its blocks: at 1920 pixels a line, 10 threads;
    // at 3840, 5.
    constexpr std::size_t kInFlightBudget = std::size_t{24} << 20;
    const std::size_t chunk_bytes = line_bytes * static_cast<std::size_t>(std::min(h, kExrLinesPerChunk));
    const std::size_t per_thread = (1 + 2) * chunk_bytes + 2 * chunk_bytes;
    const int wanted = threads > 0 ? threads : UsableProcessors();
    const int workers = std::clamp(static_cast<int>(kInFlightBudget / per_thread), 1, wanted);
    OrderedWriter writer(f, count, 2 * static_cast<A_long>(workers), write, observer);
    SharedRowPool().Run(count, workers, [&](A_long index) {
        const A_long y0 = index * kExrLinesPerChunk, lines = std::min(kExrLinesPerChunk, h - y0);
        const std::size_t n = line_bytes * static_cast<std::size_t>(lines);
        std::vector<std::uint8_t> out;
        if (!writer.Begin(index, &out, n / 2 + 64)) return false;
        std::string why;
        // The chunk's lines, split and predicted in place, in a buffer kept for the next chunk.
        std::vector<std::uint8_t> prepared = TakeBuffer(n);
        try {
            prepared.resize(n);
            SplitChunkLines(world, y0, lines, prepared.data());
            Predict(prepared.data(), n);
            if (!CompressExrChunk(prepared.data(), n, &out)) {
                out.resize(n);
                ChunkLines(world, y0, lines, out.data());
            }
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        KeepBuffer(std::move(prepared));
        if (!why.empty()) {
            writer.Fail(why);
            return false;
        }
        return writer.Finish(index, &out);
    });
    if (!writer.Complete(error)) return false;
    // The offsets, in the place kept for them; then back to the file's end.
    if (std::fseek(f, start + static_cast<long>(header.size()), SEEK_SET) != 0 ||
        !WriteAll(f, table.data(), table.size()) || std::fseek(f, 0, SEEK_END) != 0) {
        *error = WriteFailure();
        return false;
    }
    return true;
}

}  // namespace simhost
