// Writes the plug-ins' resource data: `pipl_gen effect|helper OUT` the PiPL bytes,
// `pipl_gen logo OUT.bmp` the About box's picture.
#include <cstdio>
#include <cstring>
#include <string>

#include "resources/logo.h"
#include "resources/pipl.h"

int main(int argc, char** argv) {
    const bool ok_args = argc == 3 && (std::strcmp(argv[1], "effect") == 0 || std::strcmp(argv[1], "helper") == 0 ||
                                       std::strcmp(argv[1], "logo") == 0);
    if (!ok_args) {
        std::fprintf(stderr, "usage: pipl_gen effect|helper|logo OUT\n");
        return 2;
    }
    const std::string what = argv[1];
    const auto bytes = what == "effect"   ? ambrell::WritePipl(ambrell::kEffectPipl)
                       : what == "helper" ? ambrell::WritePipl(ambrell::kHelperPipl)
                                          : ambrell::WriteLogoBitmap();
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
