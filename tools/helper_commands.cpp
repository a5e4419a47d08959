// `ambrell apply`, `ambrell remove` and `ambrell menu`: the helper's Composition menu
// commands, run through simhost on a scene's active composition.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <filesystem>

#include "simhost/image_files.h"
#include "simhost/scene.h"
#include "tools/commands.h"
#include "simhost/platform.h"
#include "tools/plugins.h"

namespace ambrell_tool {
namespace {

int Fail(const char* command, const std::string& message) {
    std::fprintf(stderr, "ambrell %s: %s\n", command, message.c_str());
    return 1;
}

// Prints the information messages the plug-ins showed since `from`; returns the new count.
std::size_t PrintMessages(simhost::Host& host, std::size_t from) {
    const auto& messages = host.messages();
    for (std::size_t i = from; i < messages.size(); ++i) std::printf("message: %s\n", messages[i].c_str());
    std::fflush(stdout);
    return messages.size();
}

// The host with both plug-ins started and the scene loaded; "" or an error message.
std::string Start(simhost::Host& host, const std::string& plugins, const std::string& scene,
                  simhost::InstalledEffect** effect) {
    const std::string dir = PluginDir(plugins);
    if (std::string why = StartEffect(host, dir, effect); !why.empty()) return why;
    try {
        host.LoadGeneralPlugin(host.LoadLibrary(dir + "/AmbrellHelper" + simhost::kPluginSuffix));
        simhost::LoadSceneFile(host, scene);
    } catch (const simhost::LoadError& e) {
        return e.what();
    } catch (const simhost::SceneError& e) {
        return e.what();
    }
    return "";
}

// Writes the whole text beside `path` and renames it into place (see WriteBesideAndRename);
// the reason of a failure is the system's.
void WriteFileWhole(const std::string& path, const std::string& text) {
    simhost::WriteBesideAndRename(path, [&](std::FILE* f) {
        if (std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
            throw simhost::ImageError(path + ": cannot be written: " + std::strerror(errno));
        }
    });
}

// Shuts the plug-ins down however a command ends, failures included.
struct Session {
    simhost::Host& host;
    simhost::InstalledEffect* effect = nullptr;
    explicit Session(simhost::Host& h) : host(h) {}
    ~Session() {
        host.Shutdown();
        if (effect != nullptr) host.GlobalSetdown(*effect);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

}  // namespace

int RunMenuCommand(const char* command, const std::string& item, const std::string& scene, const std::string& out,
                   const std::string& plugins) {
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    Session session(host);
    const std::string why = Start(host, plugins, scene, &session.effect);
    std::size_t shown = PrintMessages(host, 0);
    if (!why.empty()) return Fail(command, why);
    host.UpdateMenus();
    const simhost::MenuItem* menu_item = host.FindMenuItem(item);
    if (menu_item == nullptr) return Fail(command, "the Composition menu has no item \"" + item + "\"");
    if (!menu_item->enabled) return Fail(command, "\"" + item + "\" is disabled: the active item is not a composition");
    bool handled = false;
    const A_Err err = host.RunCommand(menu_item->command, &handled);
    shown = PrintMessages(host, shown);
    if (err != A_Err_NONE) {
        return Fail(command, "\"" + item + "\" failed with error " + std::to_string(err) + "; nothing was written");
    }
    if (!handled) return Fail(command, "no plug-in handled \"" + item + "\"");
    // The written scene must load again: a result past the layer limit is refused whole.
    for (const auto& [id, comp] : host.project().items) {
        if (comp.type == AEGP_ItemType_COMP && comp.layers.size() > static_cast<std::size_t>(simhost::kMaxLayers)) {
            return Fail(command, "the composition \"" + comp.name + "\" would have " + std::to_string(comp.layers.size()) +
                                     " layers, more than the " + std::to_string(simhost::kMaxLayers) +
                                     " a scene may have; nothing was written");
        }
    }
    const std::filesystem::path out_path(out);
    try {
        WriteFileWhole(out, simhost::SaveSceneText(host, out_path.has_parent_path() ? out_path.parent_path().string() : "."));
    } catch (const std::exception& e) {
        return Fail(command, e.what());
    }
    return 0;
}

int RunMenu(const std::string& scene, const std::string& plugins) {
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    Session session(host);
    const std::string why = Start(host, plugins, scene, &session.effect);
    std::size_t shown = PrintMessages(host, 0);
    if (!why.empty()) return Fail("menu", why);
    host.UpdateMenus();
    PrintMessages(host, shown);
    for (const simhost::MenuItem& m : host.menu()) {
        if (m.menu != AEGP_Menu_COMPOSITION) continue;
        std::printf("Composition > %s: %s\n", m.text.c_str(), m.enabled ? "enabled" : "disabled");
    }
    return 0;
}

}  // namespace ambrell_tool
