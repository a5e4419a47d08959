// EffectGlobals: the effect's global data, two host handles holding the plug-in id.
#ifndef AMBRELL_EFFECT_GLOBALS_H
#define AMBRELL_EFFECT_GLOBALS_H

#include "effect/command.h"
#include "host/aegp_suites.h"

namespace ambrell {

// The block of the outer handle. The outer handle is sized for this record rather than for a
// fixed four bytes, so it holds a handle on 64-bit builds as well as on the 32-bit host.
struct EffectGlobals {
    PF_Handle plugin_id_handle;
};

PF_Err GlobalSetup(CommandContext& ctx);
PF_Err GlobalSetdown(CommandContext& ctx);
PF_Err QueryDynamicFlags(CommandContext& ctx);

// Locks plugin_id_handle for the lifetime of the object and reads the plug-in id; unlocks on
// destruction. Without global data the id is 0.
class PluginIdLock {
public:
    explicit PluginIdLock(const PF_InData* in_data);
    PluginIdLock(const PluginIdLock&) = delete;
    PluginIdLock& operator=(const PluginIdLock&) = delete;
    ~PluginIdLock();
    AEGP_PluginID id() const { return id_; }

private:
    const PF_InData* in_data_;
    PF_Handle handle_ = nullptr;
    AEGP_PluginID id_ = 0;
};

}  // namespace ambrell

#endif
