// The suites of the general plug-in interface (for the effect and for general plug-ins)
// and the effect-side PF suites, with their tables. Each function enters the host (counted, logged, possibly failed) before it does
// anything, so an injected failure has no side effect.
#include <algorithm>
#include <cstddef>
#include <vector>
#include <cmath>
#include <cstring>

#include "simhost/geometry.h"
#include "simhost/host_call.h"

// Records behind the reference handles a plug-in holds.
struct AEGP_EffectRefRecord {
    // The instance is kept by id rather than by pointer, so a reference can outlive what it names.
    // After DeleteLayerEffect or DeleteLayer the lookup by id finds nothing and calls such as
    // GetEffectNumParamStreams return an error, while the reference itself can still be disposed.
    int instance;
};
struct AEGP_CollectionRecord {
    // Copies of the pushed items, in push order and with duplicates kept.
    std::vector<AEGP_CollectionItemV2> items;
};
struct AEGP_MemRecord {
    // Units of max_align_t rather than bytes, so the address LockMemHandle hands out is aligned
    // for any standard scalar type. The vector gets its size once, in NewMemHandle. Resizing it
    // later could move the block under a plug-in that still uses the address.
    std::vector<std::max_align_t> storage;
    // The byte count the plug-in asked for; the storage is rounded up and so is larger.
    A_u_longlong size;
    // Locks outstanding: LockMemHandle adds one, UnlockMemHandle takes one away and refuses at
    // zero, so the count does not go negative.
    int locks;
};
struct AEGP_StreamRefRecord {
    // The kind decides which fields count. A kLayer stream is found through layer and which, a
    // kParam stream through instance and index. PropertyOf and ParamOf each accept one kind, so
    // for any one reference at most one of them returns a pointer.
    enum class Kind { kLayer, kParam } kind;
    int layer;
    // Filled with 0 for a parameter stream, where ParamOf does not look at it.
    AEGP_LayerStream which;
    // This and index are filled with 0 for a layer stream. They must not be read without checking
    // kind, since 0 is also a valid parameter index.
    int instance;
    PF_ParamIndex index;
};

namespace simhost {
namespace {


// ---- references ---------------------------------------------------------------------------

AEGP_EffectRefH NewEffectRef(int instance) {
    auto* ref = new AEGP_EffectRefRecord{instance};
    // The ledger entry is what later calls test before they read through the pointer, so a
    // reference created without it would be refused everywhere. The plug-in owns the reference
    // until DisposeEffect.
    H().ledger().Acquire(Resource::kEffectRef, ref, "effect reference to instance " + std::to_string(instance));
    return ref;
}

A_Err DisposeEffect(AEGP_EffectRefH effect) {
    // A release goes ahead even when a failure is injected: the code is kept in err and returned
    // at the end. Returning here instead would leave the reference held although the plug-in has
    // no reason to dispose it twice.
    const A_Err err = H().EnterRelease("AEGP_DisposeEffect");
    // The ledger is asked by address before anything is read through the pointer, so a second
    // dispose of the same reference is refused rather than deleted twice. An injected error takes
    // precedence over the bad-parameter code.
    if (effect == nullptr || !H().ledger().Release(Resource::kEffectRef, effect)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete effect;
    return err;
}

AEGP_StreamRefH NewStream(AEGP_StreamRefRecord record, const std::string& what) {
    auto* s = new AEGP_StreamRefRecord(record);
    // As with effect references, the entry makes the stream usable: LiveStream tests it before
    // PropertyOf or ParamOf reads the record. The text says which stream a plug-in still holds.
    H().ledger().Acquire(Resource::kStream, s, what);
    return s;
}

A_Err DisposeStream(AEGP_StreamRefH stream) {
    // Same order as DisposeEffect: the injected code is remembered, the ledger entry goes first,
    // then the record. The layer or instance behind the stream is not consulted, so a stream can
    // be disposed after its layer has been deleted.
    const A_Err err = H().EnterRelease("AEGP_DisposeStream");
    if (stream == nullptr || !H().ledger().Release(Resource::kStream, stream)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete stream;
    return err;
}

bool LiveStream(AEGP_StreamRefH stream) {
    // Must come before any read of the record, because a disposed stream's memory has been freed.
    return stream != nullptr && H().ledger().Holds(Resource::kStream, stream);
}

// The parameter stream a stream reference names, or null.
ParamStream* ParamOf(AEGP_StreamRefH stream) {
    if (!LiveStream(stream) || stream->kind != AEGP_StreamRefRecord::Kind::kParam) return nullptr;
    EffectInstance* inst = H().project().FindEffect(stream->instance);
    // The index was in range when the stream was made, but it is checked again on each use because
    // the parameters are looked up afresh through the instance id. The pointer returned goes into
    // the instance's own list, so use it at once and do not store it.
    if (inst == nullptr || stream->index < 0 || stream->index >= static_cast<PF_ParamIndex>(inst->params.size())) {
        return nullptr;
    }
    return &inst->params[static_cast<std::size_t>(stream->index)];
}

// The layer property a stream reference names, or null.
Property* PropertyOf(AEGP_StreamRefH stream) {
    if (!LiveStream(stream) || stream->kind != AEGP_StreamRefRecord::Kind::kLayer) return nullptr;
    // Looked up by id on each call, so a stream whose layer has been deleted gives null here
    // instead of a dangling pointer.
    Layer* layer = H().project().FindLayer(stream->layer);
    if (layer == nullptr) return nullptr;
    auto it = layer->props.find(stream->which);
    return it == layer->props.end() ? nullptr : &it->second;
}

// ---- "AEGP Utility Suite" -----------------------------------------------------------------

A_Err ReportInfo(AEGP_PluginID /*plugin_id*/, const A_char* info) {
    SIMHOST_ENTER("AEGP_ReportInfo");
    // A null text is recorded as an empty message, so the number of messages still matches the
    // number of successful calls.
    H().messages().push_back(info != nullptr ? info : "");
    return 0;
}

A_Err RegisterWithAEGP(AEGP_GlobalRefcon /*refcon*/, const A_char* name, AEGP_PluginID* plugin_id) {
    SIMHOST_ENTER("AEGP_RegisterWithAEGP", name != nullptr ? name : "");
    // The name is only logged and the refcon is ignored. Each successful call takes a fresh number
    // from the host's counter, which starts at 100, so a plug-in that registers twice gets two
    // different ids.
    if (plugin_id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *plugin_id = H().NewPluginId();
    return 0;
}

A_Err GetMainHWND(void* main_hwnd) {
    SIMHOST_ENTER("AEGP_GetMainHWND");
    // The argument is declared void* but is the address of a window-handle variable. It is set to
    // null with a success code, so a plug-in has to cope with having no parent window.
    if (main_hwnd == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *static_cast<void**>(main_hwnd) = nullptr;
    return 0;
}

// ---- "AEGP PF Interface Suite" ------------------------------------------------------------

A_Err GetNewEffectForEffect(AEGP_PluginID /*plugin_id*/, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    SIMHOST_ENTER("AEGP_GetNewEffectForEffect");
    if (effect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = nullptr;
    // The output is already null at this point, so a caller that ignores the error does not go on
    // with a stale reference. An effect_ref that serves no instance (instance 0 in its
    // CallContext) is meant to end in the error below.
    CallContext* ctx = ContextOf(effect_ref);
    if (ctx == nullptr || H().project().FindEffect(ctx->instance) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = NewEffectRef(ctx->instance);
    return 0;
}

A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
    SIMHOST_ENTER("AEGP_GetEffectLayer");
    if (layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layer = nullptr;
    CallContext* ctx = ContextOf(effect_ref);
    // Unlike an effect reference, the layer handle given back is made from the layer's id. Nothing
    // is allocated or entered in the ledger, so there is nothing to dispose.
    const EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *layer = ToHandle<AEGP_LayerH>(inst->layer);
    return 0;
}

// The layer an effect_ref serves, or null.
Layer* EffectLayer(PF_ProgPtr effect_ref) {
    CallContext* ctx = ContextOf(effect_ref);
    // Two lookups by id, instance and then layer; null at either step gives null, which the
    // callers turn into a bad-parameter error.
    const EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    return inst != nullptr ? H().project().FindLayer(inst->layer) : nullptr;
}

A_Err ConvertEffectToCompTime(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale, A_Time* comp_time) {
    SIMHOST_ENTER("AEGP_ConvertEffectToCompTime");
    const Layer* layer = EffectLayer(effect_ref);
    // A time scale of 0 is refused because the result would be a time without a unit.
    if (comp_time == nullptr || layer == nullptr || time_scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
    // Effect time is layer time; composition time adds the layer's start offset.
    const double offset = Seconds(layer->offset) * time_scale;
    // The offset is converted to the caller's scale and rounded to whole units before it is added.
    // For example, with an offset of 1.5 seconds and a scale of 24, the offset is 36 units, so
    // effect time 12 becomes composition time 48 on scale 24.
    comp_time->value = static_cast<A_long>(what_time + std::llround(offset));
    comp_time->scale = time_scale;
    return 0;
}

A_Err GetEffectCamera(PF_ProgPtr effect_ref, const A_Time* comp_time, AEGP_LayerH* camera_layer) {
    SIMHOST_ENTER("AEGP_GetEffectCamera");
    const Layer* layer = EffectLayer(effect_ref);
    if (camera_layer == nullptr || comp_time == nullptr || layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The camera is chosen for the composition that holds the effect's layer.
    // GetEffectCameraMatrix goes through the same EffectCamera call, so for the same time the
    // handle from here and the matrix from there describe the same camera.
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
    const Camera cam = EffectCamera(H().project(), *comp, Seconds(*comp_time));
    *camera_to_world = cam.camera_to_world;
    // The matrix is required, but the distance and the plane size are optional and a null pointer
    // skips each one. The distance is the camera's zoom, and the plane size is the composition's
    // full width and height, not reduced for a render's resolution.
    if (dist_to_image_plane != nullptr) *dist_to_image_plane = cam.zoom;
    if (plane_width != nullptr) *plane_width = static_cast<A_short>(comp->width);
    if (plane_height != nullptr) *plane_height = static_cast<A_short>(comp->height);
    return 0;
}

// ---- "AEGP Layer Suite", "AEGP Comp Suite", "AEGP Item Suite", "AEGP Light Suite" ---------

Layer* LayerOf(AEGP_LayerH layer) { return H().project().FindLayer(FromHandle(layer)); }
// Layer and composition handles carry ids, so they are resolved anew in each call and give null
// once the object is gone. The pointer is for use within the call only.
Item* CompOf(AEGP_CompH comp) { return H().project().FindComp(FromHandle(comp)); }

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
    // Valid indexes run from 0 to the layer count less one, with 0 the top layer. Indexes shift
    // when CreateNullInComp puts a layer on top or DeleteLayer removes one, whereas handles
    // already obtained keep naming the same layer.
    if (index < 0 || index >= static_cast<A_long>(c->layers.size())) return PF_Err_INVALID_INDEX;
    *layer = ToHandle<AEGP_LayerH>(c->layers[static_cast<std::size_t>(index)]);
    return 0;
}

A_Err GetLayerName(AEGP_LayerH layer, A_char* layer_name, A_char* source_name) {
    SIMHOST_ENTER("AEGP_GetLayerName");
    const Layer* l = LayerOf(layer);
    if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    auto copy = [](A_char* dst, const std::string& src) {
        // Either name may be left out by passing null. With both null the call only checks that
        // the layer exists.
        if (dst == nullptr) return;
        const std::size_t n = std::min<std::size_t>(src.size(), AEGP_MAX_LAYER_NAME_SIZE);
        std::memcpy(dst, src.data(), n);
        dst[n] = '\0';
    };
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
    // The time is composition time, passed on in seconds. A caller holding layer time has to
    // convert it first, for instance through ConvertEffectToCompTime.
    if (l == nullptr || comp_time == nullptr || transform == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *transform = LayerToWorld(H().project(), *l, Seconds(*comp_time));
    return 0;
}

A_Err IsLayer3D(AEGP_LayerH layer, A_Boolean* is_3d) {
    SIMHOST_ENTER("AEGP_IsLayer3D");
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
    // A time on scale 0 is handed back unchanged, since the offset cannot be expressed in its
    // units.
    if (mode == AEGP_LTimeMode_CompTime || comp_time.scale == 0) return comp_time;
    const double offset = Seconds(l.offset) * comp_time.scale;
    // The scale is kept and only the value moves. For example, composition time 48 on scale 24 (2
    // seconds) with an offset of 0.5 seconds gives 48 - 12 = 36. The value goes negative when the
    // composition time lies before the layer's start.
    return {static_cast<A_long>(comp_time.value - std::llround(offset)), comp_time.scale};
}

A_Err GetLayerCurrentTime(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time) {
    SIMHOST_ENTER("AEGP_GetLayerCurrentTime");
    const Layer* l = LayerOf(layer);
    if (l == nullptr || time == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Item* comp = H().project().FindComp(l->comp);
    // The current time is fixed at composition time 0, expressed in frames. A rate of 29.97 rounds
    // to scale 30, and 30 also stands in when the composition is not found or its rate rounds to
    // 0. In layer time with an offset of 2 seconds at 24 frames a second, the result is -48 on
    // scale 24.
    const A_u_long scale = comp != nullptr ? static_cast<A_u_long>(std::llround(comp->frame_rate)) : 30u;
    *time = InMode(*l, A_Time{0, scale > 0 ? scale : 30u}, mode);
    return 0;
}

A_Err GetLayerInPoint(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point) {
    SIMHOST_ENTER("AEGP_GetLayerInPoint");
    const Layer* l = LayerOf(layer);
    // The in-point is stored in composition time, so InMode changes it only when layer time is
    // asked for.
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
    // The light type has no meaning for other layers, so they get an error rather than the field's
    // default.
    if (l == nullptr || type == nullptr || l->object_type != AEGP_ObjectType_LIGHT) return PF_Err_BAD_CALLBACK_PARAM;
    *type = l->light_type;
    return 0;
}

// ---- "AEGP Stream Suite" ------------------------------------------------------------------

A_Err GetNewLayerStream(AEGP_PluginID /*plugin_id*/, AEGP_LayerH layer, AEGP_LayerStream which,
                        AEGP_StreamRefH* stream) {
    SIMHOST_ENTER("AEGP_GetNewLayerStream", std::to_string(which));
    if (stream == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *stream = nullptr;
    const Layer* l = LayerOf(layer);
    // A stream the layer does not have is refused here, before anything is allocated, so a failed
    // call leaves nothing to dispose.
    if (l == nullptr || l->Find(which) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Only ids go into the record. The property itself is looked up by PropertyOf each time, which
    // lets the stream survive changes to the project.
    AEGP_StreamRefRecord rec{AEGP_StreamRefRecord::Kind::kLayer, l->id, which, 0, 0};
    *stream = NewStream(rec, "layer stream " + std::to_string(which) + " of layer " + std::to_string(l->id));
    return 0;
}

A_Err GetStreamType(AEGP_StreamRefH stream, AEGP_StreamType* type) {
    SIMHOST_ENTER("AEGP_GetStreamType");
    if (type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // At most one of the two lookups succeeds, because each accepts a single kind. A stream that
    // has been disposed or whose target is gone falls through both and ends in the error.
    if (const Property* p = PropertyOf(stream)) {
        *type = p->type;
        return 0;
    }
    if (const ParamStream* p = ParamOf(stream)) {
        *type = p->def.param_type == PF_Param_LAYER ? AEGP_StreamType_NO_DATA : AEGP_StreamType_OneD;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

A_Err GetNewStreamValue(AEGP_PluginID /*plugin_id*/, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                        const A_Time* time, A_Boolean pre_expression, AEGP_StreamValue2* value) {
    SIMHOST_ENTER("AEGP_GetNewStreamValue");
    if (time == nullptr || value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Only layer properties have values here. A parameter stream gives null and therefore an
    // error, even though GetStreamType accepts it.
    const Property* p = PropertyOf(stream);
    if (p == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Layer* l = LayerOf(ToHandle<AEGP_LayerH>(stream->layer));
    double seconds = Seconds(*time);
    // StreamValue works in composition time, so layer time gets the offset added, the reverse of
    // InMode. With an offset of 2 seconds, layer time 1 second is read at composition time 3
    // seconds.
    if (mode == AEGP_LTimeMode_LayerTime && l != nullptr) seconds += Seconds(l->offset);
    const Value4 v = H().StreamValue(*l, stream->which, seconds, pre_expression != 0);
    std::memset(value, 0, sizeof(*value));
    // The value only points back at the caller's stream. No new reference is made, so it adds
    // nothing to the ledger and the stream must still be disposed once.
    value->streamH = stream;
    switch (p->type) {
        case AEGP_StreamType_COLOR:
            // Colours are held as alpha, red, green, blue, the order SetStreamValue writes. Both
            // switches have to change together, or a value read and written back would come out
            // with its channels moved.
            value->val.color = {v[0], v[1], v[2], v[3]};
            break;
        case AEGP_StreamType_ThreeD:
        case AEGP_StreamType_ThreeD_SPATIAL:
            value->val.three_d = {v[0], v[1], v[2]};
            break;
        case AEGP_StreamType_TwoD:
        case AEGP_StreamType_TwoD_SPATIAL:
            value->val.two_d = {v[0], v[1]};
            break;
        default:
            value->val.one_d = v[0];
            break;
    }
    return 0;
}


A_Err GetEffectNumParamStreams(AEGP_EffectRefH effect, A_long* num) {
    SIMHOST_ENTER("AEGP_GetEffectNumParamStreams");
    // The ledger test stands before the read of effect->instance, because a disposed reference
    // points to freed memory.
    if (num == nullptr || effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    EffectInstance* inst = H().project().FindEffect(effect->instance);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *num = static_cast<A_long>(inst->params.size());
    return 0;
}

A_Err GetNewEffectStreamByIndex(AEGP_PluginID /*plugin_id*/, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* stream) {
    SIMHOST_ENTER("AEGP_GetNewEffectStreamByIndex", std::to_string(index));
    if (stream == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *stream = nullptr;
    if (effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) return PF_Err_BAD_CALLBACK_PARAM;
    EffectInstance* inst = H().project().FindEffect(effect->instance);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // An index outside the list has its own error code, so a caller can tell the end of the
    // parameters from a bad reference. With 3 parameters, 0 to 2 succeed and 3 returns
    // PF_Err_INVALID_INDEX.
    if (index < 0 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    // The layer is filled in for completeness; lookups go through the instance id and index. The
    // record holds no pointer to the parameter.
    AEGP_StreamRefRecord rec{AEGP_StreamRefRecord::Kind::kParam, inst->layer, 0, inst->id, index};
    *stream = NewStream(rec, "parameter " + std::to_string(index) + " of instance " + std::to_string(inst->id));
    return 0;
}

// ---- "AEGP Dynamic Stream Suite" ----------------------------------------------------------

A_Err GetDynamicStreamFlags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
    SIMHOST_ENTER("AEGP_GetDynamicStreamFlags");
    if (flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (ParamStream* p = ParamOf(stream)) {
        *flags = p->dyn_flags;
        return 0;
    }
    if (Property* p = PropertyOf(stream)) {
        *flags = p->dyn_flags;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

A_Err SetDynamicStreamFlag(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag, A_Boolean /*undoable*/,
                           A_Boolean set) {
    SIMHOST_ENTER("AEGP_SetDynamicStreamFlag", std::to_string(one_flag) + "," + std::to_string(set));
    AEGP_DynStreamFlags* flags = nullptr;
    // A reference has one kind, so these two lines cannot both find something and their order does
    // not matter. If neither does, flags stays null and the call is refused.
    if (ParamStream* p = ParamOf(stream)) flags = &p->dyn_flags;
    if (Property* p = PropertyOf(stream)) flags = &p->dyn_flags;
    if (flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Only the bits in one_flag change; the others keep their state, so flags can be switched one
    // at a time in any order.
    if (set) {
        *flags |= one_flag;
    } else {
        *flags &= ~one_flag;
    }
    return 0;
}

// ---- "PF Param Utils Suite" ---------------------------------------------------------------

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    SIMHOST_ENTER("PF_UpdateParamUI", std::to_string(index));
    CallContext* ctx = ContextOf(effect_ref);
    EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    if (inst == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (index < 0 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    // Only the UI flags are taken over. A changed value, name or range in the caller's definition
    // has no effect through this call, and the stream's dyn_flags are a separate field that is
    // left alone.
    inst->params[static_cast<std::size_t>(index)].def.ui_flags = def->ui_flags;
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
    // Each successful call makes a new reference, so asking twice for the same index gives two
    // references to one instance, and both have to be disposed.
    if (index < 0 || index >= static_cast<A_long>(l->effects.size())) return PF_Err_INVALID_INDEX;
    *effect = NewEffectRef(l->effects[static_cast<std::size_t>(index)]);
    return 0;
}

EffectInstance* InstanceOf(AEGP_EffectRefH effect) {
    // Null covers three cases: no reference, one already disposed, and one whose instance has been
    // deleted. The ledger test comes first because it is what allows the read of effect->instance.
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
    // An effect that has not been set up is refused, because a new instance takes the effect's
    // parameters at their defaults.
    if (l == nullptr || installed == nullptr || !installed->set_up) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = NewEffectRef(H().AddEffectInstance(l->id, *installed));
    return 0;
}

A_Err DeleteLayerEffect(AEGP_EffectRefH effect) {
    SIMHOST_ENTER("AEGP_DeleteLayerEffect");
    const EffectInstance* inst = InstanceOf(effect);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    Project& p = H().project();
    // The instance leaves the layer's list before its record is erased, because inst points into
    // that record and its id is still needed here. The other way round, the layer would also be
    // listing an id that no longer exists.
    if (Layer* l = p.FindLayer(inst->layer)) l->effects.erase(std::remove(l->effects.begin(), l->effects.end(), inst->id), l->effects.end());
    // This removes the instance, not the caller's reference. The reference stays in the ledger and
    // has to be disposed with DisposeEffect.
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
    // The none key starts the walk. With keys 1, 2 and 3 installed in that order, none gives 1,
    // then 1 gives 2 and 2 gives 3. After 3 the call returns PF_Err_INVALID_INDEX and leaves the
    // none key in the output. With nothing installed, the first call already ends that way.
    if (key == AEGP_InstalledEffectKey_NONE) {
        if (all.empty()) return PF_Err_INVALID_INDEX;
        *next = all.front().key;
        return 0;
    }
    // Stops one short of the end, since the last effect has no successor. Writing it as i + 1 <
    // size also avoids size - 1, which would wrap round for an empty list. An unknown key runs
    // through the loop and gets the same code as the last one.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i].key == key) {
            *next = all[i + 1].key;
            return 0;
        }
    }
    return PF_Err_INVALID_INDEX;
}

A_Err GetEffectName(AEGP_InstalledEffectKey key, A_char* name) {
    SIMHOST_ENTER("AEGP_GetEffectName", std::to_string(key));
    const InstalledEffect* e = H().FindInstalledEffect(key);
    if (e == nullptr || name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const std::size_t n = std::min<std::size_t>(e->name.size(), AEGP_MAX_EFFECT_NAME_SIZE);
    std::memcpy(name, e->name.data(), n);
    name[n] = '\0';
    return 0;
}

// ---- streams: writing -----------------------------------------------------------------------

A_Err SetStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
    SIMHOST_ENTER("AEGP_SetStreamValue");
    Property* p = PropertyOf(stream);
    if (value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (p != nullptr) {
        switch (p->type) {
            case AEGP_StreamType_COLOR:
                // Same channel order as in GetNewStreamValue: alpha first.
                p->value = {value->val.color.alpha, value->val.color.red, value->val.color.green, value->val.color.blue};
                break;
            case AEGP_StreamType_ThreeD:
            case AEGP_StreamType_ThreeD_SPATIAL:
                p->value = {value->val.three_d.x, value->val.three_d.y, value->val.three_d.z, 0};
                break;
            case AEGP_StreamType_TwoD:
            case AEGP_StreamType_TwoD_SPATIAL:
                p->value = {value->val.two_d.x, value->val.two_d.y, 0, 0};
                break;
            default:
                // Types not listed above are treated as one number and the other three components
                // are cleared.
                p->value = {value->val.one_d, 0, 0, 0};
                break;
        }
        // Setting a value makes the property constant, so its keyframes are dropped; if they
        // stayed, the property would still carry its old animation. The expression is not touched.
        p->keys.clear();
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

A_Err SetExpressionState(AEGP_PluginID, AEGP_StreamRefH stream, A_Boolean enabled) {
    SIMHOST_ENTER("AEGP_SetExpressionState", std::to_string(enabled));
    if (ParamStream* p = ParamOf(stream)) {
        // Only the switch changes. The expression text is kept, so turning it off and on again
        // brings back the same expression.
        p->expression_enabled = enabled != 0;
        return 0;
    }
    if (Property* p = PropertyOf(stream)) {
        p->expression_enabled = enabled != 0;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

A_Err SetExpression(AEGP_PluginID, AEGP_StreamRefH stream, const A_char* expression) {
    SIMHOST_ENTER("AEGP_SetExpression");
    if (expression == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (ParamStream* p = ParamOf(stream)) {
        // The text is copied and not parsed here, so a faulty expression is still accepted.
        // Whether it is in force depends on the separate switch set by SetExpressionState.
        p->expression = expression;
        return 0;
    }
    if (Property* p = PropertyOf(stream)) {
        p->expression = expression;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

// ---- layers: changing -----------------------------------------------------------------------

A_Err SetLayerOffset(AEGP_LayerH layer, const A_Time* offset) {
    SIMHOST_ENTER("AEGP_SetLayerOffset");
    Layer* l = LayerOf(layer);
    if (l == nullptr || offset == nullptr || offset->scale == 0) return PF_Err_BAD_CALLBACK_PARAM;
    // The in-point moves with the start time.
    const double shift = Seconds(*offset) - Seconds(l->offset);
    // The shift above has to be taken while the old offset is still in place; assigned first, it
    // would come out as 0 and the in-point would stay behind.
    l->offset = *offset;
    // The in-point is rewritten in milliseconds whatever scale it had. Moving the offset from 1 to
    // 3 seconds takes an in-point of 2 seconds to 4000 on scale 1000. Finer fractions are rounded:
    // 1/24 second becomes 42.
    l->in_point = {static_cast<A_long>(std::llround((Seconds(l->in_point) + shift) * 1000)), 1000};
    return 0;
}

A_Err SetLayerFlag(AEGP_LayerH layer, AEGP_LayerFlags flag, A_Boolean value) {
    SIMHOST_ENTER("AEGP_SetLayerFlag", std::to_string(flag) + "," + std::to_string(value));
    Layer* l = LayerOf(layer);
    if (l == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (value) {
        // The other flags keep their state. The same word is read by GetLayerFlags and IsLayer3D,
        // so a change of the 3D flag shows there at once.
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
    // Copied because the last step erases the record that l points to; from there on the id must
    // not be read through l.
    const int id = l->id;
    // The layer's effect instances go first, while its list can still be read. References a
    // plug-in holds to them stay in the ledger and stop resolving.
    for (int e : l->effects) p.effects.erase(e);
    if (Item* comp = p.FindComp(l->comp)) comp->layers.erase(std::remove(comp->layers.begin(), comp->layers.end(), id), comp->layers.end());
    for (auto& [other_id, other] : p.layers) {
        // Children of the deleted layer become parentless instead of keeping the id of a layer
        // that no longer exists. Their own transform values are not adjusted to make up for the
        // lost parent.
        if (other.parent == id) other.parent = 0;
    }
    // Taken out of the selection too, so that it does not name a missing layer.
    p.selection.erase(std::remove(p.selection.begin(), p.selection.end(), id), p.selection.end());
    p.layers.erase(id);
    return 0;
}

A_Err GetCompFromItem(AEGP_ItemH item, AEGP_CompH* comp) {
    SIMHOST_ENTER("AEGP_GetCompFromItem");
    // The reverse of GetItemFromComp. Both handles carry the same id, so the real work is the
    // check that the item is a composition.
    if (comp == nullptr || H().project().FindComp(FromHandle(item)) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *comp = ToHandle<AEGP_CompH>(FromHandle(item));
    return 0;
}

A_Err CreateNullInComp(const A_char* name, AEGP_CompH comp, const A_Time* duration, AEGP_LayerH* new_layer) {
    SIMHOST_ENTER("AEGP_CreateNullInComp", name != nullptr ? name : "");
    Item* c = CompOf(comp);
    if (c == nullptr || name == nullptr || duration == nullptr || new_layer == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    Layer layer;
    layer.name = name;
    layer.source_name = name;
    layer.object_type = AEGP_ObjectType_AV;
    layer.flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_NULL_LAYER;
    layer.width = 100;
    layer.height = 100;
    // A duration of zero (or on no scale) gives the layer the composition's length.
    const double seconds = Seconds(*duration);
    // Stored in milliseconds. A duration of 2 seconds gives 2000 on scale 1000; a duration of 0 in
    // a composition of 5 seconds gives 5000. A negative duration is treated like zero.
    layer.duration = {static_cast<A_long>(std::llround((seconds > 0 ? seconds : c->duration) * 1000)), 1000};
    Project::AddDefaultProperties(layer);
    Project& p = H().project();
    layer.id = p.NewId();
    layer.comp = c->id;
    const int id = layer.id;
    // The filled layer is copied into the project, so its id and composition have to be set before
    // this line. Later changes to the local variable would not reach the project.
    p.layers[id] = layer;
    c->layers.insert(c->layers.begin(), id);  // new layers go on top
    *new_layer = ToHandle<AEGP_LayerH>(id);
    return 0;
}

A_Err SetSelection(AEGP_CompH comp, AEGP_Collection2H collection);

// ---- items ----------------------------------------------------------------------------------

A_Err GetActiveItem(AEGP_ItemH* item) {
    SIMHOST_ENTER("AEGP_GetActiveItem");
    // Having no active item is not an error: the call succeeds with a null handle. The same
    // happens when the stored id no longer belongs to an item.
    if (item == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *item = H().project().FindItem(H().project().active_item) != nullptr ? ToHandle<AEGP_ItemH>(H().project().active_item)
                                                                        : nullptr;
    return 0;
}

// ---- undo -----------------------------------------------------------------------------------

A_Err StartUndoGroup(const A_char* name) {
    SIMHOST_ENTER("AEGP_StartUndoGroup", name != nullptr ? name : "");
    return H().StartUndoGroup(name != nullptr ? name : "");
}

A_Err EndUndoGroup() {
    // Treated as a release: the group is closed even when a failure is injected, so the host's
    // nesting count does not stay raised. The injected code is reported ahead of the one from
    // closing the group.
    const A_Err err = H().EnterRelease("AEGP_EndUndoGroup");
    const A_Err end = H().EndUndoGroup();
    return err != 0 ? err : end;
}

// ---- collections ----------------------------------------------------------------------------

A_Err NewCollection(AEGP_PluginID, AEGP_Collection2H* collection) {
    SIMHOST_ENTER("AEGP_NewCollection");
    if (collection == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *collection = new AEGP_CollectionRecord;
    // The plug-in owns the collection until DisposeCollection. CollectionPushBack and SetSelection
    // refuse a collection that is not in the ledger.
    H().ledger().Acquire(Resource::kCollection, *collection, "collection");
    return 0;
}

A_Err DisposeCollection(AEGP_Collection2H collection) {
    // A release like DisposeEffect: it is carried out first and the injected code is returned
    // afterwards.
    const A_Err err = H().EnterRelease("AEGP_DisposeCollection");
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
    // The item is copied, so the caller may reuse its own. Its type and layer handle are not
    // checked until SetSelection.
    collection->items.push_back(*item);
    return 0;
}

A_Err SetSelection(AEGP_CompH comp, AEGP_Collection2H collection) {
    SIMHOST_ENTER("AEGP_SetSelection");
    if (CompOf(comp) == nullptr || collection == nullptr || !H().ledger().Holds(Resource::kCollection, collection)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Replaces the whole selection rather than adding to it, so an empty collection clears it.
    // Items that are not layers, and layers that no longer exist, are left out without an error.
    std::vector<int> selection;
    for (const AEGP_CollectionItemV2& item : collection->items) {
        if (item.type == AEGP_CollectionItemType_LAYER && LayerOf(item.u.layer) != nullptr) {
            selection.push_back(FromHandle(item.u.layer));
        }
    }
    H().project().selection = selection;
    return 0;
}

// ---- memory -----------------------------------------------------------------------------------

A_Err NewMemHandle(AEGP_PluginID, const A_char* what, A_u_longlong size, AEGP_MemFlag, AEGP_MemHandle* mem) {
    SIMHOST_ENTER("AEGP_NewMemHandle", what != nullptr ? what : "");
    if (mem == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Rounds the size up to whole units and adds one more, so that even a size of 0 gives a block
    // with a real address. With 16-byte units, 20 bytes need (20 + 15) / 16 = 2 units and get 3; 0
    // bytes get 1.
    auto* m = new AEGP_MemRecord{std::vector<std::max_align_t>((size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) + 1), size, 0};
    std::memset(m->storage.data(), 0, m->storage.size() * sizeof(std::max_align_t));  // every block starts cleared
    H().ledger().Acquire(Resource::kMemHandle, m, std::string("memory handle \"") + (what ? what : "") + "\"");
    *mem = m;
    return 0;
}

A_Err FreeMemHandle(AEGP_MemHandle mem) {
    const A_Err err = H().EnterRelease("AEGP_FreeMemHandle");
    // The lock count is not consulted: a block that is still locked is freed, and its address must
    // not be used after that.
    if (mem == nullptr || !H().ledger().Release(Resource::kMemHandle, mem)) return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    delete mem;
    return err;
}

A_Err LockMemHandle(AEGP_MemHandle mem, void** address) {
    SIMHOST_ENTER("AEGP_LockMemHandle");
    if (mem == nullptr || address == nullptr || !H().ledger().Holds(Resource::kMemHandle, mem)) return PF_Err_BAD_CALLBACK_PARAM;
    // Locks nest, and while the handle lives each lock returns the same address.
    ++mem->locks;
    *address = mem->storage.data();
    return 0;
}

A_Err UnlockMemHandle(AEGP_MemHandle mem) {
    SIMHOST_ENTER("AEGP_UnlockMemHandle");
    // An unlock without a matching lock is an error. Unlike the free, this is not treated as a
    // release: when a failure is injected the call returns before the count is lowered.
    if (mem == nullptr || !H().ledger().Holds(Resource::kMemHandle, mem) || mem->locks == 0) return PF_Err_BAD_CALLBACK_PARAM;
    --mem->locks;
    return 0;
}

// ---- commands and menus -----------------------------------------------------------------------

A_Err GetUniqueCommand(AEGP_Command* command) {
    SIMHOST_ENTER("AEGP_GetUniqueCommand");
    // Numbers come from the host's counter, 3000 first and then upwards. The plug-in uses the
    // number to add a menu item and to recognise its command in a hook.
    if (command == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *command = H().NewCommand();
    return 0;
}

A_Err InsertMenuCommand(AEGP_Command command, const A_char* name, AEGP_MenuID menu, A_long after_item) {
    SIMHOST_ENTER("AEGP_InsertMenuCommand", std::string(name != nullptr ? name : "") + "," + std::to_string(menu) + "," +
                                        std::to_string(after_item));
    if (name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    auto& items = H().menu();
    MenuItem item{command, name, menu, true};
    // Position -1 is the bottom of the menu; any other position n puts the item after the
    // n-th item of that menu.
    if (after_item < 0) {
        // All menus share one list, so the end of the list is also the bottom of the item's own
        // menu.
        items.push_back(item);
    } else {
        A_long seen = 0;
        auto at = items.begin();
        // Positions count from 0 and only items of the same menu count. With items of menus A, B,
        // A and after_item 0 for A, the loop stops just past the first A; with 1 it stops past the
        // second. A position beyond the menu's last item runs to the end of the list, which
        // appends.
        for (; at != items.end() && seen <= after_item; ++at) seen += at->menu == menu ? 1 : 0;
        items.insert(at, item);
    }
    return 0;
}

MenuItem* FindItem(AEGP_Command command) {
    for (MenuItem& m : H().menu()) {
        // The first match wins. The pointer goes into the menu vector, which an insertion can
        // reallocate, so it must not be kept across InsertMenuCommand.
        if (m.command == command) return &m;
    }
    return nullptr;
}

A_Err EnableCommand(AEGP_Command command) {
    SIMHOST_ENTER("AEGP_EnableCommand", std::to_string(command));
    // A command without a menu item is not an error; the call then changes nothing and still
    // succeeds.
    if (MenuItem* m = FindItem(command)) m->enabled = true;
    return 0;
}

A_Err DisableCommand(AEGP_Command command) {
    SIMHOST_ENTER("AEGP_DisableCommand", std::to_string(command));
    if (MenuItem* m = FindItem(command)) m->enabled = false;
    return 0;
}

A_Err DoCommand(AEGP_Command command) {
    // No command hooks are called from here; that is what Host::RunCommand is for.
    SIMHOST_ENTER("AEGP_DoCommand", std::to_string(command));
    // The host records the command; what it does is the host's own business.
    H().commands_run().push_back(command);
    return 0;
}

// ---- hook registration ------------------------------------------------------------------------

A_Err RegisterCommandHook(AEGP_PluginID plugin_id, AEGP_HookPriority priority, AEGP_Command command,
                          AEGP_CommandHook hook, AEGP_CommandRefcon refcon) {
    SIMHOST_ENTER("AEGP_RegisterCommandHook");
    // Hooks are accepted only for an id that belongs to a loaded general plug-in, since the host
    // looks that plug-in up again by id when it calls them.
    if (hook == nullptr || H().PluginById(plugin_id) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Appended in order of registration, with the priority merely stored. The refcon is kept as
    // the plain pointer the plug-in gave, so what it points to must live as long as the hook may
    // be called. The same holds for the other three kinds of hook.
    H().command_hooks().push_back({plugin_id, priority, command, hook, refcon});
    return 0;
}

A_Err RegisterUpdateMenuHook(AEGP_PluginID plugin_id, AEGP_UpdateMenuHook hook, AEGP_UpdateMenuRefcon refcon) {
    SIMHOST_ENTER("AEGP_RegisterUpdateMenuHook");
    if (hook == nullptr || H().PluginById(plugin_id) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    H().update_menu_hooks().push_back({plugin_id, hook, refcon});
    return 0;
}

A_Err RegisterDeathHook(AEGP_PluginID plugin_id, AEGP_DeathHook hook, AEGP_DeathRefcon refcon) {
    SIMHOST_ENTER("AEGP_RegisterDeathHook");
    if (hook == nullptr || H().PluginById(plugin_id) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    H().death_hooks().push_back({plugin_id, hook, refcon});
    return 0;
}

A_Err RegisterIdleHook(AEGP_PluginID plugin_id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon) {
    SIMHOST_ENTER("AEGP_RegisterIdleHook");
    if (hook == nullptr || H().PluginById(plugin_id) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    H().idle_hooks().push_back({plugin_id, hook, refcon});
    return 0;
}

// ---- tables -------------------------------------------------------------------------------

AEGP_UtilitySuite7 g_utility7;
// The host keeps only the address of each table, and plug-ins call through it, so the tables have
// static storage and must not become locals of the registering functions.
AEGP_PFInterfaceSuite1 g_pf_interface1;
AEGP_StreamSuite7 g_stream7;
AEGP_DynamicStreamSuite2 g_dynamic_stream2;
AEGP_EffectSuite3 g_effect3;
PF_ParamUtilsSuite1 g_param_utils1;
AEGP_LayerSuite8 g_layer8;
AEGP_LayerSuite5 g_layer5;
AEGP_CompSuite4 g_comp4;
AEGP_ItemSuite3 g_item3;
AEGP_LightSuite2 g_light2;
AEGP_UtilitySuite3 g_utility3;
AEGP_ItemSuite6 g_item6;
AEGP_CompSuite7 g_comp7;
AEGP_MemorySuite1 g_memory1;
AEGP_CommandSuite1 g_command1;
AEGP_RegisterSuite6 g_register6;
AEGP_CollectionSuite1 g_collection1;

}  // namespace

void RegisterGeneralSuites(Host& host) {
    // These lists fill the slots by position and must follow the member order of each suite's
    // struct. The compiler does not catch a swap between functions of the same signature.
    g_utility3 = {ReportInfo, StartUndoGroup, EndUndoGroup};
    host.RegisterSuite(kAEGPUtilitySuite, 3, &g_utility3);
    g_item6 = {GetActiveItem, GetItemType};
    host.RegisterSuite(kAEGPItemSuite, 6, &g_item6);
    g_comp7 = {GetItemFromComp, GetCompFromItem, CreateNullInComp, SetSelection};
    host.RegisterSuite(kAEGPCompSuite, 7, &g_comp7);
    // FreeMemHandle and UnlockMemHandle have the same signature, so exchanging them would compile
    // and then free blocks on unlock.
    g_memory1 = {NewMemHandle, FreeMemHandle, LockMemHandle, UnlockMemHandle};
    host.RegisterSuite(kAEGPMemorySuite, 1, &g_memory1);
    // The last three take the same argument, so here too only the order tells them apart.
    g_command1 = {GetUniqueCommand, InsertMenuCommand, EnableCommand, DisableCommand, DoCommand};
    host.RegisterSuite(kAEGPCommandSuite, 1, &g_command1);
    g_register6 = {RegisterCommandHook, RegisterUpdateMenuHook, RegisterDeathHook, RegisterIdleHook};
    host.RegisterSuite(kAEGPRegisterSuite, 6, &g_register6);
    g_collection1 = {NewCollection, DisposeCollection, CollectionPushBack};
    host.RegisterSuite(kAEGPCollectionSuite, 1, &g_collection1);
}

void RegisterEffectSuites(Host& host) {
    // Cleared first and then filled by name, so a slot that is not assigned below stays null
    // instead of holding something undefined.
    g_utility7 = {};
    g_utility7.AEGP_ReportInfo = ReportInfo;
    g_utility7.AEGP_RegisterWithAEGP = RegisterWithAEGP;
    g_utility7.AEGP_GetMainHWND = GetMainHWND;
    g_utility7.AEGP_StartUndoGroup = StartUndoGroup;
    g_utility7.AEGP_EndUndoGroup = EndUndoGroup;
    host.RegisterSuite(kAEGPUtilitySuite, 7, &g_utility7);

    g_pf_interface1 = {};
    g_pf_interface1.AEGP_GetNewEffectForEffect = GetNewEffectForEffect;
    g_pf_interface1.AEGP_GetEffectLayer = GetEffectLayer;
    g_pf_interface1.AEGP_ConvertEffectToCompTime = ConvertEffectToCompTime;
    g_pf_interface1.AEGP_GetEffectCamera = GetEffectCamera;
    g_pf_interface1.AEGP_GetEffectCameraMatrix = GetEffectCameraMatrix;
    host.RegisterSuite(kAEGPPFInterfaceSuite, 1, &g_pf_interface1);

    g_stream7 = {};
    g_stream7.AEGP_GetEffectNumParamStreams = GetEffectNumParamStreams;
    g_stream7.AEGP_GetNewEffectStreamByIndex = GetNewEffectStreamByIndex;
    g_stream7.AEGP_DisposeStream = DisposeStream;
    g_stream7.AEGP_GetNewLayerStream = GetNewLayerStream;
    g_stream7.AEGP_GetStreamType = GetStreamType;
    g_stream7.AEGP_GetNewStreamValue = GetNewStreamValue;
    g_stream7.AEGP_SetStreamValue = SetStreamValue;
    g_stream7.AEGP_SetExpressionState = SetExpressionState;
    g_stream7.AEGP_SetExpression = SetExpression;
    host.RegisterSuite(kAEGPStreamSuite, 4, &g_stream7);  // the helper's version has the same slots
    // Both versions share one table, so a change to a slot shows in both. They are still separate
    // registrations, and WithholdSuite can take away one version and leave the other.
    host.RegisterSuite(kAEGPStreamSuite, 7, &g_stream7);

    g_dynamic_stream2 = {};
    g_dynamic_stream2.AEGP_GetDynamicStreamFlags = GetDynamicStreamFlags;
    g_dynamic_stream2.AEGP_SetDynamicStreamFlag = SetDynamicStreamFlag;
    host.RegisterSuite(kAEGPDynamicStreamSuite, 2, &g_dynamic_stream2);
    host.RegisterSuite(kAEGPDynamicStreamSuite, 1, &g_dynamic_stream2);

    g_effect3 = {};
    // Filled by position: DisposeEffect and DeleteLayerEffect have the same signature, and
    // swapping them would delete effects where a plug-in only gives back a reference.
    g_effect3 = {GetLayerNumEffects,     GetLayerEffectByIndex, GetInstalledKeyFromLayerEffect,
                 DisposeEffect,          ApplyEffect,           DeleteLayerEffect,
                 GetNumInstalledEffects, GetNextInstalledEffect, GetEffectName};
    host.RegisterSuite(kAEGPEffectSuite, 3, &g_effect3);
    host.RegisterSuite(kAEGPEffectSuite, 1, &g_effect3);

    g_layer8 = {};
    g_layer8.AEGP_GetCompNumLayers = GetCompNumLayers;
    g_layer8.AEGP_GetCompLayerByIndex = GetCompLayerByIndex;
    g_layer8.AEGP_GetLayerName = GetLayerName;
    g_layer8.AEGP_GetLayerParentComp = GetLayerParentComp;
    g_layer8.AEGP_GetLayerToWorldXform = GetLayerToWorldXform;
    g_layer8.AEGP_IsLayer3D = IsLayer3D;
    g_layer8.AEGP_GetLayerObjectType = GetLayerObjectType;
    g_layer8.AEGP_GetLayerFlags = GetLayerFlags;
    g_layer8.AEGP_GetLayerCurrentTime = GetLayerCurrentTime;
    g_layer8.AEGP_GetLayerInPoint = GetLayerInPoint;
    g_layer8.AEGP_GetLayerDuration = GetLayerDuration;
    g_layer8.AEGP_SetLayerOffset = SetLayerOffset;
    g_layer8.AEGP_SetLayerFlag = SetLayerFlag;
    g_layer8.AEGP_DeleteLayer = DeleteLayer;
    host.RegisterSuite(kAEGPLayerSuite, 8, &g_layer8);

    // Version 5 has fewer slots in another order than version 8, so it needs a table of its own
    // although the functions are the same. GetLayerInPoint and GetLayerDuration could be exchanged
    // here without a compiler error.
    g_layer5 = {GetCompLayerByIndex, GetLayerObjectType, GetLayerFlags, GetLayerInPoint, GetLayerDuration};
    host.RegisterSuite(kAEGPLayerSuite, 5, &g_layer5);

    g_comp4 = {GetItemFromComp};
    host.RegisterSuite(kAEGPCompSuite, 4, &g_comp4);

    g_item3 = {GetItemType, GetItemPixelAspectRatio};
    host.RegisterSuite(kAEGPItemSuite, 3, &g_item3);

    g_light2 = {GetLightType};
    host.RegisterSuite(kAEGPLightSuite, 2, &g_light2);

    g_param_utils1 = {};
    g_param_utils1.PF_UpdateParamUI = UpdateParamUI;
    host.RegisterSuite(kPFParamUtilsSuite, 1, &g_param_utils1);
}

}  // namespace simhost
