#include "tools/plugins.h"

#include <filesystem>

namespace ambrell_tool {

std::string PluginDir(const std::string& option) {
    if (!option.empty()) return option;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "plugins";
    return (exe.parent_path().parent_path() / "plugins").string();
}

std::string StartEffect(simhost::Host& host, const std::string& dir, simhost::InstalledEffect** effect) {
    try {
        simhost::InstalledEffect& e = host.InstallEffect(host.LoadLibrary(dir + "/AmbrellEffect.so"));
        if (PF_Err err = host.GlobalSetup(e)) return e.library->path + ": global set-up failed with error " + std::to_string(err);
        *effect = &e;  // set up: the caller sets it down, whatever follows
        if (PF_Err err = host.ParamsSetup(e)) return e.library->path + ": parameter set-up failed with error " + std::to_string(err);
        return "";
    } catch (const simhost::LoadError& e) {
        return e.what();
    }
}

}  // namespace ambrell_tool
