// AmbrellHelper: the command plug-in's globals record, its hooks and its two operations.
#ifndef AMBRELL_HELPER_HELPER_H
#define AMBRELL_HELPER_HELPER_H

#include "host/host.h"  // with the layout check, so every build of the helper holds the layout
#include "host/resource_guards.h"
#include "host/scoped_suite.h"

namespace ambrell {

// The plug-in's one record, in a host memory handle from the entry point to the death hook.
struct HelperGlobals {
    SPBasicSuite* basic_suite;
    const AEGP_ItemSuite6* item_suite;
    const AEGP_UtilitySuite3* utility_suite;
    const AEGP_CompSuite7* comp_suite;
    const AEGP_LayerSuite8* layer_suite;
    const AEGP_EffectSuite1* effect_suite;
    const AEGP_StreamSuite4* stream_suite;
    const AEGP_DynamicStreamSuite1* dynamic_stream_suite;
    const AEGP_CollectionSuite1* collection_suite;
    AEGP_Command apply_command;
    AEGP_Command remove_command;
    AEGP_PluginID plugin_id;
    AEGP_MemHandle globals_handle;
};

// The message of a hook that cannot do its work because the host refuses a suite it
// acquires for the call: shown once for that call, and the hook returns the error.
void ReportMissingSuite(HelperGlobals* g, const char* name, A_long version);

// Every buffer handed to the host for a name holds at least 256 bytes (the host's limits
// are not established; it writes up to its size + 1 bytes).
static_assert(AEGP_MAX_EFFECT_NAME_SIZE + 1 >= 256 && AEGP_MAX_LAYER_NAME_SIZE + 1 >= 256,
              "name buffers of at least 256 bytes");

// Statuses of Apply, returned like host error codes.
inline constexpr A_Err kEffectNotInstalled = -16386;
inline constexpr A_Err kMasterLayerNotCreated = -16385;

inline constexpr char kInstalledEffectName[] = "Ambrell";
inline constexpr char kMasterLayerName[] = "Master Ambrell Control";
inline constexpr char kApplyMenuItem[] = "Apply Ambrell To All Layers";
inline constexpr char kRemoveMenuItem[] = "Remove Ambrell From All Layers";
inline constexpr char kApplyUndoName[] = "Apply Falloff To All Layers";
inline constexpr char kRemoveUndoName[] = "Remove Ambrell From All Layers";
inline constexpr char kStartupFailedMessage[] =
    "Error adding the Ambrell helper commands. Please check to see if the Ambrell plugin is installed.";
inline constexpr char kEffectNotInstalledMessage[] =
    "The Ambrell plugin does not appear to be installed. Please install it before attempting to apply it to "
    "the composition.";
inline constexpr char kMasterLayerNotCreatedMessage[] =
    "I was unable to create the \"Master Ambrell Control\" layer. That probably indicates that the host "
    "application is running low on memory.";
// The host command run with the master layer selected at the end of Apply.
inline constexpr AEGP_Command kAfterApplyCommand = 2163;

// The expression texts, by the effect's parameter index.
inline constexpr int kExpressionTableSize = 48;
extern const char* const kExpressionTable[kExpressionTableSize];

// The key of the first installed effect named exactly "Ambrell", or 0.
A_Err FindInstalledEffect(HelperGlobals* g, AEGP_InstalledEffectKey* key);
// The active item when it is a composition (else null); error 1 when nothing is active.
A_Err GetActiveComposition(HelperGlobals* g, AEGP_ItemH* comp_item);

A_Err ApplyToAllLayers(HelperGlobals* g, AEGP_CompH comp);
A_Err FindOrCreateMasterLayer(HelperGlobals* g, AEGP_CompH comp, AEGP_LayerH* master, AEGP_InstalledEffectKey* key,
                              bool* created);
A_Err FindMasterLayer(HelperGlobals* g, AEGP_CompH comp, AEGP_LayerH* master);
A_Err ApplyToLayer(HelperGlobals* g, AEGP_LayerH layer, AEGP_InstalledEffectKey key);
A_Err LayerHasEffect(HelperGlobals* g, AEGP_LayerH layer, AEGP_InstalledEffectKey key, bool* has_effect);

A_Err RemoveFromAllLayers(HelperGlobals* g, AEGP_CompH comp);
A_Err RemoveFromLayer(HelperGlobals* g, AEGP_LayerH layer);

A_Err HelperCommandHook(AEGP_GlobalRefcon plugin_refcon, AEGP_CommandRefcon refcon, AEGP_Command command,
                        AEGP_HookPriority priority, A_Boolean already_handled, A_Boolean* handled);
A_Err HelperUpdateMenuHook(AEGP_GlobalRefcon plugin_refcon, AEGP_UpdateMenuRefcon refcon, AEGP_WindowType window);
A_Err HelperDeathHook(AEGP_GlobalRefcon plugin_refcon, AEGP_DeathRefcon refcon);
A_Err HelperIdleHook(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon, A_long* max_sleep);

}  // namespace ambrell

#endif
