/*
 * Walks the bytes of a PiPL resource: a 10-byte header, then properties that each have a 16-byte
 * head and data padded to four bytes. Every length is checked against the buffer before the data
 * is used, and a failed check throws, so no partly filled PiplInfo is returned. Properties with
 * other keys are skipped, and when a key is repeated the last one wins.
 */
#include "simhost/core/pipl.h"

#include <cstring>
#include <stdexcept>

#include "simhost/core/platform.h"

namespace simhost {

namespace {

// Little-endian: the bytes 01 02 00 00 read as 513. The caller must have checked that four bytes
// remain.
std::uint32_t Read32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t Read16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
// A four-character code stored as a little-endian integer reads back reversed.
std::string ReadCode(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string{static_cast<char>(b[at + 3]), static_cast<char>(b[at + 2]), static_cast<char>(b[at + 1]),
                       static_cast<char>(b[at])};
}

}  // namespace

PiplInfo ParsePipl(const std::vector<std::uint8_t>& b) {
    // Always throws, so the code after each check can rely on the condition it tested.
    auto fail = [](const std::string& what) { throw std::runtime_error(what); };
    if (b.size() < 10) fail("PiPL is shorter than its 10-byte header");
    if (Read16(b, 0) != 1) fail("PiPL does not start with the value 1");
    const std::uint32_t count = Read32(b, 6);
    PiplInfo info;
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string where = "PiPL property " + std::to_string(i + 1);
        if (at + 16 > b.size()) fail(where + " runs past the end of the data");
        if (ReadCode(b, at) != "8BIM") fail(where + " has vendor '" + ReadCode(b, at) + "', not 8BIM");
        const std::string key = ReadCode(b, at + 4);
        const std::uint32_t length = Read32(b, at + 12);
        const std::size_t data = at + 16;
        // Compared by subtraction, which cannot wrap because the check above keeps data within the
        // buffer; adding a huge length to data could overflow where size_t is 32 bits.
        if (length > b.size() - data) fail(where + " ('" + key + "') runs past the end of the data");
        auto pascal = [&]() {
            // The first byte counts the characters after it, so a count of 4 needs a length of at
            // least 5.
            if (length < 1 || b[data] + 1u > length) fail(where + " ('" + key + "') has a bad string length");
            return std::string(reinterpret_cast<const char*>(&b[data + 1]), b[data]);
        };
        auto cstring = [&]() {
            const auto* begin = reinterpret_cast<const char*>(&b[data]);
            // The search stops at the property's end, so a missing terminator is reported rather
            // than read past.
            const void* nul = std::memchr(begin, 0, length);
            if (nul == nullptr) fail(where + " ('" + key + "') is not zero-terminated");
            return std::string(begin, static_cast<const char*>(nul));
        };
        auto long_value = [&]() {
            if (length < 4) fail(where + " ('" + key + "') is shorter than 4 bytes");
            return Read32(b, data);
        };
        if (key == "kind") {
            if (length < 4) fail(where + " ('kind') is shorter than 4 bytes");
            info.kind = ReadCode(b, data);
        } else if (key == "name") {
            info.name = pascal();
        } else if (key == "catg") {
            info.category = pascal();
        } else if (key == "eMNA") {
            info.match_name = pascal();
        } else if (IsOwnEntryCode(key)) {
            info.entry = cstring();
        } else if (key == "eVER" || key == "vers") {
            info.version = long_value();
            info.has_version = true;
        } else if (key == "eGLO") {
            info.out_flags = static_cast<A_long>(long_value());
        } else if (key == "eGL2") {
            info.out_flags2 = static_cast<A_long>(long_value());
        }
        // Rounds up to a multiple of four: a length of 5 advances by 8, and 8 stays 8. Padding
        // missing after the last property does no harm, since the loop ends before at is used
        // again.
        at = data + ((length + 3u) & ~3u);
    }
    if (info.kind.empty()) fail("PiPL has no 'kind' property");
    if (info.name.empty()) fail("PiPL has no 'name' property");
    if (info.entry.empty()) fail("PiPL names no entry point");
    return info;
}

}  // namespace simhost
