// Apply Ambrell To All Layers through simhost: the master layer, which layers are linked and
// how, a second run, undo, failures and the fault sweep.
#include <gtest/gtest.h>

#include "simhost/model/expressions.h"
#include "tests/helper/helper_fixture.h"

namespace {

using ambrell_test::HelperFixture;

// Runs the Apply menu command on a small mixed scene in the simulated host and checks what it
// leaves in the project model. kLinks holds the expected expressions, and ExpectLinked compares a
// layer's parameters with them. Apply, Snapshot and HeldBeyondBaseline come from HelperFixture;
// equal snapshots show that nothing changed or that undo went all the way back. Tests that fail
// one chosen call first make a clean run to find its position, undo that run, then repeat it with
// the fault set.
#define MASTER "thisComp.layer(\"Master Ambrell Control\").effect(\"Ambrell\")"
// The expression each parameter index must carry, written out independently of the helper.
const std::map<int, std::string> kLinks = {
    {1, MASTER "(1)"},
    {2, MASTER "(\"Distance Scale\")"},
    {3, MASTER "(\"Falloff Type\")"},
    {4, MASTER "(\"Constant\")"},
    {6, "ambient"},
    {7, "diffuse"},
    {8, "specular"},
    {9, "shininess"},
    {10, "metal"},
    {13, "toWorld(anchorPoint)[0]"},
    {14, "toWorld(anchorPoint)[1]"},
    {15, "toWorld(anchorPoint)[2]"},
    {16, "toWorld(position)[0]"},
    {17, "toWorld(position)[1]"},
    {18, "toWorld(position)[2]"},
    {19, "toWorld(scale)[0]"},
    {20, "toWorld(scale)[1]"},
    {21, "toWorld(scale)[2]"},
    {22, "toWorld(orientation)[0]"},
    {23, "toWorld(orientation)[1]"},
    {24, "toWorld(orientation)[2]"},
    {25, "rotationX"},
    {26, "rotationY"},
    {27, "rotation"},
};
#undef MASTER

class ApplyTest : public HelperFixture {
protected:
    // StartHelper comes last because it records the ledger as the baseline for HeldBeyondBaseline;
    // whatever is held by then is not counted against the command.
    void SetUp() override {
        HelperFixture::SetUp();
        LoadScene(ambrell_test::kMixedScene);
        StartHelper();
    }
    // The layer must exist and have this property: Named returns null for an unknown name, and
    // `at` throws for a missing key.
    double AcceptsLights(const std::string& name) {
        return Named(name)->props.at(AEGP_LayerStream_ACCEPTS_LIGHTS).value[0];
    }
    // Checks all 29 parameters. kLinks has 24 entries, so indices 0, 5, 11, 12 and 28 must still
    // have no expression and no flags. A failed ASSERT returns from this method only; the calling
    // test goes on.
    void ExpectLinked(const std::string& name) {
        SCOPED_TRACE(name);
        const simhost::Layer* l = Named(name);
        ASSERT_EQ(l->effects.size(), 1u);
        const simhost::EffectInstance& inst = *host().project().FindEffect(l->effects[0]);
        ASSERT_EQ(inst.params.size(), 29u);
        for (int i = 0; i < 29; ++i) {
            const simhost::ParamStream& p = inst.params[static_cast<std::size_t>(i)];
            const auto link = kLinks.find(i);
            if (link != kLinks.end()) {
                EXPECT_EQ(p.expression, link->second) << "index " << i;
                EXPECT_TRUE(p.expression_enabled) << "index " << i;
                EXPECT_EQ(p.dyn_flags, AEGP_DynStreamFlag_HIDDEN) << "index " << i;
            } else {
                EXPECT_EQ(p.expression, "") << "index " << i;
                EXPECT_FALSE(p.expression_enabled) << "index " << i;
                EXPECT_EQ(p.dyn_flags, 0) << "index " << i;
            }
        }
        EXPECT_EQ(AcceptsLights(name), 0.0);
    }
};

TEST_F(ApplyTest, CreatesTheMasterAndLinksOnlyTheQualifyingLayers) {
    ASSERT_EQ(host().UpdateMenus(), A_Err_NONE);
    ASSERT_EQ(Apply(), A_Err_NONE);
    const simhost::Layer* master = Named("Master Ambrell Control");
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(master->source_name, "Master Ambrell Control");
    EXPECT_TRUE(master->flags & AEGP_LayerFlag_NULL_LAYER);
    EXPECT_FALSE(master->flags & AEGP_LayerFlag_VIDEO_ACTIVE);
    EXPECT_TRUE(master->flags & AEGP_LayerFlag_LAYER_IS_3D);
    EXPECT_EQ(simhost::Seconds(master->offset), 0.0);
    ASSERT_EQ(master->effects.size(), 1u);
    for (const simhost::ParamStream& p : host().project().FindEffect(master->effects[0])->params) {
        EXPECT_EQ(p.expression, "");
        EXPECT_EQ(p.dyn_flags, 0);
    }
    EXPECT_EQ(host().project().FindEffect(master->effects[0])->params[2].def.u.fs_d.value, 250) << "defaults";

    ExpectLinked("Wall");
    ExpectLinked("Title");
    // Flat is left out for not being 3D, as the next test shows by turning that flag on; Handle is
    // a null layer. Accepts Lights staying at 1.0 shows that skipped layers are not half
    // processed.
    for (const char* untouched : {"Flat", "Handle"}) {
        EXPECT_TRUE(Named(untouched)->effects.empty()) << untouched;
        EXPECT_EQ(AcceptsLights(untouched), 1.0) << untouched;
    }
    EXPECT_TRUE(Named("Lamp")->effects.empty());
    EXPECT_TRUE(Named("Camera")->effects.empty());
    EXPECT_EQ(host().project().selection, std::vector<int>{master->id});
    EXPECT_EQ(host().commands_run(), std::vector<AEGP_Command>{2163});
    EXPECT_EQ(host().UndoNames(), std::vector<std::string>{"Apply Falloff To All Layers"});
    EXPECT_EQ(host().open_undo_groups(), 0);
    EXPECT_TRUE(host().messages().empty());
    EXPECT_EQ(HeldBeyondBaseline(), "");
}

// Snapshot includes the layer ids, so the comparison would also catch a master replaced by a new
// layer with the same name.
TEST_F(ApplyTest, ASecondRunLinksOnlyNewlyQualifyingLayers) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    const std::string after_first = Snapshot();
    ASSERT_EQ(Apply(), A_Err_NONE);
    EXPECT_EQ(Snapshot(), after_first) << "nothing changes";
    Named("Flat")->flags |= AEGP_LayerFlag_LAYER_IS_3D;
    ASSERT_EQ(Apply(), A_Err_NONE);
    ExpectLinked("Flat");
    ExpectLinked("Wall");
    int masters = 0;
    for (int id : host().project().FindComp(comp_)->layers)
        masters += host().project().FindLayer(id)->name == "Master Ambrell Control";
    EXPECT_EQ(masters, 1);
}

// An instance already on the layer makes Apply skip it, linked or not, so Wall keeps its unlinked
// effect and its Accepts Lights value.
TEST_F(ApplyTest, ALayerWithAHandAddedInstanceIsPassedOver) {
    host().AddEffectInstance(Named("Wall")->id, effect());
    ASSERT_EQ(Apply(), A_Err_NONE);
    const simhost::Layer* wall = Named("Wall");
    ASSERT_EQ(wall->effects.size(), 1u);
    for (const simhost::ParamStream& p : host().project().FindEffect(wall->effects[0])->params)
        EXPECT_EQ(p.expression, "");
    EXPECT_EQ(AcceptsLights("Wall"), 1.0);
    ExpectLinked("Title");
}

// One Undo takes back the master, the links, the Accepts Lights changes and the selection, because
// Apply puts them all in one undo group.
TEST_F(ApplyTest, UndoRestoresTheProjectExactly) {
    const std::string before = Snapshot();
    ASSERT_EQ(Apply(), A_Err_NONE);
    EXPECT_NE(Snapshot(), before);
    ASSERT_TRUE(host().Undo());
    EXPECT_EQ(Snapshot(), before);
}

// ParamValue evaluates a link when it is asked, so values written into the model after Apply show
// up at once. Indices 1 to 4 read from the master, the others from the layer's own properties.
TEST_F(ApplyTest, LinkedLayersFollowTheMasterAndTheirOwnValues) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    simhost::EffectInstance& master = *host().project().FindEffect(Named("Master Ambrell Control")->effects[0]);
    master.params[1].def.u.bd.value = 1;
    master.params[2].def.u.fs_d.value = 777;
    master.params[3].def.u.pd.value = 3;
    master.params[4].def.u.fs_d.value = 0.5;
    simhost::Layer& wall = *Named("Wall");
    wall.props[AEGP_LayerStream_METAL].value[0] = 42;
    // An unparented layer places its anchor point at its position, so the anchor's world x, read
    // as parameter 13, is 10 whatever the rotation; that comparison allows for rounding in the
    // transform.
    wall.props[AEGP_LayerStream_POSITION].value = {10, 20, 30, 0};
    wall.props[AEGP_LayerStream_ROTATE_Y].value[0] = 15;
    const simhost::EffectInstance& linked = *host().project().FindEffect(wall.effects[0]);
    EXPECT_EQ(simhost::ParamValue(host(), linked, 1, 0).u.bd.value, 1);
    EXPECT_EQ(simhost::ParamValue(host(), linked, 2, 0).u.fs_d.value, 777);
    EXPECT_EQ(simhost::ParamValue(host(), linked, 3, 0).u.pd.value, 3);
    EXPECT_EQ(simhost::ParamValue(host(), linked, 4, 0).u.fs_d.value, 0.5);
    EXPECT_EQ(simhost::ParamValue(host(), linked, 10, 0).u.fs_d.value, 42);
    EXPECT_DOUBLE_EQ(simhost::ParamValue(host(), linked, 13, 0).u.fs_d.value, 10)
        << "the anchor point (0, 0, 0) in world space";
    // Angles are 16.16 fixed point, so 15 degrees is 15 * 65536 = 983040.
    EXPECT_EQ(simhost::ParamValue(host(), linked, 26, 0).u.ad.value, 15 * 65536);
    EXPECT_TRUE(host().messages().empty());
    // A broken link is reported by name and the parameter keeps its own value.
    host().project().FindEffect(wall.effects[0])->params[2].expression =
        "thisComp.layer(\"Nobody\").effect(\"Ambrell\")(2)";
    // The master still says 777 here; 250 shows that the parameter falls back to its own value,
    // not to the last one evaluated.
    EXPECT_EQ(simhost::ParamValue(host(), linked, 2, 0).u.fs_d.value, 250);
    ASSERT_EQ(host().messages().size(), 1u);
    EXPECT_NE(host().messages()[0].find("Wall"), std::string::npos);
    EXPECT_NE(host().messages()[0].find("no layer named \"Nobody\""), std::string::npos);
}

// The helper found the effect at start-up, so the rename is first noticed when Apply looks for it
// by name, after the master layer was created. The equal snapshots show that this layer is deleted
// again.
TEST_F(ApplyTest, MissingEffectDeletesTheNewMasterAndSaysSo) {
    const std::string before = Snapshot();
    effect().name = "Something else";  // the effect is gone from the host after start-up
    EXPECT_EQ(Apply(), ambrell::kEffectNotInstalled);
    EXPECT_EQ(host().messages(), std::vector<std::string>{ambrell::kEffectNotInstalledMessage});
    EXPECT_EQ(Snapshot(), before) << "no layer of the composition is changed";
    EXPECT_EQ(host().open_undo_groups(), 0);
    EXPECT_EQ(HeldBeyondBaseline(), "");
}

TEST_F(ApplyTest, ExistingMasterIsKeptWhenTheEffectIsGone) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    effect().name = "Something else";
    // Taken after the rename, so that the comparison covers Apply alone. Here the master was
    // found, not created, and the failed run must not delete it.
    const std::string before = Snapshot();
    EXPECT_EQ(Apply(), ambrell::kEffectNotInstalled);
    EXPECT_EQ(Snapshot(), before) << "the user's master layer stays";
}

TEST_F(ApplyTest, FailuresOfTheMasterLayer) {
    const std::string before = Snapshot();
    const struct {
        const char* call;
        A_Err result;
        // Null means that no message is expected, as for AEGP_ApplyEffect, whose error is passed
        // on unchanged.
        const char* message;
    } cases[] = {
        {"AEGP_CreateNullInComp", ambrell::kMasterLayerNotCreated, ambrell::kMasterLayerNotCreatedMessage},
        {"AEGP_GetLayerCurrentTime", ambrell::kEffectNotInstalled, ambrell::kEffectNotInstalledMessage},
        {"AEGP_SetLayerOffset", ambrell::kEffectNotInstalled, ambrell::kEffectNotInstalledMessage},
        {"AEGP_SetLayerFlag", ambrell::kEffectNotInstalled, ambrell::kEffectNotInstalledMessage},
        {"AEGP_ApplyEffect", ambrell_test::kInjected, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Find the call's position in a clean run, then fail exactly that call.
        host().ClearCalls();
        ASSERT_EQ(Apply(), A_Err_NONE);
        ASSERT_TRUE(host().Undo());
        // FailNthCall counts from 1 while the list counts from 0: a call found at index 11 is
        // position 12. Zero stays for a call that was not found, which the assertion below
        // rejects.
        long position = 0;
        const auto calls = host().Calls();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].rfind(c.call, 0) == 0) {
                position = static_cast<long>(i) + 1;
                break;
            }
        }
        ASSERT_GT(position, 0);
        host().messages().clear();
        host().faults().FailNthCall(position, ambrell_test::kInjected);
        EXPECT_EQ(Apply(), c.result);
        host().faults().Reset();
        EXPECT_EQ(host().messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_EQ(Snapshot(), before) << "the new master is deleted again";
        EXPECT_EQ(host().open_undo_groups(), 0);
        EXPECT_EQ(HeldBeyondBaseline(), "");
    }
}

// The walk stops where the error occurs: Wall is complete, Title has no effect because the failing
// call comes before its instance is added, and the master stays.
TEST_F(ApplyTest, AnErrorInTheWalkKeepsEarlierLayersAndSkipsTheSelection) {
    // Fail the first stream call on "Title", the second linked layer.
    host().ClearCalls();
    ASSERT_EQ(Apply(), A_Err_NONE);
    ASSERT_TRUE(host().Undo());
    const auto calls = host().Calls();
    long position = 0;
    int seen = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == "AEGP_GetNewLayerStream(23)" && ++seen == 2) position = static_cast<long>(i) + 1;
    }
    ASSERT_GT(position, 0);
    // The clean run has already issued its command, and that record must go before the list can
    // show that the failing run issued none.
    host().commands_run().clear();
    host().faults().FailNthCall(position, ambrell_test::kInjected);
    EXPECT_EQ(Apply(), ambrell_test::kInjected);
    host().faults().Reset();
    ExpectLinked("Wall");
    EXPECT_TRUE(Named("Title")->effects.empty());
    EXPECT_NE(Named("Master Ambrell Control"), nullptr);
    EXPECT_TRUE(host().project().selection.empty());
    EXPECT_TRUE(host().commands_run().empty());
    EXPECT_EQ(host().open_undo_groups(), 0);
}

// Apply's result when `failed` was made to fail.
A_Err ExpectedApply(const std::string& failed) {
    // Failures of these calls become the effect-not-installed status instead of being returned as
    // they are; a broken search for the effect ends like one without a match.
    static const char* const kNotInstalled[] = {"AEGP_GetLayerCurrentTime", "AEGP_SetLayerOffset", "AEGP_SetLayerFlag",
                                                "AEGP_GetNextInstalledEffect"};
    for (const char* c : kNotInstalled) {
        if (failed.rfind(c, 0) == 0) return ambrell::kEffectNotInstalled;
    }
    if (failed.rfind("AEGP_CreateNullInComp", 0) == 0) return ambrell::kMasterLayerNotCreated;
    // Releases that report an error have still released; the steps after a status message
    // keep the status.
    if (failed.rfind("ReleaseSuite", 0) == 0 || failed.rfind("AEGP_ReportInfo", 0) == 0 ||
        failed.rfind("AEGP_DeleteLayer", 0) == 0) {
        return A_Err_NONE;  // adjusted by the caller when a status was already set
    }
    return ambrell_test::kInjected;
}

// The undo count taken before a run tells whether that run left an undo step. A fault ahead of the
// undo group leaves none, and then there is nothing of this run to undo.
TEST_F(ApplyTest, FaultSweepReturnsEachErrorClosesTheUndoGroupAndHoldsNothing) {
    const std::string before = Snapshot();
    std::size_t undo_steps = 0;
    const auto result = ambrell_test::SweepFaults(
        host(), [&] { undo_steps = host().UndoNames().size(); },
        [&] {
            host().messages().clear();
            const A_Err err = Apply();
            return err;
        },
        [&](PF_Err err, const std::string& failed) {
            const A_Err expected = ExpectedApply(failed);
            // Both results are allowed here, because a failed release or report does not replace a
            // status that was set before it.
            if (expected == A_Err_NONE) {
                EXPECT_TRUE(err == A_Err_NONE || err == ambrell::kEffectNotInstalled) << err;
            } else {
                EXPECT_EQ(err, expected);
            }
            EXPECT_EQ(host().open_undo_groups(), 0);
            EXPECT_EQ(HeldBeyondBaseline(), "");
            if (host().UndoNames().size() > undo_steps) host().Undo();
            EXPECT_EQ(Snapshot(), before);
        });
    // Keeps the test from passing on a sweep that failed few or no calls.
    EXPECT_GT(result.runs, 100);
}

}  // namespace
