// The offscreen canvas that rasterises one label text: black on white, one line,
// left-aligned, vertically centred, clipped to the label. Windows draws with GDI in the
// device context's default font; elsewhere a built-in font of the same character size
// stands in. Either way the text is measured with the font that draws it.
#ifndef AMBRELL_OVERLAY_LABEL_CANVAS_H
#define AMBRELL_OVERLAY_LABEL_CANVAS_H

#include "host/pf_effect.h"
#include "host/suite_cache.h"

namespace ambrell {

struct LabelCanvas;

// The text's width in pixels (low 16 bits of its extent).
A_short MeasureLabelText(const char* text);

// A canvas for the label image's width (rounded up to even) and height; or 512 when no
// drawing context can be made, 4 when its bitmap cannot.
PF_Err CreateLabelCanvas(SuiteCache& suites, const PF_EffectWorld* label_image, LabelCanvas** canvas);

// Draws the text on a white canvas and moves the first `width` pixels of each row into the
// 8-bit label image as opaque ARGB.
void RenderLabelText(LabelCanvas* canvas, PF_EffectWorld* label_image, const char* text);

void ReleaseLabelCanvas(LabelCanvas* canvas);

}  // namespace ambrell

#endif
