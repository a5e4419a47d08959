/*
 * Turns tables of plug-in properties into the bytes of a PiPL resource. The effect's table is
 * spelled out once and its 64-bit variant is derived from it by exchanging one key, while the
 * helper has a shorter table of its own. WritePipl takes such a table and writes a header followed
 * by the properties in table order, encoding each value according to its kind.
 */
#include "resources/pipl.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "resources/bytes.h"

#include "effect/effect_info.h"
#include "helper/helper_info.h"

namespace ambrell {

const PiplProperty kEffectPipl[12] = {
    {"kind", PiplValue::kFourCC, "eFKT", 0, 0},
    {"name", PiplValue::kPascal, kEffectName, 0, 0},
    {"catg", PiplValue::kPascal, kEffectCategory, 0, 0},
    {"wx86", PiplValue::kCString, kEffectEntryPoint, 0, 0},
    {"ePVR", PiplValue::kTwoShorts, nullptr, 2, 0},
    {"eSVR", PiplValue::kTwoShorts, nullptr, kPFInterfaceVersionMajor, kPFInterfaceVersionMinor},
    {"eVER", PiplValue::kLong, nullptr, static_cast<std::int32_t>(kEffectVersion), 0},
    {"eINF", PiplValue::kShort, nullptr, 0, 0},
    {"eGLO", PiplValue::kLong, nullptr, kEffectOutFlags, 0},
    {"eGL2", PiplValue::kLong, nullptr, kEffectOutFlags2, 0},
    {"eMNA", PiplValue::kPascal, kEffectMatchName, 0, 0},
    {"aeFL", PiplValue::kLong, nullptr, 0, 0},
};

namespace {

// The same table with the entry point named under another code property. A 64-bit library has
// no 32-bit code to offer, so the 64-bit effect's list names its entry under '8664' in place
// of 'wx86' instead of adding a property: the count and every other byte stay as they are.
std::array<PiplProperty, 12> WithEntryCode(const PiplProperty (&table)[12], const char (&code)[5]) {
    // Works on a copy, so the source table keeps its 'wx86' key.
    std::array<PiplProperty, 12> out;
    std::copy(std::begin(table), std::end(table), out.begin());
    for (PiplProperty& p : out) {
        // The array type of code fixes it at four characters and a terminator, and all five are
        // copied, so the new key is still a valid string for strcmp.
        if (std::strcmp(p.key, "wx86") == 0) std::copy(std::begin(code), std::end(code), p.key);
    }
    return out;
}

}  // namespace

// Must stay below kEffectPipl: objects in one source file are initialised in order of definition,
// and this one copies the other's contents.
const std::array<PiplProperty, 12> kEffectPipl64 = WithEntryCode(kEffectPipl, "8664");

const PiplProperty kHelperPipl[5] = {
    {"kind", PiplValue::kFourCC, "AEgx", 0, 0},
    {"name", PiplValue::kPascal, kHelperName, 0, 0},
    {"catg", PiplValue::kPascal, kHelperCategory, 0, 0},
    {"vers", PiplValue::kLong, nullptr, kHelperVersion, 0},
    {"8664", PiplValue::kCString, kHelperEntryPoint, 0, 0},
};

namespace {

// A four-character code as a little-endian 32-bit integer: its bytes appear reversed.
void PutCode(std::vector<std::uint8_t>& out, const char* code) {
    // "8BIM" is written as M, I, B, 8. Four characters are read without a length check, so the
    // code must have at least that many.
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(code[i]));
}
void PadTo4(std::vector<std::uint8_t>& data) {
    while (data.size() % 4 != 0) data.push_back(0);
}

}  // namespace

// The count in the header comes from the span, so tables of different lengths need no other
// change. Text kinds need a non-null text; the numeric kinds ignore it and use first, and second
// for a pair.
std::vector<std::uint8_t> WritePipl(std::span<const PiplProperty> properties) {
    std::vector<std::uint8_t> out;
    Put16(out, 1);
    Put32(out, 0);
    Put32(out, static_cast<std::uint32_t>(properties.size()));
    for (const PiplProperty& p : properties) {
        // The value is built apart from the output because its length has to be written ahead of
        // it.
        std::vector<std::uint8_t> data;
        std::uint32_t length = 0;
        switch (p.kind) {
            case PiplValue::kFourCC:
                PutCode(data, p.text);
                length = 4;
                break;
            case PiplValue::kPascal: {
                const std::size_t n = std::strlen(p.text);
                // A single byte holds the length, so the text may have at most 255 characters. A
                // 6-character name takes 1 + 6 = 7 bytes, padded to 8, and the recorded length is
                // 8: padding counts.
                data.push_back(static_cast<std::uint8_t>(n));
                data.insert(data.end(), p.text, p.text + n);
                PadTo4(data);
                length = static_cast<std::uint32_t>(data.size());
                break;
            }
            case PiplValue::kCString: {
                const std::size_t n = std::strlen(p.text);
                // The + 1 takes the terminator along, so a 7-character name fills 8 bytes and an
                // 8-character one is padded from 9 to 12.
                data.insert(data.end(), p.text, p.text + n + 1);
                PadTo4(data);
                length = static_cast<std::uint32_t>(data.size());
                break;
            }
            case PiplValue::kTwoShorts:
                Put16(data, static_cast<std::uint32_t>(p.first));
                Put16(data, static_cast<std::uint32_t>(p.second));
                length = 4;
                break;
            case PiplValue::kLong:
                Put32(data, static_cast<std::uint32_t>(p.first));
                length = 4;
                break;
            case PiplValue::kShort:
                Put16(data, static_cast<std::uint32_t>(p.first));
                // Here the length leaves the padding out: 2 is recorded although 4 bytes follow,
                // which keeps the next property on the same alignment.
                length = 2;
                PadTo4(data);
                break;
        }
        PutCode(out, "8BIM");
        PutCode(out, p.key);
        Put32(out, 0);
        Put32(out, length);
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

}  // namespace ambrell
