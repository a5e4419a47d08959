// Plug-in property lists (PiPL): the tables of both plug-ins and the one writer of their
// bytes. The same bytes go into the Windows resource (type "PIPL", id 16000) and, on other
// platforms, into a file beside the library that the stand-in host reads.
#ifndef AMBRELL_RESOURCES_PIPL_H
#define AMBRELL_RESOURCES_PIPL_H

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ambrell {

enum class PiplValue {
    kFourCC,     // four-character code stored as a 32-bit integer
    kPascal,     // length byte and characters, padded; length counts the padding
    kCString,    // zero-terminated text, padded; length counts the padding
    kTwoShorts,  // two 16-bit values
    kLong,       // one 32-bit value
    kShort       // one 16-bit value; length 2, followed by two padding bytes
};

struct PiplProperty {
    char key[5];
    PiplValue kind;
    const char* text;     // kFourCC, kPascal, kCString
    std::int32_t first;   // kLong, kShort, first of kTwoShorts
    std::int32_t second;  // second of kTwoShorts
};

extern const PiplProperty kEffectPipl[12];
// The effect built for the 64-bit host: kEffectPipl with its entry point named under '8664'.
extern const std::array<PiplProperty, 12> kEffectPipl64;
extern const PiplProperty kHelperPipl[5];

std::vector<std::uint8_t> WritePipl(std::span<const PiplProperty> properties);

}  // namespace ambrell

#endif
