#include "tools/plugins.h"

#include <filesystem>

#include "simhost/platform.h"

namespace ambrell_tool {

std::string PluginDir(const std::string& option) {
    if (!option.empty()) return option;
    const std::string exe = simhost::ExecutablePath();
    if (exe.empty()) return "plugins";
    // Built: BUILD/tools/ambrell beside BUILD/plugins. Installed: PREFIX/bin/ambrell with
    // the plug-ins under PREFIX.
    std::error_code ec;
    const std::filesystem::path above = std::filesystem::path(exe).parent_path().parent_path();
    if (std::filesystem::exists(above / "plugins" / (std::string("AmbrellEffect") + simhost::kPluginSuffix), ec)) {
        return (above / "plugins").string();
    }
    return (above / AMBRELL_INSTALL_PLUGIN_DIR).string();
}

std::string StartEffect(simhost::Host& host, const std::string& dir, simhost::InstalledEffect** effect) {
    try {
        simhost::InstalledEffect& e = host.InstallEffect(host.LoadLibrary(dir + "/AmbrellEffect" + simhost::kPluginSuffix));
        if (PF_Err err = host.GlobalSetup(e)) return e.library->path + ": global set-up failed with error " + std::to_string(err);
        *effect = &e;  // set up: the caller sets it down, whatever follows
        if (PF_Err err = host.ParamsSetup(e)) return e.library->path + ": parameter set-up failed with error " + std::to_string(err);
        return "";
    } catch (const simhost::LoadError& e) {
        return e.what();
    }
}

}  // namespace ambrell_tool
