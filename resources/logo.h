// "LOGO1", the About box's picture: a 640 x 360, 24-bit, uncompressed bitmap file of a warm
// light falling off across a wall.
#ifndef AMBRELL_RESOURCES_LOGO_H
#define AMBRELL_RESOURCES_LOGO_H

#include <cstdint>
#include <vector>

namespace ambrell {

inline constexpr int kLogoWidth = 640;
inline constexpr int kLogoHeight = 360;

std::vector<std::uint8_t> WriteLogoBitmap();

}  // namespace ambrell

#endif
