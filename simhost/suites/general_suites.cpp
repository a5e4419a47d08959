// The general plug-in suites: "AEGP Utility Suite" (the effect's version 7 and the helper's
// version 3), "AEGP Memory Suite", "AEGP Command Suite", "AEGP Register Suite" and
// "AEGP Collection Suite", with undo groups, menus, hooks and the selection behind them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "simhost/core/platform.h"
#include "simhost/suites/suite_records.h"

namespace simhost {
namespace {

// ---- "AEGP Utility Suite" -----------------------------------------------------------------

A_Err ReportInfo(AEGP_PluginID /*plugin_id*/, const A_char* info) {
    SIMHOST_ENTER("AEGP_ReportInfo");
    // A null text is recorded as an empty message, so the number of messages still matches the
    // number of successful calls.
    H().messages().push_back(info != nullptr ? info : "");
    return 0;
}

// The name serves only the call's log entry here; the caller is known afterwards by the new id
// alone.
A_Err RegisterWithAEGP(AEGP_GlobalRefcon /*refcon*/, const A_char* name, AEGP_PluginID* plugin_id) {
    SIMHOST_ENTER("AEGP_RegisterWithAEGP", name != nullptr ? name : "");
    if (plugin_id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *plugin_id = H().NewPluginId();
    return 0;
}

A_Err GetMainHWND(void* main_hwnd) {
    SIMHOST_ENTER("AEGP_GetMainHWND");
    if (main_hwnd == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *static_cast<void**>(main_hwnd) = MainWindow();
    return 0;
}

// ---- undo -----------------------------------------------------------------------------------

A_Err StartUndoGroup(const A_char* name) {
    SIMHOST_ENTER("AEGP_StartUndoGroup", name != nullptr ? name : "");
    // The host's own result is returned, so a refusal by its undo bookkeeping reaches the caller.
    // A null name opens a group with an empty name.
    return H().StartUndoGroup(name != nullptr ? name : "");
}

// Closing a group goes through EnterRelease and keeps the error instead of returning at once. The
// group is therefore ended even when the entry reports a failure, and that failure takes
// precedence over the result of ending it.
A_Err EndUndoGroup() {
    const A_Err err = H().EnterRelease("AEGP_EndUndoGroup");
    const A_Err end = H().EndUndoGroup();
    return err != 0 ? err : end;
}

// ---- collections ----------------------------------------------------------------------------

A_Err NewCollection(AEGP_PluginID, AEGP_Collection2H* collection) {
    SIMHOST_ENTER("AEGP_NewCollection");
    if (collection == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *collection = new AEGP_CollectionRecord;
    // The ledger entry is what makes the pointer a valid handle: the other collection functions
    // refuse a pointer that the ledger does not hold.
    H().ledger().Acquire(Resource::kCollection, *collection, "collection");
    return 0;
}

A_Err DisposeCollection(AEGP_Collection2H collection) {
    const A_Err err = H().EnterRelease("AEGP_DisposeCollection");
    // Release both tests and removes the ledger entry, so a second disposal of the same handle
    // stops here and never reaches the delete. An entry error does not prevent the disposal; it is
    // only reported afterwards.
    if (collection == nullptr || !H().ledger().Release(Resource::kCollection, collection)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete collection;
    return err;
}

A_Err CollectionPushBack(AEGP_Collection2H collection, const AEGP_CollectionItemV2* item) {
    SIMHOST_ENTER("AEGP_CollectionPushBack");
    if (collection == nullptr || item == nullptr || !H().ledger().Holds(Resource::kCollection, collection)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The item is stored by value, so the caller may reuse its own structure for the next one.
    collection->items.push_back(*item);
    return 0;
}

}  // namespace

// This function stands outside the unnamed namespace because the composition suite in
// project_suites.cpp puts it in its table.
A_Err SetSelection(AEGP_CompH comp, AEGP_Collection2H collection) {
    SIMHOST_ENTER("AEGP_SetSelection");
    if (CompOf(comp) == nullptr || collection == nullptr || !H().ledger().Holds(Resource::kCollection, collection)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The new selection is built aside and replaces the old one in a single step. An empty
    // collection therefore clears the selection.
    std::vector<int> selection;
    for (const AEGP_CollectionItemV2& item : collection->items) {
        // Items that are not layers, or whose layer no longer exists, are skipped without an
        // error. Of two live layers and one deleted layer, the two live ones end up selected.
        if (item.type == AEGP_CollectionItemType_LAYER && LayerOf(item.u.layer.layerH) != nullptr) {
            selection.push_back(FromHandle(item.u.layer.layerH));
        }
    }
    H().project().selection = selection;
    return 0;
}

namespace {

// ---- memory -----------------------------------------------------------------------------------

A_Err NewMemHandle(AEGP_PluginID, const A_char* what, A_u_longlong size, AEGP_MemFlag flags, AEGP_MemHandle* mem) {
    SIMHOST_ENTER("AEGP_NewMemHandle", what != nullptr ? what : "");
    if (mem == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The size is rounded up to whole max_align_t units and one more is added. With a 16-byte
    // unit, 20 bytes give 35 / 16 = 2, plus 1, so 3 units or 48 bytes. A size of 0 still gets one
    // unit, so the block has a real address. Using that type as the element keeps the block
    // aligned for ordinary types.
    auto* m = new AEGP_MemRecord{
        std::vector<std::max_align_t>((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1), size, 0};
    // A block starts cleared only when asked; otherwise its contents are undefined.
    if (flags & AEGP_MemFlag_CLEAR) {
        // Clearing covers the whole storage, including the rounding and the extra unit, and not
        // just the size asked for.
        std::memset(m->storage.data(), 0, m->storage.size() * sizeof(std::max_align_t));
    } else {
        H().Poison(m->storage.data(), m->storage.size() * sizeof(std::max_align_t));
    }
    H().ledger().Acquire(Resource::kMemHandle, m, std::string("memory handle \"") + (what ? what : "") + "\"");
    *mem = m;
    return 0;
}

A_Err FreeMemHandle(AEGP_MemHandle mem) {
    const A_Err err = H().EnterRelease("AEGP_FreeMemHandle");
    // The ledger is asked before the record is touched, so an unknown or already freed handle is
    // refused without being dereferenced. As with collections, an entry error is reported but the
    // memory is still released.
    if (mem == nullptr || !H().ledger().Release(Resource::kMemHandle, mem))
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    delete mem;
    return err;
}

A_Err LockMemHandle(AEGP_MemHandle mem, void** address) {
    SIMHOST_ENTER("AEGP_LockMemHandle");
    if (mem == nullptr || address == nullptr || !H().ledger().Holds(Resource::kMemHandle, mem))
        return PF_Err_BAD_CALLBACK_PARAM;
    // Locks are counted, so they may nest. Each lock yields the same address, because the storage
    // is not resized after it is created.
    ++mem->locks;
    *address = mem->storage.data();
    return 0;
}

A_Err UnlockMemHandle(AEGP_MemHandle mem) {
    SIMHOST_ENTER("AEGP_UnlockMemHandle");
    // An unlock without a matching lock is refused, which keeps the count from going below zero.
    // The ledger test must come before the read of the count.
    if (mem == nullptr || !H().ledger().Holds(Resource::kMemHandle, mem) || mem->locks == 0)
        return PF_Err_BAD_CALLBACK_PARAM;
    --mem->locks;
    return 0;
}

// ---- commands and menus -----------------------------------------------------------------------

A_Err GetUniqueCommand(AEGP_Command* command) {
    SIMHOST_ENTER("AEGP_GetUniqueCommand");
    if (command == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *command = H().NewCommand();
    return 0;
}

A_Err InsertMenuCommand(AEGP_Command command, const A_char* name, AEGP_MenuID menu, A_long after_item) {
    SIMHOST_ENTER("AEGP_InsertMenuCommand", std::string(name != nullptr ? name : "") + "," + std::to_string(menu) +
                                                "," + std::to_string(after_item));
    if (name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // All menus share this one list; each item carries the menu it belongs to, and the order
    // within a menu is the order of its items here.
    auto& items = H().menu();
    MenuItem item{command, name, menu, true};
    // Position -1 is the bottom of the menu; any other position n puts the item after the
    // n-th item of that menu.
    if (after_item < 0) {
        items.push_back(item);
    } else {
        A_long seen = 0;
        auto at = items.begin();
        // Items of other menus are stepped over without being counted. If the menu has too few
        // items, the loop runs to the end and the new item goes last.
        for (; at != items.end() && seen <= after_item; ++at) seen += at->menu == menu ? 1 : 0;
        items.insert(at, item);
    }
    return 0;
}

// The first item with the command wins. The pointer aims into the menu list, so it must not be
// kept across an insertion.
MenuItem* FindItem(AEGP_Command command) {
    for (MenuItem& m : H().menu()) {
        if (m.command == command) return &m;
    }
    return nullptr;
}

A_Err EnableCommand(AEGP_Command command) {
    SIMHOST_ENTER("AEGP_EnableCommand", std::to_string(command));
    // A command without a menu item is no error: nothing changes and the call succeeds.
    // DisableCommand behaves the same way.
    if (MenuItem* m = FindItem(command)) m->enabled = true;
    return 0;
}

A_Err DisableCommand(AEGP_Command command) {
    SIMHOST_ENTER("AEGP_DisableCommand", std::to_string(command));
    if (MenuItem* m = FindItem(command)) m->enabled = false;
    return 0;
}

A_Err DoCommand(AEGP_Command command) {
    SIMHOST_ENTER("AEGP_DoCommand", std::to_string(command));
    // The host records the command; what it does is the host's own business.
    H().commands_run().push_back(command);
    return 0;
}

// ---- hook registration ------------------------------------------------------------------------

// Every registration checks the hook and the plug-in alike, then keeps the entry in order.
template <typename Entry>
A_Err AddHook(const char* name, std::vector<Entry>& hooks, const Entry& entry) {
    SIMHOST_ENTER(name);
    // A hook needs a function and a plug-in id the host knows, so registration must follow the
    // plug-in's own set-up.
    if (entry.hook == nullptr || H().PluginById(entry.plugin_id) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Entries are kept in the order of registration and duplicates are not filtered out.
    hooks.push_back(entry);
    return 0;
}

// The priority is stored with the entry but does not affect its place in the list.
A_Err RegisterCommandHook(AEGP_PluginID plugin_id, AEGP_HookPriority priority, AEGP_Command command,
                          AEGP_CommandHook hook, AEGP_CommandRefcon refcon) {
    return AddHook("AEGP_RegisterCommandHook", H().command_hooks(), {plugin_id, priority, command, hook, refcon});
}

A_Err RegisterUpdateMenuHook(AEGP_PluginID plugin_id, AEGP_UpdateMenuHook hook, AEGP_UpdateMenuRefcon refcon) {
    return AddHook("AEGP_RegisterUpdateMenuHook", H().update_menu_hooks(), {plugin_id, hook, refcon});
}

A_Err RegisterDeathHook(AEGP_PluginID plugin_id, AEGP_DeathHook hook, AEGP_DeathRefcon refcon) {
    return AddHook("AEGP_RegisterDeathHook", H().death_hooks(), {plugin_id, hook, refcon});
}

A_Err RegisterIdleHook(AEGP_PluginID plugin_id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon) {
    return AddHook("AEGP_RegisterIdleHook", H().idle_hooks(), {plugin_id, hook, refcon});
}

// The basic suite: every other suite by name and version.
SPErr BasicAcquireSuite(const char* name, A_long version, const void** suite) {
    // The host's result goes back unchanged. Acquiring and releasing both use the name and version
    // as the key, so a caller must release with the same pair it acquired.
    return H().AcquireSuite(name, version, suite);
}
SPErr BasicReleaseSuite(const char* name, A_long version) { return H().ReleaseSuite(name, version); }

}  // namespace

void FillBasicSuite(SPBasicSuite* basic) {
    basic->AcquireSuite = SIMHOST_WALL(BasicAcquireSuite);
    basic->ReleaseSuite = SIMHOST_WALL(BasicReleaseSuite);
}

void RegisterGeneralSuites(Host& host) {
    // The tables in this function are static, since the host is given their addresses. Members
    // that an initializer does not name are null.
    static const AEGP_UtilitySuite7 utility7 = {
        .AEGP_ReportInfo = SIMHOST_WALL(ReportInfo),
        .AEGP_StartUndoGroup = SIMHOST_WALL(StartUndoGroup),
        .AEGP_EndUndoGroup = SIMHOST_WALL(EndUndoGroup),
        .AEGP_RegisterWithAEGP = SIMHOST_WALL(RegisterWithAEGP),
        .AEGP_GetMainHWND = SIMHOST_WALL(GetMainHWND),
    };
    host.RegisterSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &utility7);
    host.RegisterSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion6, &utility7);  // the same layout
    // Version 3 has a table of its own with the same functions behind it, so a message or undo
    // group is handled alike whichever version a plug-in acquired.
    static const AEGP_UtilitySuite3 utility3 = {
        .AEGP_ReportInfo = SIMHOST_WALL(ReportInfo),
        .AEGP_StartUndoGroup = SIMHOST_WALL(StartUndoGroup),
        .AEGP_EndUndoGroup = SIMHOST_WALL(EndUndoGroup),
    };
    host.RegisterSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3, &utility3);

    static const AEGP_MemorySuite1 memory1 = {
        .AEGP_NewMemHandle = SIMHOST_WALL(NewMemHandle),
        .AEGP_FreeMemHandle = SIMHOST_WALL(FreeMemHandle),
        .AEGP_LockMemHandle = SIMHOST_WALL(LockMemHandle),
        .AEGP_UnlockMemHandle = SIMHOST_WALL(UnlockMemHandle),
    };
    host.RegisterSuite(kAEGPMemorySuite, kAEGPMemorySuiteVersion1, &memory1);

    static const AEGP_CommandSuite1 command1 = {
        .AEGP_GetUniqueCommand = SIMHOST_WALL(GetUniqueCommand),
        .AEGP_InsertMenuCommand = SIMHOST_WALL(InsertMenuCommand),
        .AEGP_EnableCommand = SIMHOST_WALL(EnableCommand),
        .AEGP_DisableCommand = SIMHOST_WALL(DisableCommand),
        .AEGP_DoCommand = SIMHOST_WALL(DoCommand),
    };
    host.RegisterSuite(kAEGPCommandSuite, kAEGPCommandSuiteVersion1, &command1);

    static const AEGP_RegisterSuite6 register6 = {
        .AEGP_RegisterCommandHook = SIMHOST_WALL(RegisterCommandHook),
        .AEGP_RegisterUpdateMenuHook = SIMHOST_WALL(RegisterUpdateMenuHook),
        .AEGP_RegisterDeathHook = SIMHOST_WALL(RegisterDeathHook),
        .AEGP_RegisterIdleHook = SIMHOST_WALL(RegisterIdleHook),
    };
    host.RegisterSuite(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion6, &register6);
    host.RegisterSuite(kAEGPRegisterSuite, kAEGPRegisterSuiteVersion5, &register6);  // the same layout

    static const AEGP_CollectionSuite1 collection1 = {
        .AEGP_NewCollection = SIMHOST_WALL(NewCollection),
        .AEGP_DisposeCollection = SIMHOST_WALL(DisposeCollection),
        .AEGP_CollectionPushBack = SIMHOST_WALL(CollectionPushBack),
    };
    host.RegisterSuite(kAEGPCollectionSuite, kAEGPCollectionSuiteVersion1, &collection1);
}

}  // namespace simhost
