// The corner labels when the label canvas fails, with a canvas stand-in: the label world is
// freed on every path and the canvas's error (or its missing suite) is the result.
#include <gtest/gtest.h>

#include "overlay/corner_depths.h"
#include "simhost/simhost.h"
#include "simhost/images/world.h"
#include "tests/overlay/label_canvas_stand_in.h"

namespace {

using ambrell_test::CanvasStandIn;
using simhost::Resource;

TEST(CornerDepthsCanvas, TheLabelWorldIsFreedWhateverTheCanvasDoes) {
    const struct {
        const char* what;
        PF_Err create_result;
        bool suite_missing;
        PF_Err result;
        int drawn;
    } cases[] = {
        {"the canvas is made", PF_Err_NONE, false, PF_Err_NONE, 4},
        {"no drawing context", PF_Err_INTERNAL_STRUCT_DAMAGED, false, PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
        {"no bitmap", PF_Err_OUT_OF_MEMORY, false, PF_Err_OUT_OF_MEMORY, 0},
        {"the canvas's suite is missing", PF_Err_NONE, true, PF_Err_BAD_CALLBACK_PARAM, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        simhost::Host host;
        if (c.suite_missing) host.faults().SetSuiteUnavailable(kAEGPUtilitySuite, 7);
        CanvasStandIn() = {.create_result = c.create_result, .needs_utility_suite = true};
        PF_InData in{};
        in.utils = host.util_callbacks();
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        simhost::World input(simhost::Depth::k8, 64, 48);
        simhost::World output(simhost::Depth::k8, 64, 48);
        PF_ParamDef input_param{};
        input_param.u.ld = input.def;
        PF_ParamDef* params[] = {&input_param};
        const float camera[3] = {32, 24, -100};
        const double layer_to_world[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        PF_Err err = PF_Err_NONE;
        {
            ambrell::SuiteCache suites(host.basic_suite());
            try {
                err =
                    ambrell::DrawCornerDepths(suites, &in, nullptr, params, &output.def, camera, layer_to_world, 1.0f);
            } catch (const ambrell::SuiteError& e) {
                err = e.code;
            }
        }
        EXPECT_EQ(err, c.result);
        EXPECT_EQ(host.ledger().Count(Resource::kWorld), 0u) << host.ledger().Describe();
        EXPECT_TRUE(host.ledger().Empty()) << host.ledger().Describe();
        EXPECT_EQ(CanvasStandIn().alive, 0);
        EXPECT_EQ(CanvasStandIn().drawn, c.drawn);
        // The top-left label (4 pixels in) is on the output only when the canvas was made.
        EXPECT_EQ(output.Row<PF_Pixel8>(4)[4].alpha, c.drawn > 0 ? 255 : 0);
    }
}

}  // namespace
