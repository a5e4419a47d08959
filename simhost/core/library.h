// Plug-in loading: a library opened, its PiPL read from beside it (or its resources) and the
// entry point the PiPL names looked up.
#ifndef AMBRELL_SIMHOST_CORE_LIBRARY_H
#define AMBRELL_SIMHOST_CORE_LIBRARY_H

#include <memory>
#include <stdexcept>
#include <string>

#include "simhost/core/pipl.h"

namespace simhost {

class LoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LoadedLibrary {
    std::string path;
    void* handle = nullptr;
    PiplInfo pipl;
    void* entry = nullptr;
};

// Opens the library and finds its PiPL and the entry point the PiPL names; throws LoadError
// naming the file and what is wrong, with the library closed again.
std::shared_ptr<LoadedLibrary> LoadPluginLibrary(const std::string& path);

}  // namespace simhost

#endif
