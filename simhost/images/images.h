// Image files: PNG footage in, PNG (8 or 16 bits) and OpenEXR (32-bit float) out.
#ifndef AMBRELL_SIMHOST_IMAGES_IMAGES_H
#define AMBRELL_SIMHOST_IMAGES_IMAGES_H

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/core/blocks.h"
#include "simhost/images/world.h"

namespace simhost {

// The largest footage: sides up to kMaxImageSide and at most kMaxImagePixels pixels, so a
// decoded file holds at most 512 MiB (16-bit samples). Checked from the PNG header before
// anything is allocated.
constexpr A_long kMaxImageSide = 16384;
constexpr std::int64_t kMaxImagePixels = std::int64_t{8192} * 8192;

// Straight-alpha pixels as read from a file, 0..1, alpha, red, green, blue.
struct Image {
    A_long width = 0;
    A_long height = 0;
    std::vector<Argb> pixels;
};

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a PNG file's header says, read without decoding the pixels.
struct PngHeader {
    A_long width = 0;
    A_long height = 0;
    int bit_depth = 0;
};

// Reads and checks a PNG's signature and header (size within the limits above); throws
// ImageError naming the file and the fault (missing, a directory, not a PNG, too large).
PngHeader ReadPngHeader(const std::string& path);

// Reads an 8- or 16-bit PNG of any colour type; throws ImageError naming the file and the
// fault (as ReadPngHeader, or damaged).
Image ReadPng(const std::string& path);
// The same from bytes in memory; `name` names them in messages.
Image DecodePngBytes(const std::uint8_t* data, std::size_t size, const std::string& name);

// Decoded footage: straight RGBA samples as the file holds them (8 bits, or 16 bits
// big-endian), the narrowest form from which every render depth converts to the same bits.
// The samples' buffer is a block of core/blocks.h (reused, once given back, by the output
// world of the same size), and resize() leaves what it adds undefined: the decoder writes
// every byte.
using SampleBuffer = std::vector<std::uint8_t, BlockAllocator<std::uint8_t>>;
struct Footage {
    A_long width = 0;
    A_long height = 0;
    bool sixteen = false;
    SampleBuffer samples;  // rows of width × 4 samples: red, green, blue, alpha

    Argb Pixel(A_long x, A_long y) const;
};

// The file decoded (and not kept), on up to `threads` threads of the host's row pool (1: the
// calling thread alone; 0: one per usable processor). Throws ImageError.
Footage DecodeFootage(const std::string& path, int threads = 1);

// The footage as a layer's source: stretched to a layer of layer_width × layer_height and
// sampled at 1/ds as SampleFootage does, in a world of `depth`. Made once per process for each
// file, layer size, resolution and depth, and shared by every later call for the same
// unchanged file: renders only read their input. The decoded file is dropped as soon as the
// world is made, so a render holds its input and output frames and no third copy. Throws
// ImageError.
std::shared_ptr<World> FootageSource(const std::string& path, A_long layer_width, A_long layer_height, int ds,
                                     Depth depth, int threads);

// The footage file decoded and sampled into `world` as SampleFootage samples it, on up to
// `threads` threads (FootageSource's making of a world, without its cache). Throws ImageError.
void MakeFootageSource(const std::string& path, A_long layer_width, A_long layer_height, int ds, World* world,
                       int threads);

// Fills `world` with the footage stretched to a layer of layer_width × layer_height,
// each pixel the average of its ds × ds block of layer pixels, colour premultiplied; rows in
// bands on the host's row pool with up to `threads` threads (1: on the calling thread).
void SampleFootage(const Footage& footage, A_long layer_width, A_long layer_height, int ds, World* world,
                   int threads = 1);

// Writes the world's channels as stored (colour premultiplied, as the effect produced it):
// 8-bit worlds as 8-bit PNG, 16-bit worlds (0..32768) as 16-bit PNG (0..65535), float worlds
// as 32-bit float OpenEXR, any world as PAM (uncompressed, exact; see image_files.h) when the
// name ends in .pam. The Windows build writes the same formats. The file appears whole or not
// at all: it is written beside its final name and renamed. Throws ImageError.
struct WriteOptions {
    // zlib's level, 0 (none) to 9 (smallest). At 1 and below the rows are filtered with one
    // fast filter (Sub) and compressed in parallel segments; above, libpng tries every filter
    // on every row for the smallest file.
    int png_compression = 1;
    int threads = 0;  // worker threads compressing PNG segments and OpenEXR blocks; 0: one per usable processor
};
void WriteImage(const std::string& path, const World& world, const WriteOptions& options = {});

// "" when this build can write a world of `depth` bits under `path`'s extension; otherwise
// what to name the file instead.
std::string ImageNameProblem(const std::string& path, int depth);

}  // namespace simhost

#endif
