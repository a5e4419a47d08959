// The `ambrell` tool's commands.
#ifndef AMBRELL_TOOLS_COMMANDS_H
#define AMBRELL_TOOLS_COMMANDS_H

#include <string>

#include "host/host_types.h"

namespace ambrell_tool {

// "1.3.0 (0x98601)" for a version word.
std::string VersionText(A_u_long version);

int RunInfo(const std::string& plugin_path);

}  // namespace ambrell_tool

#endif
