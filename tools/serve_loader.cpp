// `ambrell serve` runs from a library of its own, loaded only for it: the HTTP server library
// brings OpenSSL and Brotli with it, whose loading and start-up cost every other command about
// two milliseconds (more than a small render) although none of them uses them.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "simhost/core/platform.h"
#include "tools/commands.h"

namespace ambrell_tool {

int RunServe(const ServeArgs& args) {
    // Built: BUILD/tools/ambrell beside BUILD/tools/ambrell-serve.so. Installed:
    // PREFIX/bin/ambrell with PREFIX/lib/ambrell/ambrell-serve.so.
    const std::filesystem::path exe(simhost::ExecutablePath());
    const std::filesystem::path beside = exe.parent_path() / "ambrell-serve.so";
    const std::filesystem::path installed = exe.parent_path().parent_path() / "lib" / "ambrell" / "ambrell-serve.so";
    std::error_code ec;
    const std::filesystem::path& path = std::filesystem::exists(beside, ec) ? beside : installed;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "ambrell serve: cannot load %s: %s\n", path.c_str(),
                     why != nullptr ? why : "unknown error");
        return 1;
    }
    using Entry = int (*)(const ServeArgs*);
    auto entry = reinterpret_cast<Entry>(dlsym(library, "ambrell_serve"));
    if (entry == nullptr) {
        std::fprintf(stderr, "ambrell serve: %s has no entry point\n", path.c_str());
        return 1;
    }
    // The library stays loaded until the process ends: its threads and handlers may outlive
    // the call by a moment.
    return entry(&args);
}

}  // namespace ambrell_tool
