// Writes a plug-in's PiPL bytes: `pipl_gen effect|helper OUT`.
#include <cstdio>
#include <cstring>

#include "resources/pipl.h"

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "effect") != 0 && std::strcmp(argv[1], "helper") != 0)) {
        std::fprintf(stderr, "usage: pipl_gen effect|helper OUT\n");
        return 2;
    }
    const bool effect = std::strcmp(argv[1], "effect") == 0;
    const auto bytes = effect ? ambrell::WritePipl(ambrell::kEffectPipl)
                              : ambrell::WritePipl(ambrell::kHelperPipl);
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
