// Runs on 32-bit Windows (under Wine in CI): the effect among other modules. A host process
// has often loaded a DLL built against the shared mingw runtime before the effect, so
// libgcc_s_dw2-1.dll is in the process when the effect loads. The effect's own runtime is
// linked in; unless the effect sees to it, its unwinding tables are registered with that DLL
// instead of with its own unwinder, which then finds no frame of the effect and ends the
// process at the first error raised inside it.
//
// This host loads such a module, then the effect, and runs global set-up with a basic suite
// that refuses every suite: the effect raises the missing suite inside itself, catches it at
// its entry point and returns PF_Err_BAD_CALLBACK_PARAM (516). Then the same once more, and
// a set-up that succeeds, so the effect is shown to go on working after its errors.
// Usage: unwind_neighbour_test MODULE EFFECT
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/windows/check.h"

struct PF_HandleRecord {
    std::vector<unsigned char> bytes;
};

namespace {

ambrell_test::Checker Check;
int g_handles = 0;

PF_Handle NewHandle(A_u_longlong size) {
    ++g_handles;
    auto* h = new PF_HandleRecord;
    h->bytes.assign(static_cast<std::size_t>(size), 0);
    return h;
}
void* LockHandle(PF_Handle h) { return h->bytes.data(); }
void UnlockHandle(PF_Handle) {}
void DisposeHandle(PF_Handle h) {
    --g_handles;
    delete h;
}

A_Err RegisterWithAEGP(AEGP_GlobalRefcon, const A_char*, AEGP_PluginID* id) {
    *id = 7;
    return A_Err_NONE;
}
AEGP_UtilitySuite7 g_utility = {};
bool g_refuse = true;

SPErr AcquireSuite(const char* name, A_long version, const void** suite) {
    *suite = nullptr;
    if (!g_refuse && std::strcmp(name, kAEGPUtilitySuite) == 0 && version == 7) {
        *suite = &g_utility;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}
SPErr ReleaseSuite(const char*, A_long) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: unwind_neighbour_test MODULE EFFECT\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IONBF, 0);  // every line out before a process that ends
    HMODULE other = LoadLibraryA(argv[1]);
    Check(other != nullptr, std::string("loads the other module ") + argv[1]);
    Check(GetModuleHandleA("libgcc_s_dw2-1.dll") != nullptr, "libgcc_s_dw2-1.dll is in the process");
    auto works = reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(other, "OtherModuleWorks")));
    Check(works != nullptr && works() == 1, "the other module handles its own error");

    HMODULE effect = LoadLibraryA(argv[2]);
    Check(effect != nullptr, std::string("loads the effect ") + argv[2]);
    auto entry = reinterpret_cast<PF_EffectEntryFunc>(reinterpret_cast<void*>(GetProcAddress(effect, "main")));
    Check(entry != nullptr, "the effect exports main");
    if (entry == nullptr) return Check.Finish("unwinding beside libgcc_s_dw2-1.dll");

    PF_UtilCallbacks utils = {};
    utils.host_new_handle = NewHandle;
    utils.host_lock_handle = LockHandle;
    utils.host_unlock_handle = UnlockHandle;
    utils.host_dispose_handle = DisposeHandle;
    // The effect says which suite it could not load through the host's sprintf, as any host
    // supplies it.
    utils.ansi.sprintf = std::sprintf;
    SPBasicSuite basic = {};
    basic.AcquireSuite = AcquireSuite;
    basic.ReleaseSuite = ReleaseSuite;
    g_utility.AEGP_RegisterWithAEGP = RegisterWithAEGP;
    PF_InData in = {};
    in.utils = &utils;
    in.pica_basicP = &basic;
    in.version = {13, 28};
    PF_OutData out = {};

    for (int round = 1; round <= 2; ++round) {
        std::printf("global set-up without the Utility Suite (round %d) ...\n", round);
        const PF_Err err = entry(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr);
        std::printf("  the effect returned %d\n", static_cast<int>(err));
        Check(err == PF_Err_BAD_CALLBACK_PARAM, "the missing suite comes back as error 516");
        Check(std::strstr(out.return_msg, "Utility Suite") != nullptr, std::string("and is named: ") + out.return_msg);
        Check(out.global_data == nullptr && g_handles == 0, "the failed set-up holds nothing");
    }
    g_refuse = false;
    out = {};
    Check(entry(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE && out.global_data != nullptr,
          "then global set-up succeeds");
    in.global_data = out.global_data;
    Check(entry(PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE && g_handles == 0,
          "and set-down frees its handles");
    Check(works() == 1, "the other module still handles its own error");
    FreeLibrary(effect);
    FreeLibrary(other);
    return Check.Finish("unwinding beside libgcc_s_dw2-1.dll");
}
