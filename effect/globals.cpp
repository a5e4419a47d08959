/*
 * Registers the effect with the host and keeps the resulting plug-in id in host memory for later
 * commands. The id lies behind two handles: global_data refers to an outer block, which stores the
 * inner handle whose block holds the id. Set-up builds this chain, PluginIdLock follows it to read
 * the id, and set-down takes it apart from the inside out.
 */
#include "effect/globals.h"

#include "effect/effect_info.h"
#include "effect/guards.h"

namespace ambrell {

PF_Err GlobalSetup(CommandContext& ctx) {
    PF_UtilCallbacks* utils = ctx.in_data->utils;
    ctx.out_data->out_flags |= kEffectOutFlags;
    ctx.out_data->out_flags2 |= kEffectOutFlags2;
    ctx.out_data->my_version = kEffectVersion;

    PF_Handle outer_handle = utils->host_new_handle(sizeof(EffectGlobals));
    if (outer_handle == nullptr) return PF_Err_OUT_OF_MEMORY;
    // From here each early return or exception disposes the handle, until release() gives it up.
    HandleGuard outer(utils, outer_handle);
    auto* globals = static_cast<EffectGlobals*>(utils->host_lock_handle(outer_handle));
    globals->plugin_id_handle = nullptr;

    PF_Handle inner_handle = utils->host_new_handle(sizeof(AEGP_PluginID));
    if (inner_handle == nullptr) return PF_Err_OUT_OF_MEMORY;
    HandleGuard inner(utils, inner_handle);

    PF_Err err = PF_Err_NONE;
    {
        auto* plugin_id = static_cast<AEGP_PluginID*>(utils->host_lock_handle(inner_handle));
        // Declared after the handle guards, so the inner handle is unlocked before either could
        // dispose it, even when the throw below leaves the block.
        UnlockGuard unlock_inner(utils, inner_handle);
        // No version-7 table is published: version 6, the newest, only when 7 is refused.
        const auto* utility = ctx.suites.Find<AEGP_UtilitySuite7>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7);
        if (utility == nullptr)
            utility = ctx.suites.Find<AEGP_UtilitySuite6>(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6);
        // EffectMain catches this and reports version 7 in the message, though version 6 was tried
        // last.
        if (utility == nullptr)
            throw SuiteError{PF_Err_BAD_CALLBACK_PARAM, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7};
        err = utility->AEGP_RegisterWithAEGP(nullptr, kEffectName, plugin_id);
    }
    globals->plugin_id_handle = inner_handle;
    if (err != PF_Err_NONE) return err;  // the guards dispose both handles

    // Nothing can fail from here on: the outer block now owns the inner handle, and the host
    // receives the outer one unlocked.
    inner.release();
    utils->host_unlock_handle(outer_handle);
    ctx.out_data->global_data = outer.release();
    return PF_Err_NONE;
}

PF_Err GlobalSetdown(CommandContext& ctx) {
    PF_InData* in_data = ctx.in_data;
    if (in_data->global_data == nullptr) return PF_Err_NONE;
    PF_UtilCallbacks* utils = in_data->utils;
    auto* globals = static_cast<EffectGlobals*>(utils->host_lock_handle(in_data->global_data));
    if (globals != nullptr && globals->plugin_id_handle != nullptr) {
        // The inner handle goes first, because the outer block holds the pointer to it.
        utils->host_dispose_handle(globals->plugin_id_handle);
        globals->plugin_id_handle = nullptr;
    }
    utils->host_dispose_handle(in_data->global_data);
    in_data->global_data = nullptr;
    return PF_Err_NONE;
}

PF_Err QueryDynamicFlags(CommandContext& ctx) {
    ctx.out_data->out_flags |= PF_OutFlag_NON_PARAM_VARY;
    ctx.out_data->out_flags2 |= PF_OutFlag2_I_USE_3D_LIGHTS;
    return PF_Err_NONE;
}

// The outer handle is locked just long enough to copy the inner one, which stays locked until
// destruction. in_data must outlive this object, as the destructor uses it.
PluginIdLock::PluginIdLock(const PF_InData* in_data) : in_data_(in_data) {
    if (in_data == nullptr || in_data->global_data == nullptr) return;
    PF_UtilCallbacks* utils = in_data->utils;
    auto* globals = static_cast<EffectGlobals*>(utils->host_lock_handle(in_data->global_data));
    if (globals != nullptr) handle_ = globals->plugin_id_handle;
    utils->host_unlock_handle(in_data->global_data);
    if (handle_ == nullptr) return;
    const auto* id = static_cast<const AEGP_PluginID*>(utils->host_lock_handle(handle_));
    if (id != nullptr) id_ = *id;
}

PluginIdLock::~PluginIdLock() {
    // A null handle_ means nothing was locked, which also covers a null in_data.
    if (handle_ != nullptr) in_data_->utils->host_unlock_handle(handle_);
}

}  // namespace ambrell
