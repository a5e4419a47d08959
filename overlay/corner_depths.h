// The corner-depth overlay: the distance from the camera to each corner of the layer, as
// four labels written onto the rendered frame.
#ifndef AMBRELL_OVERLAY_CORNER_DEPTHS_H
#define AMBRELL_OVERLAY_CORNER_DEPTHS_H

#include "host/aegp_suites.h"
#include "host/suite_cache.h"

namespace ambrell {

// The straight-line distance in lighting space from the camera to layer point (x, y), with
// the 32-bit float rounding of each step.
float CornerDepth(const double (&layer_to_world)[4][4], float x, float y, const float (&camera)[3], float pixel_aspect);

// The integer a depth label shows: the depth truncated toward zero, at most 2^31 - 1.
A_long DepthLabelValue(float depth);

// The label height for a vertical downsample factor: 26 at full resolution, 13 at half.
A_long LabelHeight(const PF_RationalScale& downsample_y);

// Draws the four labels (top-left, top-right, bottom-left, bottom-right) into the output
// world; the fourth copy's result is the result. The labels stand at the corners of the
// layer's whole buffer (LayerBufferSize), wherever the output lies in it.
PF_Err DrawCornerDepths(SuiteCache& suites, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef** params,
                        PF_EffectWorld* output, const float (&camera)[3], const double (&layer_to_world)[4][4],
                        float pixel_aspect);

}  // namespace ambrell

#endif
