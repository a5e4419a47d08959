// The PiPL writer against fixtures written out by hand, byte for byte.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "resources/pipl.h"

namespace {

using namespace std::string_literals;

// Compares what WritePipl makes of three property tables with byte strings typed by hand, then
// walks the effect's two lists property by property. The effect's fixtures are joined from a
// shared head, one of two entry point properties and a shared tail, and Bytes turns a fixture into
// the vector the writer's result is compared with. Namespace-scope strings of one source file are
// initialised in order of definition, so the parts must stay above the fixtures built from them.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Header: 16-bit 1, 32-bit list version 0, 32-bit count. Properties: "MIB8" (8BIM reversed),
// the key reversed, id 0, length, data. The effect's lists for the 32-bit and the 64-bit host
// differ only in the key of the entry point's property.
const std::string kEffectHead =
    "\x01\x00"
    "\x00\x00\x00\x00"
    "\x0C\x00\x00\x00"
    "MIB8"
    "dnik"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "TKFe"
    "MIB8"
    "eman"
    "\x00\x00\x00\x00"
    "\x08\x00\x00\x00"
    "\x07"
    "Ambrell"
    "MIB8"
    "gtac"
    "\x00\x00\x00\x00"
    "\x14\x00\x00\x00"
    "\x10"
    "Tarnwick Ambrell"
    "\x00\x00\x00"s;
// The s suffix takes the size from the literal, so the embedded zero bytes survive; built from a
// plain const char*, the string would end at its first zero.
const std::string kEntry32 =
    "MIB8"
    "68xw"
    "\x00\x00\x00\x00"
    "\x08\x00\x00\x00"
    "main"
    "\x00\x00\x00\x00"s;
const std::string kEntry64 =
    "MIB8"
    "4668"
    "\x00\x00\x00\x00"
    "\x08\x00\x00\x00"
    "main"
    "\x00\x00\x00\x00"s;
// Padding may or may not be part of a length: ANMe counts it (1 + 12 + 3 = 16), while FNIe gives
// length 2 and still takes up 4 data bytes.
const std::string kEffectTail =
    "MIB8"
    "RVPe"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x02\x00\x00\x00"
    "MIB8"
    "RVSe"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x0C\x00\x0A\x00"
    "MIB8"
    "REVe"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x01\x86\x09\x00"
    "MIB8"
    "FNIe"
    "\x00\x00\x00\x00"
    "\x02\x00\x00\x00"
    "\x00\x00\x00\x00"
    "MIB8"
    "OLGe"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x05\x04\x00\x06"
    "MIB8"
    "2LGe"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x05\x14\x00\x00"
    "MIB8"
    "ANMe"
    "\x00\x00\x00\x00"
    "\x10\x00\x00\x00"
    "\x0C"
    "Qelm Ambrell"
    "\x00\x00\x00"
    "MIB8"
    "LFea"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x00\x00\x00\x00"s;
const std::string kEffectFixture = kEffectHead + kEntry32 + kEffectTail;
const std::string kEffect64Fixture = kEffectHead + kEntry64 + kEffectTail;

// With no s suffix the size is spelled out: 10 header bytes, five 16-byte property heads and the
// data, 154 in all. The length byte before the name needs its own literal, or the A after it would
// be read as another hex digit.
const std::string kHelperFixture = std::string(
    "\x01\x00"
    "\x00\x00\x00\x00"
    "\x05\x00\x00\x00"
    "MIB8"
    "dnik"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "xgEA"
    "MIB8"
    "eman"
    "\x00\x00\x00\x00"
    "\x10\x00\x00\x00"
    "\x0E"
    "Ambrell Helper"
    "\x00"
    "MIB8"
    "gtac"
    "\x00\x00\x00\x00"
    "\x10\x00\x00\x00"
    "\x0E"
    "General Plugin"
    "\x00"
    "MIB8"
    "srev"
    "\x00\x00\x00\x00"
    "\x04\x00\x00\x00"
    "\x00\x00\x03\x00"
    "MIB8"
    "4668"
    "\x00\x00\x00\x00"
    "\x18\x00\x00\x00"
    "GPMain_AmbrellHelper"
    "\x00\x00\x00\x00",
    10 + 5 * 16 + 4 + 16 + 16 + 4 + 24);

TEST(Pipl, BytesMatchHandWrittenFixtures) {
    struct Case {
        const char* what;
        std::span<const ambrell::PiplProperty> table;
        const std::string& fixture;
    };
    const Case cases[] = {
        {"effect", ambrell::kEffectPipl, kEffectFixture},
        {"64-bit effect", ambrell::kEffectPipl64, kEffect64Fixture},
        {"helper", ambrell::kHelperPipl, kHelperFixture},
    };
    for (const Case& c : cases) EXPECT_EQ(ambrell::WritePipl(c.table), Bytes(c.fixture)) << c.what;
}

TEST(Pipl, EveryPropertyStartsOnAFourByteBoundary) {
    for (const auto& bytes : {ambrell::WritePipl(ambrell::kEffectPipl), ambrell::WritePipl(ambrell::kEffectPipl64)}) {
        std::size_t at = 10;
        int seen = 0;
        while (at < bytes.size()) {
            EXPECT_EQ((at - 10) % 4, 0u);
            EXPECT_EQ(std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4),
                      "MIB8");
            // The two low bytes are enough for lengths below 65536. Length 2 rounds up to 4, so
            // that property advances the walk by 20.
            const std::uint32_t length = bytes[at + 12] | bytes[at + 13] << 8;
            at += 16 + ((length + 3) & ~3u);
            ++seen;
        }
        // Stopping exactly at the size shows that the last property is padded too and that nothing
        // follows it.
        EXPECT_EQ(at, bytes.size());
        EXPECT_EQ(seen, 12);
    }
}

}  // namespace
