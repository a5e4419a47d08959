#include "simhost/images.h"

#include "simhost/image_files.h"

#include <png.h>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

namespace simhost {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

void PngError(png_structp png, png_const_charp message) {
    auto* what = static_cast<std::string*>(png_get_error_ptr(png));
    *what = message;
    png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

// Everything with a setjmp lives in plain functions without objects that need unwinding.
bool DecodePng(std::FILE* f, Image* image, std::string* error) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    png_bytep* rows = nullptr;
    std::vector<png_byte>* buffer = nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        delete[] rows;
        delete buffer;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    const int color_type = png_get_color_type(png, info);
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, bit_depth == 16 ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    }
    png_read_update_info(png, info);
    const std::size_t rowbytes = png_get_rowbytes(png, info);
    const bool sixteen = png_get_bit_depth(png, info) == 16;
    buffer = new std::vector<png_byte>(rowbytes * height);
    rows = new png_bytep[height];
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = buffer->data() + y * rowbytes;
    png_read_image(png, rows);
    png_read_end(png, nullptr);

    image->width = static_cast<A_long>(width);
    image->height = static_cast<A_long>(height);
    image->pixels.resize(static_cast<std::size_t>(width) * height);
    for (png_uint_32 y = 0; y < height; ++y) {
        for (png_uint_32 x = 0; x < width; ++x) {
            float c[4];
            for (int k = 0; k < 4; ++k) {
                if (sixteen) {
                    const png_byte* p = rows[y] + (x * 4 + k) * 2;
                    c[k] = ((p[0] << 8) | p[1]) / 65535.0f;
                } else {
                    c[k] = rows[y][x * 4 + k] / 255.0f;
                }
            }
            image->pixels[static_cast<std::size_t>(y) * width + x] = {c[3], c[0], c[1], c[2]};
        }
    }
    delete[] rows;
    delete buffer;
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

bool EncodePng(std::FILE* f, const World& world, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, error, PngError, PngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte>* row = nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        delete row;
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
    row = new std::vector<png_byte>(static_cast<std::size_t>(world.width()) * (sixteen ? 8 : 4));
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
    delete row;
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

Image ReadPng(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw ImageError(path + ": " + std::strerror(errno));
    png_byte signature[8] = {};
    if (std::fread(signature, 1, 8, f.get()) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        throw ImageError(path + ": not a PNG file");
    }
    std::rewind(f.get());
    Image image;
    std::string error;
    if (!DecodePng(f.get(), &image, &error)) throw ImageError(path + ": damaged PNG file (" + error + ")");
    return image;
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
        } else if (!EncodePng(f.get(), world, &error)) {
            throw ImageError(path + ": PNG encoding failed: " + error);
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
