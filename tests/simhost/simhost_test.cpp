// simhost's own machinery: the suite registry, handles, the ledger, fault injection and the
// PiPL parser and loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "resources/pipl.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using simhost::Host;
using simhost::Resource;

// Drives the simulated host through its public calls and judges it by return codes, out-pointers,
// exception texts and the ledger of held resources. Tests that use a Host build their own, so
// ledger entries and armed faults don't carry over from one to the next. The suite and handle
// tests take a resource, look at the ledger, give it back and expect the ledger to be empty. The
// parser tests work on bytes alone, while the loader tests go from a path through loading and
// installing to global setup and setdown.
TEST(SuiteRegistry, AcquiresByNameAndVersionOnly) {
    Host host;
    SPBasicSuite* basic = host.basic_suite();
    const void* table = nullptr;
    EXPECT_EQ(basic->AcquireSuite(kAEGPUtilitySuite, 7, &table), 0);
    EXPECT_NE(table, nullptr);
    EXPECT_EQ(host.ledger().Count(Resource::kSuite), 1u);
    EXPECT_EQ(basic->ReleaseSuite(kAEGPUtilitySuite, 7), 0);
    EXPECT_TRUE(host.ledger().Empty());

    // Each case misses in one way: a known name with another version, an unknown name, and a known
    // name and version in the wrong letter case, so names must match exactly.
    for (const auto& [name, version] : std::vector<std::pair<const char*, A_long>>{
             {kAEGPUtilitySuite, 99}, {"AEGP No Such Suite", 1}, {"aegp utility suite", 7}}) {
        // Starts from a non-null value, so the null check below proves that a refused acquire
        // clears the pointer instead of leaving it untouched.
        table = &host;
        EXPECT_NE(basic->AcquireSuite(name, version, &table), 0) << name << " " << version;
        EXPECT_EQ(table, nullptr);
    }
    EXPECT_TRUE(host.ledger().Empty());
    EXPECT_NE(basic->ReleaseSuite(kAEGPUtilitySuite, 7), 0) << "releasing what is not held fails";
}

TEST(SuiteRegistry, UnavailableSuiteIsRefused) {
    Host host;
    host.faults().SetSuiteUnavailable(kAEGPStreamSuite, 7);
    const void* table = nullptr;
    EXPECT_NE(host.basic_suite()->AcquireSuite(kAEGPStreamSuite, 7, &table), 0);
    EXPECT_EQ(table, nullptr);
}

TEST(HostHandles, AreTrackedLockedAndDisposed) {
    Host host;
    PF_UtilCallbacks* u = host.util_callbacks();
    PF_Handle h = u->host_new_handle(10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(u->host_get_handle_size(h), 10u);
    auto* p = static_cast<unsigned char*>(u->host_lock_handle(h));
    ASSERT_NE(p, nullptr);
    // A fresh handle's contents are undefined: poisoned.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], Host::kPoisonPattern);
    u->host_unlock_handle(h);
    // Unlocking does not end ownership: the handle stays in the ledger until it is disposed.
    EXPECT_EQ(host.ledger().Count(Resource::kHandle), 1u);
    u->host_dispose_handle(h);
    EXPECT_TRUE(host.ledger().Empty());
}

TEST(FaultInjection, TheNthCallFailsWithoutSideEffect) {
    Host host;
    PF_UtilCallbacks* u = host.util_callbacks();
    // Counting starts at this call, so the second allocation below is the one that fails. An
    // allocation returns only a handle, so the failure shows as null and the code 123 is not seen
    // here.
    host.faults().FailNthCall(2, 123);
    PF_Handle first = u->host_new_handle(4);
    PF_Handle second = u->host_new_handle(4);
    PF_Handle third = u->host_new_handle(4);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    EXPECT_TRUE(host.faults().Triggered());
    EXPECT_EQ(host.faults().FailedCall(), "host_new_handle(4)");
    EXPECT_EQ(host.ledger().Count(Resource::kHandle), 2u);
    u->host_dispose_handle(first);
    u->host_dispose_handle(third);

    // A failing suite acquisition holds nothing.
    host.faults().FailNthCall(1, 55);
    const void* table = nullptr;
    // Arming again restarts the count: 1 means the next call, whatever this host has already
    // served. Here the chosen code comes back as the return value.
    EXPECT_EQ(host.basic_suite()->AcquireSuite(kAEGPUtilitySuite, 7, &table), 55);
    EXPECT_EQ(table, nullptr);
    EXPECT_TRUE(host.ledger().Empty());
}

TEST(FaultInjection, AChosenSetOfCallsFailsInOneRunEachWithItsCode) {
    Host host;
    SPBasicSuite* basic = host.basic_suite();
    const void* table = nullptr;
    // Calls: 1 acquire, 2 acquire, 3 release, 4 acquire.
    host.faults().FailCalls({{1, 11}, {3, 33}, {4, 44}});
    EXPECT_EQ(basic->AcquireSuite(kAEGPUtilitySuite, 7, &table), 11);
    EXPECT_EQ(basic->AcquireSuite(kAEGPUtilitySuite, 7, &table), 0);
    EXPECT_EQ(basic->ReleaseSuite(kAEGPUtilitySuite, 7), 33);
    // Call 2 took the suite and call 3 gave it back while reporting 33, so a caller must not
    // release again after such an error.
    EXPECT_TRUE(host.ledger().Empty()) << "a failing release still releases";
    EXPECT_EQ(basic->AcquireSuite(kAEGPLayerSuite, 8, &table), 44);
    EXPECT_EQ(basic->AcquireSuite(kAEGPLayerSuite, 8, &table), 0) << "only the chosen calls fail";
    EXPECT_EQ(basic->ReleaseSuite(kAEGPLayerSuite, 8), 0);
    EXPECT_EQ(host.faults().FailedCalls(),
              (std::vector<std::string>{"AcquireSuite(AEGP Utility Suite 7)", "ReleaseSuite(AEGP Utility Suite 7)",
                                        "AcquireSuite(AEGP Layer Suite 8)"}));
    // With several failures, the singular form names the first one, not the latest.
    EXPECT_EQ(host.faults().FailedCall(), "AcquireSuite(AEGP Utility Suite 7)");
    EXPECT_TRUE(host.ledger().Empty());
}

TEST(PiplParser, ReadsTheEffectsProperties) {
    // The list this build's host reads: a 64-bit Windows host takes the entry point only under
    // '8664', as the 64-bit effect names it.
#if defined(_WIN64)
    const auto info = simhost::ParsePipl(ambrell::WritePipl(ambrell::kEffectPipl64));
#else
    const auto info = simhost::ParsePipl(ambrell::WritePipl(ambrell::kEffectPipl));
#endif
    EXPECT_EQ(info.kind, "eFKT");
    EXPECT_EQ(info.name, "Ambrell");
    EXPECT_EQ(info.category, "Tarnwick Ambrell");
    EXPECT_EQ(info.match_name, "Qelm Ambrell");
    EXPECT_EQ(info.entry, "main");
    EXPECT_EQ(info.version, 0x98601u);
    EXPECT_EQ(info.out_flags, 0x6000405);
    EXPECT_EQ(info.out_flags2, 0x1405);
}

TEST(PiplParser, RejectsMalformedBytes) {
    const auto good = ambrell::WritePipl(ambrell::kEffectPipl);
    auto truncated = good;
    // Cutting three bytes off the end leaves the last property claiming more data than remains.
    truncated.resize(good.size() - 3);
    auto bad_vendor = good;
    // The header takes bytes 0 to 9, so offset 10 is the first byte of the first property's vendor
    // signature.
    bad_vendor[10] = 'X';
    auto huge_length = good;
    // The length follows three four-byte fields, hence offset 12 within the property. Setting its
    // two low bytes makes it at least 65535.
    huge_length[10 + 12] = 0xFF;
    huge_length[10 + 13] = 0xFF;
    auto bad_header = good;
    bad_header[0] = 2;
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* message;
    } cases[] = {
        {"empty", {}, "shorter than its 10-byte header"},
        {"truncated", truncated, "runs past the end"},
        {"bad vendor", bad_vendor, "not 8BIM"},
        {"length beyond the data", huge_length, "runs past the end"},
        {"bad header", bad_header, "does not start with the value 1"},
        {"no properties", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "no 'kind' property"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            simhost::ParsePipl(c.bytes);
            // Reached only if the parser returned normally. The failure is non-fatal, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

class LoaderFiles : public ambrell_test::TempDirTest {};

TEST_F(LoaderFiles, NameTheFileAndTheFault) {
    Host host;
    const std::string dir = dir_.string();
    const std::string text = dir + "/notes.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the loader opens it.
    std::ofstream(text) << "just some text\n";
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir + "/missing.so", "no such file"},
        {text, "not a plug-in library"},
    };
    for (const auto& c : cases) {
        try {
            host.LoadLibrary(c.path);
            ADD_FAILURE() << c.path << " accepted";
        } catch (const simhost::LoadError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.path), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
}

TEST(Loader, LoadsTheEffectByItsPiplEntryPoint) {
    Host host;
    auto lib = host.LoadLibrary(ambrell_test::kEffectLibrary);
    EXPECT_EQ(lib->pipl.entry, "main");
    EXPECT_NE(lib->entry, nullptr);
    simhost::InstalledEffect& e = host.InstallEffect(lib);
    EXPECT_EQ(e.name, "Ambrell");
    EXPECT_EQ(host.GlobalSetup(e), PF_Err_NONE);
    EXPECT_EQ(host.GlobalSetdown(e), PF_Err_NONE);
    // The library is still loaded and installed here, so neither counts as a held resource; what
    // setup took must be back after setdown.
    EXPECT_TRUE(host.ledger().Empty());
}

}  // namespace
