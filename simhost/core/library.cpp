#include "simhost/core/library.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "simhost/core/platform.h"

namespace simhost {

std::shared_ptr<LoadedLibrary> LoadPluginLibrary(const std::string& path) {
    std::string why;
    void* handle = OpenLibrary(path, &why);
    if (handle == nullptr) {
        // Which of the two it is, asked only once the loader has refused the file (opening it
        // first cost every command an open more; the C library's file, since a stream's
        // set-up cost more than the opening).
        std::FILE* probe = std::fopen(path.c_str(), "rb");
        if (probe == nullptr) throw LoadError(path + ": no such file or it cannot be read");
        std::fclose(probe);
        throw LoadError(path + ": not a plug-in library (" + why + ")");
    }
    auto lib = std::make_shared<LoadedLibrary>();
    lib->path = path;
    lib->handle = handle;
    auto close_on_error = [&](const std::string& what) {
        CloseLibrary(handle);
        throw LoadError(what);
    };
    std::vector<std::uint8_t> bytes;
    if (!ReadPiplBytes(handle, path, &bytes, &why)) close_on_error(path + ": " + why);
    try {
        lib->pipl = ParsePipl(bytes);
    } catch (const std::runtime_error& e) {
        close_on_error(path + ": malformed PiPL resource: " + e.what());
    }
    lib->entry = LibrarySymbol(handle, lib->pipl.entry);
    if (lib->entry == nullptr) {
        close_on_error(path + ": the entry point '" + lib->pipl.entry + "' named in its PiPL is not exported");
    }
    return lib;
}

}  // namespace simhost
