// A stand-in for the platform's label canvas that a test can make fail: it returns a chosen
// error from CreateLabelCanvas, or asks for the suite the Windows canvas needs (so a suite
// the host refuses raises SuiteError there), and counts what it made and drew.
#ifndef AMBRELL_TESTS_OVERLAY_LABEL_CANVAS_STAND_IN_H
#define AMBRELL_TESTS_OVERLAY_LABEL_CANVAS_STAND_IN_H

#include "host/pf_effect.h"

namespace ambrell_test {

struct LabelCanvasStandIn {
    PF_Err create_result = PF_Err_NONE;  // what CreateLabelCanvas returns
    bool needs_utility_suite = false;    // CreateLabelCanvas first asks for "AEGP Utility Suite" 7
    int alive = 0;                       // canvases made and not yet released
    int drawn = 0;                       // texts drawn
};

// The one stand-in the canvas functions of this test program use.
LabelCanvasStandIn& CanvasStandIn();

}  // namespace ambrell_test

#endif
