#include "simhost/images.h"

#include "simhost/image_files.h"

#include <png.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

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

std::uint32_t BigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The signature and the IHDR chunk that must follow it: 33 bytes.
constexpr std::size_t kHeaderBytes = 33;

PngHeader ParseHeader(const std::uint8_t* b, std::size_t size, const std::string& name) {
    if (size < 8 || png_sig_cmp(b, 0, 8) != 0) throw ImageError(name + ": not a PNG file");
    if (size < kHeaderBytes || BigEndian32(b + 8) != 13 || std::memcmp(b + 12, "IHDR", 4) != 0) {
        throw ImageError(name + ": damaged PNG file (no image header)");
    }
    const std::uint32_t w = BigEndian32(b + 16), h = BigEndian32(b + 20);
    if (w == 0 || h == 0) throw ImageError(name + ": damaged PNG file (the header declares no pixels)");
    if (w > static_cast<std::uint32_t>(kMaxImageSide) || h > static_cast<std::uint32_t>(kMaxImageSide) ||
        std::uint64_t{w} * h > static_cast<std::uint64_t>(kMaxImagePixels)) {
        throw ImageError(name + ": " + std::to_string(w) + " x " + std::to_string(h) +
                         " pixels is beyond the footage limit of " + std::to_string(kMaxImageSide) +
                         " pixels a side and " + std::to_string(kMaxImagePixels) + " pixels in all");
    }
    return {static_cast<A_long>(w), static_cast<A_long>(h), b[24]};
}

// Decodes a source whose header was checked into straight RGBA samples.
void DecodeChecked(PngSource* src, const PngHeader& header, const std::string& name, Footage* out) {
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

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a PNG file and checks its header; the file is left at its start.
File OpenPng(const std::string& path, PngHeader* header) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw ImageError(path + ": is a directory, not a PNG file");
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw ImageError(path + ": cannot be read: " + std::strerror(errno));
    std::uint8_t b[kHeaderBytes] = {};
    const std::size_t n = std::fread(b, 1, sizeof(b), f.get());
    if (std::ferror(f.get())) throw ImageError(path + ": cannot be read: " + std::strerror(errno));
    *header = ParseHeader(b, n, path);
    std::rewind(f.get());
    return f;
}

Footage DecodeFile(const std::string& path) {
    PngHeader header;
    File f = OpenPng(path, &header);
    PngSource src;
    src.file = f.get();
    Footage footage;
    DecodeChecked(&src, header, path, &footage);
    return footage;
}

Image ToImage(const Footage& f) {
    Image image;
    image.width = f.width;
    image.height = f.height;
    image.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    for (A_long y = 0; y < f.height; ++y) {
        for (A_long x = 0; x < f.width; ++x) {
            image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width) + static_cast<std::size_t>(x)] =
                f.Pixel(x, y);
        }
    }
    return image;
}

// Holds a setjmp like the readers above: `row` is the caller's, sized before the call.
bool EncodePng(std::FILE* f, const World& world, std::vector<png_byte>* row, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const bool sixteen = world.depth == Depth::k16;
    png_init_io(png, f);
    png_set_compression_level(png, 3);  // rendered frames favour speed over the last few percent
    png_set_IHDR(png, info, static_cast<png_uint_32>(world.width()), static_cast<png_uint_32>(world.height()),
                 sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (A_long y = 0; y < world.height(); ++y) {
        if (sixteen) {
            const PF_Pixel16* src = world.Row<PF_Pixel16>(y);
            for (A_long x = 0; x < world.width(); ++x) {
                const A_u_short ch[4] = {src[x].red, src[x].green, src[x].blue, src[x].alpha};
                for (int k = 0; k < 4; ++k) {
                    const unsigned v = Scale16(ch[k]);
                    (*row)[(x * 4 + k) * 2] = static_cast<png_byte>(v >> 8);
                    (*row)[(x * 4 + k) * 2 + 1] = static_cast<png_byte>(v & 0xFF);
                }
            }
        } else {
            const PF_Pixel8* src = world.Row<PF_Pixel8>(y);
            for (A_long x = 0; x < world.width(); ++x) {
                (*row)[x * 4 + 0] = src[x].red;
                (*row)[x * 4 + 1] = src[x].green;
                (*row)[x * 4 + 2] = src[x].blue;
                (*row)[x * 4 + 3] = src[x].alpha;
            }
        }
        png_write_row(png, row->data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

void WriteExr(const std::string& path, const World& world) {
    const int w = world.width(), h = world.height();
    std::vector<float> planes[4];
    for (auto& p : planes) p.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const PF_PixelFloat* src = world.Row<PF_PixelFloat>(y);
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            planes[0][i] = src[x].red;
            planes[1][i] = src[x].green;
            planes[2][i] = src[x].blue;
            planes[3][i] = src[x].alpha;
        }
    }
    Imf::Header header(w, h);
    const char* names[4] = {"R", "G", "B", "A"};
    Imf::FrameBuffer fb;
    for (int k = 0; k < 4; ++k) {
        header.channels().insert(names[k], Imf::Channel(Imf::FLOAT));
        fb.insert(names[k], Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(planes[k].data()), sizeof(float),
                                       sizeof(float) * static_cast<std::size_t>(w)));
    }
    Imf::OutputFile file(path.c_str(), header);
    file.setFrameBuffer(fb);
    file.writePixels(h);
}

}  // namespace

PngHeader ReadPngHeader(const std::string& path) {
    PngHeader header;
    OpenPng(path, &header);
    return header;
}

Image ReadPng(const std::string& path) { return ToImage(DecodeFile(path)); }

Image DecodePngBytes(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const PngHeader header = ParseHeader(data, size, name);
    PngSource src;
    src.data = data;
    src.size = size;
    Footage footage;
    DecodeChecked(&src, header, name, &footage);
    return ToImage(footage);
}

Argb Footage::Pixel(A_long x, A_long y) const {
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    float c[4];
    for (int k = 0; k < 4; ++k) {
        if (sixteen) {
            const std::uint8_t* p = &samples[(at + static_cast<std::size_t>(k)) * 2];
            c[k] = ((p[0] << 8) | p[1]) / 65535.0f;
        } else {
            c[k] = samples[at + static_cast<std::size_t>(k)] / 255.0f;
        }
    }
    return {c[3], c[0], c[1], c[2]};
}

std::shared_ptr<const Footage> LoadFootage(const std::string& path) {
    // Keyed by the path with the file's size and time, so a rewritten file is read again.
    // The cache keeps at most kCacheBytes of samples; past that older files are dropped.
    constexpr std::size_t kCacheBytes = std::size_t{1} << 30;
    struct Entry {
        std::uintmax_t size;
        std::filesystem::file_time_type time;
        std::shared_ptr<const Footage> footage;
    };
    static std::mutex mutex;
    static std::map<std::string, Entry> cache;
    std::error_code ec1, ec2;
    const std::uintmax_t size = std::filesystem::file_size(path, ec1);
    const auto time = std::filesystem::last_write_time(path, ec2);
    const bool known = !ec1 && !ec2;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = cache.find(path);
        if (known && it != cache.end() && it->second.size == size && it->second.time == time) return it->second.footage;
    }
    auto footage = std::make_shared<const Footage>(DecodeFile(path));
    if (!known) return footage;
    std::lock_guard<std::mutex> lock(mutex);
    cache.erase(path);
    std::size_t held = footage->samples.size();
    for (auto it = cache.begin(); it != cache.end();) {
        if (held + it->second.footage->samples.size() > kCacheBytes) {
            it = cache.erase(it);
        } else {
            held += it->second.footage->samples.size();
            ++it;
        }
    }
    cache[path] = {size, time, footage};
    return footage;
}

void SampleFootage(const Footage& footage, A_long layer_width, A_long layer_height, int ds, World* world) {
    // Layer to footage coordinates in 64 bits: a layer coordinate times a footage size
    // exceeds 32 bits for large sizes.
    const std::int64_t lw = std::max<A_long>(layer_width, 1), lh = std::max<A_long>(layer_height, 1);
    for (A_long y = 0; y < world->height(); ++y) {
        for (A_long x = 0; x < world->width(); ++x) {
            Argb sum = {0, 0, 0, 0};
            int n = 0;
            for (int by = 0; by < ds; ++by) {
                for (int bx = 0; bx < ds; ++bx) {
                    const std::int64_t lx = std::int64_t{x} * ds + bx, ly = std::int64_t{y} * ds + by;
                    const auto ix = static_cast<A_long>(std::min<std::int64_t>(footage.width - 1, lx * footage.width / lw));
                    const auto iy = static_cast<A_long>(std::min<std::int64_t>(footage.height - 1, ly * footage.height / lh));
                    const Argb p = footage.Pixel(ix, iy);
                    sum = {sum.a + p.a, sum.r + p.r * p.a, sum.g + p.g * p.a, sum.b + p.b * p.a};
                    ++n;
                }
            }
            WritePixel(world->def, x, y, {sum.a / n, sum.r / n, sum.g / n, sum.b / n});
        }
    }
}

void WriteImage(const std::string& path, const World& world) {
    WriteBesideAndRename(path, [&](const std::string& partial) {
        if (world.depth == Depth::k32 && !HasExtension(path, ".pam")) {
            WriteExr(partial, world);
            return;
        }
        File f(std::fopen(partial.c_str(), "wb"));
        if (!f) throw ImageError(path + ": cannot be written: " + std::strerror(errno));
        std::string error;
        if (HasExtension(path, ".pam")) {
            if (!WritePam(f.get(), world)) throw ImageError(path + ": write failed: " + std::strerror(errno));
        } else {
            std::vector<png_byte> row(static_cast<std::size_t>(world.width()) * (world.depth == Depth::k16 ? 8 : 4));
            if (!EncodePng(f.get(), world, &row, &error)) throw ImageError(path + ": PNG encoding failed: " + error);
        }
        if (std::fflush(f.get()) != 0) throw ImageError(path + ": write failed: " + std::strerror(errno));
    });
}

std::string ImageNameProblem(const std::string& path, int depth) {
    if (HasExtension(path, ".pam")) return "";
    if (depth == 32) return HasExtension(path, ".exr") ? "" : "a 32-bit render is written as OpenEXR (.exr) or PAM (.pam)";
    return HasExtension(path, ".png") ? ""
                                      : std::string(depth == 8 ? "an 8-bit" : "a 16-bit") +
                                            " render is written as PNG (.png) or PAM (.pam)";
}

}  // namespace simhost
