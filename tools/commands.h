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
    bool comp = false;  // the whole composition instead of one layer's effect output
    double time = 0;
    std::string frames;  // "A-B"
    int depth = 8;
    std::string resolution = "full";
    int threads = 0;
    int png_compression = 1;
    bool legacy = false;
    std::string out;
    std::string plugins;
};
int RunRender(const RenderArgs& args);

// Runs the Composition menu item `item` through the helper on the scene's active
// composition and writes the resulting scene to `out`.
int RunMenuCommand(const char* command, const std::string& item, const std::string& scene, const std::string& out,
                   const std::string& plugins);
// Prints the Composition menu items the plug-ins added and whether each is enabled.
int RunMenu(const std::string& scene, const std::string& plugins);

// `ambrell serve`: the live preview in the browser (serve.cpp).
struct ServeArgs {
    std::string scene;
    int port = 0;  // 0: a free port
    std::string resolution = "full";
    std::string save_as;  // empty: NAME.edited.json beside the scene
    int threads = 0;
    std::string plugins;
};
int RunServe(const ServeArgs& args);

// A short description of an effect error code.
const char* ErrorName(PF_Err err);

}  // namespace ambrell_tool

#endif
