// Image files in the Windows build: footage PNG read with stb's decoder; pictures written as
// 8-bit PNG with stb's encoder, or as PAM at any depth (image_files.h).
#include "simhost/images.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "simhost/image_files.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace simhost {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

void WriteToFile(void* context, void* data, int size) {
    auto* f = static_cast<std::FILE*>(context);
    std::fwrite(data, 1, static_cast<std::size_t>(size), f);
}

}  // namespace

Image ReadPng(const std::string& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) throw ImageError(path + ": " + std::strerror(errno));
    unsigned char signature[8] = {};
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::fread(signature, 1, 8, f.get()) != 8 || std::memcmp(signature, kPng, 8) != 0) {
        throw ImageError(path + ": not a PNG file");
    }
    std::rewind(f.get());
    const bool sixteen = stbi_is_16_bit_from_file(f.get()) != 0;
    int w = 0, h = 0, channels = 0;
    Image image;
    // Four channels whatever the file holds, straight alpha; the values become 0..1 as the
    // other build's decoder makes them.
    if (sixteen) {
        std::unique_ptr<stbi_us, StbFree> data(stbi_load_from_file_16(f.get(), &w, &h, &channels, 4));
        if (!data) throw ImageError(path + ": damaged PNG file (" + stbi_failure_reason() + ")");
        image.pixels.resize(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const stbi_us* p = data.get() + i * 4;
            image.pixels[i] = {p[3] / 65535.0f, p[0] / 65535.0f, p[1] / 65535.0f, p[2] / 65535.0f};
        }
    } else {
        std::unique_ptr<stbi_uc, StbFree> data(stbi_load_from_file(f.get(), &w, &h, &channels, 4));
        if (!data) throw ImageError(path + ": damaged PNG file (" + stbi_failure_reason() + ")");
        image.pixels.resize(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            const stbi_uc* p = data.get() + i * 4;
            image.pixels[i] = {p[3] / 255.0f, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
        }
    }
    image.width = w;
    image.height = h;
    return image;
}

void WriteImage(const std::string& path, const World& world) {
    if (const std::string problem = ImageNameProblem(path, static_cast<int>(world.depth)); !problem.empty()) {
        throw ImageError(path + ": " + problem);
    }
    WriteBesideAndRename(path, [&](const std::string& partial) {
        File f(std::fopen(partial.c_str(), "wb"));
        if (!f) throw ImageError(path + ": cannot be written: " + std::strerror(errno));
        bool ok;
        if (HasExtension(path, ".pam")) {
            ok = WritePam(f.get(), world);
        } else {
            std::vector<unsigned char> rgba(static_cast<std::size_t>(world.width()) * world.height() * 4);
            for (A_long y = 0; y < world.height(); ++y) {
                const PF_Pixel8* src = world.Row<PF_Pixel8>(y);
                for (A_long x = 0; x < world.width(); ++x) {
                    unsigned char* d = rgba.data() + (static_cast<std::size_t>(y) * world.width() + x) * 4;
                    d[0] = src[x].red, d[1] = src[x].green, d[2] = src[x].blue, d[3] = src[x].alpha;
                }
            }
            ok = stbi_write_png_to_func(WriteToFile, f.get(), world.width(), world.height(), 4, rgba.data(),
                                        world.width() * 4) != 0;
        }
        if (!ok || std::fflush(f.get()) != 0) throw ImageError(path + ": write failed: " + std::strerror(errno));
    });
}

std::string ImageNameProblem(const std::string& path, int depth) {
    if (HasExtension(path, ".pam")) return "";
    if (depth == 8) return HasExtension(path, ".png") ? "" : "an 8-bit render is written as PNG (.png) or PAM (.pam)";
    return "the Windows build writes a " + std::to_string(depth) + "-bit render as PAM (.pam)";
}

}  // namespace simhost
