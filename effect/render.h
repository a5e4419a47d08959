// The render driver: smart pre-render, smart render and the legacy render, all ending in
// RenderFrame.
#ifndef AMBRELL_EFFECT_RENDER_H
#define AMBRELL_EFFECT_RENDER_H

#include "effect/command.h"

namespace ambrell {

PF_Err SmartPreRender(CommandContext& ctx);
PF_Err SmartRender(CommandContext& ctx);
PF_Err Render(CommandContext& ctx);  // PF_Cmd_RENDER

// Where the input world (params[0]) lies in the layer's buffer. The output is the part of
// the layer at the output origin of `in_data` (all of it, or a tile, or the region in view).
enum class InputPlacement {
    kWholeLayer,  // the legacy render: parameter 0 is the whole layer
    kAtOutput,    // the smart render: the part checked out for the output's own request,
                  // which starts where the output does
};

// Lights the input (params[0]) into `output` for the frame of `in_data`.
PF_Err RenderFrame(CommandContext& ctx, PF_ParamDef** params, PF_EffectWorld* output, InputPlacement placement);

PF_PixelFormat QueryPixelFormat(PF_InData* in_data, PF_OutData* out_data, const PF_EffectWorld* world);

// dst becomes the bounding box of src and dst; an empty rectangle (left >= right or
// top >= bottom) takes no part.
void UnionRect(const PF_LRect& src, PF_LRect* dst);

}  // namespace ambrell

#endif
