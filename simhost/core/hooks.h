// The hooks general plug-ins register (command, update-menu, death and idle hooks) and the
// one walk over a list of them.
#ifndef AMBRELL_SIMHOST_CORE_HOOKS_H
#define AMBRELL_SIMHOST_CORE_HOOKS_H

#include <deque>
#include <memory>
#include <vector>

#include "host/host.h"
#include "simhost/core/library.h"

namespace simhost {

// A general plug-in loaded at start-up, and what it registered.
struct GeneralPlugin {
    std::shared_ptr<LoadedLibrary> library;
    AEGP_PluginID plugin_id = 0;
    AEGP_GlobalRefcon refcon = nullptr;
    A_Err entry_result = 0;
    bool dead = false;
};

struct CommandHookEntry {
    AEGP_PluginID plugin_id;
    AEGP_HookPriority priority;
    AEGP_Command command;  // 0: every command
    AEGP_CommandHook hook;
    AEGP_CommandRefcon refcon;
};
struct UpdateMenuHookEntry {
    AEGP_PluginID plugin_id;
    AEGP_UpdateMenuHook hook;
    AEGP_UpdateMenuRefcon refcon;
};
struct DeathHookEntry {
    AEGP_PluginID plugin_id;
    AEGP_DeathHook hook;
    AEGP_DeathRefcon refcon;
};
struct IdleHookEntry {
    AEGP_PluginID plugin_id;
    AEGP_IdleHook hook;
    AEGP_IdleRefcon refcon;
};

// Calls `call(plugin, entry)` for each hook whose plug-in is loaded and not shut down, in
// registration order, with `plugin_by_id` finding the plug-in of an id. The walk stops at the
// first call that returns true (`stop`); it returns the first error a hook reported.
template <typename Entry, typename PluginById, typename Call>
A_Err CallHooks(const std::vector<Entry>& hooks, PluginById plugin_by_id, Call call) {
    A_Err first = 0;
    for (const Entry& h : hooks) {
        GeneralPlugin* p = plugin_by_id(h.plugin_id);
        if (p == nullptr || p->dead) continue;
        bool stop = false;
        const A_Err err = call(*p, h, &stop);
        if (first == 0) first = err;
        if (stop) break;
    }
    return first;
}

}  // namespace simhost

#endif
