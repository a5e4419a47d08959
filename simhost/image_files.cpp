/*
 * Holds the steps that image writers share around the encoding itself. Options are checked before
 * a file is touched, then a caller's writer fills a temporary file next to the target, which takes
 * the target's name only once the writer has returned normally. Rows of 8- and 16-bit worlds pass
 * through one routine that yields RGBA bytes, so PAM output and the PNG encoder get identical
 * samples.
 */
#include "simhost/image_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "simhost/images.h"

namespace simhost {

// Only the path's characters are lowered, so `extension` must be given in lower case: "A.PAM"
// matches ".pam", but nothing matches ".PAM".
bool HasExtension(const std::string& path, const char* extension) {
    const std::size_t n = std::strlen(extension);
    if (path.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(path[path.size() - n + i])) != extension[i]) return false;
    }
    return true;
}

void CheckWriteOptions(const std::string& path, const WriteOptions& options) {
    if (options.png_compression < 0 || options.png_compression > 9) {
        throw ImageError(path + ": the PNG compression level is " + std::to_string(options.png_compression) +
                         "; expected 0 to 9");
    }
}

// `out` needs 8 bytes per pixel for a 16-bit world and 4 otherwise. A float world must not come
// here, as its pixels would be read as 8-bit ones.
void RowSamples(const World& world, A_long y, std::uint8_t* out) {
    const A_long w = world.width();
    if (world.depth == Depth::k16) {
        for (const PF_Pixel16* p = world.Row<PF_Pixel16>(y); p != world.Row<PF_Pixel16>(y) + w; ++p) {
            for (unsigned v : {p->red, p->green, p->blue, p->alpha}) {
                // High byte first, as PNG and PAM require: 0x1234 goes out as 12 34.
                const unsigned s = Scale16(v);
                *out++ = static_cast<std::uint8_t>(s >> 8);
                *out++ = static_cast<std::uint8_t>(s);
            }
        }
        return;
    }
    for (const PF_Pixel8* p = world.Row<PF_Pixel8>(y); p != world.Row<PF_Pixel8>(y) + w; ++p) {
        *out++ = p->red;
        *out++ = p->green;
        *out++ = p->blue;
        *out++ = p->alpha;
    }
}

bool WritePam(std::FILE* f, const World& world) {
    const bool is_float = world.depth == Depth::k32;
    const char* maxval = world.depth == Depth::k8 ? "255" : is_float ? "1" : "65535";
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %s\nTUPLTYPE %s\nENDHDR\n", world.width(),
                 world.height(), maxval, is_float ? "RGB_ALPHA_FLOAT32" : "RGB_ALPHA");
    const std::size_t w = static_cast<std::size_t>(std::max<A_long>(world.width(), 0));
    // A row 3 pixels wide takes 12, 24 or 48 bytes at 8, 16 or 32 bits.
    std::vector<unsigned char> row(w * 4 * (world.depth == Depth::k8 ? 1 : world.depth == Depth::k16 ? 2 : 4));
    for (A_long y = 0; y < world.height(); ++y) {
        if (world.depth == Depth::k32) {
            unsigned char* out = row.data();
            for (const PF_PixelFloat* p = world.Row<PF_PixelFloat>(y); p != world.Row<PF_PixelFloat>(y) + w; ++p) {
                for (float v : {p->red, p->green, p->blue, p->alpha}) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    // Shifting fixes the order as low byte first on any processor: 1.0f
                    // (0x3F800000) becomes 00 00 80 3F.
                    for (int k = 0; k < 4; ++k) *out++ = static_cast<unsigned char>(bits >> (8 * k));
                }
            }
        } else {
            RowSamples(world, y, row.data());  // PAM's samples are PNG's
        }
        if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
    }
    return true;
}

void WriteBesideAndRename(const std::string& path, const std::function<void(const std::string& partial)>& write) {
    const std::string partial = path + ".partial";
    try {
        write(partial);
    } catch (const ImageError&) {
        std::remove(partial.c_str());
        throw;
    } catch (const std::exception& e) {
        std::remove(partial.c_str());
        throw ImageError(path + ": " + e.what());
    }
#if defined(_WIN32)
    std::remove(path.c_str());  // Windows does not rename over an existing file
#endif
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        // The reason is copied first because the removal below may change errno.
        const std::string why = std::strerror(errno);
        std::remove(partial.c_str());
        throw ImageError(path + ": cannot be written: " + why);
    }
}

}  // namespace simhost
