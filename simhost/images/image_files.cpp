/*
 * Converts rows of finished worlds to the sample layout of image files, writes PAM from them, and
 * replaces output files in one step. WritePam takes 8- and 16-bit rows from RowSamples and
 * serialises float rows itself. WriteBesideAndRename lends the callback a Temporary's stream and
 * commits it only if the callback returns normally; on a throw, the Temporary's destructor cleans
 * up. The counter and seed behind the temporary names are shared by all writers in the process.
 */
#include "simhost/images/image_files.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>

#include "simhost/images/images.h"
#include "simhost/core/platform.h"

namespace simhost {

// Only the path's characters are lowered, so `extension` must be given in lower case, and with its
// dot if the dot has to match: ".png" accepts "A.PNG", while "png" would also accept "xpng".
bool HasExtension(const std::string& path, const char* extension) {
    const std::size_t n = std::strlen(extension);
    if (path.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
        // behaviour is undefined.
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

void RowSamples(const World& world, A_long y, std::uint8_t* out) {
    // A negative width becomes 0; cast directly, it would turn into a huge count.
    const auto w = static_cast<std::size_t>(std::max<A_long>(world.width(), 0));
    std::size_t x = 0;
    if (world.depth == Depth::k16) {
        const PF_Pixel16* row = world.Row<PF_Pixel16>(y);
#if defined(__SSE2__)
        // Two pixels at a time.
        for (; x + 2 <= w; x += 2) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * x), FileOrder16(Scale16x8(v)));
        }
#endif
        // Finishes what the pairs left: at width 5 they stop at x = 4 and one pixel remains.
        // Without SSE2 this loop does the whole row.
        for (; x < w; ++x) {
            const PF_Pixel16& p = row[x];
            std::uint8_t* o = out + 8 * x;
            for (unsigned v : {p.red, p.green, p.blue, p.alpha}) {
                // For example, 16384 scales to 32768, stored as the bytes 0x80, 0x00.
                const unsigned s = Scale16(v);
                *o++ = static_cast<std::uint8_t>(s >> 8);
                *o++ = static_cast<std::uint8_t>(s);
            }
        }
        return;
    }
    // Any depth but 16-bit is read as 8-bit pixels from here on, so float worlds must not be
    // passed in; WritePam handles those itself.
    const PF_Pixel8* row = world.Row<PF_Pixel8>(y);
#if defined(__SSE2__)
    // Four pixels at a time: each pixel's alpha moved from its first byte to its last.
    for (; x + 4 <= w; x += 4) {
        // Alpha is the low byte of the little-endian word: bytes 10 20 30 40 (hex) load as
        // 0x40302010, and the two shifts combine to 0x10403020, stored as 20 30 40 10.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_srli_epi32(v, 8), _mm_slli_epi32(v, 24)));
    }
#endif
    for (; x < w; ++x) {
        const PF_Pixel8& p = row[x];
        std::uint8_t* o = out + 4 * x;
        o[0] = p.red;
        o[1] = p.green;
        o[2] = p.blue;
        o[3] = p.alpha;
    }
}

// Returns false at the first short row, leaving the file partly written.
bool WritePam(std::FILE* f, const World& world) {
    const bool is_float = world.depth == Depth::k32;
    const char* maxval = world.depth == Depth::k8 ? "255" : is_float ? "1" : "65535";
    std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL %s\nTUPLTYPE %s\nENDHDR\n", world.width(), world.height(),
                 maxval, is_float ? "RGB_ALPHA_FLOAT32" : "RGB_ALPHA");
    const std::size_t w = static_cast<std::size_t>(std::max<A_long>(world.width(), 0));
    std::vector<unsigned char> row(w * 4 * (world.depth == Depth::k8 ? 1 : world.depth == Depth::k16 ? 2 : 4));
    for (A_long y = 0; y < world.height(); ++y) {
        if (world.depth == Depth::k32) {
            unsigned char* out = row.data();
            for (const PF_PixelFloat* p = world.Row<PF_PixelFloat>(y); p != world.Row<PF_PixelFloat>(y) + w; ++p) {
                for (float v : {p->red, p->green, p->blue, p->alpha}) {
                    std::uint32_t bits;
                    std::memcpy(&bits, &v, sizeof bits);
                    // Shifting out the low byte first gives the same file whatever the host's byte
                    // order: 1.0f is 0x3F800000, written 00 00 80 3F.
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

namespace {

// The temporary a file is written to: `path`.XXXXXXXXXXXXXXXX.partial, created exclusively,
// removed unless it was renamed into place.
class Temporary {
public:
    // A constructor that throws never runs its destructor, so a failed attempt drops its own
    // registration before retrying or throwing.
    explicit Temporary(const std::string& path) : path_(path) {
        static std::atomic<unsigned> serial{0};
        static const std::uint64_t seed = std::random_device{}() ^ (std::uint64_t{std::random_device{}()} << 32);
        for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
            // Another writer's temporary of the same name is passed over; any other reason ends.
            std::mt19937_64 mix(
                seed + serial.fetch_add(1) * 0x9E3779B97F4A7C15ull +
                static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
            char tag[17];
            std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(mix()));
            name_ = path + "." + tag + ".partial";
            // Registered before the file exists, so a signal just after its creation already finds
            // the name listed.
            ticket_ = RegisterTemporary(name_);
            file_ = CreateExclusive(name_);
            if (file_ == nullptr) {
                // Saved at once, since the next call may change errno.
                const int e = errno;
                UnregisterTemporary(ticket_);
                ticket_ = -1;
                if (e != EEXIST) throw ImageError(path + ": cannot be written: " + std::strerror(e));
            }
        }
        if (file_ == nullptr)
            throw ImageError(path + ": cannot be written: no unused name for a temporary file beside it");
    }
    // Unregisters last, so the name stays listed until the file is gone. After a successful Commit
    // only the unregistering is left to do.
    ~Temporary() {
        if (file_ != nullptr) std::fclose(file_);
        if (!renamed_) std::remove(name_.c_str());
        UnregisterTemporary(ticket_);
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    std::FILE* file() const { return file_; }

    // Flushed, synced, closed and renamed into place, or ImageError with the first failure.
    void Commit() {
        // A stream's error flag can be set by an earlier write while errno is 0; EIO then stands
        // in as the reason.
        auto fail = [&](int e) { throw ImageError(path_ + ": write failed: " + std::strerror(e != 0 ? e : EIO)); };
        errno = 0;
        if (std::ferror(file_) || !SyncFile(file_)) fail(errno);
        std::FILE* f = file_;
        // Cleared before fclose, which ends the stream even when it fails; the destructor would
        // otherwise close it a second time.
        file_ = nullptr;
        if (std::fclose(f) != 0) fail(errno);
        if (!RenameOver(name_, path_)) throw ImageError(path_ + ": cannot be written: " + std::strerror(errno));
        // Set only after the rename succeeds, so a failure at any earlier step leaves the
        // destructor to remove the temporary.
        renamed_ = true;
    }

private:
    std::string path_;
    std::string name_;
    std::FILE* file_ = nullptr;
    int ticket_ = -1;
    bool renamed_ = false;
};

}  // namespace

void WriteBesideAndRename(const std::string& path, const std::function<void(std::FILE* file)>& write) {
    Temporary temporary(path);
    try {
        write(temporary.file());
    } catch (const ImageError&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Must be caught ahead of std::exception, its base class, or running out of memory would
        // be turned into an ImageError.
        throw;
    } catch (const std::exception& e) {
        throw ImageError(path + ": " + e.what());
    }
    temporary.Commit();
}

void WriteTextBesideAndRename(const std::string& path, const std::string& text) {
    WriteBesideAndRename(path, [&](std::FILE* f) {
        // A full count may only mean the text is buffered; a later write failure surfaces in
        // Commit. Empty text passes (0 equals 0) and makes an empty file.
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            throw ImageError(path + ": cannot be written: " + std::strerror(errno));
        }
    });
}

}  // namespace simhost
