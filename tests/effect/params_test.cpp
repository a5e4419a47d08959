// Parameter set-up, the parameter change and the interface update, through simhost.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <string>

#include "effect/params.h"
#include "tests/support/effect_fixture.h"

namespace {

using ambrell_test::EffectFixture;
using ambrell_test::ExpectedForFailure;

// The parameter list as the host must receive it, written out independently of the
// effect's own table.
struct Expected {
    // Position in the host's list, counted from 1 because index 0 is the input layer. Set-up's
    // params vector has no entry for that layer, so row i is found at params[i - 1]; an instance's
    // streams do include it and are indexed by i directly.
    int index;
    // The id is separate from the position: the checkbox comes first in the list but has id 46,
    // while the other rows have an id one below their index.
    A_long id;
    PF_ParamType type;
    const char* name;
    // Compared only for float sliders, as a double against value and narrowed to float against
    // dephault. Rows of other types leave it unread; the popup and checkbox defaults are checked
    // after the loop, the angles against 0.
    double dflt;
    float valid_min, valid_max, slider_min, slider_max;
};
constexpr float M = FLT_MAX;
const Expected kExpected[] = {
    {1, 46, PF_Param_CHECKBOX, "", 0, 0, 0, 0, 0},
    {2, 1, PF_Param_FLOAT_SLIDER, "Distance Scale", 250, 0, 10000, 0, 10000},
    {3, 2, PF_Param_POPUP, "Falloff Type", 1, 0, 0, 0, 0},
    {4, 3, PF_Param_FLOAT_SLIDER, "Constant", 1, 0, 1000, 0, 1000},
    {5, 4, PF_Param_GROUP_START, "Material", 0, 0, 0, 0, 0},
    {6, 5, PF_Param_FLOAT_SLIDER, "Ambient", 100, 0, 100, 0, 100},
    {7, 6, PF_Param_FLOAT_SLIDER, "Diffuse", 50, 0, 100, 0, 100},
    {8, 7, PF_Param_FLOAT_SLIDER, "Specular", 50, 0, 100, 0, 100},
    {9, 8, PF_Param_FLOAT_SLIDER, "Shininess", 5, 0, 100, 0, 100},
    {10, 9, PF_Param_FLOAT_SLIDER, "Metal", 100, 0, 100, 0, 100},
    {11, 10, PF_Param_GROUP_END, "", 0, 0, 0, 0, 0},
    {12, 11, PF_Param_GROUP_START, "Transform", 0, 0, 0, 0, 0},
    {13, 12, PF_Param_FLOAT_SLIDER, "Anchor Point X", 0, -M, M, -4096, 4096},
    {14, 13, PF_Param_FLOAT_SLIDER, "Anchor Point Y", 0, -M, M, -4096, 4096},
    {15, 14, PF_Param_FLOAT_SLIDER, "Anchor Point Z", 0, -M, M, -4096, 4096},
    {16, 15, PF_Param_FLOAT_SLIDER, "Position X", 0, -M, M, -4096, 4096},
    {17, 16, PF_Param_FLOAT_SLIDER, "Position Y", 0, -M, M, -4096, 4096},
    {18, 17, PF_Param_FLOAT_SLIDER, "Position Z", 0, -M, M, -4096, 4096},
    {19, 18, PF_Param_FLOAT_SLIDER, "Scale X", 100, -M, M, -1000, 1000},
    {20, 19, PF_Param_FLOAT_SLIDER, "Scale Y", 100, -M, M, -1000, 1000},
    {21, 20, PF_Param_FLOAT_SLIDER, "Scale Z", 100, -M, M, -1000, 1000},
    {22, 21, PF_Param_ANGLE, "Orientation X", 0, 0, 0, 0, 0},
    {23, 22, PF_Param_ANGLE, "Orientation Y", 0, 0, 0, 0, 0},
    {24, 23, PF_Param_ANGLE, "Orientation Z", 0, 0, 0, 0, 0},
    {25, 24, PF_Param_ANGLE, "Rotation X", 0, 0, 0, 0, 0},
    {26, 25, PF_Param_ANGLE, "Rotation Y", 0, 0, 0, 0, 0},
    {27, 26, PF_Param_ANGLE, "Rotation Z", 0, 0, 0, 0, 0},
    {28, 27, PF_Param_GROUP_END, "", 0, 0, 0, 0, 0},
};

class ParamsTest : public EffectFixture {};

TEST_F(ParamsTest, SetupAddsTheTwentyEightDefinitionsInOrder) {
    ASSERT_EQ(host().GlobalSetup(effect()), PF_Err_NONE);
    // The command is sent by hand instead of through host().ParamsSetup, so out stays in reach and
    // num_params can be read; the in_params_setup mark therefore has to be set here.
    simhost::CallContext ctx{&effect()};
    ctx.in_params_setup = true;
    PF_InData in;
    host().BuildInData(ctx, &in);
    PF_OutData out{};
    ASSERT_EQ(host().CallEffect(effect(), PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
    // One more than the number of definitions added, because the host's count includes the input
    // layer at index 0.
    EXPECT_EQ(out.num_params, 29);
    // Has to stop the test on a mismatch, since the loop below indexes up to params[27].
    ASSERT_EQ(effect().params.size(), 28u);
    for (const Expected& e : kExpected) {
        SCOPED_TRACE("index " + std::to_string(e.index));
        const PF_ParamDef& d = effect().params[static_cast<std::size_t>(e.index - 1)].def;
        EXPECT_EQ(d.uu.id, e.id);
        EXPECT_EQ(d.param_type, e.type);
        EXPECT_STREQ(d.name, e.name);
        EXPECT_EQ(d.ui_width, 0);
        EXPECT_EQ(d.ui_height, 0);
        // Index 3, the falloff popup, is the one supervised parameter: the host sends
        // USER_CHANGED_PARAM for supervised ones, and that command is what switches index 4. Index
        // 4 starts disabled because the popup's default is choice 1, not choice 3, Constant.
        EXPECT_EQ(d.flags, e.index == 3 ? PF_ParamFlag_SUPERVISE : 0);
        EXPECT_EQ(d.ui_flags, e.index == 4 ? PF_PUI_DISABLED : 0);
        if (e.type == PF_Param_FLOAT_SLIDER) {
            EXPECT_EQ(d.u.fs_d.value, e.dflt);
            EXPECT_EQ(d.u.fs_d.dephault, static_cast<float>(e.dflt));
            EXPECT_EQ(d.u.fs_d.valid_min, e.valid_min);
            EXPECT_EQ(d.u.fs_d.valid_max, e.valid_max);
            EXPECT_EQ(d.u.fs_d.slider_min, e.slider_min);
            EXPECT_EQ(d.u.fs_d.slider_max, e.slider_max);
            EXPECT_EQ(d.u.fs_d.precision, 1);
            EXPECT_EQ(d.u.fs_d.display_flags, 0);
            EXPECT_EQ(d.u.fs_d.fs_flags, 0);
            EXPECT_EQ(d.u.fs_d.curve_tolerance, 0.05f);
            EXPECT_EQ(d.u.fs_d.phase, 0.0);
            EXPECT_STREQ(d.u.fs_d.value_desc, "");
        } else if (e.type == PF_Param_ANGLE) {
            EXPECT_EQ(d.u.ad.value, 0);
            EXPECT_EQ(d.u.ad.dephault, 0);
        }
    }
    const PF_ParamDef& checkbox = effect().params[0].def;
    EXPECT_EQ(checkbox.u.bd.value, 0);
    EXPECT_EQ(checkbox.u.bd.dephault, 0);
    EXPECT_STREQ(checkbox.u.bd.u.nameptr, "Display Corner Depths");
    const PF_ParamDef& popup = effect().params[2].def;
    // Popup values count from 1, so 1 is Natural and 3 is Constant. num_choices has to agree with
    // the number of entries between the bars in namesptr.
    EXPECT_EQ(popup.u.pd.value, 1);
    EXPECT_EQ(popup.u.pd.dephault, 1);
    EXPECT_EQ(popup.u.pd.num_choices, 3);
    EXPECT_STREQ(popup.u.pd.u.namesptr, "Natural (1/r squared)|Distance (1/r)|Constant");
}

// The definition writer for defaults the effect's own table does not have (every angle there
// defaults to 0, the checkbox to off): each type's value and default as the host reads them.
TEST(FillParamDef, WritesEachTypesDefaultInTheHostsUnits) {
    auto copy = [](A_char* to, const A_char* from) { return std::strcpy(to, from); };
    const struct {
        ambrell::ParamRow row;
        // Angles are held in fixed point: 90 degrees becomes 90 * 65536 = 5898240 and -45.5
        // becomes -45.5 * 65536 = -2981888, so the rows cover a fraction and a negative sign as
        // well as a whole number.
        A_long value;  // bd.value, pd.value or ad.value (16.16 degrees)
    } kRows[] = {
        {{46, PF_Param_CHECKBOX, "", 0, 0, 0, 0, 1, "On", 0, 0, 0}, 1},
        {{2, PF_Param_POPUP, "Choice", 0, 0, 0, 0, 3, "A|B|C", 3, 0, 0}, 3},
        {{21, PF_Param_ANGLE, "Turn", 0, 0, 0, 0, 90, nullptr, 0, 0, 0}, 90 * 65536},
        {{22, PF_Param_ANGLE, "Tilt", 0, 0, 0, 0, -45.5f, nullptr, 0, 0, 0}, -2981888},
    };
    for (const auto& r : kRows) {
        SCOPED_TRACE(r.row.name);
        PF_ParamDef d = {};
        ambrell::FillParamDef(r.row, &d, copy);
        EXPECT_EQ(d.uu.id, r.row.id);
        EXPECT_STREQ(d.name, r.row.name);
        switch (r.row.type) {
            case PF_Param_CHECKBOX:
                EXPECT_EQ(d.u.bd.value, r.value);
                EXPECT_EQ(d.u.bd.dephault, r.value);
                EXPECT_STREQ(d.u.bd.u.nameptr, "On");
                break;
            case PF_Param_POPUP:
                EXPECT_EQ(d.u.pd.value, r.value);
                EXPECT_EQ(d.u.pd.dephault, r.value);
                EXPECT_EQ(d.u.pd.num_choices, 3);
                break;
            // Only the two angle rows reach this branch. A row of another type added to kRows
            // needs its own case, because u is a union and ad would read the wrong member.
            default:
                EXPECT_EQ(d.u.ad.value, r.value);
                EXPECT_EQ(d.u.ad.dephault, r.value);
                break;
        }
    }
}

TEST_F(ParamsTest, FailingThirdAddParamKeepsTheFirstTwoAndReturnsTheFailure) {
    ASSERT_EQ(host().GlobalSetup(effect()), PF_Err_NONE);
    // Set after GlobalSetup so that the count starts with the parameter calls: the third
    // add_param, for the popup, is the one that fails with 99.
    host().faults().FailNthCall(3, 99);
    EXPECT_EQ(host().ParamsSetup(effect()), 99);
    EXPECT_EQ(host().faults().FailedCall(), "add_param(-1)");
    ASSERT_EQ(effect().params.size(), 2u);
    EXPECT_EQ(effect().params[0].def.uu.id, 46);
    EXPECT_EQ(effect().params[1].def.uu.id, 1);
    EXPECT_FALSE(effect().set_up);
}

TEST_F(ParamsTest, SetupFaultSweepReturnsEachFailureAndHoldsNothing) {
    ASSERT_EQ(host().GlobalSetup(effect()), PF_Err_NONE);
    // SweepFaults repeats the command with a different host call failing each time, then hands the
    // error and the failed call's name to the check. The effect must pass the injected code on
    // unchanged.
    const auto result = ambrell_test::SweepFaults(
        host(), [] {}, [&] { return host().ParamsSetup(effect()); },
        [&](PF_Err err, const std::string& failed) {
            EXPECT_EQ(failed, "add_param(-1)");
            EXPECT_EQ(err, ambrell_test::kInjected);
            EXPECT_FALSE(effect().set_up);
            EXPECT_EQ(HeldBeyondGlobals(), "");
        });
    EXPECT_EQ(result.runs, 28) << "one add_param per parameter, nothing else";
}

class ParamInterfaceTest : public EffectFixture {
protected:
    // The base fixture has to be ready before StartEffect, and the instance comes last because
    // Param and Changed both reach it through instance_.
    void SetUp() override {
        EffectFixture::SetUp();
        StartEffect();
        instance_ = AddInstance();
    }
    // Looks the instance up afresh on each call and indexes its streams from 0, the input layer,
    // so Param(4) is the Constant slider.
    simhost::ParamStream& Param(int index) {
        return host().project().FindEffect(instance_)->params[static_cast<std::size_t>(index)];
    }
    // Sends the command the host sends after a user edit of the parameter at index. It does not
    // alter the value, so a test sets that first.
    PF_Err Changed(int index) {
        PF_UserChangedParamExtra extra{index};
        return Command(PF_Cmd_USER_CHANGED_PARAM, instance_, &extra);
    }
    int instance_ = 0;
};

TEST_F(ParamInterfaceTest, FalloffTypeEnablesConstantOnlyForConstant) {
    EXPECT_NE(Param(4).def.ui_flags & PF_PUI_DISABLED, 0) << "a fresh instance shows Constant disabled";
    // The order matters because state carries over between cases: Constant goes on, off, on, off,
    // and the second 2 repeats the state it is already in, where exactly one update is still
    // expected.
    const struct {
        A_long falloff;
        bool enabled;
    } cases[] = {{3, true}, {1, false}, {3, true}, {2, false}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("falloff " + std::to_string(c.falloff));
        Param(3).def.u.pd.value = c.falloff;
        host().ClearCalls();
        EXPECT_EQ(Changed(3), PF_Err_NONE);
        EXPECT_EQ((Param(4).def.ui_flags & PF_PUI_DISABLED) == 0, c.enabled);
        int updates = 0;
        for (const std::string& call : host().Calls()) {
            if (call.rfind("PF_UpdateParamUI", 0) == 0) {
                ++updates;
                EXPECT_EQ(call, "PF_UpdateParamUI(4)");
            }
        }
        EXPECT_EQ(updates, 1);
        EXPECT_EQ(Param(4).def.uu.change_flags, PF_ChangeFlag_CHANGED_VALUE);
    }
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(ParamInterfaceTest, ChangingAnyOtherParameterMakesNoHostCall) {
    // Covers the checkbox, Distance Scale, Constant, Ambient and Anchor Point X. The whole log
    // must be empty, not just free of PF_UpdateParamUI.
    for (int index : {1, 2, 4, 6, 13}) {
        host().ClearCalls();
        EXPECT_EQ(Changed(index), PF_Err_NONE);
        EXPECT_TRUE(host().Calls().empty()) << "index " << index;
    }
}

TEST_F(ParamInterfaceTest, InterfaceUpdateHidesBothGroupsOnceAndIsIdempotent) {
    host().ClearCalls();
    EXPECT_EQ(Command(PF_Cmd_UPDATE_PARAMS_UI, instance_), PF_Err_NONE);
    // Getter and setter calls go into one list, so the comparison fixes their order too: Transform
    // at index 12 is fetched and hidden before Material at 5.
    std::vector<std::string> sets;
    for (const std::string& call : host().Calls()) {
        if (call.rfind("AEGP_SetDynamicStreamFlag", 0) == 0) sets.push_back(call);
        if (call.rfind("AEGP_GetNewEffectStreamByIndex", 0) == 0) sets.push_back(call);
    }
    EXPECT_EQ(sets, (std::vector<std::string>{"AEGP_GetNewEffectStreamByIndex(12)", "AEGP_SetDynamicStreamFlag(2,1)",
                                              "AEGP_GetNewEffectStreamByIndex(5)", "AEGP_SetDynamicStreamFlag(2,1)"}));
    // Only the two group starts get the flag; the parameters inside the groups keep 0, as does the
    // input layer at index 0.
    for (int i = 0; i < 29; ++i) {
        EXPECT_EQ(Param(i).dyn_flags, (i == 5 || i == 12) ? AEGP_DynStreamFlag_HIDDEN : 0) << "index " << i;
    }
    EXPECT_EQ(HeldBeyondGlobals(), "");

    host().ClearCalls();
    EXPECT_EQ(Command(PF_Cmd_UPDATE_PARAMS_UI, instance_), PF_Err_NONE);
    // Only the setter is ruled out on the second pass; the streams may still be fetched to see
    // that they are already hidden.
    for (const std::string& call : host().Calls()) {
        EXPECT_EQ(call.rfind("AEGP_SetDynamicStreamFlag", 0), std::string::npos) << call;
    }
    EXPECT_EQ(Param(5).dyn_flags, AEGP_DynStreamFlag_HIDDEN);
    EXPECT_EQ(Param(12).dyn_flags, AEGP_DynStreamFlag_HIDDEN);
    EXPECT_NE(Param(4).def.ui_flags & PF_PUI_DISABLED, 0) << "the update leaves Constant alone";
}

TEST_F(ParamInterfaceTest, FaultSweepsReturnTheErrorAndHoldNothing) {
    const struct {
        const char* name;
        std::function<PF_Err()> run;
    } commands[] = {
        {"falloff change",
         [&] {
             Param(3).def.u.pd.value = 3;
             return Changed(3);
         }},
        {"interface update",
         [&] {
             // Each run of the sweep has to start with both groups visible. Once they are hidden
             // the update skips AEGP_SetDynamicStreamFlag, and later runs would never reach the
             // setter to make it fail.
             Param(5).dyn_flags = 0;
             Param(12).dyn_flags = 0;
             return Command(PF_Cmd_UPDATE_PARAMS_UI, instance_);
         }},
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.name);
        const auto result = ambrell_test::SweepFaults(
            host(), [] {}, c.run,
            [&](PF_Err err, const std::string& failed) {
                // Both commands go on without their suites (tests/effect/absent_suite_test.cpp).
                EXPECT_EQ(err, failed.rfind("AcquireSuite", 0) == 0 ? PF_Err_NONE : ExpectedForFailure(failed));
                EXPECT_EQ(HeldBeyondGlobals(), "");
            });
        EXPECT_GT(result.runs, 1);
    }
}

}  // namespace
