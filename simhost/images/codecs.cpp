#include "simhost/images/images.h"

#include "simhost/images/exr_writer.h"
#include "simhost/images/fast_deflate.h"
#include "simhost/images/image_files.h"
#include "simhost/images/parallel_inflate.h"
#include "simhost/core/platform.h"
#include "simhost/images/png_segments.h"
#include "simhost/core/row_pool.h"

#if defined(AMBRELL_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#include <sys/stat.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace simhost {
namespace {

void PngError(png_structp png, png_const_charp message) {
    auto* what = static_cast<std::string*>(png_get_error_ptr(png));
    *what = message;
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Where a decoder reads its bytes from: an open file or bytes in memory.
struct PngSource {
    std::FILE* file = nullptr;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
};

void ReadBytes(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (src->file != nullptr) {
        if (std::fread(out, 1, n, src->file) != n) png_error(png, "the file ends early");
        return;
    }
    if (n > src->size - src->pos) png_error(png, "the data ends early");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// The decoder's libpng state; freed however decoding ends.
struct PngReader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string error;
    PngReader() {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, PngError, PngWarning);
        if (png != nullptr) info = png_create_info_struct(png);
    }
    ~PngReader() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;
};

// The two functions below hold a setjmp. They only call libpng and write through their
// arguments: every allocation belongs to the caller, made before the call, so an error's
// longjmp skips nothing that would need freeing.
bool ReadPngInfo(PngReader* r, PngSource* src, png_uint_32* rowbytes, bool* sixteen) {
    png_structp png = r->png;
    png_infop info = r->info;
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, src, ReadBytes);
    png_read_info(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    const int color_type = png_get_color_type(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, bit_depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *rowbytes = static_cast<png_uint_32>(png_get_rowbytes(png, info));
    *sixteen = png_get_bit_depth(png, info) == 16;
    return true;
}

bool ReadPngRows(PngReader* r, png_bytep* rows) {
    png_structp png = r->png;
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Memory taken straight from the system, for the compressed file and its joined stream:
// buffers of a megabyte or more taken from malloc and given back would raise its threshold for
// mapping large blocks, after which the picture writers' buffers would stay in the heap once
// freed, and a render would hold more memory than its frames and its writer's.
class Mapping {
public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
#if defined(_WIN32)
        std::free(data_);
#else
        if (data_ != nullptr) munmap(data_, size_);
#endif
    }
    bool Anonymous(std::size_t size) {
        if (size == 0) return false;
#if defined(_WIN32)
        data_ = std::malloc(size);
#else
        void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : p;
#endif
        size_ = size;
        return data_ != nullptr;
    }
    std::uint8_t* bytes() const { return static_cast<std::uint8_t*>(data_); }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

// The least filtered rows (in bytes) decoded on the row pool; see DecodeCommonPng.
std::atomic<std::size_t> g_parallel_decode_bytes{std::size_t{16} << 20};

// A whole zlib stream inflated into `out` in one call: libdeflate where the build has it,
// else zlib. True when the stream is sound and ends where `in` ends; *produced is its size.
bool InflateWhole(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
                  std::size_t* produced) {
#if defined(AMBRELL_HAVE_LIBDEFLATE)
    struct Inflater {
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        ~Inflater() { libdeflate_free_decompressor(d); }
    } inflater;
    if (inflater.d == nullptr) return false;
    std::size_t used_in = 0;
    return libdeflate_zlib_decompress_ex(inflater.d, in, in_size, out, out_size, &used_in, produced) ==
               LIBDEFLATE_SUCCESS &&
           used_in == in_size;
#else
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    bool ok = true;
    std::size_t done_in = 0, done_out = 0;
    int ret = Z_OK;
    // zlib counts in 32 bits: fed in pieces of at most 1 GiB each way.
    while (ok && ret != Z_STREAM_END) {
        const std::size_t give_in = std::min<std::size_t>(in_size - done_in, std::size_t{1} << 30);
        const std::size_t give_out = std::min<std::size_t>(out_size - done_out, std::size_t{1} << 30);
        z.next_in = const_cast<Bytef*>(in + done_in);
        z.avail_in = static_cast<uInt>(give_in);
        z.next_out = out + done_out;
        z.avail_out = static_cast<uInt>(give_out);
        ret = inflate(&z, Z_NO_FLUSH);
        done_in += give_in - z.avail_in;
        done_out += give_out - z.avail_out;
        if (ret != Z_OK && ret != Z_STREAM_END) ok = false;
        if (ret == Z_OK && give_in - z.avail_in == 0 && give_out - z.avail_out == 0) ok = false;  // no progress
    }
    inflateEnd(&z);
    *produced = done_out;
    return ok && done_in == in_size;
#endif
}

// The Sub filter undone: each byte plus the byte one pixel before it, modulo 256. With SSE2 a
// pixel's bytes are added at once (the same sums), the previous pixel kept in a register.
void UnfilterSub(const std::uint8_t* from, std::uint8_t* row, std::size_t n, std::size_t bpp) {
    std::size_t i = 0;
#if defined(__SSE2__)
    if ((bpp == 4 || bpp == 8) && n >= bpp) {
        __m128i previous = _mm_setzero_si128();
        for (; i + bpp <= n; i += bpp) {
            __m128i current;
            if (bpp == 4) {
                std::int32_t v;
                std::memcpy(&v, from + i, 4);
                current = _mm_add_epi8(_mm_cvtsi32_si128(v), previous);
                const std::int32_t out = _mm_cvtsi128_si32(current);
                std::memcpy(row + i, &out, 4);
            } else {
                current = _mm_add_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i)), previous);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), current);
            }
            previous = current;
        }
    }
#endif
    for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(from[i] + (i >= bpp ? row[i - bpp] : 0));
}

// The Up filter undone: each byte plus the byte above it, modulo 256, into `row`, which lies
// at or before `from` (a row moved down as it is undone; `up` lies wholly before `row`). With
// SSE2, 16 bytes at once (the same sums): each block is read before it is stored, and a store
// reaches no byte of `from` past the block just read.
void UnfilterUp(const std::uint8_t* from, const std::uint8_t* up, std::uint8_t* row, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
    }
#endif
    for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(from[i] + up[i]);
}

// Rows [0, h) filtered with None or Sub only (Up on row 0), unfiltered in place in bands on
// the row pool, each band's rows in order. Row y moves from y × (1 + n) (its filter's byte)
// to y × n, where n = w × bpp: a band's first rows are written over the last bytes of the
// band before it (as many as the band's first row's index), so each band first keeps a copy
// of its own rows that the next band writes over, and undoes them from that copy. Returns false,
// having changed nothing, when there are too few rows for two bands, the bands would reach
// further back than that (a picture far taller than its rows are long: beyond the footage
// limits, but this does not rely on them), or the copies cannot be had; the caller then does
// it in order.
bool UnfilterIndependentRows(std::uint8_t* base, std::size_t w, std::size_t h, std::size_t bpp, int threads) {
    const std::size_t n = w * bpp, stride = n + 1;
    const int wanted = std::max(threads, 1);
    // Two bands a thread, of 64 KiB of rows at least: the copies stay small (a band keeps
    // about its first row's index in bytes, plus two rows).
    const std::size_t least = std::max<std::size_t>(1, (std::size_t{64} << 10) / stride);
    const std::size_t count = std::min(std::max<std::size_t>(1, h / least), static_cast<std::size_t>(2 * wanted));
    if (count < 2) return false;
    std::vector<std::size_t> start(count + 1);
    for (std::size_t j = 0; j <= count; ++j) start[j] = h * j / count;
    // Band j keeps rows [keep[j], start[j + 1]): those whose bytes end past where band j + 1
    // starts writing, (start[j + 1]) × n.
    std::vector<std::size_t> keep(count, 0), kept_at(count + 1, 0);
    for (std::size_t j = 0; j < count; ++j) {
        const std::size_t next = start[j + 1];
        std::size_t first = next;
        if (j + 1 < count) {
            // The first row y with (y + 1) × stride > next × n.
            first = next * n / stride;
            while (first > 0 && first * stride > next * n) --first;
            while ((first + 1) * stride <= next * n) ++first;
            if (first < start[j]) return false;
        }
        keep[j] = first;
        kept_at[j + 1] = kept_at[j] + (next - first) * stride;
    }
    std::vector<std::uint8_t> copies;
    try {
        copies.resize(kept_at[count]);
    } catch (const std::bad_alloc&) {
        return false;
    }
    SharedRowPool().Run(static_cast<A_long>(count), wanted, [&](A_long band) {
        const auto j = static_cast<std::size_t>(band);
        if (kept_at[j + 1] > kept_at[j]) {
            std::memcpy(copies.data() + kept_at[j], base + keep[j] * stride, kept_at[j + 1] - kept_at[j]);
        }
        return true;
    });
    SharedRowPool().Run(static_cast<A_long>(count), wanted, [&](A_long band) {
        const auto j = static_cast<std::size_t>(band);
        for (std::size_t y = start[j]; y < start[j + 1]; ++y) {
            const std::uint8_t* from =
                y >= keep[j] ? copies.data() + kept_at[j] + (y - keep[j]) * stride : base + y * stride;
            std::uint8_t* row = base + y * n;
            if (from[0] == 1) {
                UnfilterSub(from + 1, row, n, bpp);
            } else {
                std::memmove(row, from + 1, n);
            }
        }
        return true;
    });
    return true;
}

// The common footage file, decoded without libpng: 8- or 16-bit RGB or RGBA, not interlaced,
// no transparency chunk or palette, every chunk's CRC right, one zlib stream in consecutive
// IDAT chunks that inflates to exactly the filtered rows. libdeflate inflates the whole
// stream in one call (about three times zlib's speed here; zlib on Windows), into the samples' own buffer,
// and the rows are unfiltered in place. Anything else, damage included, returns false and is
// decoded by libpng from the start, so what libpng accepts, refuses and says is unchanged;
// what this path accepts libpng decodes to the same samples (the tests compare both).
bool DecodeCommonPng(const std::uint8_t* b, std::size_t size, const PngHeader& header, Footage* out, int threads) {
    if (threads <= 0) threads = UsableProcessors();
    auto be32 = [](const std::uint8_t* p) {
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    };
    if (size < 33 || be32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) return false;
    const int bit_depth = b[24], color_type = b[25];
    if ((bit_depth != 8 && bit_depth != 16) || (color_type != 2 && color_type != 6) || b[26] != 0 || b[27] != 0 ||
        b[28] != 0) {
        return false;
    }
    if (static_cast<A_long>(be32(b + 16)) != header.width || static_cast<A_long>(be32(b + 20)) != header.height)
        return false;
    // The row pool only for large pictures: below that, handing out the chunks and bands
    // costs about what it saves (a 1920 x 1080 8-bit picture decoded no faster on 15 threads
    // than on one; 3840 x 2160, 8.1 ms against 11.5 ms).
    const std::size_t rows_bytes = static_cast<std::size_t>(header.height) *
                                   (1 + static_cast<std::size_t>(header.width) *
                                            static_cast<std::size_t>(bit_depth / 8) * (color_type == 6 ? 4u : 3u));
    if (rows_bytes < g_parallel_decode_bytes.load(std::memory_order_relaxed)) threads = 1;
    // Every chunk from IHDR on: its CRC checked, the IDAT data gathered (their CRCs are checked
    // below, as they are joined).
    std::vector<std::pair<const std::uint8_t*, std::size_t>> idat;
    bool idat_ended = false, iend = false;
    // A chunk's type and data lie side by side, and its CRC covers both.
    auto chunk_crc = [](const std::uint8_t* type, std::size_t length) { return FastCrc32(0, type, 4 + length); };
    for (std::size_t at = 8; !iend;) {
        if (size - at < 12) return false;
        const std::uint32_t length = be32(b + at);
        if (length > 0x7FFFFFFFu || size - at - 12 < length) return false;
        const std::uint8_t* type = b + at + 4;
        const std::uint8_t* data = type + 4;
        for (int k = 0; k < 4; ++k) {
            const unsigned c = type[k] | 0x20u;
            if (c < 'a' || c > 'z') return false;  // not a chunk name: libpng's to refuse
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            if (idat_ended) return false;
            idat.emplace_back(data, length);
        } else {
            if (chunk_crc(type, length) != be32(data + length)) return false;
            if (!idat.empty()) idat_ended = true;
            if (std::memcmp(type, "IEND", 4) == 0) {
                if (length != 0) return false;
                iend = true;
            } else if (at != 8 && ((type[0] & 0x20) == 0 || std::memcmp(type, "tRNS", 4) == 0)) {
                return false;  // a critical chunk (PLTE among them), or transparency to apply
            }
        }
        at += 12 + std::size_t{length};
    }
    if (idat.empty()) return false;
    const std::uint8_t* stream = idat.front().first;
    std::size_t stream_size = idat.front().second;
    Mapping joined;
    std::vector<std::size_t> offsets(idat.size() + 1, 0);  // of each chunk's data in the stream
    for (std::size_t k = 0; k < idat.size(); ++k) offsets[k + 1] = offsets[k] + idat[k].second;
    if (idat.size() > 1) {
        stream_size = offsets.back();
        if (!joined.Anonymous(stream_size)) return false;
    }
    // The IDAT chunks' CRCs checked and their data joined into one stream, chunk by chunk on
    // the row pool (a file of parallel segments has one chunk per segment).
    std::atomic<bool> sound{true};
    SharedRowPool().Run(static_cast<A_long>(idat.size()), threads, [&](A_long k) {
        const auto& [data, length] = idat[static_cast<std::size_t>(k)];
        if (chunk_crc(data - 4, length) != be32(data + length)) {
            sound.store(false, std::memory_order_relaxed);
            return false;
        }
        if (idat.size() > 1) std::memcpy(joined.bytes() + offsets[static_cast<std::size_t>(k)], data, length);
        return true;
    });
    if (!sound.load(std::memory_order_relaxed)) return false;
    if (idat.size() > 1) stream = joined.bytes();
    const std::size_t bytes = static_cast<std::size_t>(bit_depth) / 8;
    const std::size_t channels = color_type == 6 ? 4 : 3;
    const std::size_t bpp = channels * bytes;
    const auto w = static_cast<std::size_t>(header.width), h = static_cast<std::size_t>(header.height);
    const std::size_t in_row = w * bpp, out_row = w * 4 * bytes;
    const std::size_t filtered = h * (1 + in_row);
    SampleBuffer& samples = out->samples;  // its resize leaves the bytes to the inflater
    samples.resize(std::max(filtered, h * out_row));
    // A large stream is inflated in pieces on the row pool (exactly the bytes of the whole-stream
    // call, or not at all); a small one, or one it cannot cut, in one call.
    std::size_t used_out = 0;
    if (!(threads > 1 && InflateInPieces(stream, stream_size, samples.data(), filtered, threads)) &&
        (!InflateWhole(stream, stream_size, samples.data(), filtered, &used_out) || used_out != filtered)) {
        return false;
    }
    std::size_t h_done = 0;  // rows already unfiltered
    // Row y's filtered bytes start at y × (1 + in_row); unfiltered it goes to y × in_row, which
    // is never after its source: each byte is read before anything is written over it (a
    // row's bytes move down by y + 1 while its bytes are done in order, and the row above,
    // which the filters read, lies wholly before both).
    std::uint8_t* base = samples.data();
    // Rows filtered with None or Sub (or Up on the first row, which is None there) need no other
    // row; when every row is, they are undone in bands on the row pool.
    bool independent = true;
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t filter = base[y * (1 + in_row)];
        if (filter > 4) return false;
        if (filter > 1 && !(y == 0 && filter == 2)) independent = false;
    }
    if (independent && threads != 1 && h > 1 && UnfilterIndependentRows(base, w, h, bpp, threads)) {
        h_done = h;
    }
    for (std::size_t y = h_done; y < h; ++y) {
        const std::uint8_t* from = base + y * (1 + in_row);
        const std::uint8_t filter = *from++;
        std::uint8_t* row = base + y * in_row;
        const std::uint8_t* up = y > 0 ? row - in_row : nullptr;
        switch (up == nullptr && filter == 2 ? 0 : filter) {
            case 0: std::memmove(row, from, in_row); break;
            case 1: UnfilterSub(from, row, in_row, bpp); break;
            case 2: UnfilterUp(from, up, row, in_row); break;
            case 3:
                for (std::size_t i = 0; i < in_row; ++i) {
                    const unsigned left = i >= bpp ? row[i - bpp] : 0u, above = up != nullptr ? up[i] : 0u;
                    row[i] = static_cast<std::uint8_t>(from[i] + ((left + above) >> 1));
                }
                break;
            default:
                for (std::size_t i = 0; i < in_row; ++i) {
                    const int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp && up != nullptr ? up[i - bpp] : 0;
                    const int bb = up != nullptr ? up[i] : 0;
                    const int p = a + bb - c, pa = std::abs(p - a), pb = std::abs(p - bb), pc = std::abs(p - c);
                    row[i] = static_cast<std::uint8_t>(from[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? bb : c));
                }
                break;
        }
    }
    if (channels == 3) {
        // RGB to RGBA with an opaque alpha, from the last pixel back (each pixel's place is at
        // or after its source).
        for (std::size_t i = w * h; i-- > 0;) {
            std::uint8_t* to = base + i * 4 * bytes;
            std::memmove(to, base + i * 3 * bytes, 3 * bytes);
            std::memset(to + 3 * bytes, 0xFF, bytes);
        }
    }
    samples.resize(h * out_row);
    out->width = header.width;
    out->height = header.height;
    out->sixteen = bit_depth == 16;
    return true;
}

// Decodes a source whose header was checked into straight RGBA samples.
void DecodeFromSource(PngSource* src, const PngHeader& header, const std::string& name, Footage* out, int threads) {
    if (src->file != nullptr) {
        // The whole file read in (not mapped: a file cut short meanwhile must be an error, not
        // a fault), for the common path; libpng reads it from the start if that declines.
        struct stat st {};
        const int fd = fileno(src->file);
        Mapping file;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            file.Anonymous(static_cast<std::size_t>(st.st_size))) {
            const auto size = static_cast<std::size_t>(st.st_size);
            const std::size_t got = std::fread(file.bytes(), 1, size, src->file);
            if (got == size && DecodeCommonPng(file.bytes(), size, header, out, threads)) return;
            std::rewind(src->file);
        }
    } else if (DecodeCommonPng(src->data, src->size, header, out, threads)) {
        return;
    }
    out->samples = {};
    PngReader r;
    if (r.png == nullptr || r.info == nullptr) throw ImageError(name + ": out of memory");
    png_uint_32 rowbytes = 0;
    bool sixteen = false;
    if (!ReadPngInfo(&r, src, &rowbytes, &sixteen)) throw ImageError(name + ": damaged PNG file (" + r.error + ")");
    const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    if (static_cast<A_long>(width) != header.width || static_cast<A_long>(height) != header.height ||
        rowbytes != width * (sixteen ? 8u : 4u)) {
        throw ImageError(name + ": damaged PNG file (inconsistent header)");
    }
    out->width = header.width;
    out->height = header.height;
    out->sixteen = sixteen;
    out->samples.resize(static_cast<std::size_t>(rowbytes) * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out->samples.data() + static_cast<std::size_t>(y) * rowbytes;
    if (!ReadPngRows(&r, rows.data())) {
        out->samples = {};
        throw ImageError(name + ": damaged PNG file (" + r.error + ")");
    }
}

// Holds a setjmp like the readers above: `row` is the caller's, sized before the call.
bool EncodePng(std::FILE* f, const World& world, int level, std::vector<png_byte>* row, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const bool sixteen = world.depth == Depth::k16;
    png_init_io(png, f);
    // The levels that trade speed for size: libpng tries every filter on every row.
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, static_cast<png_uint_32>(world.width()), static_cast<png_uint_32>(world.height()),
                 sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (A_long y = 0; y < world.height(); ++y) {
        RowSamples(world, y, row->data());
        png_write_row(png, row->data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::size_t SetParallelDecodeBytes(std::size_t bytes) { return g_parallel_decode_bytes.exchange(bytes); }

void DecodeCheckedPng(std::FILE* file, const std::uint8_t* data, std::size_t size, const PngHeader& header,
                      const std::string& name, Footage* out, int threads) {
    PngSource src;
    src.file = file;
    src.data = data;
    src.size = size;
    DecodeFromSource(&src, header, name, out, threads);
}

void WriteImage(const std::string& path, const World& world, const WriteOptions& options) {
    CheckWriteOptions(path, options);
    WriteBesideAndRename(path, [&](std::FILE* f) {
        if (world.depth == Depth::k32 && !HasExtension(path, ".pam")) {
            std::string error;
            if (!WriteExrFile(f, world, options.threads, &error)) throw ImageError(path + ": " + error);
            return;
        }
        std::string error;
        if (HasExtension(path, ".pam")) {
            if (!WritePam(f, world)) throw ImageError(path + ": write failed: " + std::strerror(errno));
        } else {
            // Rendered frames favour speed: by default the fastest level, one cheap filter and
            // our own deflate encoder on parallel segments, for files larger than those of the
            // slower levels with every filter tried. The pixels are the same whatever the level.
            bool encoded = false;
            if (options.png_compression <= 1) {
                encoded = WriteSegmentedPng(f, world, options.png_compression, options.threads, &error);
            } else {
                std::vector<png_byte> row(static_cast<std::size_t>(world.width()) *
                                          (world.depth == Depth::k16 ? 8 : 4));
                encoded = EncodePng(f, world, options.png_compression, &row, &error);
            }
            if (!encoded) throw ImageError(path + ": PNG encoding failed: " + error);
        }
    });
}

std::string ImageNameProblem(const std::string& path, int depth) {
    if (HasExtension(path, ".pam")) return "";
    if (depth == 32)
        return HasExtension(path, ".exr") ? "" : "a 32-bit render is written as OpenEXR (.exr) or PAM (.pam)";
    return HasExtension(path, ".png")
               ? ""
               : std::string(depth == 8 ? "an 8-bit" : "a 16-bit") + " render is written as PNG (.png) or PAM (.pam)";
}

}  // namespace simhost
