// Little-endian byte writing for the resource generators.
#ifndef AMBRELL_RESOURCES_BYTES_H
#define AMBRELL_RESOURCES_BYTES_H

#include <cstdint>
#include <vector>

namespace ambrell {

// Low byte first: 0x1234 is stored as 34 12. Bits above the low 16 are dropped.
inline void Put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low half first, so 0x12345678 becomes 78 56 34 12.
inline void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace ambrell

#endif
