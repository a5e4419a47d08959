// `ambrell apply`, `ambrell remove` and `ambrell menu`: the helper's Composition menu
// commands, run through simhost on a scene's active composition.
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <filesystem>

#include "simhost/images/image_files.h"
#include "simhost/model/scene_file.h"
#include "tools/commands.h"
#include "simhost/core/platform.h"
#include "tools/plugins.h"

namespace ambrell_tool {
namespace {

// Prints the information messages the plug-ins showed since `from`, as messages of
// `command` ("ambrell apply: message: …"), on standard output with the command's other
// output; returns the new count.
std::size_t PrintMessages(const char* command, simhost::Host& host, std::size_t from) {
    const auto& messages = host.messages();
    for (std::size_t i = from; i < messages.size(); ++i)
        std::printf("ambrell %s: message: %s\n", command, messages[i].c_str());
    std::fflush(stdout);
    return messages.size();
}

// The host with both plug-ins started and the scene loaded; "" or an error message.
std::string Start(simhost::Host& host, const std::string& plugins, const std::string& scene,
                  simhost::InstalledEffect** effect, int* comp = nullptr) {
    const std::string dir = PluginDir(plugins);
    if (std::string why = StartEffect(host, dir, effect); !why.empty()) return why;
    try {
        host.LoadGeneralPlugin(host.LoadLibrary(dir + "/AmbrellHelper" + simhost::kPluginSuffix));
        const simhost::LoadedScene loaded = simhost::LoadSceneFile(host, scene);
        if (comp != nullptr) *comp = loaded.comp;
    } catch (const simhost::LoadError& e) {
        return e.what();
    } catch (const simhost::SceneError& e) {
        return e.what();
    }
    return "";
}

// Writes the whole text beside `path` and renames it into place (see WriteBesideAndRename);
// the reason of a failure is the system's.
// Where the effect is in the composition: the layers that carry it (apart from the master
// control layer, the first layer of its name, as the helper finds it) and the layers of the
// master's name.
struct EffectPlacement {
    int layers = 0;
    int masters = 0;
};
EffectPlacement Placement(simhost::Host& host, int comp_id, const simhost::InstalledEffect& effect) {
    EffectPlacement p;
    simhost::Project& project = host.project();
    const simhost::Item* comp = project.FindComp(comp_id);
    if (comp == nullptr) return p;
    for (int id : comp->layers) {
        const simhost::Layer& layer = *project.FindLayer(id);
        if (layer.source_name == "Master Ambrell Control" && p.masters++ == 0) continue;
        for (int e : layer.effects) {
            if (project.FindEffect(e)->key == effect.key) {
                ++p.layers;
                break;
            }
        }
    }
    return p;
}

std::string Layers(int n) { return std::to_string(n) + (n == 1 ? " layer" : " layers"); }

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

int RunMenuCommand(const char* command, const std::string& item, const MenuCommandArgs& args) {
    // The input is written over only when asked for, and then whole or not at all.
    const std::string out = args.out.empty() && args.in_place ? args.scene : args.out;
    if (out.empty()) return Fail(command, "-o OUT is required: the file to write the result to (or --in-place)");
    std::error_code ec;
    const bool same = std::filesystem::equivalent(out, args.scene, ec);
    if (args.in_place && !same) {
        return Fail(command, "--in-place writes the result over " + args.scene + ", and -o " + out +
                                 " names another file; give one of the two");
    }
    if (same && !args.in_place) {
        return Fail(command, "-o " + out + " is the scene read; give --in-place to write the result over it");
    }
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    Session session(host);
    int comp = 0;
    const std::string why = Start(host, args.plugins, args.scene, &session.effect, &comp);
    std::size_t shown = PrintMessages(command, host, 0);
    if (!why.empty()) return Fail(command, why);
    host.UpdateMenus();
    const simhost::MenuItem* menu_item = host.FindMenuItem(item);
    if (menu_item == nullptr) return Fail(command, "the Composition menu has no item \"" + item + "\"");
    if (!menu_item->enabled) return Fail(command, "\"" + item + "\" is disabled: the active item is not a composition");
    const EffectPlacement before = Placement(host, comp, *session.effect);
    bool handled = false;
    const A_Err err = host.RunCommand(menu_item->command, &handled);
    shown = PrintMessages(command, host, shown);
    if (err != A_Err_NONE) {
        return Fail(command, "\"" + item + "\" failed with error " + std::to_string(err) + "; nothing was written");
    }
    if (!handled) return Fail(command, "no plug-in handled \"" + item + "\"");
    // The written scene must load again: a result past the layer limit is refused whole.
    for (const auto& [id, comp] : host.project().items) {
        if (comp.type == AEGP_ItemType_COMP && comp.layers.size() > static_cast<std::size_t>(simhost::kMaxLayers)) {
            return Fail(command, "the composition \"" + comp.name + "\" would have " +
                                     std::to_string(comp.layers.size()) + " layers, more than the " +
                                     std::to_string(simhost::kMaxLayers) + " a scene may have; nothing was written");
        }
    }
    const EffectPlacement after = Placement(host, comp, *session.effect);
    const std::filesystem::path out_path(out);
    try {
        simhost::WriteTextBesideAndRename(
            out, simhost::SaveSceneText(host, out_path.has_parent_path() ? out_path.parent_path().string() : "."));
    } catch (const std::exception& e) {
        return Fail(command, e.what());
    }
    if (!args.quiet) {
        // One line on success: what changed and where it went.
        const std::string master = "master \"Master Ambrell Control\"";
        std::string what;
        if (std::strcmp(command, "apply") == 0) {
            what = "effect added to " + Layers(std::max(0, after.layers - before.layers)) + ", " + master +
                   (after.masters > before.masters ? " created"
                    : before.masters > 0           ? " reused"
                                                   : " not created");
        } else {
            what = "effect removed from " + Layers(std::max(0, before.layers - after.layers)) + ", " +
                   (after.masters < before.masters ? master + " deleted" : "no master layer");
        }
        std::fprintf(stderr, "%s: wrote %s: %s\n", command, out.c_str(), what.c_str());
    }
    return 0;
}

int RunMenu(const std::string& scene, const std::string& plugins) {
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    Session session(host);
    const std::string why = Start(host, plugins, scene, &session.effect);
    std::size_t shown = PrintMessages("menu", host, 0);
    if (!why.empty()) return Fail("menu", why);
    host.UpdateMenus();
    PrintMessages("menu", host, shown);
    for (const simhost::MenuItem& m : host.menu()) {
        if (m.menu != AEGP_Menu_COMPOSITION) continue;
        std::printf("Composition > %s: %s\n", m.text.c_str(), m.enabled ? "enabled" : "disabled");
    }
    return 0;
}

}  // namespace ambrell_tool
