// The `ambrell` tool's commands.
#ifndef AMBRELL_TOOLS_COMMANDS_H
#define AMBRELL_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "host/pf_effect.h"

namespace ambrell_tool {

// "1.3.0 (0x98601)" for a version word.
std::string VersionText(A_u_long version);

int RunInfo(const std::string& plugin_path);

// `ambrell version`: the tool's version, the plug-in folder in use and the versions of the
// plug-ins in it, and the processors `--threads 0` uses.
int RunVersion(const std::string& plugins);

// Every message of a command goes to standard error as "ambrell COMMAND: MESSAGE" (plain
// "ambrell: " for a message of no command).
void Report(const std::string& command, const std::string& message);
// Report and return status 1.
int Fail(const std::string& command, const std::string& message);
// The name of `names` closest to `word` when `word` reads as a slip of it (case ignored, at
// most two letters wrong, missing, extra or swapped), else "".
std::string Closest(const std::string& word, const std::vector<std::string>& names);

struct RenderArgs {
    std::string scene;  // empty: the built-in demo scene
    std::string layer;
    bool comp = false;  // the whole composition instead of one layer's effect output
    double time = 0;
    std::string frames;  // "A-B", "A-B:STEP", "A" or a list of them, "0,12,24"
    int depth = 0;       // 0: from the output's extension (.exr 32-bit float, otherwise 8-bit)
    std::string resolution = "full";
    int threads = 0;
    int png_compression = 1;
    bool png_compression_given = false;  // refused for an output that is not PNG
    bool legacy = false;
    std::string region;  // "X,Y,W,H": only that part of the layer; empty: all of it
    int tiles = 0;       // N: the frame rendered as N x N tiles; 0: in one piece
    std::string out;
    std::string plugins;
    bool quiet = false;  // no line on success and no progress
};
int RunRender(const RenderArgs& args);
// The most worker threads --threads may ask for: 4 for each processor.
int MostThreads();

// Runs the Composition menu item `item` through the helper on the scene's active
// composition and writes the resulting scene to `out` (empty: over the scene, which
// `in_place` must allow; `out` naming the scene itself needs it too).
struct MenuCommandArgs {
    std::string scene;
    std::string out;
    std::string plugins;
    bool in_place = false;
    bool quiet = false;  // no line on success
};
int RunMenuCommand(const char* command, const std::string& item, const MenuCommandArgs& args);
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
