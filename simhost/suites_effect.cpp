// The suites of the general plug-in interface and the effect-side PF suites, with their
// tables. Each function enters the host (counted, logged, possibly failed) before it does
// anything, so an injected failure has no side effect.
#include <cstring>

#include "simhost/host.h"

// Records behind the reference handles a plug-in holds.
struct AEGP_EffectRefRecord {
    // An instance id rather than a pointer: the instance is looked up again on each use, so a
    // reference that outlives its instance leads to a failed lookup, not to freed memory.
    int instance;
};
struct AEGP_StreamRefRecord {
    // Decides which fields count. PropertyOf reads layer and which for kLayer; ParamOf reads
    // instance and index for kParam.
    enum class Kind { kLayer, kParam } kind;
    int layer;
    AEGP_LayerStream which;
    int instance;
    PF_ParamIndex index;
};

namespace simhost {
namespace {

// The suite functions are plain function pointers with no host argument, so they reach the host
// through this.
Host& H() { return Host::Current(); }

// Returns from the calling function when Enter gives a nonzero error, so it must stand before any
// other effect and fits functions that return an error code. The do/while keeps it a single
// statement after an if.
#define ENTER(...)                                                \
    do {                                                          \
        if (A_Err enter_err_ = H().Enter(__VA_ARGS__)) return enter_err_; \
    } while (0)

// ---- references ---------------------------------------------------------------------------

AEGP_EffectRefH NewEffectRef(int instance) {
    auto* ref = new AEGP_EffectRefRecord{instance};
    // The ledger entry is what later calls check the pointer against; a record left out of it
    // would be refused everywhere and could not be disposed of.
    H().ledger().Acquire(Resource::kEffectRef, ref, "effect reference to instance " + std::to_string(instance));
    return ref;
}

A_Err DisposeEffect(AEGP_EffectRefH effect) {
    // ENTER is not used here: an error from entering is kept and returned, but the reference is
    // still released and deleted.
    const A_Err err = H().EnterRelease("AEGP_DisposeEffect");
    // Release comes before delete and must succeed. A null pointer, or one the ledger does not
    // hold, such as one already disposed of, never reaches the delete.
    if (effect == nullptr || !H().ledger().Release(Resource::kEffectRef, effect)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete effect;
    return err;
}

// The caller fills in a record by value and this puts a copy on the heap; DisposeStream frees it.
AEGP_StreamRefH NewStream(AEGP_StreamRefRecord record, const std::string& what) {
    auto* s = new AEGP_StreamRefRecord(record);
    H().ledger().Acquire(Resource::kStream, s, what);
    return s;
}

A_Err DisposeStream(AEGP_StreamRefH stream) {
    // As in DisposeEffect, an error from entering does not stop the release, and it takes
    // precedence over the bad-parameter error.
    const A_Err err = H().EnterRelease("AEGP_DisposeStream");
    if (stream == nullptr || !H().ledger().Release(Resource::kStream, stream)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete stream;
    return err;
}

// Compares the address with the ledger without reading the record, so a disposed stream can be
// tested before it is dereferenced.
bool LiveStream(AEGP_StreamRefH stream) {
    return stream != nullptr && H().ledger().Holds(Resource::kStream, stream);
}

// The parameter stream a stream reference names, or null.
ParamStream* ParamOf(AEGP_StreamRefH stream) {
    // LiveStream has to come first: kind may be read only once the ledger is known to hold the
    // stream.
    if (!LiveStream(stream) || stream->kind != AEGP_StreamRefRecord::Kind::kParam) return nullptr;
    EffectInstance* inst = H().project().FindEffect(stream->instance);
    // The range is checked again on each use, not just when the stream was made. With 4
    // parameters, 0 to 3 pass, and -1 and 4 give null.
    if (inst == nullptr || stream->index < 0 || stream->index >= static_cast<PF_ParamIndex>(inst->params.size())) {
        return nullptr;
    }
    // Points into the instance's own params, so a write through it changes the project.
    return &inst->params[static_cast<std::size_t>(stream->index)];
}

// The layer property a stream reference names, or null.
Property* PropertyOf(AEGP_StreamRefH stream) {
    if (!LiveStream(stream) || stream->kind != AEGP_StreamRefRecord::Kind::kLayer) return nullptr;
    Layer* layer = H().project().FindLayer(stream->layer);
    if (layer == nullptr) return nullptr;
    // A lookup that adds nothing: a property the layer lacks gives null.
    auto it = layer->props.find(stream->which);
    return it == layer->props.end() ? nullptr : &it->second;
}

// ---- "AEGP Utility Suite" -----------------------------------------------------------------

A_Err ReportInfo(AEGP_PluginID /*plugin_id*/, const A_char* info) {
    ENTER("AEGP_ReportInfo");
    // A null text is recorded as an empty message, so the call still leaves an entry.
    H().messages().push_back(info != nullptr ? info : "");
    return 0;
}

A_Err RegisterWithAEGP(AEGP_GlobalRefcon /*refcon*/, const A_char* name, AEGP_PluginID* plugin_id) {
    ENTER("AEGP_RegisterWithAEGP", name != nullptr ? name : "");
    // Checked before NewPluginId, so a refused call uses up no id.
    if (plugin_id == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *plugin_id = H().NewPluginId();
    return 0;
}

A_Err GetMainHWND(void* main_hwnd) {
    ENTER("AEGP_GetMainHWND");
    // The argument is the address of a pointer-sized variable passed as void*. The call succeeds
    // and stores a null window handle, which callers must expect.
    if (main_hwnd == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *static_cast<void**>(main_hwnd) = nullptr;
    return 0;
}

// ---- "AEGP PF Interface Suite" ------------------------------------------------------------

A_Err GetNewEffectForEffect(AEGP_PluginID /*plugin_id*/, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
    ENTER("AEGP_GetNewEffectForEffect");
    if (effect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = nullptr;
    CallContext* ctx = ContextOf(effect_ref);
    // Both checks precede NewEffectRef, so a refused call leaves no entry in the ledger, and the
    // output stays null.
    if (ctx == nullptr || H().project().FindEffect(ctx->instance) == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *effect = NewEffectRef(ctx->instance);
    return 0;
}

// ---- "AEGP Stream Suite" ------------------------------------------------------------------

A_Err GetEffectNumParamStreams(AEGP_EffectRefH effect, A_long* num) {
    ENTER("AEGP_GetEffectNumParamStreams");
    if (num == nullptr || effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    EffectInstance* inst = H().project().FindEffect(effect->instance);
    // A reference can still be held when its instance can no longer be found.
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *num = static_cast<A_long>(inst->params.size());
    return 0;
}

A_Err GetNewEffectStreamByIndex(AEGP_PluginID /*plugin_id*/, AEGP_EffectRefH effect, PF_ParamIndex index,
                                AEGP_StreamRefH* stream) {
    ENTER("AEGP_GetNewEffectStreamByIndex", std::to_string(index));
    if (stream == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *stream = nullptr;
    if (effect == nullptr || !H().ledger().Holds(Resource::kEffectRef, effect)) return PF_Err_BAD_CALLBACK_PARAM;
    EffectInstance* inst = H().project().FindEffect(effect->instance);
    if (inst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // An index out of range has its own error code, distinct from the one for a bad reference or
    // output pointer.
    if (index < 0 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    // The 0 fills the layer-property field, which a kParam stream does not use.
    AEGP_StreamRefRecord rec{AEGP_StreamRefRecord::Kind::kParam, inst->layer, 0, inst->id, index};
    *stream = NewStream(rec, "parameter " + std::to_string(index) + " of instance " + std::to_string(inst->id));
    return 0;
}

// ---- "AEGP Dynamic Stream Suite" ----------------------------------------------------------

A_Err GetDynamicStreamFlags(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags) {
    ENTER("AEGP_GetDynamicStreamFlags");
    if (flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // ParamOf and PropertyOf demand different kinds, so at most one of them gives a result for a
    // stream.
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
    ENTER("AEGP_SetDynamicStreamFlag", std::to_string(one_flag) + "," + std::to_string(set));
    // Both kinds of stream end in one flags pointer, so setting and clearing are written once; it
    // stays null for a stream that names nothing.
    AEGP_DynStreamFlags* flags = nullptr;
    if (ParamStream* p = ParamOf(stream)) flags = &p->dyn_flags;
    if (Property* p = PropertyOf(stream)) flags = &p->dyn_flags;
    if (flags == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Bits outside one_flag are kept: with flags 5, clearing 4 leaves 1, and setting 2 gives 7.
    if (set) {
        *flags |= one_flag;
    } else {
        *flags &= ~one_flag;
    }
    return 0;
}

// ---- "PF Param Utils Suite" ---------------------------------------------------------------

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    ENTER("PF_UpdateParamUI", std::to_string(index));
    CallContext* ctx = ContextOf(effect_ref);
    EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    if (inst == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (index < 0 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    // Of the definition passed in, ui_flags alone is taken over; a changed value or name in it has
    // no effect here.
    inst->params[static_cast<std::size_t>(index)].def.ui_flags = def->ui_flags;
    return 0;
}

// ---- tables -------------------------------------------------------------------------------

AEGP_UtilitySuite7 g_utility7;
AEGP_PFInterfaceSuite1 g_pf_interface1;
AEGP_StreamSuite7 g_stream7;
AEGP_DynamicStreamSuite2 g_dynamic_stream2;
AEGP_EffectSuite3 g_effect3;
PF_ParamUtilsSuite1 g_param_utils1;

}  // namespace

// Fills the tables and hands their addresses to the host. They have static storage, so the
// addresses stay valid, and a second call refills the same tables. Each is cleared first, so an
// entry not assigned here is null. The version number given must match the table's type.
void RegisterEffectSuites(Host& host) {
    g_utility7 = {};
    g_utility7.AEGP_ReportInfo = ReportInfo;
    g_utility7.AEGP_RegisterWithAEGP = RegisterWithAEGP;
    g_utility7.AEGP_GetMainHWND = GetMainHWND;
    host.RegisterSuite(kAEGPUtilitySuite, 7, &g_utility7);

    g_pf_interface1 = {};
    g_pf_interface1.AEGP_GetNewEffectForEffect = GetNewEffectForEffect;
    host.RegisterSuite(kAEGPPFInterfaceSuite, 1, &g_pf_interface1);

    g_stream7 = {};
    g_stream7.AEGP_GetEffectNumParamStreams = GetEffectNumParamStreams;
    g_stream7.AEGP_GetNewEffectStreamByIndex = GetNewEffectStreamByIndex;
    g_stream7.AEGP_DisposeStream = DisposeStream;
    host.RegisterSuite(kAEGPStreamSuite, 7, &g_stream7);

    g_dynamic_stream2 = {};
    g_dynamic_stream2.AEGP_GetDynamicStreamFlags = GetDynamicStreamFlags;
    g_dynamic_stream2.AEGP_SetDynamicStreamFlag = SetDynamicStreamFlag;
    host.RegisterSuite(kAEGPDynamicStreamSuite, 2, &g_dynamic_stream2);

    g_effect3 = {};
    g_effect3.AEGP_DisposeEffect = DisposeEffect;
    host.RegisterSuite(kAEGPEffectSuite, 3, &g_effect3);

    g_param_utils1 = {};
    g_param_utils1.PF_UpdateParamUI = UpdateParamUI;
    host.RegisterSuite(kPFParamUtilsSuite, 1, &g_param_utils1);
}

}  // namespace simhost
