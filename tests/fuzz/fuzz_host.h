// What the fuzz targets share: a simhost with the built effect set up, and a way to stop a
// run with a message when a property that must hold does not.
#ifndef AMBRELL_TESTS_FUZZ_FUZZ_HOST_H
#define AMBRELL_TESTS_FUZZ_FUZZ_HOST_H

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "simhost/simhost.h"

namespace ambrell_fuzz {

[[noreturn]] inline void Broken(const std::string& what) {
    std::fprintf(stderr, "fuzz target: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// A host with the effect loaded, globally set up and its parameters defined.
struct FuzzHost {
    std::unique_ptr<simhost::Host> host = std::make_unique<simhost::Host>();
    simhost::InstalledEffect* effect = nullptr;

    FuzzHost() {
        host->set_threads(1);
        effect = &host->InstallEffect(host->LoadLibrary(std::string(AMBRELL_PLUGIN_DIR) + "/AmbrellEffect.so"));
        if (host->GlobalSetup(*effect) != PF_Err_NONE || host->ParamsSetup(*effect) != PF_Err_NONE) {
            Broken("the effect does not start");
        }
    }
    ~FuzzHost() {
        host->GlobalSetdown(*effect);
        if (!host->ledger().Empty()) Broken("set-down leaves:\n" + host->ledger().Describe());
    }
    FuzzHost(const FuzzHost&) = delete;
    FuzzHost& operator=(const FuzzHost&) = delete;

    // What the effect holds beyond its global data (the outer handle and the inner one that
    // is its first field); empty between commands.
    std::string HeldBeyondGlobals() {
        std::set<const void*> keep;
        if (PF_Handle outer = effect->global_data) {
            keep.insert(outer);
            if (auto* inner = static_cast<PF_Handle*>(host->LockHandle(outer))) keep.insert(*inner);
            host->UnlockHandle(outer);
        }
        return host->ledger().DescribeExcept(keep);
    }
};

}  // namespace ambrell_fuzz

#endif
