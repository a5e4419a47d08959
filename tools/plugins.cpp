/*
 * Locates the effect's library, puts error codes into words and brings the effect up in a host.
 * The withheld suite names sit in one list shared by the process, which StartEffect reads, so
 * SetWithheldSuites has to run before it. StartEffect then goes through load, global set-up and
 * parameter set-up in that order, noting a phase after each, and returns at the first failure.
 */
#include "tools/plugins.h"

#include <filesystem>
#include <vector>

#include "simhost/core/platform.h"
#include "tools/commands.h"
#include "tools/phases.h"

namespace ambrell_tool {

// Here rather than with the render command: `ambrell serve`'s library has this file and
// names effect errors too.
const char* ErrorName(PF_Err err) {
    switch (err) {
        case PF_Err_OUT_OF_MEMORY: return "out of memory";
        case PF_Err_INTERNAL_STRUCT_DAMAGED: return "no drawing context";
        case PF_Err_BAD_CALLBACK_PARAM: return "a host suite or callback was refused";
        case PF_Err_INVALID_INDEX: return "invalid index";
        default: return "host error";
    }
}

std::string PluginDir(const std::string& option) {
    if (!option.empty()) return option;
    const std::string exe = simhost::ExecutablePath();
    if (exe.empty()) return "plugins";
    // Built: BUILD/tools/ambrell beside BUILD/plugins. Installed: PREFIX/bin/ambrell with
    // the plug-ins under PREFIX.
    std::error_code ec;
    // The first parent_path drops the file name, the second its folder: /opt/x/bin/ambrell gives
    // /opt/x.
    const std::filesystem::path above = std::filesystem::path(exe).parent_path().parent_path();
    // With `ec` a failed lookup counts as absent instead of throwing, and the installed folder is
    // used.
    if (std::filesystem::exists(above / "plugins" / (std::string("AmbrellEffect") + simhost::kPluginSuffix), ec)) {
        return (above / "plugins").string();
    }
    return (above / AMBRELL_INSTALL_PLUGIN_DIR).string();
}

namespace {
std::vector<std::string>& WithheldSuites() {
    static std::vector<std::string> names;
    return names;
}
}  // namespace

std::string ParseSuiteName(const std::string& wanted, std::string* name, A_long* version) {
    // The last colon splits, so a name may hold colons itself: "A:B:8" is version 8 of "A:B".
    const auto colon = wanted.rfind(':');
    const std::string digits = colon == std::string::npos ? "" : wanted.substr(colon + 1);
    // Nine digits at most keep the value within 32 bits, so stol cannot throw. The outputs stay
    // untouched on refusal.
    if (colon == std::string::npos || colon == 0 || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
        return "expected NAME:VERSION, a suite's name and its version number (\"AEGP Layer Suite:8\"), not " + wanted;
    }
    *name = wanted.substr(0, colon);
    *version = static_cast<A_long>(std::stol(digits));
    return "";
}

void SetWithheldSuites(const std::vector<std::string>& names) { WithheldSuites() = names; }

std::string StartEffect(simhost::Host& host, const std::string& dir, simhost::InstalledEffect** effect) {
    for (const std::string& wanted : WithheldSuites()) {
        std::string name;
        A_long version = 0;
        if (ParseSuiteName(wanted, &name, &version).empty()) host.WithholdSuite(name, version);
    }
    try {
        simhost::InstalledEffect& e =
            host.InstallEffect(host.LoadLibrary(dir + "/AmbrellEffect" + simhost::kPluginSuffix));
        EndPhase("effect-loaded");
        // On this failure `*effect` keeps the caller's value; RunRender passes null and so skips
        // the set-down.
        if (PF_Err err = host.GlobalSetup(e))
            return e.library->path + ": global set-up failed with error " + std::to_string(err);
        *effect = &e;  // set up: the caller sets it down, whatever follows
        EndPhase("global-setup");
        if (PF_Err err = host.ParamsSetup(e))
            return e.library->path + ": parameter set-up failed with error " + std::to_string(err);
        EndPhase("params-setup");
        return "";
    } catch (const simhost::LoadError& e) {
        return e.what();
    }
}

}  // namespace ambrell_tool
