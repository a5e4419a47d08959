// The effect under a host that is as strict as the real one may be: suites it lacks, records
// whose undefined bytes are poisoned, stream values it allocates, lights with only the
// streams of their type, and either byte order of the pixel-format codes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/render_fixture.h"

namespace {

using ambrell_test::SamePixels;
using simhost::Depth;
using simhost::RenderOptions;

// A wall lit by one light of each type, seen by a camera; labels on or off.
std::string Scene(bool labels) {
    // The tests below lean on these numbers. The wall's metal of 50 is the value read back in the
    // stream test, and one light of each type is what makes the legality count there come to nine.
    // Adding, dropping or retyping a light changes that count.
    return R"({"composition": {"width": 96, "height": 64},
      "layers": [
        {"kind": "camera", "position": [48, 32, -300], "point_of_interest": [48, 32, 0]},
        {"kind": "light", "position": [20, 10, -120], "point_of_interest": [48, 32, 0],
         "light": {"type": "spot", "cone_angle": 70, "cone_feather": 30}},
        {"kind": "light", "position": [80, 50, -90], "light": {"type": "point", "color": [1, 0.5, 0.2]}},
        {"kind": "light", "position": [0, 0, -100], "point_of_interest": [48, 32, 0], "light": {"type": "parallel", "intensity": 40}},
        {"kind": "light", "light": {"type": "ambient", "intensity": 20}},
        {"kind": "solid", "name": "Wall", "size": [96, 64], "color": [0.8, 0.7, 0.6], "position": [48, 32, 0],
         "anchor_point": [48, 32, 0], "material": {"metal": 50, "shininess": 12},
         "effects": [{"params": {"Display Corner Depths": )" +
           std::string(labels ? "true" : "false") + R"(}}]}]})";
}

// Each test sets up the host's behaviour first, then drives the effect through the fixture and
// reads the host's call log, messages and ledger. The log grows from call to call, so a test
// clears it just before the part it wants to count.
class StrictHostTest : public ambrell_test::RenderFixture {
protected:
    // rfind with start 0 can match only at the beginning of the entry, so this is a prefix test. A
    // prefix shared by two calls counts both. To pin one suite version, pass the closing
    // parenthesis too, as in "AcquireSuite(AEGP Utility Suite 7)".
    int CountCalls(const std::string& prefix) {
        int n = 0;
        for (const std::string& c : host().Calls()) n += c.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    // A bare global set-up through the entry point, with the record it returns.
    PF_Err GlobalSetup(PF_OutData* out) {
        simhost::CallContext ctx{&effect()};
        PF_InData in;
        host().BuildInData(ctx, &in);
        *out = host().NewOutData();
        // The new globals come back in out->global_data. A caller has to keep the effect's present
        // handle beforehand, set the new one down, and put the kept one back, or the fixture's own
        // globals are lost.
        return host().CallEffect(effect(), PF_Cmd_GLOBAL_SETUP, &in, out, nullptr, nullptr, nullptr);
    }
};

// ---- suites the host lacks --------------------------------------------------------------

enum class Scenario { kGlobalSetup, kRender8, kRenderFloat, kRenderLabels, kParamsUI, kUserChangedParam };

// A row names what is withheld, the command that is run without it, and what must come back. The
// result and the message are independent: the 8-bit row of the world suite expects no error and
// still a message.
struct AbsentSuiteRow {
    const char* suite;
    A_long version;
    A_long also_version;  // a second version withheld with it (0: none)
    Scenario scenario;
    PF_Err result;
    const char* message;  // "" when the command shows none
    // Goes only into the trace printed when a row fails. Nothing compares it, so it must be kept
    // true by hand.
    const char* behaviour;
};

// One row per suite and command that acquires it. Where the effect can go on, it does; where
// it cannot, it shows one message and returns the error; it never holds anything afterwards.
const AbsentSuiteRow kAbsentSuites[] = {
    {kAEGPUtilitySuite, 7, 0, Scenario::kGlobalSetup, PF_Err_NONE, "", "registers through version 6"},
    {kAEGPUtilitySuite, 7, 6, Scenario::kGlobalSetup, 516, "Couldn't load AEGP Utility Suite 7.", "no global data"},
    {kAEGPPFInterfaceSuite, 1, 0, Scenario::kRender8, 516, "Couldn't load AEGP PF Interface Suite 1.", "no frame"},
    {kAEGPPFInterfaceSuite, 1, 0, Scenario::kParamsUI, PF_Err_NONE, "", "groups stay shown"},
    {kAEGPLayerSuite, 8, 0, Scenario::kRender8, 516, "Couldn't load AEGP Layer Suite 8.", "no frame"},
    {kAEGPLayerSuite, 5, 0, Scenario::kRender8, 516, "Couldn't load AEGP Layer Suite 5.", "no frame"},
    {kAEGPCompSuite, 4, 0, Scenario::kRender8, 516, "Couldn't load AEGP Comp Suite 4.", "no frame"},
    {kAEGPItemSuite, 3, 0, Scenario::kRender8, 516, "Couldn't load AEGP Item Suite 3.", "no frame"},
    {kAEGPLightSuite, 2, 0, Scenario::kRender8, 516, "Couldn't load AEGP Light Suite 2.", "no frame"},
    {kAEGPStreamSuite, 7, 0, Scenario::kRender8, 516, "Couldn't load AEGP Stream Suite 7.", "no frame"},
    {kAEGPStreamSuite, 7, 0, Scenario::kParamsUI, PF_Err_NONE, "", "groups stay shown"},
    {kAEGPDynamicStreamSuite, 2, 0, Scenario::kParamsUI, PF_Err_NONE, "", "groups stay shown"},
    {kAEGPEffectSuite, 3, 0, Scenario::kParamsUI, PF_Err_NONE, "", "groups stay shown"},
    {kAEGPCompositeSuite, 2, 0, Scenario::kRenderLabels, 516, "Couldn't load AEGP Composite Suite 2.",
     "no labels, error"},
    {kPFParamUtilsSuite, 1, 0, Scenario::kUserChangedParam, PF_Err_NONE, "", "Constant keeps its state"},
    {kPFWorldSuite, 2, 0, Scenario::kRender8, PF_Err_NONE, "Couldn't load kPFWorldSuite.", "8-bit frame"},
    {kPFWorldSuite, 2, 0, Scenario::kRenderFloat, PF_Err_BAD_CALLBACK_PARAM, "Couldn't load kPFWorldSuite.",
     "8-bit kernel refused on the float world"},
    {kPFIterateFloatSuite, 1, 0, Scenario::kRenderFloat, 516, "Couldn't load PF iterateFloat Suite 1.", "no frame"},
};

// Each pass withholds the row's suites, runs one command, checks error, message and ledger, then
// gives the suites back so that the next row starts with a complete host.
TEST_F(StrictHostTest, EverySuiteTheEffectAcquiresMayBeAbsent) {
    const int plain = Load(Scene(false));
    const int labelled = Load(Scene(true));
    RenderOptions depth8, depth32;
    depth32.depth = Depth::k32;
    // The reference frame, taken while no suite is withheld. It is 8-bit and without labels, so it
    // can only be compared with renders made with those same settings.
    const auto whole8 = Render(plain, depth8);
    ASSERT_EQ(whole8.err, PF_Err_NONE);
    for (const AbsentSuiteRow& row : kAbsentSuites) {
        for (bool legacy : {false, true}) {
            const bool render = row.scenario == Scenario::kRender8 || row.scenario == Scenario::kRenderFloat ||
                                row.scenario == Scenario::kRenderLabels;
            // Only the render scenarios have two paths. The other commands would merely repeat
            // themselves in the legacy pass.
            if (legacy && !render) continue;
            SCOPED_TRACE(std::string(row.suite) + " " + std::to_string(row.version) + " (" + row.behaviour + ")" +
                         (legacy ? ", legacy render" : ""));
            // Withholding lasts until ClearWithheldSuites at the end of the pass, so it covers the
            // command and also the ledger check after it.
            host().WithholdSuite(row.suite, row.version);
            if (row.also_version != 0) host().WithholdSuite(row.suite, row.also_version);
            host().messages().clear();
            host().ClearCalls();
            // Commands sent directly write into this record, while a render replaces it with its
            // own, so the checks after the switch read one variable for every scenario.
            PF_OutData out = host().NewOutData();
            PF_Err err = PF_Err_NONE;
            switch (row.scenario) {
                case Scenario::kGlobalSetup: {
                    const PF_Handle kept = effect().global_data;
                    err = GlobalSetup(&out);
                    // The log holds the attempt even though version 7 is refused. One entry means
                    // the effect asks for it once and does not retry, whether it then goes on with
                    // version 6 or gives up.
                    EXPECT_EQ(CountCalls("AcquireSuite(AEGP Utility Suite 7)"), 1);
                    if (err == PF_Err_NONE) {
                        EXPECT_EQ(CountCalls("AEGP_RegisterWithAEGP"), 1);
                        // Set the new instance of the globals down again; the fixture's stay.
                        effect().global_data = out.global_data;
                        // Set-down works on the handle stored in the effect, which is why the new
                        // globals were put there first. A failed set-up skips this, as the table
                        // expects it to leave no global data.
                        host().GlobalSetdown(effect());
                    }
                    // Done on success and on failure alike, since later rows render with the
                    // fixture's globals.
                    effect().global_data = kept;
                    break;
                }
                case Scenario::kRender8:
                case Scenario::kRenderFloat:
                case Scenario::kRenderLabels: {
                    RenderOptions o = row.scenario == Scenario::kRenderFloat ? depth32 : depth8;
                    o.legacy = legacy;
                    auto r = Render(row.scenario == Scenario::kRenderLabels ? labelled : plain, o);
                    err = r.err;
                    out = r.out_data;
                    // Of the render rows, only the 8-bit one without the world suite expects
                    // success, and its settings match the reference. A new float or label row that
                    // succeeds would need a reference frame of its own.
                    if (err == PF_Err_NONE) {
                        ASSERT_TRUE(r.output);
                        EXPECT_TRUE(SamePixels(*r.output, *whole8.output)) << "going on renders the same frame";
                    }
                    break;
                }
                case Scenario::kParamsUI: {
                    auto& params = host().project().FindEffect(plain)->params;
                    // Both flags start from zero, so a flag left by an earlier row cannot pass for
                    // one the effect sets now, and zero afterwards proves that neither parameter
                    // was hidden.
                    params[5].dyn_flags = 0;
                    params[12].dyn_flags = 0;
                    err = Command(PF_Cmd_UPDATE_PARAMS_UI, plain, nullptr, &out);
                    EXPECT_EQ(params[5].dyn_flags, 0) << "nothing hidden";
                    EXPECT_EQ(params[12].dyn_flags, 0) << "nothing hidden";
                    break;
                }
                case Scenario::kUserChangedParam: {
                    auto& params = host().project().FindEffect(plain)->params;
                    const A_long falloff = params[3].def.u.pd.value;
                    // The value has to be in place before the command, because the effect is told
                    // only which parameter changed, here index 3, through the extra record.
                    params[3].def.u.pd.value = 3;
                    PF_UserChangedParamExtra extra{3};
                    err = Command(PF_Cmd_USER_CHANGED_PARAM, plain, &extra, &out);
                    EXPECT_EQ(CountCalls("PF_UpdateParamUI"), 0);
                    // Rows further down render this same instance and compare it with the
                    // reference frame, which was made with the original value.
                    params[3].def.u.pd.value = falloff;
                    break;
                }
            }
            EXPECT_EQ(err, row.result);
            // Checked in both directions: a missing message fails, and so does an unexpected one
            // in a row whose message is empty.
            const bool flagged = (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
            EXPECT_EQ(flagged, row.message[0] != '\0');
            if (flagged) {
                EXPECT_STREQ(out.return_msg, row.message);
            }
            EXPECT_TRUE(host().messages().empty()) << "the effect speaks only through its message buffer";
            EXPECT_EQ(HeldBeyondGlobals(), "");
            host().ClearWithheldSuites();
        }
    }
}

// ---- poisoned records -------------------------------------------------------------------

// What the effect gives back: its global set-up record and every render, by pattern.
struct Outcome {
    // The set-up fields are copied out of the record because the record itself does not outlive
    // the run. The frames are held by unique_ptr, so an outcome can be moved but not copied.
    PF_Err setup = 0;
    A_u_long my_version = 0;
    A_long out_flags = 0, out_flags2 = 0;
    // Holds one entry more than frames: twelve renders, from three depths, two paths and two
    // resolutions, then the pre-render request, which yields rectangles and no frame.
    std::vector<PF_Err> errors;
    std::vector<std::unique_ptr<simhost::World>> frames;
    std::vector<PF_LRect> rects;
};

// The same work is done once as a reference and then under other patterns. If the effect read an
// undefined byte and let it influence a result, the outcomes would differ between patterns.
TEST_F(StrictHostTest, ThePoisonPatternChangesNothingTheEffectGivesBack) {
    const int instance = Load(Scene(true));
    auto run = [&](bool on, std::uint8_t pattern) {
        // Set before anything else, so that the records built for the set-up as well as those for
        // the renders carry the pattern.
        host().set_poison(on, pattern);
        Outcome o;
        PF_OutData out;
        const PF_Handle kept = effect().global_data;
        o.setup = GlobalSetup(&out);
        o.my_version = out.my_version;
        o.out_flags = out.out_flags;
        o.out_flags2 = out.out_flags2;
        // The new globals are installed just long enough to be set down, then the kept ones
        // return. The renders below therefore run on the globals the fixture set up, not on those
        // of this set-up.
        effect().global_data = out.global_data;
        host().GlobalSetdown(effect());
        effect().global_data = kept;
        for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
            for (bool legacy : {false, true}) {
                for (int downsample : {1, 2}) {
                    RenderOptions options;
                    options.depth = depth;
                    options.legacy = legacy;
                    options.downsample = downsample;
                    auto r = Render(instance, options);
                    o.errors.push_back(r.err);
                    // The push order fixes what a failing index means: four renders per depth, two
                    // per path, then the resolution. Render 5 is 16-bit, smart, at half resolution
                    // (4 + 0 + 1).
                    o.frames.push_back(std::move(r.output));
                }
            }
        }
        PF_PreRenderOutput pre{};
        RenderOptions options;
        // Asks for a part of the layer only, so the result rectangle and the maximum one are both
        // compared for a request smaller than the layer.
        o.errors.push_back(simhost::PreRenderInstance(host(), instance, options, {10, 5, 70, 40}, &pre));
        o.rects = {pre.result_rect, pre.max_result_rect};
        EXPECT_EQ(HeldBeyondGlobals(), "");
        return o;
    };
    const Outcome reference = run(true, simhost::Host::kPoisonPattern);
    EXPECT_EQ(reference.setup, PF_Err_NONE);
    // Two further patterns and no poisoning at all. The last one catches a result that depends on
    // the bytes being poisoned, whichever pattern is used.
    for (const auto& [on, pattern] :
         std::vector<std::pair<bool, std::uint8_t>>{{true, 0x5A}, {true, 0xFF}, {false, 0}}) {
        SCOPED_TRACE("pattern " + std::to_string(pattern) + (on ? "" : " (poisoning off)"));
        const Outcome o = run(on, pattern);
        EXPECT_EQ(o.setup, reference.setup);
        EXPECT_EQ(o.my_version, reference.my_version);
        EXPECT_EQ(o.out_flags, reference.out_flags);
        EXPECT_EQ(o.out_flags2, reference.out_flags2);
        // Fatal, because the error lists should agree before pictures are compared. The loop also
        // insists on both frames being present, since it dereferences them.
        ASSERT_EQ(o.errors, reference.errors);
        for (std::size_t i = 0; i < o.frames.size(); ++i) {
            ASSERT_TRUE(o.frames[i] && reference.frames[i]);
            EXPECT_TRUE(SamePixels(*o.frames[i], *reference.frames[i])) << "render " << i;
        }
        EXPECT_EQ(std::memcmp(o.rects.data(), reference.rects.data(), 2 * sizeof(PF_LRect)), 0);
    }
}

// ---- stream values ----------------------------------------------------------------------

TEST_F(StrictHostTest, AStreamValueNotGivenBackIsALeak) {
    // The first half plays a careless effect by calling the stream suite directly, to prove that
    // the ledger notices a value left over. Only then does an empty ledger after a real render
    // mean something.
    const int instance = Load(Scene(false));
    const simhost::Layer& wall = *host().project().FindLayer(host().project().FindEffect(instance)->layer);
    const void* table = nullptr;
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPStreamSuite, 7, &table), 0);
    const auto* streams = static_cast<const AEGP_StreamSuite7*>(table);
    AEGP_StreamRefH stream = nullptr;
    ASSERT_EQ(
        streams->AEGP_GetNewLayerStream(0, simhost::ToHandle<AEGP_LayerH>(wall.id), AEGP_LayerStream_METAL, &stream),
        0);
    AEGP_StreamValue2 value;
    const A_Time now = {0, 1};
    ASSERT_EQ(streams->AEGP_GetNewStreamValue(0, stream, AEGP_LTimeMode_CompTime, &now, 0, &value), 0);
    EXPECT_EQ(value.val.one_d, 50.0);
    // The stream and the suite are given back but the value is not, so the value is the one thing
    // the ledger can still hold.
    streams->AEGP_DisposeStream(stream);
    host().basic_suite()->ReleaseSuite(kAEGPStreamSuite, 7);
    // Forgetting the dispose is what the ledger reports.
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kStreamValue), 1u);
    // The entry must say which stream the value came from, so that a leak can be traced to the
    // place that took it.
    EXPECT_NE(HeldBeyondGlobals().find("stream value: value of layer stream 30"), std::string::npos)
        << HeldBeyondGlobals();
    // Acquired a second time because the first use was already released, and disposing of the
    // value is a call into this suite.
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPStreamSuite, 7, &table), 0);
    EXPECT_EQ(streams->AEGP_DisposeStreamValue(&value), 0);
    EXPECT_NE(streams->AEGP_DisposeStreamValue(&value), 0) << "a value is given back once";
    host().basic_suite()->ReleaseSuite(kAEGPStreamSuite, 7);
    EXPECT_EQ(HeldBeyondGlobals(), "");

    // The effect gives back every value it takes, in every render.
    host().ClearCalls();
    ASSERT_EQ(Render(instance).err, PF_Err_NONE);
    // Guards the next check: without a lower bound, a render that read no streams would pass with
    // zero taken and zero given back.
    EXPECT_GT(CountCalls("AEGP_GetNewStreamValue"), 20);
    EXPECT_EQ(CountCalls("AEGP_DisposeStreamValue"), CountCalls("AEGP_GetNewStreamValue"));
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

// ---- lights with only their type's streams ----------------------------------------------

TEST_F(StrictHostTest, LightsWithoutTheStreamsTheirTypeLacksRenderTheSamePicture) {
    const int instance = Load(Scene(true));
    for (Depth depth : {Depth::k8, Depth::k16, Depth::k32}) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(depth)) + (legacy ? " legacy" : " smart"));
            RenderOptions o;
            o.depth = depth;
            o.legacy = legacy;
            // The first render offers every stream on every light, the second only those of its
            // type. Equal frames show that the streams withheld have no influence on the picture.
            host().set_light_streams_by_type(false);
            const auto all = Render(instance, o);
            host().set_light_streams_by_type(true);
            // Clears the first render's calls, so the count below is the second one's alone: six
            // for the cones of three lights, two for points of interest and one for a position,
            // nine in all. The spot light adds none.
            host().ClearCalls();
            const auto some = Render(instance, o);
            ASSERT_EQ(all.err, PF_Err_NONE);
            ASSERT_EQ(some.err, PF_Err_NONE);
            EXPECT_TRUE(SamePixels(*all.output, *some.output));
            // The point, parallel and ambient lights' cones, the point and ambient lights'
            // points of interest and the ambient light's position were asked after, not read.
            EXPECT_EQ(CountCalls("AEGP_IsStreamLegal"), 2 + 2 + 2 + 1 + 1 + 1);
            EXPECT_EQ(HeldBeyondGlobals(), "");
        }
    }
    host().set_light_streams_by_type(false);
}

// ---- pixel-format codes -----------------------------------------------------------------

TEST_F(StrictHostTest, AFloatFrameRendersTheSameWithEitherByteOrderOfTheFormatCode) {
    const int instance = Load(Scene(true));
    std::vector<std::unique_ptr<simhost::World>> frames;
    for (bool memory_order : {false, true}) {
        host().set_pixel_formats_in_memory_order(memory_order);
        // The code as simhost reports it.
        simhost::World probe(Depth::k32, 1, 1);
        // The suite is asked directly first, to confirm that the switch really changes the
        // reported code. Otherwise two identical runs would compare equal and prove nothing.
        const void* table = nullptr;
        ASSERT_EQ(host().basic_suite()->AcquireSuite(kPFWorldSuite, 2, &table), 0);
        PF_PixelFormat code = 0;
        static_cast<const PF_WorldSuite2*>(table)->PF_GetPixelFormat(&probe.def, &code);
        host().basic_suite()->ReleaseSuite(kPFWorldSuite, 2);
        // The two codes are the same four bytes in opposite order: 61 65 33 32 and 32 33 65 61.
        EXPECT_EQ(code, memory_order ? 0x32336561u : 0x61653332u);
        for (bool legacy : {false, true}) {
            for (bool padded : {false, true}) {  // a smaller input: the effect makes a float world too
                RenderOptions o;
                o.depth = Depth::k32;
                o.legacy = legacy;
                // The layer is 96 pixels wide, so this input leaves 16 columns uncovered.
                if (padded) o.input_width = 80;
                host().ClearCalls();
                auto r = Render(instance, o);
                ASSERT_EQ(r.err, PF_Err_NONE);
                // One entry shows that the float path ran, and ran once. An effect that failed to
                // recognise the code could otherwise give equal frames by going wrong in the same
                // way under both orders.
                EXPECT_EQ(CountCalls("iterateFloat"), 1);
                frames.push_back(std::move(r.output));
            }
        }
    }
    host().set_pixel_formats_in_memory_order(false);
    // Each byte order pushed four frames in the same sequence, so the partner of frame i is i + 4.
    // Frame 1, smart with the narrow input, is compared with frame 5.
    for (std::size_t i = 0; i < frames.size() / 2; ++i) {
        EXPECT_TRUE(SamePixels(*frames[i], *frames[i + frames.size() / 2])) << "render " << i;
    }
}

}  // namespace
