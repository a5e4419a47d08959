/*
 * Describes the effect's controls to the host and keeps their enabled and hidden states current. A
 * constant table holds one row per control, built by small constexpr helpers. At setup,
 * ParamsSetup turns the rows into host definitions through FillParamDef and appends them in order,
 * so table order decides the parameter indices. Later, UserChangedParam reads the falloff popup to
 * enable or grey out the Constant slider, and UpdateParamsUI hides two group markers through
 * HideParamStream.
 */
#include "effect/params.h"

#include <cfloat>

#include "effect/globals.h"
#include "host/pf_suites.h"
#include "host/resource_guards.h"

namespace ambrell {
namespace {

constexpr float kMax = FLT_MAX;
constexpr float kCurveTolerance = 0.05f;
constexpr A_short kSliderPrecision = 1;

// The label travels in the text field and the name stays empty, so expressions have to address
// this control by index. The default of 0 leaves the box unticked.
constexpr ParamRow Checkbox(A_long id, const char* label) {
    return {id, PF_Param_CHECKBOX, "", 0, 0, 0, 0, 0, label, 0, 0, 0};
}
constexpr ParamRow Slider(A_long id, const char* name, float vmin, float vmax, float smin, float smax, float dflt,
                          PF_ParamUIFlags ui_flags = 0) {
    return {id, PF_Param_FLOAT_SLIDER, name, vmin, vmax, smin, smax, dflt, nullptr, 0, 0, ui_flags};
}
constexpr ParamRow Percent(A_long id, const char* name, float dflt) { return Slider(id, name, 0, 100, 0, 100, dflt); }
// The valid range spans the whole float range, while the slider track covers just -4096 to 4096.
constexpr ParamRow Offset(A_long id, const char* name) { return Slider(id, name, -kMax, kMax, -4096, 4096, 0); }
constexpr ParamRow ScaleSlider(A_long id, const char* name) { return Slider(id, name, -kMax, kMax, -1000, 1000, 100); }
constexpr ParamRow Popup(A_long id, const char* name, const char* choices, A_short count, A_short dflt,
                         PF_ParamFlags flags) {
    // Popup choices count from 1, so a default of 1 picks the first entry of the bar-separated
    // list. Such small whole numbers survive the trip through the float field exactly.
    return {id, PF_Param_POPUP, name, 0, 0, 0, 0, static_cast<float>(dflt), choices, count, flags, 0};
}
constexpr ParamRow Angle(A_long id, const char* name) {
    return {id, PF_Param_ANGLE, name, 0, 0, 0, 0, 0, nullptr, 0, 0, 0};
}
constexpr ParamRow Group(A_long id, PF_ParamType type, const char* name) {
    return {id, type, name, 0, 0, 0, 0, 0, nullptr, 0, 0, 0};
}

}  // namespace

// A row's place sets its parameter index, which differs from its id: the first row has index 1 and
// id 46, the second index 2 and id 1. Inserting or moving a row shifts the indices after it, so
// ParamIndex and the expression table in helper/apply.cpp must follow. The host matches saved
// settings by id, so an existing control must keep its id.
const ParamRow kParamTable[kParamCount - 1] = {
    Checkbox(46, "Display Corner Depths"),
    Slider(1, "Distance Scale", 0, 10000, 0, 10000, 250),
    Popup(2, "Falloff Type", "Natural (1/r squared)|Distance (1/r)|Constant", 3, 1, PF_ParamFlag_SUPERVISE),
    Slider(3, "Constant", 0, 1000, 0, 1000, 1, PF_PUI_DISABLED),
    Group(4, PF_Param_GROUP_START, "Material"),
    Percent(5, "Ambient", 100),
    Percent(6, "Diffuse", 50),
    Percent(7, "Specular", 50),
    Percent(8, "Shininess", 5),
    Percent(9, "Metal", 100),
    Group(10, PF_Param_GROUP_END, ""),
    Group(11, PF_Param_GROUP_START, "Transform"),
    Offset(12, "Anchor Point X"),
    Offset(13, "Anchor Point Y"),
    Offset(14, "Anchor Point Z"),
    Offset(15, "Position X"),
    Offset(16, "Position Y"),
    Offset(17, "Position Z"),
    ScaleSlider(18, "Scale X"),
    ScaleSlider(19, "Scale Y"),
    ScaleSlider(20, "Scale Z"),
    Angle(21, "Orientation X"),
    Angle(22, "Orientation Y"),
    Angle(23, "Orientation Z"),
    Angle(24, "Rotation X"),
    Angle(25, "Rotation Y"),
    Angle(26, "Rotation Z"),
    Group(27, PF_Param_GROUP_END, ""),
};

// Writes the common fields, then just the union member that belongs to the row's type, which is
// why the caller must clear def first. The name copy has no length limit, so row names must fit
// the definition's fixed buffer.
void FillParamDef(const ParamRow& row, PF_ParamDef* def, A_char* (*host_strcpy)(A_char*, const A_char*)) {
    def->uu.id = row.id;
    def->param_type = row.type;
    def->flags = row.flags;
    def->ui_flags = row.ui_flags;
    host_strcpy(def->name, row.name);
    switch (row.type) {
        case PF_Param_CHECKBOX:
            def->u.bd.value = static_cast<A_long>(row.dflt);
            def->u.bd.dephault = static_cast<PF_Boolean>(row.dflt);
            def->u.bd.u.nameptr = row.text;
            break;
        case PF_Param_FLOAT_SLIDER:
            def->u.fs_d.value = row.dflt;
            def->u.fs_d.valid_min = row.valid_min;
            def->u.fs_d.valid_max = row.valid_max;
            def->u.fs_d.slider_min = row.slider_min;
            def->u.fs_d.slider_max = row.slider_max;
            def->u.fs_d.dephault = row.dflt;
            def->u.fs_d.precision = kSliderPrecision;
            def->u.fs_d.display_flags = 0;
            def->u.fs_d.fs_flags = 0;
            def->u.fs_d.curve_tolerance = kCurveTolerance;
            break;
        case PF_Param_POPUP:
            def->u.pd.value = static_cast<A_long>(row.dflt);
            def->u.pd.dephault = static_cast<A_short>(row.dflt);
            def->u.pd.num_choices = row.num_choices;
            def->u.pd.u.namesptr = row.text;
            break;
        case PF_Param_ANGLE:
            // Angles are 16.16 fixed point: a default of 90 degrees would become 90 * 65536 =
            // 5898240.
            def->u.ad.value = static_cast<PF_Fixed>(row.dflt * 65536.0f);
            def->u.ad.dephault = def->u.ad.value;
            break;
        default:  // group markers carry no values
            break;
    }
}

PF_Err ParamsSetup(CommandContext& ctx) {
    PF_InData* in_data = ctx.in_data;
    for (const ParamRow& row : kParamTable) {
        PF_ParamDef def = {};
        FillParamDef(row, &def, in_data->utils->ansi.strcpy);
        // Position -1 appends, which keeps host indices in step with the table. The first failure
        // ends setup before num_params is set.
        if (PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def)) return err;
    }
    ctx.out_data->num_params = kParamCount;
    return PF_Err_NONE;
}

PF_Err UserChangedParam(CommandContext& ctx) {
    const auto* extra = static_cast<const PF_UserChangedParamExtra*>(ctx.extra);
    if (extra == nullptr || extra->param_index != kParamFalloffType) return PF_Err_NONE;
    PF_ParamDef* constant = ctx.params[kParamConstant];
    if (ctx.params[kParamFalloffType]->u.pd.value == kFalloffConstant) {
        constant->ui_flags &= ~PF_PUI_DISABLED;
    } else {
        constant->ui_flags |= PF_PUI_DISABLED;
    }
    // This union slot held the id during setup; here it carries change flags instead.
    constant->uu.change_flags = PF_ChangeFlag_CHANGED_VALUE;
    // Without the suite the control keeps its state: nothing else depends on it.
    const auto* param_utils = ctx.suites.Find<PF_ParamUtilsSuite1>(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1);
    if (param_utils == nullptr) return PF_Err_NONE;
    return param_utils->PF_UpdateParamUI(ctx.in_data->effect_ref, kParamConstant, constant);
}

PF_Err HideParamStream(const AEGP_StreamSuite7* streams, const AEGP_DynamicStreamSuite2* dynamic,
                       AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index) {
    AEGP_StreamRefH stream = nullptr;
    PF_Err err = streams->AEGP_GetNewEffectStreamByIndex(plugin_id, effect, index, &stream);
    if (err == PF_Err_NONE) {
        AEGP_DynStreamFlags flags = 0;
        err = dynamic->AEGP_GetDynamicStreamFlags(stream, &flags);
        // A stream that is already hidden is left alone, so repeated UI updates do not set the
        // flag again.
        if (err == PF_Err_NONE && (flags & AEGP_DynStreamFlag_HIDDEN) == 0) {
            err = dynamic->AEGP_SetDynamicStreamFlag(stream, AEGP_DynStreamFlag_HIDDEN, 1, 1);
        }
    }
    if (stream != nullptr) {
        // The stream reference belongs to this function and is given back even after a failure
        // above. A disposal error is returned only when nothing failed earlier.
        const PF_Err dispose_err = streams->AEGP_DisposeStream(stream);
        if (err == PF_Err_NONE) err = dispose_err;
    }
    return err;
}

PF_Err UpdateParamsUI(CommandContext& ctx) {
    PluginIdLock plugin_id(ctx.in_data);
    // Hiding the two mirror groups only tidies the controls: without any of the four suites
    // it takes, the groups stay shown and the command still succeeds. All four are acquired
    // before anything is taken from the host.
    const auto* pf_interface =
        ctx.suites.Find<AEGP_PFInterfaceSuite1>(kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    const auto* effects = ctx.suites.Find<AEGP_EffectSuite3>(kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
    const auto* streams = ctx.suites.Find<AEGP_StreamSuite7>(kAEGPStreamSuite, kAEGPStreamSuiteVersion7);
    const auto* dynamic =
        ctx.suites.Find<AEGP_DynamicStreamSuite2>(kAEGPDynamicStreamSuite, kAEGPDynamicStreamSuiteVersion2);
    if (pf_interface == nullptr || effects == nullptr || streams == nullptr || dynamic == nullptr) {
        return PF_Err_NONE;
    }
    EffectRefGuard<AEGP_EffectSuite3> effect(effects);
    PF_Err err = pf_interface->AEGP_GetNewEffectForEffect(plugin_id.id(), ctx.in_data->effect_ref, effect.out());
    // Passing a group's start marker is enough to address the group. If this call fails, the
    // Material group is not attempted.
    if (err == PF_Err_NONE) err = HideParamStream(streams, dynamic, plugin_id.id(), effect.get(), kParamTransformStart);
    if (err == PF_Err_NONE) err = HideParamStream(streams, dynamic, plugin_id.id(), effect.get(), kParamMaterialStart);
    return effect.Dispose(err);
}

}  // namespace ambrell
