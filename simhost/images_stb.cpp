// Image files in the Windows build: footage PNG read with stb's decoder; pictures written as
// 8-bit PNG with stb's encoder, or as PAM at any depth (image_files.h).
#include "simhost/images.h"

#include <algorithm>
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

// Hands the decoder's buffer back to stb, so an exception after the decode, even one from growing
// the output, cannot leak it.
struct StbFree {
    void operator()(void* p) const { stbi_image_free(p); }
};

// stb's encoder passes the encoded bytes here; context is the FILE* that WriteImage gave it.
void WriteToFile(void* context, void* data, int size) {
    auto* f = static_cast<std::FILE*>(context);
    std::fwrite(data, 1, static_cast<std::size_t>(size), f);
}

}  // namespace

// Decodes from file when it is not null, otherwise from the size bytes at data. The header is
// already parsed and its bit depth chooses between stb's 8-bit and 16-bit loaders. The output is
// not touched until the picture has passed both checks.
void DecodeCheckedPng(std::FILE* file, const std::uint8_t* data, std::size_t size, const PngHeader& header,
                      const std::string& name, Footage* out) {
    // Four channels whatever the file holds, straight alpha, in the samples' own width: 16-bit
    // files as big-endian pairs, as the other build's decoder leaves them.
    const bool sixteen = header.bit_depth == 16;
    int w = 0, h = 0, channels = 0;
    // stb takes the length as an int, so a larger size is cut to the greatest int instead of
    // turning negative.
    const int length = static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF));
    void* pixels = sixteen ? static_cast<void*>(file != nullptr ? stbi_load_from_file_16(file, &w, &h, &channels, 4)
                                                                : stbi_load_16_from_memory(data, length, &w, &h, &channels, 4))
                           : static_cast<void*>(file != nullptr ? stbi_load_from_file(file, &w, &h, &channels, 4)
                                                                : stbi_load_from_memory(data, length, &w, &h, &channels, 4));
    // Owned before the checks, because both of them throw; a null pointer never reaches the
    // deleter.
    std::unique_ptr<void, StbFree> owned(pixels);
    if (pixels == nullptr) throw ImageError(name + ": damaged PNG file (" + stbi_failure_reason() + ")");
    if (w != header.width || h != header.height) throw ImageError(name + ": damaged PNG file (inconsistent header)");
    // channels receives the file's own channel count, but the loaders were asked for four, so the
    // size must be worked out with 4.
    const std::size_t count = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    out->width = w;
    out->height = h;
    out->sixteen = sixteen;
    out->samples.resize(count * (sixteen ? 2 : 1));
    if (sixteen) {
        const auto* in = static_cast<const stbi_us*>(pixels);
        for (std::size_t i = 0; i < count; ++i) {
            // stb returns 16-bit samples in the machine's byte order; the shift puts the high byte
            // first on any machine, so 0x1234 is stored as 0x12, 0x34.
            out->samples[2 * i] = static_cast<std::uint8_t>(in[i] >> 8);
            out->samples[2 * i + 1] = static_cast<std::uint8_t>(in[i] & 0xFF);
        }
    } else {
        std::memcpy(out->samples.data(), pixels, count);
    }
}

// Options and name are checked first, so a refused request throws before any writing starts.
void WriteImage(const std::string& path, const World& world, const WriteOptions& options) {
    CheckWriteOptions(path, options);
    if (const std::string problem = ImageNameProblem(path, static_cast<int>(world.depth)); !problem.empty()) {
        throw ImageError(path + ": " + problem);
    }
    WriteBesideAndRename(path, [&](std::FILE* f) {
        bool ok;
        if (HasExtension(path, ".pam")) {
            ok = WritePam(f, world);
        } else {
            // Only 8-bit worlds get here, since ImageNameProblem refuses other depths for names
            // that are not PAM; reading the rows as PF_Pixel8 depends on that. The copy is packed
            // without gaps, while the world's rows are rowbytes apart.
            std::vector<unsigned char> rgba(static_cast<std::size_t>(world.width()) * world.height() * 4);
            for (A_long y = 0; y < world.height(); ++y) {
                const PF_Pixel8* src = world.Row<PF_Pixel8>(y);
                for (A_long x = 0; x < world.width(); ++x) {
                    unsigned char* d = rgba.data() + (static_cast<std::size_t>(y) * world.width() + x) * 4;
                    // The world's pixels are ARGB and the encoder wants RGBA, so alpha moves to
                    // the end.
                    d[0] = src[x].red, d[1] = src[x].green, d[2] = src[x].blue, d[3] = src[x].alpha;
                }
            }
            stbi_write_png_compression_level = std::max(options.png_compression, 1);  // stb's deflate needs 1 or more
            ok = stbi_write_png_to_func(WriteToFile, f, world.width(), world.height(), 4, rgba.data(),
                                        world.width() * 4) != 0;
        }
        if (!ok) throw ImageError(path + ": write failed: " + std::strerror(errno));
    });
}

// An empty result means that the name suits the depth. PAM is tested first because it takes every
// depth; a .png name then passes at 8 and is refused at 16 or 32.
std::string ImageNameProblem(const std::string& path, int depth) {
    if (HasExtension(path, ".pam")) return "";
    if (depth == 8) return HasExtension(path, ".png") ? "" : "an 8-bit render is written as PNG (.png) or PAM (.pam)";
    return "the Windows build writes a " + std::to_string(depth) + "-bit render as PAM (.pam)";
}

}  // namespace simhost
