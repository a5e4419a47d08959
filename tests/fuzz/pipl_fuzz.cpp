// Bytes through the PiPL reader that `ambrell info` and the plug-in loader use.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "simhost/simhost.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        simhost::ParsePipl(std::vector<std::uint8_t>(data, data + size));
    } catch (const std::runtime_error&) {}
    return 0;
}
