// ambrell: renders scenes with the Ambrell effect through simhost, and inspects plug-ins.
#include <CLI/CLI.hpp>

#include "tools/commands.h"

int main(int argc, char** argv) {
    CLI::App app{"ambrell: the Ambrell lighting effect, run through the simhost stand-in host"};
    app.require_subcommand(1);

    std::string plugin;
    CLI::App* info = app.add_subcommand("info", "Load a plug-in library and print what the host sees");
    info->add_option("PLUGIN", plugin, "path of the plug-in library")->required();

    CLI11_PARSE(app, argc, argv);
    if (*info) return ambrell_tool::RunInfo(plugin);
    return 1;
}
