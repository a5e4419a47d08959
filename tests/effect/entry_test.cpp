// The entry point through simhost: dispatch, global set-up and set-down, dynamic flags, and
// what the library exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "effect/globals.h"
#include "tests/support/effect_fixture.h"

namespace {

using ambrell_test::EffectFixture;
using ambrell_test::ExpectedForFailure;

// Sends commands to the effect through the simulated host and checks three things after them: the
// returned error, the output structure, and the host's records of calls made and resources still
// held. Global set-up creates a handle that global set-down must receive back and free, so a test
// whose set-up succeeds has to set down before it expects an empty ledger. The failure tests make
// a host call or suite fail during set-up and expect everything taken until then to be given back.
// The last test reads the library file itself and runs no command.
class EntryTest : public EffectFixture {};

TEST_F(EntryTest, UnhandledCommandsReturnZeroAndLeaveOutDataUntouched) {
    for (PF_Cmd cmd : {2, 5, 6, 7, 8, 9, 10, 12, 15, 16, 17, 19, 20, 21, 22, 25, 100, -1}) {
        SCOPED_TRACE("command " + std::to_string(cmd));
        PF_OutData out;
        // A non-zero pattern makes even a write of zero visible in the comparison.
        std::memset(&out, 0xA5, sizeof(out));
        PF_OutData before;
        std::memcpy(&before, &out, sizeof(out));
        // Drops the calls logged earlier, so that the list checked below holds this command's
        // alone.
        host().ClearCalls();
        EXPECT_EQ(Command(cmd, 0, nullptr, &out), PF_Err_NONE);
        EXPECT_EQ(std::memcmp(&out, &before, sizeof(out)), 0);
        EXPECT_TRUE(host().Calls().empty());
    }
    EXPECT_TRUE(host().ledger().Empty()) << host().ledger().Describe();
}

TEST_F(EntryTest, DynamicFlagsSetExactlyBitTwoInBothWords) {
    PF_OutData out{};
    EXPECT_EQ(Command(PF_Cmd_QUERY_DYNAMIC_FLAGS, 0, nullptr, &out), PF_Err_NONE);
    EXPECT_EQ(out.out_flags, 4);
    EXPECT_EQ(out.out_flags2, 4);
    // Existing bits are kept.
    out.out_flags = 0x100;
    out.out_flags2 = 0x1;
    // 0x100 | 4 = 0x104 and 0x1 | 4 = 0x5; a plain assignment would leave 4 in both words.
    EXPECT_EQ(Command(PF_Cmd_QUERY_DYNAMIC_FLAGS, 0, nullptr, &out), PF_Err_NONE);
    EXPECT_EQ(out.out_flags, 0x104);
    EXPECT_EQ(out.out_flags2, 0x5);
}

TEST_F(EntryTest, GlobalSetupOrsFlagsSetsVersionAndKeepsPluginId) {
    simhost::CallContext ctx{&effect()};
    PF_InData in;
    host().BuildInData(ctx, &in);
    PF_OutData out{};
    // These preset bits lie outside those the effect sets, so they survive only if its flags are
    // ORed in.
    out.out_flags = 0x10000000;
    out.out_flags2 = 0x40000000;
    // Called directly so that the test owns both structures and can inspect what set-up wrote.
    ASSERT_EQ(host().CallEffect(effect(), PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(out.out_flags, 0x10000000 | 0x6000405);
    EXPECT_EQ(out.out_flags2, 0x40000000 | 0x1405);
    EXPECT_EQ(out.my_version, 0x98601u);
    ASSERT_NE(out.global_data, nullptr);

    // The outer block holds the inner handle, which holds the id the host registered.
    auto* globals = static_cast<ambrell::EffectGlobals*>(host().LockHandle(out.global_data));
    ASSERT_NE(globals->plugin_id_handle, nullptr);
    const auto* id = static_cast<const AEGP_PluginID*>(host().LockHandle(globals->plugin_id_handle));
    EXPECT_EQ(*id, 100);  // the first id simhost hands out
    host().UnlockHandle(globals->plugin_id_handle);
    host().UnlockHandle(out.global_data);
    // The two handles are the outer block and the one inside it; both stay allocated until
    // set-down.
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kHandle), 2u);
    EXPECT_EQ(host().ledger().Count(simhost::Resource::kSuite), 0u) << "suites are released per command";

    // Set-up hands the handle out through the output structure, but set-down takes it from the
    // input one, so it is carried over here.
    in.global_data = out.global_data;
    EXPECT_EQ(host().CallEffect(effect(), PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(in.global_data, nullptr);
    EXPECT_TRUE(host().ledger().Empty()) << host().ledger().Describe();
}

TEST_F(EntryTest, GlobalSetdownWithoutGlobalDataDoesNothing) {
    host().ClearCalls();
    EXPECT_EQ(Command(PF_Cmd_GLOBAL_SETDOWN, 0), PF_Err_NONE);
    EXPECT_TRUE(host().Calls().empty());
}

TEST_F(EntryTest, GlobalSetupFaultSweepReturnsTheErrorAndHoldsNothing) {
    const auto result = ambrell_test::SweepFaults(
        host(), [&] {}, [&] { return host().GlobalSetup(effect()); },
        [&](PF_Err err, const std::string& failed) {
            EXPECT_EQ(err, ExpectedForFailure(failed));
            // A run that succeeds keeps its global data, as it should, and has to be set down
            // before the checks below, which hold for success and failure alike.
            if (err == PF_Err_NONE) {
                EXPECT_NE(effect().global_data, nullptr);
                host().GlobalSetdown(effect());
            }
            EXPECT_EQ(effect().global_data, nullptr);
            EXPECT_TRUE(host().ledger().Empty()) << host().ledger().Describe();
        });
    // new outer handle, new inner handle, suite acquisition, registration, suite release
    EXPECT_EQ(result.runs, 5);
}

TEST_F(EntryTest, GlobalSetupWithoutUtilitySuiteGives516AndHoldsNothing) {
    // The suite is asked for after both handles exist, so this failure also tests that they are
    // freed.
    host().faults().SetSuiteUnavailable(kAEGPUtilitySuite);
    EXPECT_EQ(host().GlobalSetup(effect()), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(effect().global_data, nullptr);
    EXPECT_TRUE(host().ledger().Empty()) << host().ledger().Describe();
}

TEST_F(EntryTest, RegistrationRefusedReturnsItsError) {
    // Calls of global set-up: new handle, new handle, AcquireSuite, AEGP_RegisterWithAEGP.
    host().faults().FailNthCall(4, 42);
    // 42 is no special code: the host's error must come back unchanged.
    EXPECT_EQ(host().GlobalSetup(effect()), 42);
    // Confirms that the fourth call was the registration. If set-up gains or reorders host calls,
    // this fails and the number above has to follow.
    EXPECT_EQ(host().faults().FailedCall(), "AEGP_RegisterWithAEGP(Ambrell)");
    EXPECT_TRUE(host().ledger().Empty()) << host().ledger().Describe();
}

TEST(EffectLibrary, ExportsExactlyMain) {
#if defined(_WIN32)
    GTEST_SKIP() << "the Windows build's exports are read with objdump by scripts/build-windows.sh";
#endif
    // Lists the dynamic symbols the library defines, leaving out those it imports.
    const std::string cmd = "nm -D --defined-only '" + ambrell_test::kEffectLibrary + "'";
    std::FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<std::string> symbols;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        const auto space = s.find_last_of(' ');
        // The name is the last word of the line. Without a space, npos + 1 wraps to 0 and the
        // whole line is taken.
        symbols.push_back(s.substr(space + 1));
    }
    // A failed nm is reported here, before its incomplete list is compared.
    ASSERT_EQ(pclose(pipe), 0);
    EXPECT_EQ(symbols, std::vector<std::string>{"main"});
}

}  // namespace
