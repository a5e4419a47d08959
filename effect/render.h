// The render driver: smart pre-render, smart render and the legacy render, all ending in
// RenderFrame.
#ifndef AMBRELL_EFFECT_RENDER_H
#define AMBRELL_EFFECT_RENDER_H

#include "effect/command.h"

namespace ambrell {

PF_Err SmartPreRender(CommandContext& ctx);
PF_Err SmartRender(CommandContext& ctx);
PF_Err Render(CommandContext& ctx);  // PF_Cmd_RENDER

// Lights the input (params[0]) into `output` for the frame of `in_data`.
PF_Err RenderFrame(CommandContext& ctx, PF_ParamDef** params, PF_EffectWorld* output);

PF_PixelFormat QueryPixelFormat(PF_InData* in_data, PF_OutData* out_data, const PF_EffectWorld* world);

// dst becomes the bounding box of src and dst; an empty rectangle (left >= right or
// top >= bottom) takes no part.
void UnionRect(const PF_LRect& src, PF_LRect* dst);

}  // namespace ambrell

#endif
