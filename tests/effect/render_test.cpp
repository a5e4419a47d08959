// The render driver and the corner labels through simhost: pre-render rectangles, kernel
// choice, the copy-through, labels, both render paths, failures and fault sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "overlay/label_canvas.h"
#include "tests/support/render_fixture.h"

// Pixels compare by their four channels (found by argument lookup in the global namespace).
bool operator==(const PF_Pixel8& a, const PF_Pixel8& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

namespace {

using ambrell_test::RenderFixture;
using ambrell_test::SamePixels;
using simhost::Depth;
using simhost::RenderOptions;
using simhost::World;

// A 200 x 100 red wall facing a camera on its normal through its centre, 500 away.
std::string Scene(const std::string& lights, bool labels, const std::string& camera = "[100, 50, -500]") {
    // lights is pasted in between two layers, so it must be empty or end with a comma. Anchor
    // point and position are equal, which puts the wall's top-left corner at (0, 0, 0) and makes
    // its pixel coordinates the composition's own.
    return R"({"composition": {"width": 200, "height": 100},
      "layers": [
        {"kind": "camera", "position": )" +
           camera + R"(, "point_of_interest": [100, 50, 0]},
        )" +
           lights + R"(
        {"kind": "solid", "name": "Wall", "size": [200, 100], "color": [1, 0, 0], "position": [100, 50, 0],
         "anchor_point": [100, 50, 0], "material": {"metal": 50},
         "effects": [{"params": {"Display Corner Depths": )" +
           (labels ? "true" : "false") + R"(}}]}]})";
}
const std::string kLights = R"(
        {"kind": "light", "position": [60, 30, -150], "point_of_interest": [100, 50, 0],
         "light": {"type": "spot", "cone_angle": 120, "cone_feather": 40}},
        {"kind": "light", "position": [150, 70, -100], "light": {"type": "point", "color": [1, 0.5, 0.2]}},
        {"kind": "light", "light": {"type": "ambient", "intensity": 20}},)";

// A label's width: its text as the platform's canvas measures it (8-pixel cells for the
// built-in glyphs, the font's own advances on Windows).
A_long LabelWidth(const std::string& text) { return ambrell::MeasureLabelText(text.c_str()); }

// The label as the overlay draws `text` into an lw x lh label image.
std::vector<PF_Pixel8> ExpectedLabel(const std::string& text, A_long lw, A_long lh) {
    World label(Depth::k8, lw, lh);
    // The Windows canvas asks the host for its main window, so the canvas gets the host's suites.
    ambrell::SuiteCache suites(simhost::Host::Current().basic_suite());
    ambrell::LabelCanvas* canvas = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions that
    // return void.
    EXPECT_EQ(ambrell::CreateLabelCanvas(suites, &label.def, &canvas), PF_Err_NONE);
    // The expected pixels come from the overlay's own drawing code, so the label tests check size,
    // place and text but not the shapes of the glyphs.
    ambrell::RenderLabelText(canvas, &label.def, text.c_str());
    ambrell::ReleaseLabelCanvas(canvas);
    std::vector<PF_Pixel8> pixels;
    // Rows are copied one by one, lw pixels each, because a world's rows may be longer in memory
    // than its visible width.
    for (A_long y = 0; y < lh; ++y) pixels.insert(pixels.end(), label.Row<PF_Pixel8>(y), label.Row<PF_Pixel8>(y) + lw);
    return pixels;
}

// Returns the rectangle's pixels packed row by row from the top, the same layout as ExpectedLabel,
// so the two vectors compare directly. Nothing is clipped here: the rectangle must lie inside the
// world.
std::vector<PF_Pixel8> Region(const World& w, A_long left, A_long top, A_long width, A_long height) {
    std::vector<PF_Pixel8> pixels;
    for (A_long y = top; y < top + height; ++y) {
        pixels.insert(pixels.end(), w.Row<PF_Pixel8>(y) + left, w.Row<PF_Pixel8>(y) + left + width);
    }
    return pixels;
}

// The bounding box of the pixels that differ from `background` within one quadrant.
struct Box {
    // right and bottom are exclusive, so right - left is the width. The starting values form an
    // inverted box, which stays that way if no pixel differs and then makes the position and size
    // checks fail.
    A_long left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box Differing(const World& w, PF_Pixel8 background, A_long x0, A_long y0, A_long x1, A_long y1) {
    Box b;
    for (A_long y = y0; y < y1; ++y) {
        for (A_long x = x0; x < x1; ++x) {
            if (!(w.Row<PF_Pixel8>(y)[x] == background)) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    }
    return b;
}

// Cuts toward zero instead of rounding, as the label texts require: 1014.9 gives "1014".
std::string Truncated(double d) { return std::to_string(static_cast<long>(d)); }

class RenderTest : public RenderFixture {
protected:
    // Counts the calls that begin with prefix, so "iterate" also counts iterate16 and
    // iterateFloat.
    int CountCalls(const std::string& prefix) {
        int n = 0;
        for (const std::string& c : host().Calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
};

TEST_F(RenderTest, WithoutLightsTheInputIsCopiedAndLabelsDrawnOverIt) {
    const int plain = Load(Scene("", false));
    const auto input = simhost::LayerSourceWorld(host(), *host().project().FindLayer(layer_), Depth::k8, 1);
    const auto out = Render(plain);
    ASSERT_EQ(out.err, PF_Err_NONE);
    EXPECT_TRUE(SamePixels(*out.output, *input));

    // Index 1 is the Display Corner Depths checkbox. Changing it on the loaded instance keeps the
    // scene the same between the two renders.
    host().project().FindEffect(plain)->params[1].def.u.bd.value = 1;
    const auto labelled = Render(plain);
    ASSERT_EQ(labelled.err, PF_Err_NONE);
    // Everything outside the four label rectangles is the input; the labels are opaque.
    const std::string text = Truncated(std::sqrt(100.0 * 100 + 50 * 50 + 500 * 500));
    const A_long lw = LabelWidth(text), lh = 26;
    const PF_Pixel8 red = {255, 255, 0, 0};
    // Each quadrant of the 200 x 100 frame holds one label, so each search finds just that label's
    // box. As the input is plain red, a box equal to the label's rectangle also shows that nothing
    // was drawn around it.
    const Box boxes[4] = {
        Differing(*labelled.output, red, 0, 0, 100, 50), Differing(*labelled.output, red, 100, 0, 200, 50),
        Differing(*labelled.output, red, 0, 50, 100, 100), Differing(*labelled.output, red, 100, 50, 200, 100)};
    // The margin is 4 pixels at each edge: the right labels start at 200 - lw - 4, the lower ones
    // at 100 - 26 - 4 = 70.
    const A_long lefts[4] = {4, 200 - lw - 4, 4, 200 - lw - 4};
    const A_long tops[4] = {4, 4, 100 - lh - 4, 100 - lh - 4};
    const auto expected = ExpectedLabel(text, lw, lh);
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE("label " + std::to_string(k));
        EXPECT_EQ(boxes[k].left, lefts[k]);
        EXPECT_EQ(boxes[k].top, tops[k]);
        EXPECT_EQ(boxes[k].right - boxes[k].left, lw);
        EXPECT_EQ(boxes[k].bottom - boxes[k].top, lh);
        // A camera on the normal through the centre: four equal numbers.
        EXPECT_EQ(Region(*labelled.output, lefts[k], tops[k], lw, lh), expected);
    }
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(RenderTest, CheckboxOffCreatesNoLabelWorld) {
    const int instance = Load(Scene(kLights, false));
    host().ClearCalls();
    ASSERT_EQ(Render(instance).err, PF_Err_NONE);
    EXPECT_EQ(CountCalls("new_world"), 0);
    EXPECT_EQ(CountCalls("AEGP_CopyBits_HQ_Premul"), 0);
    host().project().FindEffect(instance)->params[1].def.u.bd.value = 1;
    host().ClearCalls();
    ASSERT_EQ(Render(instance).err, PF_Err_NONE);
    // One world serves all four labels, so it has to be filled anew for each corner before that
    // corner's copy.
    EXPECT_EQ(CountCalls("new_world"), 1);
    EXPECT_EQ(CountCalls("AEGP_CopyBits_HQ_Premul"), 4);
}

TEST_F(RenderTest, HalfResolutionLabelsAreThirteenHighWithTheSameNumbersAndMargins) {
    const int instance = Load(Scene("", true));
    RenderOptions half;
    half.downsample = 2;
    const auto out = Render(instance, half);
    ASSERT_EQ(out.err, PF_Err_NONE);
    ASSERT_EQ(out.output->width(), 100);
    ASSERT_EQ(out.output->height(), 50);
    // Distances are measured at full resolution, so the halved output still reads 512 and the text
    // keeps its width; only the label's height goes from 26 to 13.
    const std::string text = Truncated(std::sqrt(100.0 * 100 + 50 * 50 + 500 * 500));
    const A_long lw = LabelWidth(text), lh = 13;
    const auto expected = ExpectedLabel(text, lw, lh);
    const A_long lefts[4] = {4, 100 - lw - 4, 4, 100 - lw - 4};
    // The margin is not halved either: the lower labels start at 50 - 13 - 4 = 33.
    const A_long tops[4] = {4, 4, 50 - lh - 4, 50 - lh - 4};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Region(*out.output, lefts[k], tops[k], lw, lh), expected) << "label " << k;
    // Nothing else changed: one row above and below each label is the input colour.
    const PF_Pixel8 red = {255, 255, 0, 0};
    // The top-left label covers rows 4 to 16, so row 3 is just above it, row 17 = 4 + 13 just
    // below, and row 16 is its last.
    EXPECT_TRUE(out.output->Row<PF_Pixel8>(3)[4] == red);
    EXPECT_TRUE(out.output->Row<PF_Pixel8>(17)[4] == red);
    EXPECT_FALSE(out.output->Row<PF_Pixel8>(16)[4] == red);
}

TEST_F(RenderTest, LabelsOfDifferentWidthsTakeTheWidest) {
    // From (0, 0, -995) the top-left corner is 995 away and the bottom-right 1019.
    const int instance = Load(Scene("", true, "[0, 0, -995]"));
    const auto out = Render(instance);
    ASSERT_EQ(out.err, PF_Err_NONE);
    // In the order top-left, top-right, bottom-left, bottom-right the texts are 995, 1014, 1000
    // and 1019: one with three digits and three with four. The bottom-left distance is only just
    // past the step, at 1000.01.
    const double d[4] = {995, std::sqrt(200.0 * 200 + 995.0 * 995), std::sqrt(100.0 * 100 + 995.0 * 995),
                         std::sqrt(200.0 * 200 + 100.0 * 100 + 995.0 * 995)};
    // Checks the premise of the test: without texts of different lengths it would show nothing
    // about the shared width or the left alignment.
    ASSERT_EQ(Truncated(d[0]).size(), 3u);
    ASSERT_EQ(Truncated(d[3]).size(), 4u);
    const A_long lw = LabelWidth(Truncated(d[3])), lh = 26;
    const A_long lefts[4] = {4, 200 - lw - 4, 4, 200 - lw - 4};
    const A_long tops[4] = {4, 4, 100 - lh - 4, 100 - lh - 4};
    for (int k = 0; k < 4; ++k) {
        // Shorter texts are left-aligned in the widest label.
        EXPECT_EQ(Region(*out.output, lefts[k], tops[k], lw, lh), ExpectedLabel(Truncated(d[k]), lw, lh))
            << "label " << k;
    }
}

TEST_F(RenderTest, LabelsLargerThanTheLayerAreClippedAtEveryEdge) {
    // A 20 x 16 layer: every 26-pixel-high label reaches past the top or the bottom, and
    // every label wider than 16 pixels past the left or the right (width and height differ,
    // so a clip by the wrong dimension shows).
    auto scene = [](bool labels) {
        // The scene has no lights, so the plain render is the input copied through and the
        // labelled one differs from it by the labels alone.
        return R"({"composition": {"width": 20, "height": 16},
          "layers": [
            {"kind": "camera", "position": [10, 8, -500], "point_of_interest": [10, 8, 0]},
            {"kind": "solid", "size": [20, 16], "color": [0.2, 0.6, 1], "position": [10, 8, 0],
             "anchor_point": [10, 8, 0], "effects": [{"params": {"Display Corner Depths": )" +
               std::string(labels ? "true" : "false") + "}}]}]}";
    };
    const auto plain = Render(Load(scene(false)));
    const auto labelled = Render(Load(scene(true)));
    ASSERT_EQ(plain.err, PF_Err_NONE);
    ASSERT_EQ(labelled.err, PF_Err_NONE);
    const A_long w = 20, h = 16;
    ASSERT_EQ(labelled.output->width(), w);
    ASSERT_EQ(labelled.output->height(), h);
    // sqrt(100 + 64 + 250000) = 500.2 for each corner, so all four labels read 500 and one label
    // image is enough for them.
    const std::string text = Truncated(std::sqrt(10.0 * 10 + 8.0 * 8 + 500.0 * 500));
    const A_long lw = LabelWidth(text), lh = 26;
    ASSERT_GT(lw, w - 4) << "the labels must reach past the sides";
    const auto label = ExpectedLabel(text, lw, lh);
    // The plain frame with each label laid over it in turn, cut to the frame.
    std::vector<PF_Pixel8> expected = Region(*plain.output, 0, 0, w, h);
    // The starts of the right and lower labels are negative here: a lower label begins at 16 - 26
    // - 4 = -14, so it shows from its own row 14 on, and a right one begins at 16 - lw.
    const A_long lefts[4] = {4, w - lw - 4, 4, w - lw - 4};
    const A_long tops[4] = {4, 4, h - lh - 4, h - lh - 4};
    // The labels overlap in so small a frame, so the order counts: a later label covers an earlier
    // one, and the bottom-right comes last.
    for (int k = 0; k < 4; ++k) {
        for (A_long y = 0; y < lh; ++y) {
            for (A_long x = 0; x < lw; ++x) {
                const A_long ox = lefts[k] + x, oy = tops[k] + y;
                if (ox >= 0 && oy >= 0 && ox < w && oy < h) {
                    expected[static_cast<std::size_t>(oy * w + ox)] = label[static_cast<std::size_t>(y * lw + x)];
                }
            }
        }
    }
    EXPECT_EQ(Region(*labelled.output, 0, 0, w, h), expected);
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

// A host may reduce the two directions by different factors; the pre-render's full rectangle
// follows each side's own. (The check-out stand-in reports nothing of its own.)
PF_Err CheckoutNothing(PF_ProgPtr, PF_ParamIndex, A_long, const PF_RenderRequest*, A_long, A_long, A_u_long,
                       PF_CheckoutResult* result) {
    *result = {};
    return PF_Err_NONE;
}

TEST_F(RenderTest, PreRenderScalesEachSideByItsOwnDownsample) {
    const int instance = Load(R"({"layers": [{"kind": "solid", "size": [1920, 1080], "effects": [{}]}]})");
    // PreRenderInstance takes a single downsample factor through RenderOptions, so the call is put
    // together by hand here to give the two sides different ones.
    simhost::CallContext ctx{&effect(), instance};
    PF_InData in;
    host().BuildInData(ctx, &in);
    in.width = 1920;
    in.height = 1080;
    in.downsample_x = {1, 2};
    in.downsample_y = {1, 4};
    PF_PreRenderInput pre_in{};
    // The request is larger than the layer on both sides and so cannot be what limits the result.
    // The width is 1920 / 2 = 960 and the height 1080 / 4 = 270; swapped factors would give 480 x
    // 540.
    pre_in.output_request.rect = {0, 0, 4000, 4000};
    PF_PreRenderOutput pre_out{};
    PF_PreRenderCallbacks callbacks{CheckoutNothing};
    PF_PreRenderExtra extra{&pre_in, &pre_out, &callbacks};
    PF_OutData out{};
    ASSERT_EQ(host().CallEffect(effect(), PF_Cmd_SMART_PRE_RENDER, &in, &out, nullptr, nullptr, &extra), PF_Err_NONE);
    const PF_LRect full = {0, 0, 960, 270};
    EXPECT_EQ(std::memcmp(&pre_out.result_rect, &full, sizeof(full)), 0)
        << pre_out.result_rect.right << " x " << pre_out.result_rect.bottom;
    EXPECT_EQ(std::memcmp(&pre_out.max_result_rect, &full, sizeof(full)), 0);
}

TEST_F(RenderTest, PreRenderCoversTheLayerCutToTheRequest) {
    const std::string big = R"({"layers": [{"kind": "solid", "size": [1920, 1080], "effects": [{}]}]})";
    const int instance = Load(big);
    // Rectangles are in output pixels: at third resolution the layer is 640 x 360, and a request
    // from 10 to 20 comes back unscaled. max is the full layer whatever the request. The "beyond"
    // case is cut to 0 and 1920 but keeps its bottom of 900, which is inside 1080.
    const struct {
        const char* what;
        int downsample;
        PF_LRect request, result, max;
    } cases[] = {
        {"inside", 1, {100, 200, 300, 400}, {100, 200, 300, 400}, {0, 0, 1920, 1080}},
        {"beyond", 1, {-50, -20, 2500, 900}, {0, 0, 1920, 900}, {0, 0, 1920, 1080}},
        {"half resolution", 2, {0, 0, 4000, 4000}, {0, 0, 960, 540}, {0, 0, 960, 540}},
        {"third resolution", 3, {10, 10, 20, 20}, {10, 10, 20, 20}, {0, 0, 640, 360}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RenderOptions o;
        o.downsample = c.downsample;
        PF_PreRenderOutput out{};
        ASSERT_EQ(simhost::PreRenderInstance(host(), instance, o, c.request, &out), PF_Err_NONE);
        EXPECT_EQ(std::memcmp(&out.result_rect, &c.result, sizeof(PF_LRect)), 0)
            << out.result_rect.left << "," << out.result_rect.top << "," << out.result_rect.right << ","
            << out.result_rect.bottom;
        EXPECT_EQ(std::memcmp(&out.max_result_rect, &c.max, sizeof(PF_LRect)), 0);
        EXPECT_EQ(out.flags, 0);
        // Pre-render hands no data of its own to the render, so there is nothing for the host to
        // keep or free between them.
        EXPECT_EQ(out.pre_render_data, nullptr);
    }
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(RenderTest, KernelFollowsTheOutputWorld) {
    const int instance = Load(Scene(kLights, false));
    // The format is asked for only when the world is not deep and the interface version is 12 or
    // later. A missing world suite is no error: the render goes on with the 8-bit kernel and sets
    // a message.
    const struct {
        const char* what;
        Depth depth;
        A_short major;
        bool world_suite_missing;
        const char* iterate;
        int format_queries;
    } cases[] = {
        {"deep world: 16-bit kernel without asking the format", Depth::k16, 13, false, "iterate16", 0},
        {"float world at version 12", Depth::k32, 12, false, "iterateFloat", 1},
        {"8-bit world at version 13", Depth::k8, 13, false, "iterate", 1},
        {"8-bit world below version 12: no query", Depth::k8, 11, false, "iterate", 0},
        {"world suite missing: message and 8-bit kernel", Depth::k8, 13, true, "iterate", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.world_suite_missing) host().faults().SetSuiteUnavailable(kPFWorldSuite, 2);
        RenderOptions o;
        o.depth = c.depth;
        o.interface_major = c.major;
        host().ClearCalls();
        const auto r = Render(instance, o);
        host().faults().Reset();
        ASSERT_EQ(r.err, PF_Err_NONE);
        std::vector<std::string> iterates;
        for (const std::string& call : host().Calls()) {
            // Full names are compared because all three share the prefix "iterate". The
            // one-element list expected below also demands exactly one iteration call.
            if (call == "iterate" || call == "iterate16" || call == "iterateFloat") iterates.push_back(call);
        }
        EXPECT_EQ(iterates, std::vector<std::string>{c.iterate});
        EXPECT_EQ(CountCalls("PF_GetPixelFormat"), c.format_queries);
        EXPECT_EQ((r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.world_suite_missing);
        // The message buffer means something only with the flag.
        if (c.world_suite_missing) {
            EXPECT_STREQ(r.out_data.return_msg, "Couldn't load kPFWorldSuite.");
        }
        EXPECT_EQ(HeldBeyondGlobals(), "");
    }
}

TEST_F(RenderTest, SmartAndLegacyPathsAndThreadCountsGiveIdenticalPixels) {
    const int instance = Load(Scene(kLights, true));
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        SCOPED_TRACE(static_cast<int>(depth));
        RenderOptions smart;
        smart.depth = depth;
        // Copies the options so that the two differ in path alone. The first render, on one
        // thread, is the reference: b changes the thread count, c both the thread count and the
        // path.
        RenderOptions legacy = smart;
        legacy.legacy = true;
        host().set_threads(1);
        const auto a = Render(instance, smart);
        host().set_threads(7);
        const auto b = Render(instance, smart);
        const auto c = Render(instance, legacy);
        ASSERT_EQ(a.err, PF_Err_NONE);
        ASSERT_EQ(b.err, PF_Err_NONE);
        ASSERT_EQ(c.err, PF_Err_NONE);
        EXPECT_TRUE(SamePixels(*a.output, *b.output));
        EXPECT_TRUE(SamePixels(*a.output, *c.output));
    }
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(RenderTest, FailingCheckoutOfParameterTenChecksInTheFirstNine) {
    const int instance = Load(Scene(kLights, true));
    host().ClearCalls();
    // Smart render's calls begin with the checkouts of parameters 1, 2, ...; but the
    // pre-render comes first: count its calls and fail the tenth checkout after it.
    RenderOptions o;
    PF_PreRenderOutput pre{};
    ASSERT_EQ(simhost::PreRenderInstance(host(), instance, o, {0, 0, 200, 100}, &pre), PF_Err_NONE);
    // Render does its own pre-render first, with the same number of calls, so the call to fail is
    // number pre_calls + 10. If the pre-render made 3 calls, that would be the 13th.
    const long pre_calls = static_cast<long>(host().Calls().size());
    host().ClearCalls();
    host().faults().FailNthCall(pre_calls + 10, 55);
    const auto r = Render(instance, o);
    EXPECT_EQ(r.err, 55);
    EXPECT_EQ(host().faults().FailedCall(), "checkout_param(10)");
    // A parameter whose checkout failed must not be checked in, hence 9 and not 10. The render
    // also stops there, before it asks for the layer's pixels.
    EXPECT_EQ(CountCalls("checkin_param"), 9);
    EXPECT_EQ(CountCalls("checkout_layer_pixels"), 0);
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

// The render's result when `failed` was made to fail: the injected code, or what the driver
// makes of that call's failure.
A_Err ExpectedRenderResult(const std::string& failed, Depth depth) {
    // The pixel format falls back to 8 bits, with or without its suite: right for an 8-bit
    // world; simhost refuses to iterate 8-bit pixels over a float world.
    if (failed.rfind("PF_GetPixelFormat", 0) == 0 || failed == "AcquireSuite(PF World Suite 2)") {
        return depth == Depth::k8 ? PF_Err_NONE : PF_Err_BAD_CALLBACK_PARAM;
    }
    // Only the copy of the fourth (bottom-right) label counts; the others are ignored.
    if (failed.rfind("AEGP_CopyBits_HQ_Premul", 0) == 0) {
        // The call's text holds the destination as x and y. The left labels have x = 4 and the top
        // labels y = 4, so only the bottom-right one, at (200 - lw - 4, 70), matches neither, and
        // its error is the one returned.
        return failed.find("(4,") != std::string::npos || failed.find(",4)") != std::string::npos
                   ? PF_Err_NONE
                   : ambrell_test::kInjected;
    }
    return ambrell_test::ExpectedForFailure(failed);
}

TEST_F(RenderTest, FaultSweepsReturnEachErrorAndHoldNothing) {
    const int instance = Load(Scene(kLights, true));
    for (bool legacy : {false, true}) {
        for (Depth depth : {Depth::k8, Depth::k32}) {
            SCOPED_TRACE(std::string(legacy ? "legacy " : "smart ") + std::to_string(static_cast<int>(depth)));
            RenderOptions o;
            o.legacy = legacy;
            o.depth = depth;
            const auto result = ambrell_test::SweepFaults(
                host(), [] {}, [&] { return Render(instance, o).err; },
                [&](PF_Err err, const std::string& failed) {
                    EXPECT_EQ(err, ExpectedRenderResult(failed, depth));
                    EXPECT_EQ(HeldBeyondGlobals(), "");
                });
            // A lower bound on the sweep's length, so that a sweep that stops early, or a render
            // that quits near its start, does not pass unnoticed.
            EXPECT_GT(result.runs, 60);
        }
    }
}

TEST_F(RenderTest, EveryMissingSuiteGives516AndHoldsNothing) {
    const int instance = Load(Scene(kLights, true));
    // The layer suite is listed twice because versions 8 and 5 are acquired separately and the
    // absence of either must end the render. The world suite is not listed, since without it the
    // render falls back to 8 bits.
    const std::pair<const char*, A_long> suites[] = {
        {kAEGPPFInterfaceSuite, 1}, {kAEGPLayerSuite, 8},     {kAEGPLayerSuite, 5},
        {kAEGPCompSuite, 4},        {kAEGPItemSuite, 3},      {kAEGPLightSuite, 2},
        {kAEGPStreamSuite, 7},      {kAEGPCompositeSuite, 2}, {kPFIterateFloatSuite, 1},
    };
    for (bool legacy : {false, true}) {
        for (const auto& [name, version] : suites) {
            SCOPED_TRACE(std::string(name) + (legacy ? " legacy" : " smart"));
            host().faults().SetSuiteUnavailable(name, version);
            RenderOptions o;
            o.legacy = legacy;
            // The 32-bit depth takes the render through the float iterate suite, and the labels
            // take it through the composite suite, so the absence of either is met.
            o.depth = Depth::k32;
            EXPECT_EQ(Render(instance, o).err, PF_Err_BAD_CALLBACK_PARAM);
            host().faults().Reset();
            EXPECT_EQ(HeldBeyondGlobals(), "");
        }
    }
}

TEST_F(RenderTest, OutputTallerThanOneIterationAreaIsRenderedWhole) {
    const int instance = Load(R"({"layers": [
        {"kind": "light", "light": {"type": "ambient", "intensity": 100}},
        {"kind": "solid", "size": [2, 100], "color": [0.2, 0.4, 0.6], "effects": [{}]}]})");
    simhost::Layer& layer = *host().project().FindLayer(layer_);
    layer.height = 40000;  // beyond what a scene file allows, and beyond a 16-bit area
    // Layer and source item are raised together, so that the source pixels cover the layer's whole
    // height.
    host().project().FindItem(layer.source_item)->height = 40000;
    host().ClearCalls();
    const auto out = Render(instance);
    ASSERT_EQ(out.err, PF_Err_NONE);
    EXPECT_EQ(CountCalls("iterate"), 1) << "one 32-bit area covers every row";
    const auto input = simhost::LayerSourceWorld(host(), layer, Depth::k8, 1);
    EXPECT_TRUE(SamePixels(*out.output, *input)) << "white ambient light at 100 % writes the input back";
}

TEST_F(RenderTest, RowsOfTheSecondIterationAreaAreLitAtTheirOwnPlace) {
    // A point light makes every row's lighting depend on its position. Rows 35000 to 35099 of
    // a 40000-row layer must equal a 100-row layer placed 35000 lower, so the second band's
    // rows are lit where they are, not where the first band's are.
    const int instance = Load(R"({"layers": [
        {"kind": "light", "position": [1, 35050, -30], "light": {"intensity": 40}},
        {"kind": "solid", "size": [2, 100], "color": [0.2, 0.4, 0.6], "material": {"ambient": 0, "specular": 0},
         "effects": [{}]},
        {"kind": "solid", "name": "Part", "size": [2, 100], "color": [0.2, 0.4, 0.6], "position": [0, 35000, 0],
         "material": {"ambient": 0, "specular": 0}, "effects": [{}]}]})");
    simhost::Layer& layer = *host().project().FindLayer(layer_);
    layer.height = 40000;
    host().project().FindItem(layer.source_item)->height = 40000;
    const auto whole = Render(instance);
    ASSERT_EQ(whole.err, PF_Err_NONE);
    const simhost::Item& comp = *host().project().FindComp(comp_);
    // layers[2] is the Part layer, after the light at 0 and the 40000-row layer at 1. Render takes
    // an effect instance, so the layer's first effect is passed.
    const auto part = Render(host().project().FindLayer(comp.layers[2])->effects.front());
    ASSERT_EQ(part.err, PF_Err_NONE);
    for (A_long y = 0; y < 100; ++y) {
        for (A_long x = 0; x < 2; ++x) {
            // The light at y = 35050 stands opposite row 35050 of the tall layer and row 50 of the
            // part. 35000 is beyond 32767, so a row number cut to 16 bits would show up here as
            // different light.
            EXPECT_EQ(whole.output->Row<PF_Pixel8>(35000 + y)[x], part.output->Row<PF_Pixel8>(y)[x]) << x << "," << y;
        }
    }
    // Row 50 faces the light and row 0 lies 50 away from it. If both came out the same, the
    // comparison above would also hold for rows lit at the wrong place.
    EXPECT_NE(part.output->Row<PF_Pixel8>(0)[0], part.output->Row<PF_Pixel8>(50)[0]) << "the light varies by row";
}

TEST_F(RenderTest, InputSmallerThanTheOutputIsPadded) {
    const int instance = Load(Scene(kLights, false));
    // Smaller in both directions, only narrower, only shorter: each must be padded.
    const struct { A_long width, height; } kInputs[] = {{150, 80}, {150, 100}, {200, 80}};
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        RenderOptions full_options;
        full_options.depth = depth;
        const auto full = Render(instance, full_options);
        ASSERT_EQ(full.err, PF_Err_NONE);
        for (const auto& input : kInputs) {
            SCOPED_TRACE(std::to_string(static_cast<int>(depth)) + " bits, input " + std::to_string(input.width) + "x" +
                         std::to_string(input.height));
            RenderOptions small = full_options;
            // Only the input shrinks; the output must stay 200 x 100, with the rest of it filled
            // by the effect.
            small.input_width = input.width;
            small.input_height = input.height;
            const auto padded = Render(instance, small);
            ASSERT_EQ(padded.err, PF_Err_NONE);
            ASSERT_EQ(padded.output->width(), 200);
            ASSERT_EQ(padded.output->height(), 100);
            // Pixels are compared as bytes, bpp at a time, so one loop serves all three depths.
            const int bpp = simhost::BytesPerPixel(depth);
            for (A_long y = 0; y < 100; ++y) {
                for (A_long x = 0; x < 200; ++x) {
                    if (x < input.width && y < input.height) {
                        // Inside the input's area each pixel must equal the full render's: padding
                        // may not shift or rescale the picture or alter its light. ASSERT ends the
                        // test at the first bad pixel instead of reporting up to 20000 of them.
                        ASSERT_EQ(std::memcmp(padded.output->Row<char>(y) + x * bpp,
                                              full.output->Row<char>(y) + x * bpp, bpp),
                                  0)
                            << x << "," << y;
                    } else {
                        // Only alpha is checked in the padding; its colour channels are not
                        // compared.
                        ASSERT_EQ(simhost::ReadPixel(padded.output->def, x, y).a, 0.0f)
                            << "transparent padding: " << x << "," << y;
                    }
                }
            }
            EXPECT_EQ(HeldBeyondGlobals(), "");
        }
    }
}

}  // namespace
