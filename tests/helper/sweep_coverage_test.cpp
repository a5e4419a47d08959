// The fault sweeps reach every host call the plug-ins make.
//
// One tour runs every command of both plug-ins in the situations that take their different
// paths: renders at 8, 16 and 32 bits, smart and legacy, full and half resolution, with
// labels, with an input smaller than the output, without lights (the copy); the parameter
// commands; global set-up; the helper's start-up, menu update, Apply on a fresh scene and on
// one whose layers already carry effects and a master, Remove, idle and death. Each situation
// is swept twice: failing its n-th host call, and failing its n-th call and then every
// release after it (the clean-up after a first failure failing too). Both must hold nothing
// afterwards and close every undo group, and an error from a release never replaces the first
// error.
//
// The host calls that the tour's failures reached are listed, and must be every call the
// plug-ins make: the table below, which also holds every call the tour makes without
// faults, so a new host call in the plug-ins needs a sweep that fails it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/helper/helper_fixture.h"

namespace {

using ambrell_test::kInjected;
// The code of the failures after the first one, told apart from it.
constexpr A_Err kLater = 8888;

// Every host call of the two plug-ins, as simhost logs it (suite acquisitions and releases
// with the suite's name and version). One is left out: the About box's main-window query
// (get_platform_data), which only the Windows build makes, in a box that waits for its OK
// button; its own test under Wine drives it.
const std::set<std::string> kPluginCalls = {
    // effect: callbacks
    "add_param",
    "checkout_param",
    "checkin_param",
    "checkout_layer",
    "checkout_layer_pixels",
    "checkout_output",
    "copy",
    "iterate",
    "iterate16",
    "iterateFloat",
    "new_world",
    "dispose_world",
    "host_new_handle",
    // effect: suites
    "AcquireSuite(AEGP Utility Suite 7)",
    "ReleaseSuite(AEGP Utility Suite 7)",
    "AEGP_RegisterWithAEGP",
    "AcquireSuite(AEGP PF Interface Suite 1)",
    "ReleaseSuite(AEGP PF Interface Suite 1)",
    "AEGP_GetEffectLayer",
    "AEGP_GetNewEffectForEffect",
    "AEGP_ConvertEffectToCompTime",
    "AEGP_GetEffectCamera",
    "AEGP_GetEffectCameraMatrix",
    "AcquireSuite(AEGP Layer Suite 8)",
    "ReleaseSuite(AEGP Layer Suite 8)",
    "AcquireSuite(AEGP Layer Suite 5)",
    "ReleaseSuite(AEGP Layer Suite 5)",
    "AEGP_GetLayerToWorldXform",
    "AEGP_GetLayerParentComp",
    "AEGP_GetLayerCurrentTime",
    "AEGP_GetCompNumLayers",
    "AEGP_GetCompLayerByIndex",
    "AEGP_GetLayerObjectType",
    "AEGP_GetLayerFlags",
    "AEGP_GetLayerInPoint",
    "AEGP_GetLayerDuration",
    "AcquireSuite(AEGP Comp Suite 4)",
    "ReleaseSuite(AEGP Comp Suite 4)",
    "AEGP_GetItemFromComp",
    "AcquireSuite(AEGP Item Suite 3)",
    "ReleaseSuite(AEGP Item Suite 3)",
    "AEGP_GetItemPixelAspectRatio",
    "AcquireSuite(AEGP Light Suite 2)",
    "ReleaseSuite(AEGP Light Suite 2)",
    "AEGP_GetLightType",
    "AcquireSuite(AEGP Stream Suite 7)",
    "ReleaseSuite(AEGP Stream Suite 7)",
    "AEGP_GetNewLayerStream",
    "AEGP_GetNewEffectStreamByIndex",
    "AEGP_GetNewStreamValue",
    "AEGP_DisposeStreamValue",
    "AEGP_GetStreamType",
    "AEGP_DisposeStream",
    "AEGP_IsStreamLegal",
    "AcquireSuite(AEGP Dynamic Stream Suite 2)",
    "ReleaseSuite(AEGP Dynamic Stream Suite 2)",
    "AEGP_GetDynamicStreamFlags",
    "AEGP_SetDynamicStreamFlag",
    "AcquireSuite(AEGP Effect Suite 3)",
    "ReleaseSuite(AEGP Effect Suite 3)",
    "AEGP_DisposeEffect",
    "AcquireSuite(AEGP Composite Suite 2)",
    "ReleaseSuite(AEGP Composite Suite 2)",
    "AEGP_CopyBits_HQ_Premul",
    "AcquireSuite(PF Param Utils Suite 1)",
    "ReleaseSuite(PF Param Utils Suite 1)",
    "PF_UpdateParamUI",
    "AcquireSuite(PF World Suite 2)",
    "ReleaseSuite(PF World Suite 2)",
    "PF_GetPixelFormat",
    "PF_NewWorld",
    "AcquireSuite(PF iterateFloat Suite 1)",
    "ReleaseSuite(PF iterateFloat Suite 1)",
    // helper
    "AcquireSuite(AEGP Memory Suite 1)",
    "ReleaseSuite(AEGP Memory Suite 1)",
    "AEGP_NewMemHandle",
    "AEGP_LockMemHandle",
    "AEGP_FreeMemHandle",
    "AcquireSuite(AEGP Item Suite 6)",
    "ReleaseSuite(AEGP Item Suite 6)",
    "AEGP_GetActiveItem",
    "AEGP_GetItemType",
    "AcquireSuite(AEGP Utility Suite 3)",
    "ReleaseSuite(AEGP Utility Suite 3)",
    "AEGP_ReportInfo",
    "AEGP_StartUndoGroup",
    "AEGP_EndUndoGroup",
    "AcquireSuite(AEGP Comp Suite 7)",
    "ReleaseSuite(AEGP Comp Suite 7)",
    "AEGP_GetCompFromItem",
    "AEGP_CreateNullInComp",
    "AEGP_SetSelection",
    "AEGP_GetLayerName",
    "AEGP_SetLayerFlag",
    "AEGP_SetLayerOffset",
    "AEGP_DeleteLayer",
    "AEGP_IsLayer3D",
    "AcquireSuite(AEGP Effect Suite 1)",
    "ReleaseSuite(AEGP Effect Suite 1)",
    "AEGP_GetLayerNumEffects",
    "AEGP_GetLayerEffectByIndex",
    "AEGP_GetInstalledKeyFromLayerEffect",
    "AEGP_ApplyEffect",
    "AEGP_DeleteLayerEffect",
    "AEGP_GetNumInstalledEffects",
    "AEGP_GetNextInstalledEffect",
    "AEGP_GetEffectName",
    "AcquireSuite(AEGP Stream Suite 4)",
    "ReleaseSuite(AEGP Stream Suite 4)",
    "AEGP_GetEffectNumParamStreams",
    "AEGP_SetStreamValue",
    "AEGP_SetExpressionState",
    "AEGP_SetExpression",
    "AcquireSuite(AEGP Dynamic Stream Suite 1)",
    "ReleaseSuite(AEGP Dynamic Stream Suite 1)",
    "AcquireSuite(AEGP Collection Suite 1)",
    "ReleaseSuite(AEGP Collection Suite 1)",
    "AEGP_NewCollection",
    "AEGP_CollectionPushBack",
    "AEGP_DisposeCollection",
    "AcquireSuite(AEGP Command Suite 1)",
    "ReleaseSuite(AEGP Command Suite 1)",
    "AEGP_GetUniqueCommand",
    "AEGP_InsertMenuCommand",
    "AEGP_EnableCommand",
    "AEGP_DisableCommand",
    "AEGP_DoCommand",
    "AcquireSuite(AEGP Register Suite 6)",
    "ReleaseSuite(AEGP Register Suite 6)",
    "AEGP_RegisterCommandHook",
    "AEGP_RegisterUpdateMenuHook",
    "AEGP_RegisterDeathHook",
    "AEGP_RegisterIdleHook",
#if defined(_WIN32)
    // The Windows label canvas asks for the host's main window (its device context).
    "AEGP_GetMainHWND",
#endif
};

// A ledger's description with its lines in order: the ledger lists what is held by address,
// and records made again (the effect's global handles after a new set-up) may come in
// another order.
std::string Lines(const std::string& ledger) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : ledger) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// A logged call without its arguments; suite acquisitions keep theirs (they name the suite).
std::string Site(const std::string& call) {
    if (call.rfind("AcquireSuite", 0) == 0 || call.rfind("ReleaseSuite", 0) == 0) return call;
    return call.substr(0, call.find('('));
}

const char* kScene = R"({"composition": {"width": 160, "height": 90},
  "layers": [
    {"kind": "light", "position": [40, 20, -150], "point_of_interest": [80, 45, 0],
     "light": {"type": "spot", "cone_angle": 100, "cone_feather": 40}},
    {"kind": "light", "position": [120, 60, -100], "light": {"type": "point"}},
    {"kind": "light", "light": {"type": "parallel"}, "position": [0, 0, -100], "point_of_interest": [80, 45, 0]},
    {"kind": "light", "light": {"type": "ambient", "intensity": 20}},
    {"kind": "solid", "name": "Wall", "size": [64, 36], "effects": [{"params": {"Display Corner Depths": true}}]},
    {"kind": "solid", "name": "Floor", "size": [64, 36]},
    {"kind": "text", "name": "Title", "size": [40, 10]},
    {"kind": "null", "name": "Handle"}]})";

class SweepCoverage : public ambrell_test::HelperFixture {
protected:
    struct Situation {
        std::string name;
        std::function<A_Err()> run;
        std::function<void()> restore = [] {};   // back to the starting state after a run
        std::function<std::string()> held = {};  // what a run left held; default: beyond start-up
        bool held_after_restore = false;         // look at what is held once restored
    };

    // Sweeps one situation both ways; records the calls it makes and the calls it failed.
    void Sweep(const Situation& s) {
        SCOPED_TRACE(s.name);
        auto Held = [&] {
            if (s.held) return s.held();
            const std::string now = Lines(host().ledger().Describe()), start = Lines(baseline_);
            return now == start ? std::string() : "now:\n" + now + "after start-up:\n" + start;
        };
        host().faults().Reset();
        host().ClearCalls();
        const A_Err clean = s.run();
        EXPECT_EQ(clean, A_Err_NONE);
        for (const std::string& c : host().Calls()) called_.insert(Site(c));
        s.restore();
        long n = 1;
        for (;; ++n) {
            host().faults().FailNthCall(n, kInjected);
            const A_Err first = s.run();
            const bool triggered = host().faults().Triggered();
            const std::string failed = host().faults().FailedCall();
            host().faults().Reset();
            if (!s.held_after_restore) {
                EXPECT_EQ(Held(), "") << "failing " << failed;
            }
            EXPECT_EQ(host().open_undo_groups(), 0) << "failing " << failed;
            s.restore();
            if (s.held_after_restore) {
                EXPECT_EQ(Held(), "") << "failing " << failed;
            }
            if (!triggered) break;
            failed_.insert(Site(failed));

            // Then the clean-up after the first failure failing too: every release after it,
            // and every call after it.
            for (bool everything : {false, true}) {
                if (everything) {
                    host().faults().FailFromNthCall(n, kInjected, kLater);
                } else {
                    host().faults().FailNthCallThenReleases(n, kInjected, kLater);
                }
                const A_Err later = s.run();
                const std::vector<std::string> all = host().faults().FailedCalls();
                host().faults().Reset();
                const std::string what = "failing " + failed + " and " + std::to_string(all.size() - 1) +
                                         (everything ? " calls" : " releases") + " after it";
                // Where the injected failure became the command's result, it stands whatever the
                // calls after it report. (Where it did not — a fallback — a later one may.)
                if (first == kInjected) {
                    EXPECT_EQ(later, kInjected) << what;
                }
                if (!s.held_after_restore) {
                    EXPECT_EQ(Held(), "") << what;
                }
                EXPECT_EQ(host().open_undo_groups(), 0) << what;
                for (const std::string& c : all) failed_.insert(Site(c));
                s.restore();
                if (s.held_after_restore) {
                    EXPECT_EQ(Held(), "") << what;
                }
            }
        }
        EXPECT_GT(n, 1) << "the situation makes no host call";
    }

    std::set<std::string> called_, failed_;
};

TEST_F(SweepCoverage, EveryHostCallOfBothPlugInsIsFailedBySomeSweep) {
    LoadScene(kScene);
    int wall = 0;
    for (int id : host().project().FindComp(comp_)->layers) {
        if (host().project().FindLayer(id)->name == "Wall") wall = id;
    }
    const int instance = host().project().FindLayer(wall)->effects.front();
    const std::string without_helper = host().ledger().Describe();
    auto beyond_effect = [&] {
        const std::string now = Lines(host().ledger().Describe()), expected = Lines(without_helper);
        return now == expected ? std::string() : "now:\n" + now + "without the helper:\n" + expected;
    };
    StartHelper();
    const std::string helper_only = HeldBeyondGlobals();
    auto beyond_globals = [&] {
        const std::string now = Lines(HeldBeyondGlobals()), expected = Lines(helper_only);
        return now == expected ? std::string() : "now:\n" + now + "expected:\n" + expected;
    };
    const std::string start = Snapshot();
    auto undo_to_start = [&] {
        while (Snapshot() != start && !host().UndoNames().empty()) host().Undo();
        host().messages().clear();
    };

    // The effect's renders.
    for (bool legacy : {false, true}) {
        for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32}) {
            for (const char* variant : {"full", "half", "padded", "no lights", "tile"}) {
                simhost::RenderOptions o;
                o.legacy = legacy;
                o.depth = depth;
                const std::string v = variant;
                if (v == "half") o.downsample = 2;
                if (v == "padded") o.input_width = 40, o.input_height = 20;
                if (v == "tile") o.region = PF_LRect{7, 5, 37, 25};  // a part at an offset
                Situation s{
                    std::string(legacy ? "legacy " : "smart ") + std::to_string(static_cast<int>(depth)) + " " + v,
                    [&, o, v] {
                        if (v == "no lights") {
                            for (int id : host().project().FindComp(comp_)->layers) {
                                simhost::Layer& l = *host().project().FindLayer(id);
                                if (l.object_type == AEGP_ObjectType_LIGHT) l.flags &= ~AEGP_LayerFlag_VIDEO_ACTIVE;
                            }
                        }
                        const A_Err err = simhost::RenderInstance(host(), instance, o).err;
                        for (int id : host().project().FindComp(comp_)->layers) {
                            simhost::Layer& l = *host().project().FindLayer(id);
                            if (l.object_type == AEGP_ObjectType_LIGHT) l.flags |= AEGP_LayerFlag_VIDEO_ACTIVE;
                        }
                        return err;
                    }};
                Sweep(s);
            }
        }
    }
    // The effect's parameter commands and its global set-up.
    simhost::EffectInstance& inst = *host().project().FindEffect(instance);
    Sweep({"falloff change to Constant", [&] {
               inst.params[3].def.u.pd.value = 3;
               PF_UserChangedParamExtra extra{3};
               return EffectFixture::Command(PF_Cmd_USER_CHANGED_PARAM, instance, &extra);
           }});
    Sweep({"interface update", [&] {
               inst.params[5].dyn_flags = 0;
               inst.params[12].dyn_flags = 0;
               return EffectFixture::Command(PF_Cmd_UPDATE_PARAMS_UI, instance);
           }});
    Sweep({"parameter set-up", [&] { return host().ParamsSetup(effect()); }});
    Sweep({"global set-up",
           [&] {
               host().GlobalSetdown(effect());
               return host().GlobalSetup(effect());
           },
           [] {}, beyond_globals});

    // The helper's commands.
    Sweep({"menu update", [&] { return host().UpdateMenus(); }});
    const int active = host().project().active_item;
    Sweep({"menu update with no composition active", [&] {
               host().project().active_item = 0;
               const A_Err err = host().UpdateMenus();
               host().project().active_item = active;
               return err;
           }});
    Sweep({"Apply on a fresh scene", [&] { return Apply(); }, undo_to_start});
    ASSERT_EQ(Apply(), A_Err_NONE);
    host().AddEffectInstance(Named("Floor")->id, effect());  // a layer with an instance of its own
    Named("Title")->flags |= AEGP_LayerFlag_LAYER_IS_3D;
    const std::string applied = Snapshot();
    auto undo_to_applied = [&] {
        while (Snapshot() != applied && !host().UndoNames().empty()) host().Undo();
        host().messages().clear();
    };
    Sweep({"Apply again, over a master and layers that carry the effect", [&] { return Apply(); }, undo_to_applied});
    Sweep({"Remove", [&] { return Remove(); }, undo_to_applied});

    // The helper's death hook, and its start-up: each run starts the helper afresh.
    auto forget_helper = [&] {
        host().command_hooks().clear();
        host().update_menu_hooks().clear();
        host().death_hooks().clear();
        host().idle_hooks().clear();
        host().menu().clear();
        host().messages().clear();
    };
    auto fresh_helper = [&] {
        forget_helper();
        host().faults().Reset();
        StartHelper();
    };
    Sweep({"death",
           [&] {
               const AEGP_MemHandle record = Globals().globals_handle;
               const A_Err err = host().Shutdown();
               // Without the Memory Suite the hook cannot free its record; the host reclaims a
               // plug-in's memory when it shuts down, as this does.
               const std::vector<std::string> failed = host().faults().FailedCalls();
               if (std::find(failed.begin(), failed.end(), "AcquireSuite(AEGP Memory Suite 1)") != failed.end()) {
                   const void* table = nullptr;
                   host().faults().Reset();
                   host().AcquireSuite(kAEGPMemorySuite, 1, &table);
                   static_cast<const AEGP_MemorySuite1*>(table)->AEGP_FreeMemHandle(record);
                   host().ReleaseSuite(kAEGPMemorySuite, 1);
                   for (const std::string& f : failed) host().faults().AddFailedCall(f);  // for the sweep
               }
               return err;
           },
           fresh_helper, beyond_effect});
    host().Shutdown();
    Sweep({"start-up",
           [&] { return host().LoadGeneralPlugin(host().LoadLibrary(ambrell_test::kHelperLibrary)).entry_result; },
           [&] {
               host().Shutdown();  // a started helper ends again; a failed one registered no death hook
               forget_helper();
           },
           beyond_effect, true});

    std::string reached;
    for (const std::string& s : failed_) reached += "  " + s + "\n";
    std::printf("host calls failed by the sweeps:\n%s", reached.c_str());
    for (const std::string& c : kPluginCalls) EXPECT_TRUE(failed_.count(c)) << c << " is never failed by a sweep";
    for (const std::string& c : called_) EXPECT_TRUE(kPluginCalls.count(c)) << c << " is called but not listed";
}

}  // namespace
