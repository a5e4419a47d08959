// Remove Ambrell From All Layers through simhost.
#include <gtest/gtest.h>

#include "tests/helper/helper_fixture.h"

namespace {

using ambrell_test::HelperFixture;

// Runs the Remove menu command on layers where Ambrell may stand beside another effect, and checks
// which effects and layers go, what undo restores and how failures are handled. SetUp installs the
// effect library a second time under the name Glow, so the two differ in name and registration
// while the code behind them is the same. EffectNames turns a layer's stack into display names in
// order, the form in which results are compared.
class RemoveTest : public HelperFixture {
protected:
    // Glow is set up before StartHelper, so whatever it holds is part of the baseline; installed
    // later, it would show up in HeldBeyondBaseline.
    void SetUp() override {
        HelperFixture::SetUp();
        LoadScene(ambrell_test::kMixedScene);
        // A second installed effect with another name, to stand beside Ambrell on a layer.
        other_ = &host().InstallEffect(host().LoadLibrary(ambrell_test::kEffectLibrary));
        ASSERT_EQ(host().GlobalSetup(*other_), PF_Err_NONE);
        ASSERT_EQ(host().ParamsSetup(*other_), PF_Err_NONE);
        other_->name = "Glow";
        StartHelper();
    }
    // The second effect is this class's own addition, so it is set down here, before the base
    // fixture's tear-down.
    void TearDown() override {
        host().GlobalSetdown(*other_);
        HelperFixture::TearDown();
    }
    std::vector<std::string> EffectNames(const std::string& layer) {
        std::vector<std::string> names;
        for (int e : Named(layer)->effects)
            names.push_back(host().FindInstalledEffect(host().project().FindEffect(e)->key)->name);
        return names;
    }
    simhost::InstalledEffect* other_ = nullptr;
};

TEST_F(RemoveTest, RemovesEveryAmbrellInstanceAndTheMasterOnly) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    const int wall = Named("Wall")->id;
    // Wall: Glow, Ambrell (linked), Glow, Ambrell (by hand); a second "master" lower down.
    host().project().FindLayer(wall)->effects.clear();
    host().AddEffectInstance(wall, *other_);
    host().AddEffectInstance(wall, effect());
    host().AddEffectInstance(wall, *other_);
    host().AddEffectInstance(wall, effect());
    simhost::Layer second;
    second.name = second.source_name = "Master Ambrell Control";
    second.flags = AEGP_LayerFlag_NULL_LAYER | AEGP_LayerFlag_LAYER_IS_3D;
    simhost::Project::AddDefaultProperties(second);
    const int second_id = host().project().AddLayer(comp_, second);
    host().AddEffectInstance(second_id, effect());

    ASSERT_EQ(Remove(), A_Err_NONE);
    EXPECT_EQ(EffectNames("Wall"), (std::vector<std::string>{"Glow", "Glow"})) << "others stay, in order";
    EXPECT_TRUE(Named("Title")->effects.empty());
    // The master is found by name and only the first match is deleted. The second loses its effect
    // in the walk like other layers, but stays.
    ASSERT_NE(host().project().FindLayer(second_id), nullptr) << "only the first master goes";
    EXPECT_TRUE(host().project().FindLayer(second_id)->effects.empty());
    int masters = 0;
    for (int id : host().project().FindComp(comp_)->layers)
        masters += host().project().FindLayer(id)->name == "Master Ambrell Control";
    EXPECT_EQ(masters, 1);
    EXPECT_EQ(Named("Wall")->props.at(AEGP_LayerStream_ACCEPTS_LIGHTS).value[0], 0.0) << "Accepts Lights stays off";
    EXPECT_EQ(host().UndoNames().back(), "Remove Ambrell From All Layers");
    EXPECT_EQ(host().open_undo_groups(), 0);
    EXPECT_EQ(HeldBeyondBaseline(), "");
}

TEST_F(RemoveTest, NeighbouringInstancesAreAllRemoved) {
    // A deletion moves the next effect onto the same index, which must be looked at too.
    const struct {
        std::vector<const char*> before;
        std::vector<std::string> after;
    } cases[] = {
        {{"Ambrell", "Ambrell", "Glow", "Ambrell"}, {"Glow"}},
        {{"Glow", "Ambrell", "Ambrell"}, {"Glow"}},
        {{"Ambrell", "Ambrell"}, {}},
    };
    // Each case starts from an emptied stack. In the first, deleting index 0 leaves Ambrell, Glow,
    // Ambrell; index 0 is looked at again and deleted, leaving Glow, Ambrell; then index 0 is kept
    // and index 1 deleted. Moving on after each deletion would have missed the second Ambrell.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.after));
        const int wall = Named("Wall")->id;
        host().project().FindLayer(wall)->effects.clear();
        for (const char* name : c.before)
            host().AddEffectInstance(wall, name == std::string("Glow") ? *other_ : effect());
        EXPECT_EQ(Remove(), A_Err_NONE);
        EXPECT_EQ(EffectNames("Wall"), c.after);
    }
}

TEST_F(RemoveTest, ASecondRemoveChangesNothing) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    ASSERT_EQ(Remove(), A_Err_NONE);
    const std::string after = Snapshot();
    EXPECT_EQ(Remove(), A_Err_NONE);
    EXPECT_EQ(Snapshot(), after);
}

TEST_F(RemoveTest, AnyEffectNamedAmbrellGoesAndNoMasterIsNoError) {
    other_->name = "Ambrell";  // another effect with the same display name
    // Flat is not 3D and Apply would leave it alone, but Remove goes by the effect's name and does
    // not ask whether a layer qualifies.
    host().AddEffectInstance(Named("Flat")->id, *other_);
    ASSERT_EQ(Remove(), A_Err_NONE);
    EXPECT_TRUE(Named("Flat")->effects.empty());
    EXPECT_EQ(host().project().FindComp(comp_)->layers.size(), 6u) << "no layer deleted";
}

TEST_F(RemoveTest, UndoBringsEverythingBack) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    const std::string applied = Snapshot();
    ASSERT_EQ(Remove(), A_Err_NONE);
    ASSERT_TRUE(host().Undo());
    EXPECT_EQ(Snapshot(), applied);
}

TEST_F(RemoveTest, FaultSweepReturnsEachErrorClosesTheUndoGroupAndHoldsNothing) {
    ASSERT_EQ(Apply(), A_Err_NONE);
    // Gives the walk an effect it must pass over, so that the sweep also covers the calls made for
    // other effects.
    host().AddEffectInstance(Named("Wall")->id, *other_);
    const std::string applied = Snapshot();
    std::size_t undo_steps = 0;
    const auto result = ambrell_test::SweepFaults(
        host(), [&] { undo_steps = host().UndoNames().size(); }, [&] { return Remove(); },
        [&](PF_Err err, const std::string& failed) {
            const bool release = failed.rfind("ReleaseSuite", 0) == 0;
            EXPECT_EQ(err, release ? A_Err_NONE : ambrell_test::kInjected);
            EXPECT_EQ(host().open_undo_groups(), 0);
            EXPECT_EQ(HeldBeyondBaseline(), "");
            // The master goes even when the walk failed (unless that deletion was the failure).
            const bool before_start = failed.rfind("AEGP_GetActiveItem", 0) == 0 ||
                                      failed.rfind("AEGP_GetItemType", 0) == 0 ||
                                      failed.rfind("AEGP_GetCompFromItem", 0) == 0;
            if (!before_start && failed.rfind("AEGP_StartUndoGroup", 0) != 0 &&
                failed.rfind("AEGP_GetCompNumLayers", 0) != 0 && failed.rfind("AEGP_GetLayerName", 0) != 0 &&
                failed.rfind("AEGP_DeleteLayer", 0) != 0 && failed.find("(0)") == std::string::npos) {
                EXPECT_EQ(Named("Master Ambrell Control"), nullptr) << failed;
            }
            // Undoes only a step that this run added; with none added, an Undo would take back the
            // earlier Apply instead.
            if (host().UndoNames().size() > undo_steps) host().Undo();
            EXPECT_EQ(Snapshot(), applied);
        });
    EXPECT_GT(result.runs, 30);
}

}  // namespace
