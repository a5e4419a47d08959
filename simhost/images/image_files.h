// Inside simhost: what both image codecs share — the uncompressed PAM format, writing a file
// beside its name and renaming it, and which file names a build can write.
#ifndef AMBRELL_SIMHOST_IMAGES_IMAGE_FILES_H
#define AMBRELL_SIMHOST_IMAGES_IMAGE_FILES_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "simhost/images/images.h"
#include "simhost/images/png_unfilter.h"
#include "simhost/images/world.h"

namespace simhost {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The build's PNG decoder: the straight RGBA samples of a PNG whose header has been checked,
// read from an open file at its start, or from `size` bytes at `data` when `file` is null.
// Throws ImageError naming `name`. Up to `threads` threads of the host's row pool share the
// work (1: the calling thread alone; 0: one per usable processor). With `sink`, the samples of
// an 8-bit RGBA file whose rows are all filtered with None or Up may go there segment by segment
// instead (UnfilterVerticalRowsTo, images/png_unfilter.h): then *out has the picture's size and
// no samples, and the call returns true.
bool DecodeCheckedPng(std::FILE* file, const std::uint8_t* data, std::size_t size, const PngHeader& header,
                      const std::string& name, Footage* out, int threads = 1, const SampleSegments* sink = nullptr);
// Pictures of fewer filtered bytes than this (16 MiB unless set) are decoded on the calling
// thread alone, whatever `threads` says. Returns the value it replaces (for tests, which set
// it to 0 to decode small pictures on the pool).
std::size_t SetParallelDecodeBytes(std::size_t bytes);

bool HasExtension(const std::string& path, const char* extension);  // case-insensitive

// Writes the world as PAM (uncompressed, exact): 8-bit and 16-bit worlds with MAXVAL 255 and
// 65535 (16-bit channels scaled as in PNG), float worlds with TUPLTYPE RGB_ALPHA_FLOAT32 and
// the floats' little-endian bits. Channels red, green, blue, alpha, as stored.
bool WritePam(std::FILE* f, const World& world);

// Throws ImageError naming `path` when the options are out of range (both codecs ask the same).
void CheckWriteOptions(const std::string& path, const WriteOptions& options);

// 0..32768 to 0..65535, rounded: how 16-bit channels are stored in files.
inline unsigned Scale16(unsigned v) { return (v * 65535u + 16384u) / 32768u; }

#if defined(__SSE2__)
// Two 16-bit pixels' channels each scaled as Scale16 does, in 16 bits (2v, less one past 16384
// and one more past 49152: the quotient's low 16 bits, which are what is stored).
inline __m128i Scale16x8(__m128i v) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));  // unsigned order as signed
    const __m128i quarter = _mm_set1_epi16(static_cast<short>(16384 ^ 0x8000));
    const __m128i three_quarters = _mm_set1_epi16(static_cast<short>(49152 ^ 0x8000));
    const __m128i u = _mm_xor_si128(v, flip);
    __m128i s = _mm_add_epi16(v, v);
    s = _mm_add_epi16(s, _mm_cmpgt_epi16(u, quarter));
    return _mm_add_epi16(s, _mm_cmpgt_epi16(u, three_quarters));
}
// Two pixels' 16-bit samples in the files' order: each swapped to big-endian, and each
// pixel's alpha moved from first to last. (Whole bytes move: differences of bytes taken
// before are those of the moved bytes.)
inline __m128i FileOrder16(__m128i s) {
    s = _mm_or_si128(_mm_slli_epi16(s, 8), _mm_srli_epi16(s, 8));
    return _mm_or_si128(_mm_srli_epi64(s, 16), _mm_slli_epi64(s, 48));
}
#endif

// Row y of an 8- or 16-bit world as PNG and PAM store it: red, green, blue, alpha per pixel,
// 8-bit samples as they are, 16-bit ones scaled (Scale16) and big-endian; width × 4 or × 8
// bytes at `out`.
void RowSamples(const World& world, A_long y, std::uint8_t* out);

// Writes the file `path` whole or not at all: `write` fills a temporary file beside it, made
// exclusively under a name of its own (so concurrent writers of one name never share one),
// which is then flushed, synced to the disk and closed, every step checked, and renamed over
// `path` in one step. On any failure, and when SIGINT or SIGTERM ends the process meanwhile,
// the temporary is removed. `write` reports a failure by throwing or by leaving the stream
// in error. Throws ImageError naming `path` with the reason (std::bad_alloc as it is).
void WriteBesideAndRename(const std::string& path, const std::function<void(std::FILE* file)>& write);

// WriteBesideAndRename of a whole text.
void WriteTextBesideAndRename(const std::string& path, const std::string& text);

}  // namespace simhost

#endif
