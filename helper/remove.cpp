// Remove Ambrell From All Layers: every instance named "Ambrell" and the master layer.
#include <cstring>

#include "helper/helper.h"

namespace ambrell {

// Strips the effect from a composition in one undo group: the master layer is looked up first, the
// other layers are walked and cleaned one by one, and the master is deleted last. Errors stop the
// walks but not the clean-up after them.
A_Err RemoveFromLayer(HelperGlobals* g, AEGP_LayerH layer) {
    A_long count = 0;
    A_Err err = g->effect_suite->AEGP_GetLayerNumEffects(layer, &count);
    // A deletion moves the effects behind it up one index: the walk then stays in place.
    for (A_long i = 0; err == A_Err_NONE && i < count;) {
        EffectRefGuard<AEGP_EffectSuite1> effect(g->effect_suite);
        err = g->effect_suite->AEGP_GetLayerEffectByIndex(g->plugin_id, layer, i, effect.out());
        if (err != A_Err_NONE) break;
        AEGP_InstalledEffectKey key = AEGP_InstalledEffectKey_NONE;
        bool deleted = false;
        err = g->effect_suite->AEGP_GetInstalledKeyFromLayerEffect(effect.get(), &key);
        if (err == A_Err_NONE && key != AEGP_InstalledEffectKey_NONE) {
            A_char name[AEGP_MAX_EFFECT_NAME_SIZE + 1] = {};
            err = g->effect_suite->AEGP_GetEffectName(key, name);
            name[AEGP_MAX_EFFECT_NAME_SIZE] = '\0';
            // Matched by exact, case-sensitive name rather than by one key, so no installed-effect
            // lookup is needed first.
            if (err == A_Err_NONE && std::strcmp(name, kInstalledEffectName) == 0) {
                err = g->effect_suite->AEGP_DeleteLayerEffect(effect.get());
                deleted = err == A_Err_NONE;
            }
        }
        // Runs after a deletion too, because the reference is separate from the instance it names.
        err = effect.Dispose(err);
        // With 3 effects and a match at index 1, count drops to 2 and i stays 1, which now holds
        // the former index 2.
        if (deleted) {
            --count;
        } else {
            ++i;
        }
    }
    return err;
}

A_Err RemoveFromAllLayers(HelperGlobals* g, AEGP_CompH comp) {
    A_Err err = g->utility_suite->AEGP_StartUndoGroup(kRemoveUndoName);
    AEGP_LayerH master = nullptr;
    if (err == A_Err_NONE) err = FindMasterLayer(g, comp, &master);
    if (err == A_Err_NONE) {
        A_long count = 0;
        err = g->layer_suite->AEGP_GetCompNumLayers(comp, &count);
        for (A_long i = 0; err == A_Err_NONE && i < count; ++i) {
            AEGP_LayerH layer = nullptr;
            err = g->layer_suite->AEGP_GetCompLayerByIndex(comp, i, &layer);
            // The master is skipped since it is deleted whole below; deleting it here would shift
            // the indices under this loop.
            if (err == A_Err_NONE && layer != nullptr && layer != master) err = RemoveFromLayer(g, layer);
        }
        // The master goes also when the walk ended on an error.
        if (master != nullptr) err = FirstError(err, g->layer_suite->AEGP_DeleteLayer(master));
    }
    // Reached after a failed walk as well, so the undo group does not stay open.
    return FirstError(err, g->utility_suite->AEGP_EndUndoGroup());
}

}  // namespace ambrell
