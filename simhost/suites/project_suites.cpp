// The project suites: "AEGP PF Interface Suite", "AEGP Layer Suite", "AEGP Comp Suite",
// "AEGP Item Suite", "AEGP Light Suite" and "AEGP Effect Suite". Each function enters the
// host (counted, logged, possibly failed) before it does anything, so an injected failure
// has no side effect.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "simhost/model/geometry.h"
#include "simhost/suites/suite_records.h"

namespace simhost {

// A layer handle carries the layer's id and not its address. Each use looks the id up again, so a
// handle to a deleted layer gives null here instead of a dangling pointer, and callers must test
// for that.
Layer* LayerOf(AEGP_LayerH layer) { return H().project().FindLayer(FromHandle(layer)); }
// The lookup goes through FindComp and not FindItem, although both take the same kind of id,
// because callers here need a composition.
Item* CompOf(AEGP_CompH comp) { return H().project().FindComp(FromHandle(comp)); }

namespace {

// ---- references ---------------------------------------------------------------------------

AEGP_EffectRefH NewEffectRef(int instance) {
    // Unlike layer handles, an effect reference is a heap record that the caller owns. Every call
    // makes a new one, so two references to the same instance must each be disposed of. The record
    // holds the instance's id, so it can outlive the instance.
    auto* ref = new AEGP_EffectRefRecord{instance};
    H().ledger().Acquire(Resource::kEffectRef, ref, "effect reference to instance " + std::to_string(instance));
    return ref;
}

A_Err DisposeEffect(AEGP_EffectRefH effect) {
    const A_Err err = H().EnterRelease("AEGP_DisposeEffect");
    // Only a reference still in the ledger is deleted, which stops a second disposal. An error
    // from the entry is returned, but the reference is released all the same, so a failed call
    // does not leave it behind.
    if (effect == nullptr || !H().ledger().Release(Resource::kEffectRef, effect)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete effect;
    return err;
}

// ---- "AEGP PF Interface Suite" ------------------------------------------------------------

A_Err GetNewEffectForEffect(AEGP_PluginID /*plugin_id*/, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    SIMHOST_ENTER("AEGP_GetNewEffectForEffect");
    if (effect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = nullptr;
    CallContext* ctx = ContextOf(effect_ref);
    // The instance is looked up before a reference is made, so a refusal leaves the output null
    // and nothing in the ledger for the caller to dispose of.
    if (ctx == nullptr || H().project().FindEffect(ctx->instance) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = NewEffectRef(ctx->instance);
    return 0;
}

A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
    SIMHOST_ENTER("AEGP_GetEffectLayer");
    if (layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layer = nullptr;
    CallContext* ctx = ContextOf(effect_ref);
    // The context stores only the instance's id. An effect that has been removed from the project
    // is therefore found missing here and the call is refused.
    const EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layer = ToHandle<AEGP_LayerH>(inst->layer);
    return 0;
}

// The layer an effect_ref serves, or null.
Layer* EffectLayer(PF_ProgPtr effect_ref) {
    // Three lookups follow one another: context, effect instance, layer. A gap at any step ends in
    // null, so callers need a single test.
    CallContext* ctx = ContextOf(effect_ref);
    const EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    return inst != nullptr ? H().project().FindLayer(inst->layer) : nullptr;
}

A_Err ConvertEffectToCompTime(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale, A_Time* comp_time) {
    SIMHOST_ENTER("AEGP_ConvertEffectToCompTime");
    const Layer* layer = EffectLayer(effect_ref);
    // A scale of zero is refused because a time on it has no meaning as a fraction of a second.
    if (comp_time == nullptr || layer == nullptr || time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
    // Effect time is layer time; composition time adds the layer's start offset.
    const double offset = Seconds(layer->offset) * time_scale;
    // The offset is converted to the caller's scale and rounded to a whole unit. For time 10 on
    // scale 30 and a layer offset of 2 seconds, the result is 10 + 60 = 70, on scale 30.
    comp_time->value = static_cast<A_long>(what_time + std::llround(offset));
    comp_time->scale = time_scale;
    return 0;
}

A_Err GetEffectCamera(PF_ProgPtr effect_ref, const A_Time* comp_time, AEGP_LayerH* camera_layer) {
    SIMHOST_ENTER("AEGP_GetEffectCamera");
    const Layer* layer = EffectLayer(effect_ref);
    if (camera_layer == nullptr || comp_time == nullptr || layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The camera belongs to the composition that holds the effect's layer, so the search goes from
    // the layer to its composition and only then to the camera at the given time.
    const Item* comp = H().project().FindComp(layer->comp);
    if (comp == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *camera_layer = ToHandle<AEGP_LayerH>(EffectCamera(H().project(), *comp, Seconds(*comp_time)).layer);
    return 0;
}

A_Err GetEffectCameraMatrix(PF_ProgPtr effect_ref, const A_Time* comp_time, A_Matrix4* camera_to_world,
                            A_FpLong* dist_to_image_plane, A_short* plane_width, A_short* plane_height) {
    SIMHOST_ENTER("AEGP_GetEffectCameraMatrix");
    const Layer* layer = EffectLayer(effect_ref);
    if (camera_to_world == nullptr || comp_time == nullptr || layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Item* comp = H().project().FindComp(layer->comp);
    if (comp == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The camera comes from the same function as in GetEffectCamera, so for the same effect and
    // time the matrix and the layer handle describe one camera.
    const Camera cam = EffectCamera(H().project(), *comp, Seconds(*comp_time));
    *camera_to_world = cam.camera_to_world;
    // The distance and the plane's size are optional: a null pointer skips that value. The matrix
    // and the time are required.
    if (dist_to_image_plane != nullptr) *dist_to_image_plane = cam.zoom;
    // The image plane has the size of the composition and not of the effect's layer.
    if (plane_width != nullptr) *plane_width = static_cast<A_short>(comp->width);
    if (plane_height != nullptr) *plane_height = static_cast<A_short>(comp->height);
    return 0;
}

// ---- "AEGP Layer Suite", "AEGP Comp Suite", "AEGP Item Suite", "AEGP Light Suite" ---------

A_Err GetCompNumLayers(AEGP_CompH comp, A_long* num) {
    SIMHOST_ENTER("AEGP_GetCompNumLayers");
    const Item* c = CompOf(comp);
    if (c == nullptr || num == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *num = static_cast<A_long>(c->layers.size());
    return 0;
}

A_Err GetCompLayerByIndex(AEGP_CompH comp, A_long index, AEGP_LayerH* layer) {
    SIMHOST_ENTER("AEGP_GetCompLayerByIndex", std::to_string(index));
    const Item* c = CompOf(comp);
    if (c == nullptr || layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layer = nullptr;
    // Indices start at 0. With two layers, 0 and 1 are valid and 2 gives PF_Err_INVALID_INDEX,
    // with the output left null.
    if (index < 0 || index >= static_cast<A_long>(c->layers.size())) return PF_Err_INVALID_INDEX;
    *layer = ToHandle<AEGP_LayerH>(c->layers[static_cast<std::size_t>(index)]);
    return 0;
}

A_Err GetLayerName(AEGP_LayerH layer, A_char* layer_name, A_char* source_name) {
    SIMHOST_ENTER("AEGP_GetLayerName");
    const Layer* l = LayerOf(layer);
    if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The host writes into the whole buffer it assumes: the name, cut to the longest it
    // allows, its terminator, and after it poison up to the buffer's end.
    auto copy = [](A_char* dst, const std::string& src) {
        if (dst == nullptr) return;
        // The length is limited to the maximum without the terminator. A name five characters too
        // long is cut to exactly the maximum, and its terminator falls on the last byte of the
        // buffer.
        const std::size_t n = std::min<std::size_t>(src.size(), AEGP_MAX_LAYER_NAME_SIZE);
        // The poison has to come before the copy, or it would overwrite the name. The caller's
        // buffer must hold the full maximum plus one byte, however short the name is.
        H().Poison(dst, AEGP_MAX_LAYER_NAME_SIZE + 1);
        std::memcpy(dst, src.data(), n);
        dst[n] = '\0';
    };
    // Either buffer may be null if the caller wants only the other name.
    copy(layer_name, l->name);
    copy(source_name, l->source_name);
    return 0;
}

A_Err GetLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
    SIMHOST_ENTER("AEGP_GetLayerParentComp");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || comp == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *comp = ToHandle<AEGP_CompH>(l->comp);
    return 0;
}

A_Err GetLayerToWorldXform(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* transform) {
    SIMHOST_ENTER("AEGP_GetLayerToWorldXform");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || comp_time == nullptr || transform == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *transform = LayerToWorld(H().project(), *l, Seconds(*comp_time));
    return 0;
}

A_Err IsLayer3D(AEGP_LayerH layer, A_Boolean* is_3d) {
    SIMHOST_ENTER("AEGP_IsLayer3D");
    // The flag test below compares with zero, so the caller gets 0 or 1 and not the value of the
    // bit.
    const Layer* l = LayerOf(layer);
    if (l == nullptr || is_3d == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *is_3d = (l->flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
    return 0;
}

A_Err GetLayerObjectType(AEGP_LayerH layer, AEGP_ObjectType* type) {
    SIMHOST_ENTER("AEGP_GetLayerObjectType");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *type = l->object_type;
    return 0;
}

A_Err GetLayerFlags(AEGP_LayerH layer, AEGP_LayerFlags* flags) {
    SIMHOST_ENTER("AEGP_GetLayerFlags");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *flags = l->flags;
    return 0;
}

// A composition time in the given mode: layer time is composition time less the offset.
A_Time InMode(const Layer& l, A_Time comp_time, AEGP_LTimeMode mode) {
    // Stored times are composition times, so that mode needs no work. A zero scale is returned as
    // it is, because the offset cannot be expressed on it.
    if (mode == AEGP_LTimeMode_CompTime || comp_time.scale == 0) return comp_time;
    const double offset = Seconds(l.offset) * comp_time.scale;
    // The scale is kept and only the value moves. With an offset of 1.5 seconds, 90 on scale 30
    // becomes 90 - 45 = 45. A time before the layer's start comes out negative.
    return {static_cast<A_long>(comp_time.value - std::llround(offset)), comp_time.scale};
}

A_Err GetLayerCurrentTime(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time) {
    SIMHOST_ENTER("AEGP_GetLayerCurrentTime");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || time == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Item* comp = H().project().FindComp(l->comp);
    // The frame rate is rounded to a whole scale, so 29.97 becomes 30. If the composition is
    // missing, or its rate rounds to 0, the line below uses 30, which keeps the scale from being
    // zero.
    const A_u_long scale = comp != nullptr ? static_cast<A_u_long>(std::llround(comp->frame_rate)) : 30u;
    *time = InMode(*l, A_Time{0, scale > 0 ? scale : 30u}, mode);
    return 0;
}

// The in-point is stored in composition time. In layer time, a layer with its in-point at 3
// seconds and an offset of 2 seconds reports 1 second.
A_Err GetLayerInPoint(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point) {
    SIMHOST_ENTER("AEGP_GetLayerInPoint");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || in_point == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *in_point = InMode(*l, l->in_point, mode);
    return 0;
}

A_Err GetLayerDuration(AEGP_LayerH layer, AEGP_LTimeMode /*mode*/, A_Time* duration) {
    SIMHOST_ENTER("AEGP_GetLayerDuration");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || duration == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *duration = l->duration;  // a length is the same in both time modes
    return 0;
}

A_Err GetItemFromComp(AEGP_CompH comp, AEGP_ItemH* item) {
    SIMHOST_ENTER("AEGP_GetItemFromComp");
    if (CompOf(comp) == nullptr || item == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *item = ToHandle<AEGP_ItemH>(FromHandle(comp));  // a composition's handle is its item's id
    return 0;
}

A_Err GetItemType(AEGP_ItemH item, AEGP_ItemType* type) {
    SIMHOST_ENTER("AEGP_GetItemType");
    // Any kind of item is accepted here, a composition included, because its handle carries the
    // item's id.
    const Item* i = H().project().FindItem(FromHandle(item));
    if (i == nullptr || type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *type = i->type;
    return 0;
}

A_Err GetItemPixelAspectRatio(AEGP_ItemH item, A_Ratio* pixel_aspect) {
    SIMHOST_ENTER("AEGP_GetItemPixelAspectRatio");
    const Item* i = H().project().FindItem(FromHandle(item));
    if (i == nullptr || pixel_aspect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *pixel_aspect = i->pixel_aspect;
    return 0;
}

A_Err GetLightType(AEGP_LayerH layer, AEGP_LightType* type) {
    SIMHOST_ENTER("AEGP_GetLightType");
    const Layer* l = LayerOf(layer);
    // A layer that is not a light is refused, so its unused light type is never reported.
    if (l == nullptr || type == nullptr || l->object_type != AEGP_ObjectType_LIGHT) return PF_Err_BAD_CALLBACK_PARAM;
    *type = l->light_type;
    return 0;
}

// ---- effects on layers and installed effects ----------------------------------------------

A_Err GetLayerNumEffects(AEGP_LayerH layer, A_long* num) {
    SIMHOST_ENTER("AEGP_GetLayerNumEffects");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || num == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *num = static_cast<A_long>(l->effects.size());
    return 0;
}

A_Err GetLayerEffectByIndex(AEGP_PluginID, AEGP_LayerH layer, A_long index, AEGP_EffectRefH* effect) {
    SIMHOST_ENTER("AEGP_GetLayerEffectByIndex", std::to_string(index));
    if (effect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = nullptr;
    const Layer* l = LayerOf(layer);
    if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The index is checked before a reference is made. An index out of range therefore returns the
    // error with a null output and nothing to dispose of.
    if (index < 0 || index >= static_cast<A_long>(l->effects.size())) return PF_Err_INVALID_INDEX;
    *effect = NewEffectRef(l->effects[static_cast<std::size_t>(index)]);
    return 0;
}

EffectInstance* InstanceOf(AEGP_EffectRefH effect) {
    // The ledger test comes first because the pointer may already have been deleted; only a
    // reference the ledger holds is read. The result is also null when the reference is valid but
    // its instance has been removed.
    if (effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) return nullptr;
    return H().project().FindEffect(effect->instance);
}

A_Err GetInstalledKeyFromLayerEffect(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* key) {
    SIMHOST_ENTER("AEGP_GetInstalledKeyFromLayerEffect");
    const EffectInstance* inst = InstanceOf(effect);
    if (inst == nullptr || key == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *key = inst->key;
    return 0;
}

A_Err ApplyEffect(AEGP_PluginID, AEGP_LayerH layer, AEGP_InstalledEffectKey key, AEGP_EffectRefH* effect) {
    SIMHOST_ENTER("AEGP_ApplyEffect");
    if (effect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = nullptr;
    const Layer* l = LayerOf(layer);
    InstalledEffect* installed = H().FindInstalledEffect(key);
    // An effect must be both installed and set up before it can be applied. All checks precede
    // AddEffectInstance, so a refused call adds nothing to the layer.
    if (l == nullptr || installed == nullptr || !installed->set_up) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = NewEffectRef(H().AddEffectInstance(l->id, *installed));
    return 0;
}

A_Err DeleteLayerEffect(AEGP_EffectRefH effect) {
    // This removes the instance but not the caller's reference. The reference stays in the ledger
    // and still has to go through DisposeEffect; until then, InstanceOf gives null for it.
    SIMHOST_ENTER("AEGP_DeleteLayerEffect");
    const EffectInstance* inst = InstanceOf(effect);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    Project& p = H().project();
    // The instance is recorded in two places: as an id in its layer's list and as an entry in the
    // project. Both must go, or the layer would list an effect that cannot be found. The layer's
    // list is edited first, because inst becomes invalid when the project's entry is erased.
    if (Layer* l = p.FindLayer(inst->layer))
        l->effects.erase(std::remove(l->effects.begin(), l->effects.end(), inst->id), l->effects.end());
    p.effects.erase(inst->id);
    return 0;
}

A_Err GetNumInstalledEffects(A_long* num) {
    SIMHOST_ENTER("AEGP_GetNumInstalledEffects");
    if (num == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *num = static_cast<A_long>(H().installed_effects().size());
    return 0;
}

A_Err GetNextInstalledEffect(AEGP_InstalledEffectKey key, AEGP_InstalledEffectKey* next) {
    SIMHOST_ENTER("AEGP_GetNextInstalledEffect", std::to_string(key));
    if (next == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *next = AEGP_InstalledEffectKey_NONE;
    auto& all = H().installed_effects();
    // The "none" key starts the walk and yields the first effect. With installed keys 5 and 9, a
    // caller gets 5 for "none", then 9 for 5, and for 9 the error that ends the walk.
    if (key == AEGP_InstalledEffectKey_NONE) {
        if (all.empty()) return PF_Err_INVALID_INDEX;
        *next = all.front().key;
        return 0;
    }
    // The bound is written as i + 1 < size because size - 1 would wrap around on an empty list. It
    // also leaves out the last entry, which has no successor.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].key == key) {
            *next = all[i + 1].key;
            return 0;
        }
    }
    // The last effect and an unknown key end alike: an error, with the output already set to
    // "none".
    return PF_Err_INVALID_INDEX;
}

A_Err GetEffectName(AEGP_InstalledEffectKey key, A_char* name) {
    SIMHOST_ENTER("AEGP_GetEffectName", std::to_string(key));
    const InstalledEffect* e = H().FindInstalledEffect(key);
    if (e == nullptr || name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The name is cut like a layer name: at most the maximum number of characters, leaving one
    // byte for the terminator. The poison must again precede the copy.
    const std::size_t n = std::min<std::size_t>(e->name.size(), AEGP_MAX_EFFECT_NAME_SIZE);
    H().Poison(name, AEGP_MAX_EFFECT_NAME_SIZE + 1);  // the whole buffer the host assumes
    std::memcpy(name, e->name.data(), n);
    name[n] = '\0';
    return 0;
}

// ---- layers: changing -----------------------------------------------------------------------

A_Err SetLayerOffset(AEGP_LayerH layer, const A_Time* offset) {
    SIMHOST_ENTER("AEGP_SetLayerOffset");
    Layer* l = LayerOf(layer);
    if (l == nullptr || offset == nullptr || offset->scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
    // The in-point moves with the start time.
    const double shift = Seconds(*offset) - Seconds(l->offset);
    // The shift above has to be taken before this line, since it needs the old offset.
    l->offset = *offset;
    // The in-point is stored again in thousandths of a second, whatever its scale was. Moving the
    // offset from 1 to 2.5 seconds takes an in-point of 3 seconds to 4500 on scale 1000.
    l->in_point = {static_cast<A_long>(std::llround((Seconds(l->in_point) + shift) * 1000)), 1000};
    return 0;
}

A_Err SetLayerFlag(AEGP_LayerH layer, AEGP_LayerFlags flag, A_Boolean value) {
    SIMHOST_ENTER("AEGP_SetLayerFlag", std::to_string(flag) + "," + std::to_string(value));
    Layer* l = LayerOf(layer);
    if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The flag argument is a mask: its bits are set or cleared and all other flags keep their
    // state.
    if (value) {
        l->flags |= flag;
    } else {
        l->flags &= ~flag;
    }
    return 0;
}

A_Err DeleteLayer(AEGP_LayerH layer) {
    SIMHOST_ENTER("AEGP_DeleteLayer");
    Layer* l = LayerOf(layer);
    if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    Project& p = H().project();
    // The id is copied because the layer's record is erased at the end, while the clean-up in
    // between needs the id to find what refers to it.
    const int id = l->id;
    // The effects live in the project's own table, so erasing the layer alone would leave them
    // there without an owner. This must run while the layer's list still exists. References that
    // plug-ins still hold to these effects then give null in InstanceOf.
    for (int e : l->effects) p.effects.erase(e);
    if (Item* comp = p.FindComp(l->comp))
        comp->layers.erase(std::remove(comp->layers.begin(), comp->layers.end(), id), comp->layers.end());
    // Children of the deleted layer stay in the project but lose their parent; 0 stands for no
    // parent.
    for (auto& [other_id, other] : p.layers) {
        if (other.parent == id) other.parent = 0;
    }
    // The selection holds ids too, so the deleted layer must be taken out of it.
    p.selection.erase(std::remove(p.selection.begin(), p.selection.end(), id), p.selection.end());
    // This comes last because l points at the record being erased and its lists are used above.
    p.layers.erase(id);
    return 0;
}

A_Err GetCompFromItem(AEGP_ItemH item, AEGP_CompH* comp) {
    SIMHOST_ENTER("AEGP_GetCompFromItem");
    // Only an item that is a composition passes, so a handle to another kind of item cannot be
    // turned into a composition handle.
    if (comp == nullptr || H().project().FindComp(FromHandle(item)) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *comp = ToHandle<AEGP_CompH>(FromHandle(item));
    return 0;
}

A_Err CreateNullInComp(const A_char* name, AEGP_CompH comp, const A_Time* duration, AEGP_LayerH* new_layer) {
    SIMHOST_ENTER("AEGP_CreateNullInComp", name != nullptr ? name : "");
    Item* c = CompOf(comp);
    // Everything is checked before an id is drawn, so a refused call leaves the project as it was.
    if (c == nullptr || name == nullptr || duration == nullptr || new_layer == nullptr)
        return PF_Err_BAD_CALLBACK_PARAM;
    Layer layer;
    layer.name = name;
    layer.source_name = name;
    layer.object_type = AEGP_ObjectType_AV;
    layer.flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_NULL_LAYER;
    layer.width = 100;
    layer.height = 100;
    // A duration of zero (or on no scale) gives the layer the composition's length.
    const double seconds = Seconds(*duration);
    // The length is stored in thousandths of a second: 2.5 seconds become 2500 on scale 1000. A
    // negative duration also falls back to the composition's length.
    layer.duration = {static_cast<A_long>(std::llround((seconds > 0 ? seconds : c->duration) * 1000)), 1000};
    Project::AddDefaultProperties(layer);
    Project& p = H().project();
    layer.id = p.NewId();
    layer.comp = c->id;
    const int id = layer.id;
    // The project stores a copy, so the properties, id and composition must all be set on the
    // local layer before this line.
    p.layers[id] = layer;
    c->layers.insert(c->layers.begin(), id);  // new layers go on top
    *new_layer = ToHandle<AEGP_LayerH>(id);
    return 0;
}

// ---- items ----------------------------------------------------------------------------------

A_Err GetActiveItem(AEGP_ItemH* item) {
    SIMHOST_ENTER("AEGP_GetActiveItem");
    if (item == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *item = H().project().FindItem(H().project().active_item) != nullptr
                ? ToHandle<AEGP_ItemH>(H().project().active_item)
                : nullptr;
    return 0;
}

}  // namespace

void RegisterProjectSuites(Host& host) {
    // All tables here are static because the host is given their addresses, which must stay valid
    // after this function returns.
    static const AEGP_PFInterfaceSuite1 pf_interface1 = {
        .AEGP_GetEffectLayer = SIMHOST_WALL(GetEffectLayer),
        .AEGP_GetNewEffectForEffect = SIMHOST_WALL(GetNewEffectForEffect),
        .AEGP_ConvertEffectToCompTime = SIMHOST_WALL(ConvertEffectToCompTime),
        .AEGP_GetEffectCamera = SIMHOST_WALL(GetEffectCamera),
        .AEGP_GetEffectCameraMatrix = SIMHOST_WALL(GetEffectCameraMatrix),
    };
    host.RegisterSuite(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &pf_interface1);

    // Versions 5 and 8 share one layout (host/aegp_suites.h).
    static const AEGP_LayerSuite8 layer8 = {
        .AEGP_GetCompNumLayers = SIMHOST_WALL(GetCompNumLayers),
        .AEGP_GetCompLayerByIndex = SIMHOST_WALL(GetCompLayerByIndex),
        .AEGP_GetLayerParentComp = SIMHOST_WALL(GetLayerParentComp),
        .AEGP_GetLayerName = SIMHOST_WALL(GetLayerName),
        .AEGP_GetLayerFlags = SIMHOST_WALL(GetLayerFlags),
        .AEGP_SetLayerFlag = SIMHOST_WALL(SetLayerFlag),
        .AEGP_GetLayerCurrentTime = SIMHOST_WALL(GetLayerCurrentTime),
        .AEGP_GetLayerInPoint = SIMHOST_WALL(GetLayerInPoint),
        .AEGP_GetLayerDuration = SIMHOST_WALL(GetLayerDuration),
        .AEGP_SetLayerOffset = SIMHOST_WALL(SetLayerOffset),
        .AEGP_GetLayerObjectType = SIMHOST_WALL(GetLayerObjectType),
        .AEGP_IsLayer3D = SIMHOST_WALL(IsLayer3D),
        .AEGP_GetLayerToWorldXform = SIMHOST_WALL(GetLayerToWorldXform),
        .AEGP_DeleteLayer = SIMHOST_WALL(DeleteLayer),
    };
    host.RegisterSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion8, &layer8);
    host.RegisterSuite(kAEGPLayerSuite, kAEGPLayerSuiteVersion5, &layer8);

    // One table serves versions 7 and 4, so a change to an entry reaches plug-ins that acquire
    // either of them.
    static const AEGP_CompSuite7 comp7 = {
        .AEGP_GetCompFromItem = SIMHOST_WALL(GetCompFromItem),
        .AEGP_GetItemFromComp = SIMHOST_WALL(GetItemFromComp),
        .AEGP_SetSelection = SIMHOST_WALL(SetSelection),
        .AEGP_CreateNullInComp = SIMHOST_WALL(CreateNullInComp),
    };
    host.RegisterSuite(kAEGPCompSuite, kAEGPCompSuiteVersion7, &comp7);
    host.RegisterSuite(kAEGPCompSuite, kAEGPCompSuiteVersion4, &comp7);

    static const AEGP_ItemSuite6 item6 = {
        .AEGP_GetActiveItem = SIMHOST_WALL(GetActiveItem),
        .AEGP_GetItemType = SIMHOST_WALL(GetItemType),
        .AEGP_GetItemPixelAspectRatio = SIMHOST_WALL(GetItemPixelAspectRatio),
    };
    host.RegisterSuite(kAEGPItemSuite, kAEGPItemSuiteVersion6, &item6);
    host.RegisterSuite(kAEGPItemSuite, kAEGPItemSuiteVersion3, &item6);

    // The light type can be read but not set: the setter's entry is explicitly null, so a caller
    // must not call it without testing it.
    static const AEGP_LightSuite2 light2 = {.AEGP_GetLightType = SIMHOST_WALL(GetLightType),
                                            .AEGP_SetLightType = nullptr};
    host.RegisterSuite(kAEGPLightSuite, kAEGPLightSuiteVersion2, &light2);

    // Versions 1 and 3 share one layout.
    static const AEGP_EffectSuite3 effect3 = {
        .AEGP_GetLayerNumEffects = SIMHOST_WALL(GetLayerNumEffects),
        .AEGP_GetLayerEffectByIndex = SIMHOST_WALL(GetLayerEffectByIndex),
        .AEGP_GetInstalledKeyFromLayerEffect = SIMHOST_WALL(GetInstalledKeyFromLayerEffect),
        .AEGP_DisposeEffect = SIMHOST_WALL(DisposeEffect),
        .AEGP_ApplyEffect = SIMHOST_WALL(ApplyEffect),
        .AEGP_DeleteLayerEffect = SIMHOST_WALL(DeleteLayerEffect),
        .AEGP_GetNumInstalledEffects = SIMHOST_WALL(GetNumInstalledEffects),
        .AEGP_GetNextInstalledEffect = SIMHOST_WALL(GetNextInstalledEffect),
        .AEGP_GetEffectName = SIMHOST_WALL(GetEffectName),
    };
    host.RegisterSuite(kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &effect3);
    host.RegisterSuite(kAEGPEffectSuite, kAEGPEffectSuiteVersion1, &effect3);
}

}  // namespace simhost
