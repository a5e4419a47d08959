// The label canvas functions of overlay/label_canvas.h, served by the stand-in.
#include "tests/overlay/label_canvas_stand_in.h"

#include <cstring>

#include "host/aegp_suites.h"
#include "overlay/label_canvas.h"

namespace ambrell_test {

LabelCanvasStandIn& CanvasStandIn() {
    static LabelCanvasStandIn stand_in;
    return stand_in;
}

}  // namespace ambrell_test

namespace ambrell {

struct LabelCanvas {
    int unused;
};

// Eight pixels a character, like the built-in font.
A_short MeasureLabelText(const char* text) { return static_cast<A_short>(std::strlen(text) * 8); }

PF_Err CreateLabelCanvas(SuiteCache& suites, const PF_EffectWorld* /*label_image*/, LabelCanvas** canvas) {
    ambrell_test::LabelCanvasStandIn& s = ambrell_test::CanvasStandIn();
    *canvas = nullptr;
    if (s.needs_utility_suite) suites.Get<AEGP_UtilitySuite7>(kAEGPUtilitySuite, 7);
    if (s.create_result != PF_Err_NONE) return s.create_result;
    *canvas = new LabelCanvas{0};
    ++s.alive;
    return PF_Err_NONE;
}

// Paints the label image opaque black, so a copied label shows in the output.
void RenderLabelText(LabelCanvas* /*canvas*/, PF_EffectWorld* label_image, const char* /*text*/) {
    ++ambrell_test::CanvasStandIn().drawn;
    auto* base = static_cast<A_u_char*>(label_image->data);
    for (A_long y = 0; y < label_image->height; ++y) {
        auto* row = reinterpret_cast<PF_Pixel8*>(base + static_cast<std::ptrdiff_t>(y) * label_image->rowbytes);
        for (A_long x = 0; x < label_image->width; ++x) row[x] = {255, 0, 0, 0};
    }
}

void ReleaseLabelCanvas(LabelCanvas* canvas) {
    --ambrell_test::CanvasStandIn().alive;
    delete canvas;
}

}  // namespace ambrell
