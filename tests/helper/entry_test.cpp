// AmbrellHelper's start-up, menu, hooks and shut-down through simhost.
#include <gtest/gtest.h>

#include "tests/helper/helper_fixture.h"

namespace {

using ambrell_test::HelperFixture;

// Follows the helper from its entry point through its hooks to its shut-down, by way of what it
// registers with the simulated host and what the ledger shows it holding. Neither a scene nor the
// helper is set up in advance: the tests call StartHelper or load the library themselves, because
// some must change the effect's name or the menu first. The fault sweeps fail one host call at a
// time and compare the result and the held resources with what that failure should give.
class HelperEntryTest : public HelperFixture {};

// The name must match in full, including case and trailing spaces. A start without a match is not
// an error to the host: the entry point returns A_Err_NONE, and the null refcon and the message
// tell it apart.
TEST_F(HelperEntryTest, WithoutAnEffectNamedExactlyAmbrellTheHelperStaysInert) {
    for (const std::string name : {"ambrell", "Ambrell Pro", "Ambrel", "AMBRELL", "Ambrell "}) {
        SCOPED_TRACE(name);
        effect().name = name;
        host().messages().clear();
        auto& plugin = host().LoadGeneralPlugin(host().LoadLibrary(ambrell_test::kHelperLibrary));
        EXPECT_EQ(plugin.entry_result, A_Err_NONE);
        EXPECT_EQ(host().messages(), std::vector<std::string>{ambrell::kStartupFailedMessage});
        EXPECT_TRUE(host().menu().empty());
        EXPECT_TRUE(host().command_hooks().empty());
        EXPECT_TRUE(host().update_menu_hooks().empty());
        EXPECT_EQ(plugin.refcon, nullptr);
        // HeldBeyondBaseline cannot be used here, as its baseline is recorded by StartHelper,
        // which this test does not call.
        EXPECT_EQ(HeldBeyondGlobals(), "") << "everything released";
    }
}

TEST_F(HelperEntryTest, StartUpAddsTwoItemsAtTheBottomOfTheCompositionMenuAndFourHooks) {
    // An item is there beforehand, so finding the helper's two at index 1 and 2 shows that they
    // are added after it.
    host().menu().push_back({1, "New Composition...", AEGP_Menu_COMPOSITION, true});
    StartHelper();
    ASSERT_EQ(host().menu().size(), 3u);
    EXPECT_EQ(host().menu()[1].text, "Apply Ambrell To All Layers");
    EXPECT_EQ(host().menu()[2].text, "Remove Ambrell From All Layers");
    EXPECT_EQ(host().menu()[1].menu, AEGP_Menu_COMPOSITION);
    EXPECT_NE(host().menu()[1].command, host().menu()[2].command);
    EXPECT_EQ(Globals().apply_command, host().menu()[1].command);
    EXPECT_EQ(Globals().remove_command, host().menu()[2].command);
    EXPECT_EQ(Globals().plugin_id, helper_->plugin_id);
    ASSERT_EQ(host().command_hooks().size(), 1u);
    EXPECT_EQ(host().command_hooks()[0].priority, AEGP_HP_BeforeAE);
    EXPECT_EQ(host().command_hooks()[0].command, 0);
    EXPECT_EQ(host().update_menu_hooks().size(), 1u);
    EXPECT_EQ(host().death_hooks().size(), 1u);
    EXPECT_EQ(host().idle_hooks().size(), 1u);
    EXPECT_TRUE(host().messages().empty());
    // Held while registered: the record's handle and its eight suites.
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kMemHandle), 1u);
    // The shut-down releases nine, because it acquires the Memory Suite for as long as it takes to
    // free the record; that one is not held in between.
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kSuite), 8u);
}

TEST_F(HelperEntryTest, MenuItemsAreEnabledOnlyForACompositionAndBothTogether) {
    LoadScene(ambrell_test::kMixedScene);
    simhost::Project& p = host().project();
    // Written straight into the model: indexing creates the entry, and its id has to be filled in
    // to match its key.
    const int footage = p.NewId();
    p.items[footage].id = footage;
    p.items[footage].type = AEGP_ItemType_FOOTAGE;
    const int folder = p.NewId();
    p.items[folder].id = folder;
    p.items[folder].type = AEGP_ItemType_FOLDER;
    StartHelper();
    // The composition comes last as well as first, to show that the items are enabled again after
    // being disabled. An active item of 0 means that there is none.
    const struct {
        const char* what;
        int active;
        bool enabled;
    } cases[] = {{"composition", comp_, true},
                 {"footage", footage, false},
                 {"folder", folder, false},
                 {"nothing", 0, false},
                 {"composition again", comp_, true}};
    for (const auto& c : cases) {
        p.active_item = c.active;
        EXPECT_EQ(host().UpdateMenus(), A_Err_NONE) << c.what;
        for (const simhost::MenuItem& m : host().menu()) EXPECT_EQ(m.enabled, c.enabled) << c.what << ": " << m.text;
    }
    EXPECT_EQ(HeldBeyondBaseline(), "");
}

TEST_F(HelperEntryTest, CommandHookHandlesOnlyItsOwnCommands) {
    LoadScene(ambrell_test::kMixedScene);
    StartHelper();
    const std::string before = Snapshot();
    // Starts as true, so the false expected below must have been written during RunCommand and is
    // not just the initial value.
    bool handled = true;
    EXPECT_EQ(host().RunCommand(2163, &handled), A_Err_NONE);
    EXPECT_FALSE(handled) << "other commands pass through, the flag untouched";

    // With no active item the commands return 1, while the footage item further down gives no
    // error and no change. Both cases count as handled.
    host().project().active_item = 0;
    EXPECT_EQ(Run(ambrell::kApplyMenuItem, &handled), 1);
    EXPECT_TRUE(handled);
    EXPECT_EQ(Run(ambrell::kRemoveMenuItem, &handled), 1);
    EXPECT_TRUE(handled);

    const int footage = host().project().NewId();
    host().project().items[footage].id = footage;
    host().project().items[footage].type = AEGP_ItemType_FOOTAGE;
    host().project().active_item = footage;
    EXPECT_EQ(Run(ambrell::kApplyMenuItem, &handled), A_Err_NONE);
    EXPECT_TRUE(handled);
    // The snapshot was taken with the composition active, so it is made active again before the
    // two are compared.
    host().project().active_item = comp_;
    EXPECT_EQ(Snapshot(), before) << "nothing was done";
    EXPECT_EQ(HeldBeyondBaseline(), "");
}

TEST_F(HelperEntryTest, IdleHookAnswersOneThousand) {
    StartHelper();
    A_long sleep = 0;
    EXPECT_EQ(host().Idle(&sleep), A_Err_NONE);
    EXPECT_EQ(sleep, 1000);
}

TEST_F(HelperEntryTest, DeathHookReleasesTheSuitesInAcquisitionOrderAndFreesTheRecord) {
    StartHelper();
    // Drops the calls recorded during start-up, so that the list holds the shut-down alone.
    host().ClearCalls();
    EXPECT_EQ(host().Shutdown(), A_Err_NONE);
    std::vector<std::string> released;
    for (const std::string& c : host().Calls()) {
        if (c.rfind("ReleaseSuite", 0) == 0) released.push_back(c);
    }
    const std::vector<std::string> order = {
        "ReleaseSuite(AEGP Item Suite 6)",           "ReleaseSuite(AEGP Utility Suite 3)",
        "ReleaseSuite(AEGP Comp Suite 7)",           "ReleaseSuite(AEGP Layer Suite 8)",
        "ReleaseSuite(AEGP Effect Suite 1)",         "ReleaseSuite(AEGP Stream Suite 4)",
        "ReleaseSuite(AEGP Dynamic Stream Suite 1)", "ReleaseSuite(AEGP Collection Suite 1)",
        "ReleaseSuite(AEGP Memory Suite 1)"};
    EXPECT_EQ(released, order);
    EXPECT_EQ(HeldBeyondGlobals(), "");
}

TEST_F(HelperEntryTest, UpdateMenuAndDeathHookFaultSweeps) {
    LoadScene(ambrell_test::kMixedScene);
    StartHelper();
    // Update-menu: an error from the enable calls is the hook's; a failed lookup disables.
    ambrell_test::SweepFaults(
        host(),
        [&] {
            // The items are enabled before a run, so one found disabled afterwards was disabled by
            // that run.
            for (auto& m : host().menu()) m.enabled = true;
        },
        [&] { return host().UpdateMenus(); },
        [&](PF_Err err, const std::string& failed) {
            const bool lookup = failed.rfind("AEGP_GetActiveItem", 0) == 0 || failed.rfind("AEGP_GetItemType", 0) == 0;
            const bool release = failed.rfind("ReleaseSuite", 0) == 0;
            // A failed release does not count as an error, and a failed lookup is treated like
            // having no composition, so both give A_Err_NONE; other errors are passed on.
            EXPECT_EQ(err, lookup || release ? A_Err_NONE : ambrell_test::kInjected);
            if (lookup) {
                for (const auto& m : host().menu()) EXPECT_FALSE(m.enabled) << "a failed lookup disables both";
            }
            EXPECT_EQ(HeldBeyondBaseline(), "");
        });
    // Death: whatever fails, every suite is released; without the Memory Suite the record
    // cannot be freed and the hook reports that.
    host().messages().clear();
    host().faults().FailNthCall(1, ambrell_test::kInjected);  // AcquireSuite(Memory), before the releases
    EXPECT_EQ(host().Shutdown(), ambrell_test::kInjected);
    EXPECT_EQ(host().faults().FailedCall(), "AcquireSuite(AEGP Memory Suite 1)");
    EXPECT_EQ(host().messages(),
              std::vector<std::string>{"Ambrell Helper: the host did not supply AEGP Memory Suite 1."});
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kSuite), 0u);
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kMemHandle), 1u) << "the record could not be freed";
    // Free it here, as the host would at exit.
    const void* table = nullptr;
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPMemorySuite, 1, &table), 0);
    // The record is still allocated, so Globals() can read it, and the handle to free is stored
    // inside it. After this call Globals() must not be used.
    static_cast<const AEGP_MemorySuite1*>(table)->AEGP_FreeMemHandle(Globals().globals_handle);
    host().basic_suite()->ReleaseSuite(kAEGPMemorySuite, 1);
}

// The entry point's result when `failed` was made to fail.
A_Err ExpectedStartup(const std::string& failed) {
    // A failed release, report or free does not alter the outcome of start-up, so the expected
    // result is still A_Err_NONE.
    if (failed.rfind("ReleaseSuite", 0) == 0 || failed.rfind("AEGP_ReportInfo", 0) == 0 ||
        failed.rfind("AEGP_FreeMemHandle", 0) == 0) {
        return A_Err_NONE;
    }
    // A failed step of the walk over installed effects ends it without a match: inert, no error.
    if (failed.rfind("AEGP_GetNextInstalledEffect", 0) == 0) return A_Err_NONE;
    // Refused, the Register Suite's version 6 gives way to version 5.
    if (failed == "AcquireSuite(AEGP Register Suite 6)") return A_Err_NONE;
    return ambrell_test::kInjected;
}

TEST_F(HelperEntryTest, StartUpFaultSweep) {
    const auto result = ambrell_test::SweepFaults(
        host(), [] {},
        [&] {
            const A_Err err = host().LoadGeneralPlugin(host().LoadLibrary(ambrell_test::kHelperLibrary)).entry_result;
            return err;
        },
        [&](PF_Err err, const std::string& failed) {
            EXPECT_EQ(err, ExpectedStartup(failed));
            // Each run loads the helper anew and adds an entry to the list, so the last one
            // belongs to the run just made.
            simhost::GeneralPlugin& p = host().general_plugins().back();
            // A_Err_NONE alone does not mean that the helper is working, since an inert start
            // returns it too; a refcon that is not null marks the full start.
            if (err == A_Err_NONE && p.refcon != nullptr) {
                host().Shutdown();  // a successful start: shut it down again
            } else {
                // Failed or inert: the message, no record, nothing held. A hook registered
                // before a later registration failed is called with no record and does nothing.
                EXPECT_EQ(p.refcon, nullptr);
                EXPECT_EQ(host().messages(), std::vector<std::string>{ambrell::kStartupFailedMessage});
                bool handled = false;
                // Menu items added before the failure can still be there; choosing them must
                // neither fail nor claim the command.
                for (const simhost::MenuItem& m : host().menu()) EXPECT_EQ(host().RunCommand(m.command, &handled), 0);
                EXPECT_FALSE(handled);
                EXPECT_EQ(host().UpdateMenus(), A_Err_NONE);
                EXPECT_EQ(host().Shutdown(), A_Err_NONE);
            }
            EXPECT_EQ(HeldBeyondGlobals(), "");
            // The host keeps its lists between runs. Without clearing them, messages, hooks and
            // menu items of this run would be called or counted in the next.
            host().messages().clear();
            host().command_hooks().clear();
            host().update_menu_hooks().clear();
            host().death_hooks().clear();
            host().idle_hooks().clear();
            host().menu().clear();
        });
    EXPECT_GT(result.runs, 20);
}

}  // namespace
