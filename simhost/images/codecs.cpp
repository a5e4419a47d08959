#include "simhost/images/images.h"

#include "simhost/images/exr_writer.h"
#include "simhost/images/fast_deflate.h"
#include "simhost/images/image_files.h"
#include "simhost/images/parallel_inflate.h"
#include "simhost/images/png_unfilter.h"
#include "simhost/core/platform.h"
#include "simhost/images/png_segments.h"
#include "simhost/core/row_pool.h"

#if defined(AMBRELL_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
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

// The parts of a large buffer that threads fill (Pieces): 1 MiB, half a huge page (an 11 MB file
// was read on eight threads in 0.5 ms in pieces of 1 MiB, 1.4 ms in pieces of 2 MiB, 0.65 ms in
// pieces of 256 KiB).
constexpr std::size_t kPiece = std::size_t{1} << 20;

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
#if defined(MADV_HUGEPAGE)
        // In huge pages where the system allows: each of these buffers is mapped afresh for one
        // file, so its pages are faulted in and given back every time. An 11 MB file took a
        // fault for every 4 KiB, many threads at once, and its unmapping stopped every processor
        // the threads had run on: reading and joining it took 6 and 5.5 ms on one thread, 2.5 and
        // 2.4 in huge pages, and the unmapping 2 ms, 0.7. (The worlds' blocks stay in small
        // pages, core/blocks.cpp: there some fresh huge pages were slow to come. Here a 4K
        // command from an 11 MB file, 25 runs on eight threads, had no slower tail either way,
        // and its median 1-3 % lower with them.)
        if (data_ != nullptr && size >= kPiece) madvise(data_, size, MADV_HUGEPAGE);
#endif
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
// The least threads for an inflate in pieces: the pieces after the first are decoded twice, and
// our decoder is slower than libdeflate's, so fewer pieces would not gain on its one call.
constexpr int kLeastInflatePieces = 4;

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

// Where a large buffer is cut for threads to fill their parts of it: the offsets of the cuts
// in [0, size], from 0 to size, at every whole kPiece of the address.
std::vector<std::size_t> Pieces(const std::uint8_t* buffer, std::size_t size) {
    std::vector<std::size_t> cuts = {0};
    const std::size_t first = kPiece - reinterpret_cast<std::uintptr_t>(buffer) % kPiece;
    for (std::size_t at = first; at < size; at += kPiece) cuts.push_back(at);
    cuts.push_back(size);
    return cuts;
}

// The whole file, `size` bytes from its start, into `to`: a large file in pieces on the row
// pool, each read (pread, which leaves the stream's position alone) by the thread that first
// touches its pages. False when the file ends early (it may have been cut short since its size
// was taken) or a read fails: an error for libpng to report, never a fault of a mapping.
bool ReadWhole(std::FILE* file, std::uint8_t* to, std::size_t size, int threads) {
#if !defined(_WIN32)
    const int fd = fileno(file);
    const std::vector<std::size_t> cuts = Pieces(to, size);
    if (threads > 1 && cuts.size() > 2 && fd >= 0) {
        std::atomic<bool> whole{true};
        SharedRowPool().Run(static_cast<A_long>(cuts.size() - 1), threads, [&](A_long k) {
            for (std::size_t at = cuts[static_cast<std::size_t>(k)], end = cuts[static_cast<std::size_t>(k) + 1];
                 at < end;) {
                const ssize_t got = pread(fd, to + at, end - at, static_cast<off_t>(at));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) {
                    whole.store(false, std::memory_order_relaxed);
                    return false;
                }
                at += static_cast<std::size_t>(got);
            }
            return true;
        });
        return whole.load(std::memory_order_relaxed);
    }
#endif
    (void)threads;
    return std::fread(to, 1, size, file) == size;
}

// The common footage file, decoded without libpng: 8- or 16-bit RGB or RGBA, not interlaced,
// no transparency chunk or palette, every chunk's CRC right, one zlib stream in consecutive
// IDAT chunks that inflates to exactly the filtered rows. libdeflate inflates the whole
// stream in one call (about three times zlib's speed here; zlib on Windows), into the samples' own buffer,
// and the rows are unfiltered in place. Anything else, damage included, returns false and is
// decoded by libpng from the start, so what libpng accepts, refuses and says is unchanged;
// what this path accepts libpng decodes to the same samples (the tests compare both). With
// `sink`, 8-bit RGBA rows of None and Up only go there instead of into out->samples, and
// *handed says so (DecodeCheckedPng).
bool DecodeCommonPng(const std::uint8_t* b, std::size_t size, const PngHeader& header, Footage* out, int threads,
                     const SampleSegments* sink, bool* handed) {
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
    // The IDAT chunks' CRCs checked and their data joined into one stream on the row pool, in
    // contiguous groups: each group the chunks whose data starts in one piece of the joined
    // stream (Pieces), so each thread faults in pages of its own part of the buffer.
    std::atomic<bool> sound{true};
    const std::vector<std::size_t> cuts =
        idat.size() > 1 ? Pieces(joined.bytes(), stream_size) : std::vector<std::size_t>{0, stream_size};
    SharedRowPool().Run(static_cast<A_long>(cuts.size() - 1), threads, [&](A_long g) {
        const auto group = static_cast<std::size_t>(g);
        std::size_t k = static_cast<std::size_t>(std::lower_bound(offsets.begin(), offsets.end() - 1, cuts[group]) -
                                                 offsets.begin());
        const bool last = group + 2 == cuts.size();  // and the empty chunks at the stream's end
        for (; k < idat.size() && (offsets[k] < cuts[group + 1] || last); ++k) {
            const auto& [data, length] = idat[k];
            if (chunk_crc(data - 4, length) != be32(data + length)) {
                sound.store(false, std::memory_order_relaxed);
                return false;
            }
            if (idat.size() > 1) std::memcpy(joined.bytes() + offsets[k], data, length);
        }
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
    // The stream is inflated `gap` bytes into the samples' buffer, so that the rows can be
    // unfiltered in tiles on the row pool into the buffer's front (in order when the gap is 0).
    // The gap takes only the room the buffer's block has beyond the samples: a block of the
    // same size is then taken again by the frame of that picture (core/blocks.h; a small
    // buffer, from malloc, may grow up to the least kept block).
    const std::size_t need = std::max(filtered, h * out_row);
    const std::size_t room = std::max(BlockCapacity(need), kLeastKeptBlock) - filtered;
    const std::size_t gap = threads > 1 ? UnfilterGap(in_row, h, bpp, threads, room) : 0;
    SampleBuffer& samples = out->samples;  // its resize leaves the bytes to the inflater
    samples.resize(std::max(gap + filtered, need));
    std::uint8_t* base = samples.data();
    // A large stream is inflated in pieces on the row pool (exactly the bytes of the whole-stream
    // call, or not at all); a small one, or one it cannot cut, in one call.
    std::size_t used_out = 0;
    if (!(threads >= kLeastInflatePieces && InflateInPieces(stream, stream_size, base + gap, filtered, threads)) &&
        (!InflateWhole(stream, stream_size, base + gap, filtered, &used_out) || used_out != filtered)) {
        return false;
    }
    out->width = header.width;
    out->height = header.height;
    out->sixteen = bit_depth == 16;
    // Rows of None and Up may go straight to the sink, never written back in place (a pass over
    // the samples less).
    if (sink != nullptr && bpp == 4 && UnfilterVerticalRowsTo(base + gap, in_row, h, threads, *sink)) {
        samples = {};
        *handed = true;
        return true;
    }
    if (!UnfilterRows(base, gap, in_row, h, bpp, threads)) return false;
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
    return true;
}

// Decodes a source whose header was checked into straight RGBA samples.
bool DecodeFromSource(PngSource* src, const PngHeader& header, const std::string& name, Footage* out, int threads,
                      const SampleSegments* sink) {
    if (threads <= 0) threads = UsableProcessors();
    bool handed = false;
    if (src->file != nullptr) {
        // The whole file read in (not mapped: a file cut short meanwhile must be an error, not
        // a fault), for the common path; libpng reads it from the start if that declines.
        struct stat st {};
        const int fd = fileno(src->file);
        Mapping file;
        if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            file.Anonymous(static_cast<std::size_t>(st.st_size))) {
            const auto size = static_cast<std::size_t>(st.st_size);
            if (ReadWhole(src->file, file.bytes(), size, threads) &&
                DecodeCommonPng(file.bytes(), size, header, out, threads, sink, &handed)) {
                return handed;
            }
            std::rewind(src->file);
        }
    } else if (DecodeCommonPng(src->data, src->size, header, out, threads, sink, &handed)) {
        return handed;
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
    return false;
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

bool DecodeCheckedPng(std::FILE* file, const std::uint8_t* data, std::size_t size, const PngHeader& header,
                      const std::string& name, Footage* out, int threads, const SampleSegments* sink) {
    PngSource src;
    src.file = file;
    src.data = data;
    src.size = size;
    return DecodeFromSource(&src, header, name, out, threads, sink);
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
