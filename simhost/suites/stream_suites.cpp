// The stream suites: "AEGP Stream Suite" (versions 4 and 7) and "AEGP Dynamic Stream Suite"
// (versions 1 and 2), over the layer properties and effect parameters of the project.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "simhost/suites/suite_records.h"

namespace simhost {
namespace {

// The handle given to a plug-in is the address of this heap copy. The ledger entry is what makes
// it valid, and DisposeStream both removes the entry and frees the copy.
AEGP_StreamRefH NewStream(AEGP_StreamRefRecord record, const std::string& what) {
    auto* s = new AEGP_StreamRefRecord(record);
    H().ledger().Acquire(Resource::kStream, s, what);
    return s;
}

A_Err DisposeStream(AEGP_StreamRefH stream) {
    const A_Err err = H().EnterRelease("AEGP_DisposeStream");
    // The ledger decides before the delete, so an unknown or already disposed handle is refused
    // without being read or freed. As with the other releases, an error from EnterRelease does not
    // keep the stream from being freed.
    if (stream == nullptr || !H().ledger().Release(Resource::kStream, stream)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete stream;
    return err;
}

// Tests the handle by its address alone, without reading the record behind it, so it can be asked
// about a stream that was already disposed.
bool LiveStream(AEGP_StreamRefH stream) { return stream != nullptr && H().ledger().Holds(Resource::kStream, stream); }

// The parameter stream a stream reference names, or null.
ParamStream* ParamOf(AEGP_StreamRefH stream) {
    // LiveStream must come first, since reading kind from a disposed record would touch freed
    // memory.
    if (!LiveStream(stream) || stream->kind != AEGP_StreamRefRecord::Kind::kParam) return nullptr;
    // The record holds an id, not a pointer, so an effect that FindEffect no longer finds yields
    // null here. The index is tested again on each use for the same reason. The pointer returned
    // points into params and should not be kept across a change to that list.
    EffectInstance* inst = H().project().FindEffect(stream->instance);
    if (inst == nullptr || stream->index < 0 || stream->index >= static_cast<PF_ParamIndex>(inst->params.size())) {
        return nullptr;
    }
    return &inst->params[static_cast<std::size_t>(stream->index)];
}

// The layer property a stream reference names, or null.
Property* PropertyOf(AEGP_StreamRefH stream) {
    if (!LiveStream(stream) || stream->kind != AEGP_StreamRefRecord::Kind::kLayer) return nullptr;
    Layer* layer = H().project().FindLayer(stream->layer);
    if (layer == nullptr) return nullptr;
    // Looks the property up without creating it: a stream the layer has no entry for gives null,
    // which callers turn into an error.
    auto it = layer->props.find(stream->which);
    return it == layer->props.end() ? nullptr : &it->second;
}

// ---- "AEGP Stream Suite" ------------------------------------------------------------------

A_Err GetNewLayerStream(AEGP_PluginID /*plugin_id*/, AEGP_LayerH layer, AEGP_LayerStream which,
                        AEGP_StreamRefH* stream) {
    SIMHOST_ENTER("AEGP_GetNewLayerStream", std::to_string(which));
    if (stream == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *stream = nullptr;
    // The caller's handle has already been set to null, so a failure from here on leaves no stale
    // handle behind.
    const Layer* l = LayerOf(layer);
    // The same test that IsStreamLegal reports, so a stream it calls legal is not refused here.
    if (l == nullptr || !H().LayerHasStream(*l, which)) return PF_Err_BAD_CALLBACK_PARAM;
    // For a layer stream the kind, layer id and stream number matter; the instance and index
    // fields are zero and go unread.
    AEGP_StreamRefRecord rec{AEGP_StreamRefRecord::Kind::kLayer, l->id, which, 0, 0};
    *stream = NewStream(rec, "layer stream " + std::to_string(which) + " of layer " + std::to_string(l->id));
    return 0;
}

// A stream the layer lacks is an answer of 0, not an error; errors are kept for a bad layer or a
// null result pointer.
A_Err IsStreamLegal(AEGP_LayerH layer, AEGP_LayerStream which, A_Boolean* is_legal) {
    SIMHOST_ENTER("AEGP_IsStreamLegal", std::to_string(which));
    const Layer* l = LayerOf(layer);
    if (l == nullptr || is_legal == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *is_legal = H().LayerHasStream(*l, which) ? 1 : 0;
    return 0;
}

A_Err GetStreamType(AEGP_StreamRefH stream, AEGP_StreamType* type) {
    SIMHOST_ENTER("AEGP_GetStreamType");
    if (type == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // A stream has a single kind, so at most one of the two lookups can succeed and their order
    // does not affect the result.
    if (const Property* p = PropertyOf(stream)) {
        *type = p->type;
        return 0;
    }
    // Parameters are told apart only as layer or not: each one that is not a layer, whatever its
    // own type, reports as one-dimensional.
    if (const ParamStream* p = ParamOf(stream)) {
        *type = p->def.param_type == PF_Param_LAYER ? AEGP_StreamType_NO_DATA : AEGP_StreamType_OneD;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

A_Err GetNewStreamValue(AEGP_PluginID /*plugin_id*/, AEGP_StreamRefH stream, AEGP_LTimeMode mode, const A_Time* time,
                        A_Boolean pre_expression, AEGP_StreamValue2* value) {
    SIMHOST_ENTER("AEGP_GetNewStreamValue");
    if (time == nullptr || value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Only layer properties have values here. A parameter stream gives null and is refused,
    // although GetStreamType answers for it.
    const Property* p = PropertyOf(stream);
    if (p == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Layer* l = LayerOf(ToHandle<AEGP_LayerH>(stream->layer));
    double seconds = Seconds(*time);
    // Layer time is shifted by the layer's offset before the property is evaluated: 2 seconds of
    // layer time with an offset of 3 is evaluated at 5. In other modes the time is used as given.
    if (mode == AEGP_LTimeMode_LayerTime && l != nullptr) seconds += Seconds(l->offset);
    const Value4 v = H().StreamValue(*l, stream->which, seconds, pre_expression != 0);
    // Only the members of the stream's type are defined; the rest of the union is poisoned.
    H().PoisonRecord(value);
    // Must follow PoisonRecord, which would otherwise wipe it out.
    value->streamH = stream;
    switch (p->type) {
        // Colours are held alpha first, then red, green and blue, the order in which
        // SetStreamValue stores them. A change to one must be made in the other.
        case AEGP_StreamType_COLOR: value->val.color = {v[0], v[1], v[2], v[3]}; break;
        case AEGP_StreamType_ThreeD:
        case AEGP_StreamType_ThreeD_SPATIAL: value->val.three_d = {v[0], v[1], v[2]}; break;
        case AEGP_StreamType_TwoD:
        case AEGP_StreamType_TwoD_SPATIAL: value->val.two_d = {v[0], v[1]}; break;
        // Types not listed above are treated as one number, taken from the first component;
        // SetStreamValue has the same fallback.
        default: value->val.one_d = v[0]; break;
    }
    // Each value is the host's until it is given back: one not disposed is a leak.
    H().ledger().Acquire(
        Resource::kStreamValue, value,
        "value of layer stream " + std::to_string(stream->which) + " of layer " + std::to_string(stream->layer));
    return 0;
}

// A value is known by the address of the record that was filled in, so the same record must come
// back, not a copy. Disposing it does not touch its stream, which needs its own DisposeStream.
A_Err DisposeStreamValue(AEGP_StreamValue2* value) {
    const A_Err err = H().EnterRelease("AEGP_DisposeStreamValue");
    if (value == nullptr || !H().ledger().Release(Resource::kStreamValue, value)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    H().PoisonRecord(value);  // given back: nothing in it is defined any more
    return err;
}

A_Err GetEffectNumParamStreams(AEGP_EffectRefH effect, A_long* num) {
    SIMHOST_ENTER("AEGP_GetEffectNumParamStreams");
    // The reference must still be held in the ledger before effect->instance is read from it.
    if (num == nullptr || effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    EffectInstance* inst = H().project().FindEffect(effect->instance);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *num = static_cast<A_long>(inst->params.size());
    return 0;
}

// Accepts every index from 0 to one less than the count GetEffectNumParamStreams gives. With 4
// parameters, 3 is the last good index and 4 returns PF_Err_INVALID_INDEX, while a bad effect
// reference returns PF_Err_BAD_CALLBACK_PARAM.
A_Err GetNewEffectStreamByIndex(AEGP_PluginID /*plugin_id*/, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* stream) {
    SIMHOST_ENTER("AEGP_GetNewEffectStreamByIndex", std::to_string(index));
    if (stream == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *stream = nullptr;
    if (effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) return PF_Err_BAD_CALLBACK_PARAM;
    EffectInstance* inst = H().project().FindEffect(effect->instance);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (index < 0 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    // A parameter stream is found through instance and index; the stream number is 0 and ParamOf
    // does not read it.
    AEGP_StreamRefRecord rec{AEGP_StreamRefRecord::Kind::kParam, inst->layer, 0, inst->id, index};
    *stream = NewStream(rec, "parameter " + std::to_string(index) + " of instance " + std::to_string(inst->id));
    return 0;
}

// ---- streams: writing -----------------------------------------------------------------------

A_Err SetStreamValue(AEGP_PluginID, AEGP_StreamRefH stream, AEGP_StreamValue2* value) {
    SIMHOST_ENTER("AEGP_SetStreamValue");
    Property* p = PropertyOf(stream);
    if (value == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Works on layer properties only; a parameter stream ends in the error at the bottom. The
    // union member to read is chosen by the property's type, so the caller must have filled in the
    // member for that type.
    if (p != nullptr) {
        switch (p->type) {
            case AEGP_StreamType_COLOR:
                p->value = {value->val.color.alpha, value->val.color.red, value->val.color.green,
                            value->val.color.blue};
                break;
            case AEGP_StreamType_ThreeD:
            case AEGP_StreamType_ThreeD_SPATIAL:
                // Components the type does not use are set to zero, so nothing of an earlier value
                // remains in them.
                p->value = {value->val.three_d.x, value->val.three_d.y, value->val.three_d.z, 0};
                break;
            case AEGP_StreamType_TwoD:
            case AEGP_StreamType_TwoD_SPATIAL: p->value = {value->val.two_d.x, value->val.two_d.y, 0, 0}; break;
            default: p->value = {value->val.one_d, 0, 0, 0}; break;
        }
        // The new value replaces any animation: all keys are dropped. The expression and its
        // enabled state are left alone.
        p->keys.clear();
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}

// Switches the expression on or off without changing its text, so it can be turned off and later
// on again. SetExpression likewise leaves this state as it is, which makes the two calls
// independent of order.
A_Err SetExpressionState(AEGP_PluginID, AEGP_StreamRefH stream, A_Boolean enabled) {
    SIMHOST_ENTER("AEGP_SetExpressionState", std::to_string(enabled));
    if (ParamStream* p = ParamOf(stream)) {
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
        // The text is stored without being parsed here, so a faulty expression is not reported by
        // this call.
        p->expression = expression;
        return 0;
    }
    if (Property* p = PropertyOf(stream)) {
        p->expression = expression;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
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
    // Whichever lookup succeeds supplies the flags to edit, so one piece of code serves both kinds
    // of stream. If it is still null afterwards, the handle named neither.
    AEGP_DynStreamFlags* flags = nullptr;
    if (ParamStream* p = ParamOf(stream)) flags = &p->dyn_flags;
    if (Property* p = PropertyOf(stream)) flags = &p->dyn_flags;
    if (flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Changes just the bits in one_flag. From 0101, setting 0010 gives 0111 and clearing 0100
    // gives 0001. Setting a bit already set, or clearing one already clear, changes nothing and
    // still succeeds.
    if (set) {
        *flags |= one_flag;
    } else {
        *flags &= ~one_flag;
    }
    return 0;
}

}  // namespace

// The tables are static because the host keeps using them by address. A slot that a table does not
// name is zero-initialised, so a plug-in must not call it.
void RegisterStreamSuites(Host& host) {
    static const AEGP_StreamSuite4 stream4 = {
        .AEGP_GetNewLayerStream = SIMHOST_WALL(GetNewLayerStream),
        .AEGP_GetEffectNumParamStreams = SIMHOST_WALL(GetEffectNumParamStreams),
        .AEGP_GetNewEffectStreamByIndex = SIMHOST_WALL(GetNewEffectStreamByIndex),
        .AEGP_DisposeStream = SIMHOST_WALL(DisposeStream),
        .AEGP_GetStreamType = SIMHOST_WALL(GetStreamType),
        .AEGP_GetNewStreamValue = SIMHOST_WALL(GetNewStreamValue),
        .AEGP_DisposeStreamValue = SIMHOST_WALL(DisposeStreamValue),
        .AEGP_SetStreamValue = SIMHOST_WALL(SetStreamValue),
        .AEGP_SetExpressionState = SIMHOST_WALL(SetExpressionState),
        .AEGP_SetExpression = SIMHOST_WALL(SetExpression),
    };
    host.RegisterSuite(kAEGPStreamSuite, kAEGPStreamSuiteVersion4, &stream4);
    // Shares its functions with the version 4 table, so a change to one of them reaches plug-ins
    // of both versions. The setters are filled in for version 4 only, and IsStreamLegal for
    // version 7 only.
    static const AEGP_StreamSuite7 stream7 = {
        .AEGP_IsStreamLegal = SIMHOST_WALL(IsStreamLegal),
        .AEGP_GetNewLayerStream = SIMHOST_WALL(GetNewLayerStream),
        .AEGP_GetEffectNumParamStreams = SIMHOST_WALL(GetEffectNumParamStreams),
        .AEGP_GetNewEffectStreamByIndex = SIMHOST_WALL(GetNewEffectStreamByIndex),
        .AEGP_DisposeStream = SIMHOST_WALL(DisposeStream),
        .AEGP_GetStreamType = SIMHOST_WALL(GetStreamType),
        .AEGP_GetNewStreamValue = SIMHOST_WALL(GetNewStreamValue),
        .AEGP_DisposeStreamValue = SIMHOST_WALL(DisposeStreamValue),
    };
    host.RegisterSuite(kAEGPStreamSuite, kAEGPStreamSuiteVersion7, &stream7);

    // Versions 1 and 2 share their first six slots.
    static const AEGP_DynamicStreamSuite2 dynamic2 = {
        .AEGP_GetDynamicStreamFlags = SIMHOST_WALL(GetDynamicStreamFlags),
        .AEGP_SetDynamicStreamFlag = SIMHOST_WALL(SetDynamicStreamFlag),
    };
    host.RegisterSuite(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2, &dynamic2);
    // Version 1 gets the address of the version 2 table, which works only while the shared slots
    // keep the same order and types.
    host.RegisterSuite(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion1, &dynamic2);
}

}  // namespace simhost
