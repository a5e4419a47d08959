// Writes the plug-ins' resource data: `pipl_gen effect|effect64|helper|helper32 OUT` the PiPL
// bytes (effect64: the effect built for the 64-bit host; helper32: the helper built for a
// 32-bit host, which only the Windows tests load, since the helper ships for the 64-bit host),
// `pipl_gen logo OUT.bmp` the About box's picture.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "resources/logo.h"
#include "resources/pipl.h"

int main(int argc, char** argv) {
    const std::string what = argc == 3 ? argv[1] : "";
    std::vector<std::uint8_t> bytes;
    if (what == "effect") {
        bytes = ambrell::WritePipl(ambrell::kEffectPipl);
    } else if (what == "effect64") {
        bytes = ambrell::WritePipl(ambrell::kEffectPipl64);
    } else if (what == "helper") {
        bytes = ambrell::WritePipl(ambrell::kHelperPipl);
    } else if (what == "helper32") {
        // The same list with the entry point under the 32-bit host's code.
        std::array<ambrell::PiplProperty, 5> table;
        std::copy(std::begin(ambrell::kHelperPipl), std::end(ambrell::kHelperPipl), table.begin());
        for (ambrell::PiplProperty& p : table) {
            if (std::strcmp(p.key, "8664") == 0) std::memcpy(p.key, "wx86", sizeof "wx86");
        }
        bytes = ambrell::WritePipl(table);
    } else if (what == "logo") {
        bytes = ambrell::WriteLogoBitmap();
    } else {
        std::fprintf(stderr, "usage: pipl_gen effect|effect64|helper|helper32|logo OUT\n");
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: write failed\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
