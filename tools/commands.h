// The `ambrell` tool's commands.
#ifndef AMBRELL_TOOLS_COMMANDS_H
#define AMBRELL_TOOLS_COMMANDS_H

#include <string>

#include "host/pf_effect.h"

namespace ambrell_tool {

// "1.3.0 (0x98601)" for a version word.
std::string VersionText(A_u_long version);

int RunInfo(const std::string& plugin_path);

struct RenderArgs {
    std::string scene;  // empty: the built-in demo scene
    std::string layer;
    double time = 0;
    std::string frames;  // "A-B"
    int depth = 8;
    std::string resolution = "full";
    int threads = 0;
    bool legacy = false;
    std::string out;
    std::string plugins;
};
int RunRender(const RenderArgs& args);

// A short description of an effect error code.
const char* ErrorName(PF_Err err);

}  // namespace ambrell_tool

#endif
