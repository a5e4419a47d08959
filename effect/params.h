// The effect's parameter set and the two parameter-interface commands.
#ifndef AMBRELL_EFFECT_PARAMS_H
#define AMBRELL_EFFECT_PARAMS_H

#include "effect/command.h"
#include "host/aegp_suites.h"
#include "shading/lighting.h"  // FalloffType, the popup's values

namespace ambrell {

// Parameter indices. Index 0 is the input layer, provided by the host.
enum ParamIndex : PF_ParamIndex {
    kParamInput = 0,
    kParamCornerDepths = 1,
    kParamDistanceScale = 2,
    kParamFalloffType = 3,
    kParamConstant = 4,
    kParamMaterialStart = 5,
    kParamTransformStart = 12,
    kParamCount = 29  // including the input layer
};

// One row of the parameter table. Sliders use the range and default fields; the checkbox and
// the popup use `dflt` for their default and `text` for the label or the choices.
struct ParamRow {
    A_long id;
    PF_ParamType type;
    const char* name;
    float valid_min;
    float valid_max;
    float slider_min;
    float slider_max;
    float dflt;
    const char* text;
    A_short num_choices;
    PF_ParamFlags flags;
    PF_ParamUIFlags ui_flags;
};

// Rows for indices 1 to 28; kParamTable[i - 1] describes index i.
extern const ParamRow kParamTable[kParamCount - 1];

// Fills a cleared definition from a row (the name with the host's strcpy).
void FillParamDef(const ParamRow& row, PF_ParamDef* def, A_char* (*host_strcpy)(A_char*, const A_char*));

PF_Err ParamsSetup(CommandContext& ctx);
PF_Err UserChangedParam(CommandContext& ctx);
PF_Err UpdateParamsUI(CommandContext& ctx);

// Hides one parameter's stream in the effect's controls, with the suites the caller acquired
// before anything was taken from the host (so a missing suite never leaves a stream behind).
PF_Err HideParamStream(const AEGP_StreamSuite7* streams, const AEGP_DynamicStreamSuite2* dynamic,
                       AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index);

}  // namespace ambrell

#endif
