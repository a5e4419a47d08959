// Image files: PNG footage in, PNG (8 or 16 bits) and OpenEXR (32-bit float) out.
#ifndef AMBRELL_SIMHOST_IMAGES_H
#define AMBRELL_SIMHOST_IMAGES_H

#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/world.h"

namespace simhost {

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

// Reads an 8- or 16-bit PNG of any colour type; throws ImageError naming the file and the
// fault (missing, not a PNG, damaged).
Image ReadPng(const std::string& path);

// Writes the world's channels as stored (colour premultiplied, as the effect produced it):
// 8-bit worlds as 8-bit PNG, 16-bit worlds (0..32768) as 16-bit PNG (0..65535), float worlds
// as 32-bit float OpenEXR, any world as PAM (uncompressed, exact; see image_files.h) when the
// name ends in .pam. The Windows build writes 8-bit PNG and PAM. The file appears whole or not
// at all: it is written beside its final name and renamed. Throws ImageError.
void WriteImage(const std::string& path, const World& world);

// "" when this build can write a world of `depth` bits under `path`'s extension; otherwise
// what to name the file instead.
std::string ImageNameProblem(const std::string& path, int depth);

}  // namespace simhost

#endif
