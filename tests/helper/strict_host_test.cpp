// AmbrellHelper under a host as strict as the real one may be: suites it lacks, names as long
// as the buffers the host assumes, and poisoned records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/helper/helper_fixture.h"

namespace {

using ambrell_test::HelperFixture;

// Fixture for a host that withholds suites, fills name buffers to the brim or poisons its records.
// It adds one clean-up helper to HelperFixture; each test sets up its own strict condition through
// host().
class HelperStrictHostTest : public HelperFixture {
protected:
    // Frees the record of a helper whose death hook could not (the host's own clean-up).
    void FreeRecord(AEGP_MemHandle record) {
        const void* table = nullptr;
        // The Memory Suite must be obtainable again by now, so callers lift any withholding first.
        // A failed ASSERT_EQ leaves only this function, not the calling test, and then the record
        // stays held.
        ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPMemorySuite, 1, &table), 0);
        static_cast<const AEGP_MemorySuite1*>(table)->AEGP_FreeMemHandle(record);
        host().basic_suite()->ReleaseSuite(kAEGPMemorySuite, 1);
    }
};

// ---- suites the host lacks --------------------------------------------------------------

enum class When { kStartUp, kMenuUpdate, kApply, kDeath };

// One case: which suite goes missing, at which moment, and the error and message expected from it.
struct AbsentSuiteRow {
    const char* suite;
    A_long version;
    A_long also_version;  // a second version withheld with it (0: none)
    When when;            // start-up: withheld from the start; else withheld after start-up
    A_Err result;
    const char* message;  // the one message shown, "" for none
    // Used only in the trace text of a failing row; nothing compares it with what the helper did.
    const char* behaviour;
};

const char kNoCommandSuite[] = "Ambrell Helper: the host did not supply AEGP Command Suite 1.";
const char kNoMemorySuite[] = "Ambrell Helper: the host did not supply AEGP Memory Suite 1.";

// A suite may have several rows, told apart by moment or version. Register Suite 6 missing alone
// still gives A_Err_NONE, while 6 and 5 missing together give 516.
const AbsentSuiteRow kAbsentSuites[] = {
    {kAEGPItemSuite, 6, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    // Without the suite that shows messages there is no message to show.
    {kAEGPUtilitySuite, 3, 0, When::kStartUp, 516, "", "inert, silent"},
    {kAEGPCompSuite, 7, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPLayerSuite, 8, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPEffectSuite, 1, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPStreamSuite, 4, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPDynamicStreamSuite, 1, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPCollectionSuite, 1, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPMemorySuite, 1, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPCommandSuite, 1, 0, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPRegisterSuite, 6, 0, When::kStartUp, A_Err_NONE, "", "registers through version 5"},
    {kAEGPRegisterSuite, 6, 5, When::kStartUp, 516, ambrell::kStartupFailedMessage, "inert"},
    {kAEGPCommandSuite, 1, 0, When::kMenuUpdate, 516, kNoCommandSuite, "items left as they were"},
    {kAEGPCommandSuite, 1, 0, When::kApply, 516, kNoCommandSuite, "layers linked, command 2163 not run"},
    {kAEGPMemorySuite, 1, 0, When::kDeath, 516, kNoMemorySuite, "suites released, the record left to the host"},
};

TEST_F(HelperStrictHostTest, EverySuiteTheHelperAcquiresMayBeAbsent) {
    for (const AbsentSuiteRow& row : kAbsentSuites) {
        SCOPED_TRACE(std::string(row.suite) + " " + std::to_string(row.version) + " (" + row.behaviour + ")");
        LoadScene(ambrell_test::kMixedScene);
        // A lambda because the moment differs: start-up rows call it before the library loads, the
        // others only after StartHelper has succeeded with every suite present.
        auto withhold = [&] {
            host().WithholdSuite(row.suite, row.version);
            if (row.also_version != 0) host().WithholdSuite(row.suite, row.also_version);
        };
        // The messages are compared as a whole list at the end of the row, so any left from scene
        // loading or an earlier row must go first.
        host().messages().clear();
        A_Err err = A_Err_NONE;
        if (row.when == When::kStartUp) {
            withhold();
            // Loaded directly, not through StartHelper, because most of these rows expect the
            // entry point to fail and its result is the value under test.
            helper_ = &host().LoadGeneralPlugin(host().LoadLibrary(ambrell_test::kHelperLibrary));
            err = helper_->entry_result;
            if (row.result == A_Err_NONE) {
                EXPECT_EQ(host().menu().size(), 2u);
                EXPECT_EQ(host().death_hooks().size(), 1u);
                EXPECT_EQ(host().ledger().Count(simhost::Resource::kSuite), 8u) << "the record's suites, held";
                // The withholding covers start-up alone; the suites come back before Apply, which
                // must then work with the hooks registered through version 5.
                host().ClearWithheldSuites();
                EXPECT_EQ(Apply(), A_Err_NONE) << "and works";
                EXPECT_EQ(host().Shutdown(), A_Err_NONE);
            } else {
                // Inert: no record; a menu item inserted before the failing step does nothing.
                EXPECT_EQ(helper_->refcon, nullptr);
                EXPECT_TRUE(host().command_hooks().empty());
                for (const simhost::MenuItem& m : host().menu()) {
                    // Starts as true so that the check below passes only if the call itself turns
                    // it to false.
                    bool handled = true;
                    EXPECT_EQ(host().RunCommand(m.command, &handled), A_Err_NONE);
                    EXPECT_FALSE(handled);
                }
            }
            EXPECT_EQ(HeldBeyondGlobals(), "");
        } else {
            StartHelper();
            // Taken while the helper is still running, since the death case needs the handle after
            // Shutdown to free the record by hand.
            const AEGP_MemHandle record = Globals().globals_handle;
            withhold();
            switch (row.when) {
                case When::kMenuUpdate:
                    // Everything is disabled beforehand, so an item that the failing update
                    // enabled would show up in the loop after it.
                    for (auto& m : host().menu()) m.enabled = false;
                    err = host().UpdateMenus();
                    for (const auto& m : host().menu()) EXPECT_FALSE(m.enabled);
                    EXPECT_EQ(HeldBeyondBaseline(), "");
                    break;
                case When::kApply: {
                    err = Apply();
                    // Apply gets far before it fails: the result is 516 and no command ran, yet
                    // the master exists, Wall carries one effect and the undo group is closed.
                    EXPECT_TRUE(host().commands_run().empty());
                    EXPECT_NE(Named("Master Ambrell Control"), nullptr);
                    EXPECT_EQ(Named("Wall")->effects.size(), 1u);
                    EXPECT_EQ(host().open_undo_groups(), 0);
                    EXPECT_EQ(HeldBeyondBaseline(), "");
                    break;
                }
                case When::kDeath:
                    err = host().Shutdown();
                    EXPECT_EQ(host().ledger().Count(simhost::Resource::kSuite), 0u);
                    EXPECT_EQ(host().ledger().Count(simhost::Resource::kMemHandle), 1u)
                        << "only the record, which nothing but the Memory Suite frees";
                    // Must come before FreeRecord, which acquires the very suite this row
                    // withheld.
                    host().ClearWithheldSuites();
                    FreeRecord(record);
                    break;
                case When::kStartUp: break;
            }
            host().ClearWithheldSuites();
            // The result is dropped because err already holds what the row checks. For the death
            // row this is a second Shutdown, after the one whose error was kept.
            host().Shutdown();
            EXPECT_EQ(HeldBeyondGlobals(), "");
        }
        EXPECT_EQ(err, row.result);
        if (row.message[0] != '\0') {
            // Comparing with a one-element list also fails when the message is shown twice or
            // another comes with it.
            EXPECT_EQ(host().messages(), std::vector<std::string>{row.message});
        } else {
            EXPECT_TRUE(host().messages().empty());
        }
        // The next row starts afresh: no plug-in, hooks or menu items.
        host().ClearWithheldSuites();
        // All rows share one host within a single test, so this is cleared by hand. Otherwise the
        // counts of two menu items and one death hook would include those of earlier rows.
        host().general_plugins().clear();
        host().command_hooks().clear();
        host().update_menu_hooks().clear();
        host().death_hooks().clear();
        host().idle_hooks().clear();
        host().menu().clear();
        host().commands_run().clear();
    }
}

// ---- name buffers -----------------------------------------------------------------------

TEST_F(HelperStrictHostTest, NamesAsLongAsTheHostsBuffersAllowAreReadWhole) {
    // The host writes AEGP_MAX_..._SIZE characters and the terminator: 256 bytes.
    const std::string long_name(300, 'x');
    LoadScene(ambrell_test::kMixedScene);
    // An installed effect with a long name before Ambrell, and a long name that starts with it.
    simhost::InstalledEffect& other = host().InstallEffect(host().LoadLibrary(ambrell_test::kEffectLibrary));
    // This copy is set up by hand here, and the GlobalSetdown after Shutdown is its counterpart.
    ASSERT_EQ(host().GlobalSetup(other), PF_Err_NONE);
    ASSERT_EQ(host().ParamsSetup(other), PF_Err_NONE);
    effect().name = "Ambrell" + long_name;
    other.name = "Ambrell";
    // Layers whose names fill the buffers, one a master's name with more after it.
    Named("Wall")->name = long_name;
    Named("Title")->source_name = std::string(ambrell::kMasterLayerName) + long_name;
    StartHelper();
    EXPECT_TRUE(host().messages().empty());
    ASSERT_EQ(Apply(), A_Err_NONE);
    const simhost::Layer* master = Named(ambrell::kMasterLayerName);
    ASSERT_NE(master, nullptr) << "the long source name is not the master's";
    ASSERT_EQ(master->effects.size(), 1u);
    EXPECT_EQ(host().project().FindEffect(master->effects[0])->key, other.key) << "the effect named exactly Ambrell";
    ASSERT_EQ(Named(long_name)->effects.size(), 1u);
    EXPECT_EQ(host().project().FindEffect(Named(long_name)->effects[0])->key, other.key);
    // Remove finds instances by name: the long-named effect's instances stay.
    host().AddEffectInstance(Named(long_name)->id, effect());
    ASSERT_EQ(Remove(), A_Err_NONE);
    ASSERT_EQ(Named(long_name)->effects.size(), 1u);
    EXPECT_EQ(host().project().FindEffect(Named(long_name)->effects[0])->key, effect().key);
    EXPECT_EQ(HeldBeyondBaseline(), "");
    host().Shutdown();
    host().GlobalSetdown(other);

    // What simhost writes: the longest name the buffer allows, its terminator at the brim.
    const void* table = nullptr;
    ASSERT_EQ(host().basic_suite()->AcquireSuite(kAEGPEffectSuite, 1, &table), 0);
    A_char name[AEGP_MAX_EFFECT_NAME_SIZE + 1];
    ASSERT_EQ(static_cast<const AEGP_EffectSuite1*>(table)->AEGP_GetEffectName(effect().key, name), 0);
    host().basic_suite()->ReleaseSuite(kAEGPEffectSuite, 1);
    EXPECT_EQ(sizeof(name), 256u);
    EXPECT_EQ(name[sizeof(name) - 1], '\0');
    // The full name has 7 + 300 = 307 characters. The buffer keeps the first 255, Ambrell and 248
    // x's, and byte 256 is the terminator.
    EXPECT_EQ(std::string(name), effect().name.substr(0, sizeof(name) - 1));
}

// ---- poisoned records -------------------------------------------------------------------

TEST_F(HelperStrictHostTest, ThePoisonPatternChangesNothingTheHelperDoes) {
    std::vector<std::string> results;
    // Three passes with different fill patterns and a last one with poisoning off, which serves as
    // the control and leaves the host unpoisoned.
    for (const auto& [on, pattern] : std::vector<std::pair<bool, std::uint8_t>>{
             {true, simhost::Host::kPoisonPattern}, {true, 0x5A}, {true, 0xFF}, {false, 0}}) {
        host().set_poison(on, pattern);
        const std::size_t effects = host().project().effects.size();
        LoadScene(ambrell_test::kMixedScene);
        StartHelper();
        std::string r = std::to_string(Apply()) + " " + std::to_string(host().project().effects.size() - effects);
        // Read between Apply and Remove, because the master layer in this list comes from Apply
        // and Named is dereferenced without a check.
        for (const char* layer : {"Wall", "Title", "Flat", "Master Ambrell Control"}) {
            r += std::string(" ") + layer + ":" + std::to_string(Named(layer)->effects.size());
        }
        r += " " + std::to_string(Remove());
        r += " " + std::to_string(host().Shutdown());
        EXPECT_EQ(HeldBeyondGlobals(), "");
        // Kept as one string per pass, so results, effect counts and shutdown code are compared
        // together, and a mismatch prints both passes in full.
        results.push_back(r);
        host().general_plugins().clear();
        host().command_hooks().clear();
        host().update_menu_hooks().clear();
        host().death_hooks().clear();
        host().idle_hooks().clear();
        host().menu().clear();
    }
    // Only sameness is checked: a value that is wrong in the same way in every pass does not fail
    // here.
    for (const std::string& r : results) EXPECT_EQ(r, results.front());
}

}  // namespace
