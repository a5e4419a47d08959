// The entry point, the held suites, the menu commands and the four hooks.
#include <cstdio>
#include <cstring>
#include <optional>

#include "helper/helper.h"

#if defined(_WIN32)
#define AMBRELL_EXPORT __declspec(dllexport)
#else
#define AMBRELL_EXPORT __attribute__((visibility("default")))
#endif

namespace ambrell {
namespace {

// The eight suites of the record, in field order: acquired in this order and released in
// this order (not the reverse).
struct HeldSuite {
    const char* name;
    A_long version;
};
constexpr HeldSuite kHeldSuites[] = {
    {kAEGPItemSuite, kAEGPItemSuiteVersion6},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3},
    {kAEGPCompSuite, kAEGPCompSuiteVersion7},
    {kAEGPLayerSuite, kAEGPLayerSuiteVersion8},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion1},
    {kAEGPStreamSuite, kAEGPStreamSuiteVersion4},
    {kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion1},
    {kAEGPCollectionSuite, kAEGPCollectionSuiteVersion1},
};
constexpr int kHeldSuiteCount = static_cast<int>(sizeof(kHeldSuites) / sizeof(kHeldSuites[0]));

// The address of the record's field for held suite i.
void* HeldSuiteField(HelperGlobals* g, int i) {
    switch (i) {
        case 0: return &g->item_suite;
        case 1: return &g->utility_suite;
        case 2: return &g->comp_suite;
        case 3: return &g->layer_suite;
        case 4: return &g->effect_suite;
        case 5: return &g->stream_suite;
        case 6: return &g->dynamic_stream_suite;
        default: return &g->collection_suite;
    }
}

const void* HeldSuiteTable(HelperGlobals* g, int i) {
    const void* table = nullptr;
    std::memcpy(&table, HeldSuiteField(g, i), sizeof(table));
    return table;
}

// Releases the held suites in field order, clearing each field.
void ReleaseHeldSuites(HelperGlobals* g) {
    for (int i = 0; i < kHeldSuiteCount; ++i) {
        if (HeldSuiteTable(g, i) != nullptr) {
            g->basic_suite->ReleaseSuite(kHeldSuites[i].name, kHeldSuites[i].version);
            const void* none = nullptr;
            std::memcpy(HeldSuiteField(g, i), &none, sizeof(none));
        }
    }
}

}  // namespace

void ReportMissingSuite(HelperGlobals* g, const char* name, A_long version) {
    char text[128];
    std::snprintf(text, sizeof(text), "Ambrell Helper: the host did not supply %s %d.", name,
                  static_cast<int>(version));
    if (g->utility_suite != nullptr) g->utility_suite->AEGP_ReportInfo(g->plugin_id, text);
}

A_Err FindInstalledEffect(HelperGlobals* g, AEGP_InstalledEffectKey* key) {
    *key = AEGP_InstalledEffectKey_NONE;
    A_long count = 0;
    if (A_Err err = g->effect_suite->AEGP_GetNumInstalledEffects(&count)) return err;
    AEGP_InstalledEffectKey previous = AEGP_InstalledEffectKey_NONE;
    A_Err name_err = A_Err_NONE;
    for (A_long i = 0; i < count; ++i) {
        AEGP_InstalledEffectKey next = AEGP_InstalledEffectKey_NONE;
        // A failed step ends the walk without a match; its error is dropped.
        if (g->effect_suite->AEGP_GetNextInstalledEffect(previous, &next) != A_Err_NONE) break;
        A_char name[AEGP_MAX_EFFECT_NAME_SIZE + 1] = {};
        name_err = g->effect_suite->AEGP_GetEffectName(next, name);
        name[AEGP_MAX_EFFECT_NAME_SIZE] = '\0';
        if (name_err == A_Err_NONE && std::strcmp(name, kInstalledEffectName) == 0) {
            *key = next;
            return A_Err_NONE;
        }
        previous = next;
    }
    return name_err;
}

A_Err GetActiveComposition(HelperGlobals* g, AEGP_ItemH* comp_item) {
    *comp_item = nullptr;
    AEGP_ItemH item = nullptr;
    if (A_Err err = g->item_suite->AEGP_GetActiveItem(&item)) return err;
    if (item == nullptr) return A_Err_GENERIC;
    AEGP_ItemType type = AEGP_ItemType_NONE;
    if (A_Err err = g->item_suite->AEGP_GetItemType(item, &type)) return err;
    if (type == AEGP_ItemType_COMP) *comp_item = item;
    return A_Err_NONE;
}

A_Err HelperCommandHook(AEGP_GlobalRefcon plugin_refcon, AEGP_CommandRefcon /*refcon*/, AEGP_Command command,
                        AEGP_HookPriority /*priority*/, A_Boolean /*already_handled*/, A_Boolean* handled) {
    auto* g = static_cast<HelperGlobals*>(plugin_refcon);
    if (g == nullptr) return A_Err_NONE;  // start-up failed: inert
    const bool apply = command != 0 && command == g->apply_command;
    const bool remove = command != 0 && command == g->remove_command;
    if (!apply && !remove) return A_Err_NONE;
    *handled = 1;
    AEGP_ItemH item = nullptr;
    A_Err err = GetActiveComposition(g, &item);
    if (err != A_Err_NONE || item == nullptr) return err;
    // The active item is a composition item; the layer calls take its composition handle.
    AEGP_CompH comp = nullptr;
    if ((err = g->comp_suite->AEGP_GetCompFromItem(item, &comp)) != A_Err_NONE) return err;
    return apply ? ApplyToAllLayers(g, comp) : RemoveFromAllLayers(g, comp);
}

A_Err HelperUpdateMenuHook(AEGP_GlobalRefcon plugin_refcon, AEGP_UpdateMenuRefcon /*refcon*/,
                           AEGP_WindowType /*window*/) {
    auto* g = static_cast<HelperGlobals*>(plugin_refcon);
    if (g == nullptr) return A_Err_NONE;
    ScopedSuite<AEGP_CommandSuite1> commands(g->basic_suite, kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
    if (!commands) {
        ReportMissingSuite(g, kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
        return commands.error();
    }
    AEGP_ItemH comp = nullptr;
    GetActiveComposition(g, &comp);  // a failed lookup disables the items; its error is not passed on
    auto set = comp != nullptr ? commands->AEGP_EnableCommand : commands->AEGP_DisableCommand;
    A_Err err = set(g->apply_command);
    if (err == A_Err_NONE) err = set(g->remove_command);
    return err;
}

A_Err HelperDeathHook(AEGP_GlobalRefcon plugin_refcon, AEGP_DeathRefcon /*refcon*/) {
    auto* g = static_cast<HelperGlobals*>(plugin_refcon);
    if (g == nullptr) return A_Err_NONE;
    SPBasicSuite* basic = g->basic_suite;
    // The Memory Suite first, so that its absence can still be reported through the held
    // Utility Suite; without it the record cannot be freed and stays the host's.
    ScopedSuite<AEGP_MemorySuite1> memory(basic, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
    if (!memory) ReportMissingSuite(g, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
    ReleaseHeldSuites(g);
    if (!memory) return memory.error();
    // The record lives in the block being freed: read what is needed first.
    memory->AEGP_FreeMemHandle(g->globals_handle);
    return A_Err_NONE;
}

A_Err HelperIdleHook(AEGP_GlobalRefcon /*plugin_refcon*/, AEGP_IdleRefcon /*refcon*/, A_long* max_sleep) {
    *max_sleep = 1000;
    return A_Err_NONE;
}

}  // namespace ambrell

extern "C" AMBRELL_EXPORT A_Err GPMain_AmbrellHelper(SPBasicSuite* basic, A_long /*major_version*/,
                                                     A_long /*minor_version*/, AEGP_PluginID plugin_id,
                                                     AEGP_GlobalRefcon* global_refcon) {
    using namespace ambrell;
    A_Err err = A_Err_NONE;
    HelperGlobals* g = nullptr;
    ScopedSuite<AEGP_MemorySuite1> memory(basic, kAEGPMemorySuite, kAEGPMemorySuiteVersion1);
    std::optional<ScopedSuite<AEGP_CommandSuite1>> commands;
    AEGP_InstalledEffectKey key = AEGP_InstalledEffectKey_NONE;

    // 1. The record, in a cleared host memory handle that stays locked.
    AEGP_MemHandle handle = nullptr;
    if (!memory) {
        err = memory.error();
    } else {
        err = memory->AEGP_NewMemHandle(plugin_id, "Ambrell Helper Globals", sizeof(HelperGlobals), AEGP_MemFlag_CLEAR,
                                        &handle);
        void* address = nullptr;
        if (err == A_Err_NONE) err = memory->AEGP_LockMemHandle(handle, &address);
        if (err == A_Err_NONE && address != nullptr) {
            *global_refcon = address;
            g = static_cast<HelperGlobals*>(address);
            g->basic_suite = basic;
            g->plugin_id = plugin_id;
            g->globals_handle = handle;
        } else if (handle != nullptr) {
            memory->AEGP_FreeMemHandle(handle);
            if (err == A_Err_NONE) err = PF_Err_OUT_OF_MEMORY;
        }
    }
    // 2. The eight held suites.
    for (int i = 0; err == A_Err_NONE && i < kHeldSuiteCount; ++i) {
        ScopedSuite<void> held(basic, kHeldSuites[i].name, kHeldSuites[i].version);
        err = held.error();
        if (err == A_Err_NONE) {
            const void* table = held.Keep();
            std::memcpy(HeldSuiteField(g, i), &table, sizeof(table));
        }
    }
    // 3, 4. The effect; without it the plug-in stays inert.
    if (err == A_Err_NONE) err = FindInstalledEffect(g, &key);
    if (err == A_Err_NONE && key != AEGP_InstalledEffectKey_NONE) {
        // 5. The two menu items at the bottom of the Composition menu.
        commands.emplace(basic, kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
        if (!*commands) err = commands->error();
        if (err == A_Err_NONE) err = (*commands)->AEGP_GetUniqueCommand(&g->apply_command);
        if (err == A_Err_NONE && g->apply_command != 0) {
            err = (*commands)->AEGP_InsertMenuCommand(g->apply_command, kApplyMenuItem, AEGP_Menu_COMPOSITION,
                                                      AEGP_MENU_INSERT_AT_BOTTOM);
        }
        if (err == A_Err_NONE) err = (*commands)->AEGP_GetUniqueCommand(&g->remove_command);
        if (err == A_Err_NONE && g->remove_command != 0) {
            err = (*commands)->AEGP_InsertMenuCommand(g->remove_command, kRemoveMenuItem, AEGP_Menu_COMPOSITION,
                                                      AEGP_MENU_INSERT_AT_BOTTOM);
        }
        // 6. The hooks.
        if (err == A_Err_NONE) {
            // No version-6 table is published: version 5, the newest, whose slots used here
            // sit in the same places, only when the host refuses version 6.
            ScopedSuite<AEGP_RegisterSuite6> reg6(basic, kAEGPRegisterSuite, kAEGPRegisterSuiteVersion6);
            std::optional<ScopedSuite<AEGP_RegisterSuite5>> reg5;
            if (!reg6) {
                reg5.emplace(basic, kAEGPRegisterSuite, kAEGPRegisterSuiteVersion5);
                if (!*reg5) err = reg6.error();
            }
            const AEGP_RegisterSuite6* reg = reg6 ? reg6.get() : reg5->get();  // (unused when err is set)
            if (err == A_Err_NONE) {
                err = reg->AEGP_RegisterCommandHook(plugin_id, AEGP_HP_BeforeAE, 0, HelperCommandHook, nullptr);
            }
            if (err == A_Err_NONE) err = reg->AEGP_RegisterUpdateMenuHook(plugin_id, HelperUpdateMenuHook, nullptr);
            if (err == A_Err_NONE) err = reg->AEGP_RegisterDeathHook(plugin_id, HelperDeathHook, nullptr);
            if (err == A_Err_NONE) err = reg->AEGP_RegisterIdleHook(plugin_id, HelperIdleHook, nullptr);
        }
        // 7. Registered: the record and its suites stay held.
        if (err == A_Err_NONE) {
            memory.Release();
            commands->Release();
            return A_Err_NONE;
        }
    }

    // 8. Failure, or no effect: one message, everything released, the plug-in inert.
    {
        ScopedSuite<AEGP_UtilitySuite3> utility(basic, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion3);
        if (utility) utility->AEGP_ReportInfo(plugin_id, kStartupFailedMessage);
    }
    // Hooks cannot be unregistered, and a later registration may fail after an earlier one
    // succeeded: the host then still calls that hook, with the global reference cleared here,
    // and every hook does nothing without its record.
    if (g != nullptr) {
        ReleaseHeldSuites(g);
        const AEGP_MemHandle own = g->globals_handle;
        *global_refcon = nullptr;  // the record is about to be freed: hand the host no stale address
        memory->AEGP_FreeMemHandle(own);
    }
    memory.Release();
    if (commands) commands->Release();
    return err;
}
