// Apply Ambrell To All Layers: the master control layer, the effect on every qualifying 3D
// layer, and the expression links.
#include <cstring>

#include "helper/helper.h"

namespace ambrell {

// Adjacent string literals join at compile time, so entry 2 reads thisComp.layer("Master Ambrell
// Control").effect("Ambrell")("Distance Scale"). The layer is looked up by name, so this text must
// agree with kMasterLayerName.
#define MASTER "thisComp.layer(\"Master Ambrell Control\").effect(\"Ambrell\")"

// Indexed by the effect's parameter stream index, in the same order as kParamTable plus the input
// layer at 0: entry 6, "ambient", drives the control that kParamTable[5] describes. Entries 1 to 4
// follow the master layer's controls, while entries 6 to 10 and 13 to 27 are evaluated on the
// layer that carries the effect.
const char* const kExpressionTable[kExpressionTableSize] = {
    "",                             // 0 the input layer
    MASTER "(1)",                   // 1 Display Corner Depths (the checkbox has no name)
    MASTER "(\"Distance Scale\")",  // 2
    MASTER "(\"Falloff Type\")",    // 3
    MASTER "(\"Constant\")",        // 4
    "",                             // 5 start of "Material"
    "ambient",                      // 6
    "diffuse",                      // 7
    "specular",                     // 8
    "shininess",                    // 9
    "metal",                        // 10
    "",                             // 11 end of "Material"
    "",                             // 12 start of "Transform"
    "toWorld(anchorPoint)[0]",      // 13
    "toWorld(anchorPoint)[1]",      // 14
    "toWorld(anchorPoint)[2]",      // 15
    "toWorld(position)[0]",         // 16
    "toWorld(position)[1]",         // 17
    "toWorld(position)[2]",         // 18
    "toWorld(scale)[0]",            // 19
    "toWorld(scale)[1]",            // 20
    "toWorld(scale)[2]",            // 21
    "toWorld(orientation)[0]",      // 22
    "toWorld(orientation)[1]",      // 23
    "toWorld(orientation)[2]",      // 24
    "rotationX",                    // 25
    "rotationY",                    // 26
    "rotation",                     // 27
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",  // 28 to 47
};

#undef MASTER

namespace {

constexpr AEGP_LayerStream kAcceptsLights = AEGP_LayerStream_ACCEPTS_LIGHTS;

// Parameter indices that carry no expression: the group markers.
bool Skipped(A_long index) { return index == 5 || index == 11 || index == 12 || index == 28; }

}  // namespace

// Walks the composition from index 0 and stops at the first match, so with duplicates the lowest
// index wins. Finding nothing is not an error: the result is then A_Err_NONE with *master null.
A_Err FindMasterLayer(HelperGlobals* g, AEGP_CompH comp, AEGP_LayerH* master) {
    *master = nullptr;
    A_long count = 0;
    A_Err err = g->layer_suite->AEGP_GetCompNumLayers(comp, &count);
    for (A_long i = 0; err == A_Err_NONE && *master == nullptr && i < count; ++i) {
        AEGP_LayerH layer = nullptr;
        err = g->layer_suite->AEGP_GetCompLayerByIndex(comp, i, &layer);
        // An error here also fails the loop condition and ends the search; a null layer without an
        // error is merely passed over.
        if (err != A_Err_NONE || layer == nullptr) continue;
        A_char layer_name[AEGP_MAX_LAYER_NAME_SIZE + 1] = {};
        A_char source_name[AEGP_MAX_LAYER_NAME_SIZE + 1] = {};
        err = g->layer_suite->AEGP_GetLayerName(layer, layer_name, source_name);
        // Forces a terminator into the last byte, so strcmp stays inside the buffer even if the
        // host filled it completely.
        source_name[AEGP_MAX_LAYER_NAME_SIZE] = '\0';
        // The source name is compared, not the layer's own name, so giving the layer another name
        // in the timeline does not hide it from this search.
        if (err == A_Err_NONE && std::strcmp(source_name, kMasterLayerName) == 0) *master = layer;
    }
    return err;
}

// Leaves three outcomes for the caller. An existing master comes back with *created false, even
// when *key is AEGP_InstalledEffectKey_NONE. A failure while making the layer is cleaned up here
// and leaves *master null. A failure while applying the effect returns the error with *master set
// and *created true, so the caller must delete the layer.
A_Err FindOrCreateMasterLayer(HelperGlobals* g, AEGP_CompH comp, AEGP_LayerH* master, AEGP_InstalledEffectKey* key,
                              bool* created) {
    *master = nullptr;
    *created = false;
    if (A_Err err = FindInstalledEffect(g, key)) return err;
    if (A_Err err = FindMasterLayer(g, comp, master)) return err;
    if (*master != nullptr) return A_Err_NONE;  // reused unchanged

    AEGP_LayerH layer = nullptr;
    const A_Time zero = {0, 0};  // what a zero duration means is the host's
    A_Err err = g->comp_suite->AEGP_CreateNullInComp(kMasterLayerName, comp, &zero, &layer);
    if (err == A_Err_NONE) {
        A_Time now = {0, 1};
        err = g->layer_suite->AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_CompTime, &now);
        // Time zero expressed in the layer's own time scale: a current time of 60/30 gives a start
        // of 0/30. The initial scale of 1 keeps the denominator from being zero before the host
        // fills it in.
        const A_Time start = {0, now.scale};
        if (err == A_Err_NONE) err = g->layer_suite->AEGP_SetLayerOffset(layer, &start);
    }
    if (err == A_Err_NONE) err = g->layer_suite->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_VIDEO_ACTIVE, 0);
    if (err == A_Err_NONE) err = g->layer_suite->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_LAYER_IS_3D, 1);
    // The key is tested after the null layer exists, so a missing effect takes the same cleanup
    // path as a failed layer call.
    if (err == A_Err_NONE && *key == AEGP_InstalledEffectKey_NONE) err = kEffectNotInstalled;
    if (err != A_Err_NONE) {
        // The host's own error gives way to the status.
        if (layer == nullptr) return kMasterLayerNotCreated;
        // *master is still null at this point, so the caller has no layer to delete a second time.
        g->layer_suite->AEGP_DeleteLayer(layer);
        return kEffectNotInstalled;
    }
    *master = layer;
    *created = true;
    // The outputs are set before this step on purpose: if applying fails, the caller can recognise
    // the new layer and remove it.
    EffectRefGuard<AEGP_EffectSuite1> effect(g->effect_suite);
    err = g->effect_suite->AEGP_ApplyEffect(g->plugin_id, layer, *key, effect.out());
    err = effect.Dispose(err);
    return err;
}

// Compares installed keys instead of names. The answer is meaningful only when the return value is
// A_Err_NONE, since a failed disposal can follow a match.
A_Err LayerHasEffect(HelperGlobals* g, AEGP_LayerH layer, AEGP_InstalledEffectKey key, bool* has_effect) {
    *has_effect = false;
    A_long count = 0;
    A_Err err = g->effect_suite->AEGP_GetLayerNumEffects(layer, &count);
    for (A_long i = 0; err == A_Err_NONE && !*has_effect && i < count; ++i) {
        EffectRefGuard<AEGP_EffectSuite1> effect(g->effect_suite);
        err = g->effect_suite->AEGP_GetLayerEffectByIndex(g->plugin_id, layer, i, effect.out());
        AEGP_InstalledEffectKey found = AEGP_InstalledEffectKey_NONE;
        if (err == A_Err_NONE) err = g->effect_suite->AEGP_GetInstalledKeyFromLayerEffect(effect.get(), &found);
        if (err == A_Err_NONE) *has_effect = found == key;
        // The reference is released within the same pass, before the next effect is requested.
        err = effect.Dispose(err);
    }
    return err;
}

// Skips a layer that already has the effect, so a second run leaves its lights switch, expressions
// and hidden controls as they are. Unsuitable layers return A_Err_NONE, which lets the caller's
// loop go on. A failure part way is not rolled back here; the caller's undo group covers the
// changes.
A_Err ApplyToLayer(HelperGlobals* g, AEGP_LayerH layer, AEGP_InstalledEffectKey key) {
    bool linked = false;
    A_Err err = LayerHasEffect(g, layer, key, &linked);
    if (err != A_Err_NONE || linked) return err;

    A_Boolean is_3d = 0;
    AEGP_ObjectType type = AEGP_ObjectType_NONE;
    AEGP_LayerFlags flags = 0;
    err = g->layer_suite->AEGP_IsLayer3D(layer, &is_3d);
    if (err == A_Err_NONE) err = g->layer_suite->AEGP_GetLayerObjectType(layer, &type);
    if (err == A_Err_NONE) err = g->layer_suite->AEGP_GetLayerFlags(layer, &flags);
    if (err != A_Err_NONE) return err;
    // Cameras, lights and shape layers have other object types and are left out.
    if (type != AEGP_ObjectType_AV && type != AEGP_ObjectType_TEXT) return A_Err_NONE;
    if (!is_3d) return A_Err_NONE;
    // A null layer counts as an AV layer for the host, so the type test above does not exclude it.
    if (flags & AEGP_LayerFlag_NULL_LAYER) return A_Err_NONE;

    // Accepts Lights off first, so the host no longer lights the layer itself.
    AEGP_StreamRefH accepts = nullptr;
    err = g->stream_suite->AEGP_GetNewLayerStream(g->plugin_id, layer, kAcceptsLights, &accepts);
    if (err == A_Err_NONE) {
        AEGP_StreamValue2 off = {};
        off.streamH = accepts;
        off.val.one_d = 0.0;
        err = g->stream_suite->AEGP_SetStreamValue(g->plugin_id, accepts, &off);
    }
    // Disposal runs even when setting the value failed, and the earlier error is the one passed
    // first.
    if (accepts != nullptr) err = FirstError(err, g->stream_suite->AEGP_DisposeStream(accepts));
    if (err != A_Err_NONE) return err;

    EffectRefGuard<AEGP_EffectSuite1> effect(g->effect_suite);
    err = g->effect_suite->AEGP_ApplyEffect(g->plugin_id, layer, key, effect.out());
    A_long streams = 0;
    if (err == A_Err_NONE) err = g->stream_suite->AEGP_GetEffectNumParamStreams(effect.get(), &streams);
    // Starts at 1 because stream 0 is the input layer, which has no expression.
    for (A_long i = 1; err == A_Err_NONE && i < streams; ++i) {
        // The table covers 48 parameter streams; an effect with more leaves the rest alone.
        if (Skipped(i) || i >= kExpressionTableSize) continue;
        AEGP_StreamRefH stream = nullptr;
        err = g->stream_suite->AEGP_GetNewEffectStreamByIndex(g->plugin_id, effect.get(), i, &stream);
        if (err != A_Err_NONE || stream == nullptr) continue;
        err = g->stream_suite->AEGP_SetExpressionState(g->plugin_id, stream, 1);
        if (err == A_Err_NONE) err = g->stream_suite->AEGP_SetExpression(g->plugin_id, stream, kExpressionTable[i]);
        // Hiding comes last, so a control whose link could not be set stays visible.
        if (err == A_Err_NONE) {
            err = g->dynamic_stream_suite->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 1, 1);
        }
        err = FirstError(err, g->stream_suite->AEGP_DisposeStream(stream));
    }
    err = effect.Dispose(err);
    return err;
}

// One undo group spans the whole run, so the user can take back the master layer and the changes
// to the other layers in one step. The master comes first because the expressions refer to it; the
// other layers follow, then the selection, then the closing command. An error skips the stages
// after it, but the group is still ended.
A_Err ApplyToAllLayers(HelperGlobals* g, AEGP_CompH comp) {
    A_Err err = g->utility_suite->AEGP_StartUndoGroup(kApplyUndoName);
    if (err == A_Err_NONE) {
        AEGP_LayerH master = nullptr;
        AEGP_InstalledEffectKey key = AEGP_InstalledEffectKey_NONE;
        bool created = false;
        err = FindOrCreateMasterLayer(g, comp, &master, &key, &created);
        // An existing master layer with the effect gone from the host is the not-installed
        // case too; that master is the user's and stays.
        if (err == A_Err_NONE && master != nullptr && key == AEGP_InstalledEffectKey_NONE) err = kEffectNotInstalled;
        if (err != A_Err_NONE || master == nullptr) {
            // Two statuses get a message of their own; other errors are just returned.
            if (err == kEffectNotInstalled) g->utility_suite->AEGP_ReportInfo(g->plugin_id, kEffectNotInstalledMessage);
            if (err == kMasterLayerNotCreated) {
                g->utility_suite->AEGP_ReportInfo(g->plugin_id, kMasterLayerNotCreatedMessage);
            }
            // Only a master made in this run is deleted again (applying the effect to it failed).
            if (created && master != nullptr) g->layer_suite->AEGP_DeleteLayer(master);
        } else {
            // Counted after the master exists, so a new master is included: three layers plus a
            // new master give four passes, and the comparison below leaves three calls to
            // ApplyToLayer.
            A_long count = 0;
            err = g->layer_suite->AEGP_GetCompNumLayers(comp, &count);
            for (A_long i = 0; err == A_Err_NONE && i < count; ++i) {
                AEGP_LayerH layer = nullptr;
                err = g->layer_suite->AEGP_GetCompLayerByIndex(comp, i, &layer);
                // The first failing layer ends the loop, and layers handled before it keep their
                // changes.
                if (err == A_Err_NONE && layer != nullptr && layer != master) err = ApplyToLayer(g, layer, key);
            }
            if (err == A_Err_NONE) {
                AEGP_Collection2H selection = nullptr;
                err = g->collection_suite->AEGP_NewCollection(g->plugin_id, &selection);
                if (err == A_Err_NONE) {
                    AEGP_CollectionItemV2 item = {};
                    item.type = AEGP_CollectionItemType_LAYER;
                    // The new selection holds the master alone, so its controls are the ones at
                    // hand after the run.
                    item.u.layer.layerH = master;
                    err = g->collection_suite->AEGP_CollectionPushBack(selection, &item);
                    if (err == A_Err_NONE) err = g->comp_suite->AEGP_SetSelection(comp, selection);
                    // The collection is owned here and is released whether or not the selection
                    // was set.
                    err = FirstError(err, g->collection_suite->AEGP_DisposeCollection(selection));
                }
            }
            if (err == A_Err_NONE) {
                // This suite is acquired at the point of use. If it is missing, the run returns an
                // error although the layers are already linked and the master is selected.
                ScopedSuite<AEGP_CommandSuite1> commands(g->basic_suite, kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
                err = commands.error();
                if (err != A_Err_NONE) ReportMissingSuite(g, kAEGPCommandSuite, kAEGPCommandSuiteVersion1);
                if (err == A_Err_NONE) err = commands->AEGP_DoCommand(kAfterApplyCommand);
            }
        }
    }
    return FirstError(err, g->utility_suite->AEGP_EndUndoGroup());
}

}  // namespace ambrell
