// Test support: a simhost with the built effect library loaded, and the fault sweep.
#ifndef AMBRELL_TESTS_SUPPORT_EFFECT_FIXTURE_H
#define AMBRELL_TESTS_SUPPORT_EFFECT_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "simhost/core/platform.h"
#include "simhost/simhost.h"

namespace ambrell_test {

// The folder of the plug-ins under test: the build's own, or the one AMBRELL_PLUGIN_DIR names
// at run time (the Windows runs point it at the plug-ins as shipped).
inline std::string PluginDir() {
    const char* dir = std::getenv("AMBRELL_PLUGIN_DIR");
    return dir != nullptr && *dir != '\0' ? dir : AMBRELL_PLUGIN_DIR;
}
inline const std::string kEffectLibrary = PluginDir() + "/AmbrellEffect" + simhost::kPluginSuffix;

// An error code no host call produces on its own, used by fault injection.
inline constexpr A_Err kInjected = 7777;

class EffectFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Global set-up and parameter set-up, asserting success.
    void StartEffect();
    // A composition with one 3D solid layer carrying an instance of the effect.
    int AddInstance(A_long width = 64, A_long height = 48);

    // Runs one command for an instance (0: none) with the instance's parameter array.
    PF_Err Command(PF_Cmd cmd, int instance, void* extra = nullptr, PF_OutData* out = nullptr);

    // What the effect holds beyond its global data: empty after every command.
    std::string HeldBeyondGlobals();

    simhost::Host& host() { return *host_; }
    simhost::InstalledEffect& effect() { return *effect_; }

    std::unique_ptr<simhost::Host> host_;
    simhost::InstalledEffect* effect_ = nullptr;
    int comp_ = 0;
    int layer_ = 0;
};

// The result a command should give when `failed_call` was made to fail with kInjected: the
// injected code, or the plug-in's own code for the calls whose failure it maps (a refused
// suite gives 516, a refused handle 4, a refused suite release leaves the result alone).
A_Err ExpectedForFailure(const std::string& failed_call);

struct SweepResult {
    long runs = 0;  // number of host calls that were made to fail, one per run
};

// Makes the 1st, 2nd, ... host call of `run` fail in turn until a run makes no failing call.
// `prepare` restores the starting state before each run; `check` gets the run's result and
// the call that failed.
SweepResult SweepFaults(simhost::Host& host, const std::function<void()>& prepare, const std::function<PF_Err()>& run,
                        const std::function<void(PF_Err result, const std::string& failed)>& check);

}  // namespace ambrell_test

#endif
