// The PiPL reader: a plug-in's properties (kind, name, entry point, version, flags) from the
// bytes of its PiPL resource.
#ifndef AMBRELL_SIMHOST_CORE_PIPL_H
#define AMBRELL_SIMHOST_CORE_PIPL_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"

namespace simhost {

struct PiplInfo {
    std::string kind;  // "eFKT" or "AEgx"
    std::string name;
    std::string category;
    std::string match_name;
    std::string entry;  // entry point name (wx86, 8664 or the host's own platform key)
    A_u_long version = 0;
    A_long out_flags = 0;
    A_long out_flags2 = 0;
    bool has_version = false;
};

// Parses PiPL bytes; throws std::runtime_error naming what is malformed.
PiplInfo ParsePipl(const std::vector<std::uint8_t>& bytes);

}  // namespace simhost

#endif
