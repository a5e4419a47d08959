#include "simhost/images.h"

#include "simhost/image_files.h"
#include "simhost/platform.h"
#include "simhost/png_segments.h"

#include <png.h>

// The Windows build has no OpenEXR: it writes float worlds as PAM only.
#if !defined(_WIN32)
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfThreading.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

// Decodes a source whose header was checked into straight RGBA samples.
void DecodeFromSource(PngSource* src, const PngHeader& header, const std::string& name, Footage* out) {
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

#if !defined(_WIN32)
void WriteExr(const std::string& path, const World& world, int threads) {
    const int w = world.width(), h = world.height();
    // OpenEXR compresses its blocks of rows on a pool of its own. Each of its threads keeps two
    // blocks in flight, and each block of 16 rows (zlib's) holds about three copies of itself
    // (the rows, the compressed rows, zlib's scratch): about 6 × 16 rows per thread, which at
    // 4K is 6 MiB. The threads are capped so that all that stays within 24 MiB, keeping a
    // render within its frames and 32 MiB.
    constexpr std::size_t kBlockBudget = std::size_t{24} << 20;
    const std::size_t per_thread = 6 * 16 * static_cast<std::size_t>(std::max(w, 1)) * sizeof(PF_PixelFloat);
    const int wanted = threads > 0 ? threads : UsableProcessors();
    Imf::setGlobalThreadCount(std::clamp(static_cast<int>(kBlockBudget / per_thread), 1, wanted));
    Imf::Header header(w, h);
    // Each channel is read straight from the world's pixels, a pixel and a row apart, so no
    // copy of the frame is made.
    const PF_PixelFloat* origin = world.Row<PF_PixelFloat>(0);
    const struct {
        const char* name;
        const float* first;
    } channels[4] = {{"R", &origin->red}, {"G", &origin->green}, {"B", &origin->blue}, {"A", &origin->alpha}};
    Imf::FrameBuffer fb;
    for (const auto& c : channels) {
        header.channels().insert(c.name, Imf::Channel(Imf::FLOAT));
        fb.insert(c.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(c.first)),
                                     sizeof(PF_PixelFloat), static_cast<std::size_t>(world.def.rowbytes)));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
}
#endif

}  // namespace

void DecodeCheckedPng(std::FILE* file, const std::uint8_t* data, std::size_t size, const PngHeader& header,
                      const std::string& name, Footage* out) {
    PngSource src;
    src.file = file;
    src.data = data;
    src.size = size;
    DecodeFromSource(&src, header, name, out);
}

void WriteImage(const std::string& path, const World& world, const WriteOptions& options) {
    CheckWriteOptions(path, options);
    WriteBesideAndRename(path, [&](const std::string& partial) {
#if !defined(_WIN32)
        if (world.depth == Depth::k32 && !HasExtension(path, ".pam")) {
            WriteExr(partial, world, options.threads);
            return;
        }
#endif
        File f(std::fopen(partial.c_str(), "wb"));
        if (!f) throw ImageError(path + ": cannot be written: " + std::strerror(errno));
        std::string error;
        if (HasExtension(path, ".pam")) {
            if (!WritePam(f.get(), world)) throw ImageError(path + ": write failed: " + std::strerror(errno));
        } else {
            // Rendered frames favour speed: by default the fastest level with one cheap filter,
            // compressed in parallel segments, for files about a quarter larger than level 3's
            // with every filter tried. The pixels are the same whatever the level.
            bool encoded = false;
            if (options.png_compression <= 1) {
                encoded = WriteSegmentedPng(f.get(), world, options.png_compression, options.threads, &error);
            } else {
                std::vector<png_byte> row(static_cast<std::size_t>(world.width()) * (world.depth == Depth::k16 ? 8 : 4));
                encoded = EncodePng(f.get(), world, options.png_compression, &row, &error);
            }
            if (!encoded) throw ImageError(path + ": PNG encoding failed: " + error);
        }
        if (std::fflush(f.get()) != 0) throw ImageError(path + ": write failed: " + std::strerror(errno));
    });
}

std::string ImageNameProblem(const std::string& path, int depth) {
    if (HasExtension(path, ".pam")) return "";
#if defined(_WIN32)
    if (depth == 32) return "the Windows build writes a 32-bit render as PAM (.pam)";
#else
    if (depth == 32) return HasExtension(path, ".exr") ? "" : "a 32-bit render is written as OpenEXR (.exr) or PAM (.pam)";
#endif
    return HasExtension(path, ".png") ? ""
                                      : std::string(depth == 8 ? "an 8-bit" : "a 16-bit") +
                                            " render is written as PNG (.png) or PAM (.pam)";
}

}  // namespace simhost
