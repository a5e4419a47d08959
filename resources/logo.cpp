/*
 * Computes a picture of a lamp-lit wall and returns it as the bytes of a complete bitmap file. The
 * headers are written first, since the sizes they carry follow from the logo's constants, and the
 * pixels are then calculated and appended one by one.
 */
#include "resources/logo.h"

#include <algorithm>
#include <cmath>

#include "resources/bytes.h"

namespace ambrell {

std::vector<std::uint8_t> WriteLogoBitmap() {
    constexpr std::uint32_t kRow = kLogoWidth * 3;  // a multiple of 4: no row padding
    constexpr std::uint32_t kPixels = kRow * kLogoHeight;
    std::vector<std::uint8_t> out;
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    // The whole file's size: 54 header bytes + 691200 pixel bytes = 691254.
    Put32(out, 14 + 40 + kPixels);
    Put32(out, 0);
    Put32(out, 14 + 40);
    // BITMAPINFOHEADER: bottom-up rows, 24 bits, no compression
    Put32(out, 40);
    Put32(out, kLogoWidth);
    Put32(out, kLogoHeight);
    Put16(out, 1);
    Put16(out, 24);
    Put32(out, 0);
    Put32(out, kPixels);
    Put32(out, 2835);
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    // A lamp 150 pixels in front of the wall at (220, 150): natural falloff, blue-grey ambient.
    for (int row = kLogoHeight - 1; row >= 0; --row) {
        for (int x = 0; x < kLogoWidth; ++x) {
            const double dx = x - 220.0, dy = row - 150.0, dz = 150.0;
            const double d2 = dx * dx + dy * dy + dz * dz;
            // Inverse-square falloff times the cosine of the angle of incidence, with a gain of
            // 1.1 capped at 1. Directly under the lamp 1.1 becomes 1.0; 150 pixels to the side it
            // is 0.5 * 0.707 * 1.1, about 0.39.
            const double light = std::min(1.0, (dz * dz) / d2 * (dz / std::sqrt(d2)) * 1.1);
            const double r = 0.10 + 0.90 * light, g = 0.11 + 0.72 * light, b = 0.16 + 0.45 * light;
            // Stored blue, green, red. At full light the channels reach 0.61, 0.83 and 1.00, so
            // none exceeds 255.
            out.push_back(static_cast<std::uint8_t>(std::lround(b * 255)));
            out.push_back(static_cast<std::uint8_t>(std::lround(g * 255)));
            out.push_back(static_cast<std::uint8_t>(std::lround(r * 255)));
        }
    }
    return out;
}

}  // namespace ambrell
