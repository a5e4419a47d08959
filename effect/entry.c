/* The one exported symbol of the effect library. C++ cannot declare a function named `main`
 * with C linkage, so the entry point lives here and forwards to the dispatcher. This file is
 * compiled freestanding, where `main` is an ordinary function name. */
#include "effect/module.h"
#include "host/pf_effect.h"

#if defined(_WIN32)
#include <windows.h>
#define AMBRELL_EXPORT __declspec(dllexport)
#else
#define AMBRELL_EXPORT __attribute__((visibility("default")))
#endif

PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                  PF_LayerDef* output, void* extra);

void* module_instance = 0;

#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) module_instance = instance;
    return TRUE;
}
#else
static char module_marker;
__attribute__((constructor)) static void OnLibraryLoad(void) { module_instance = &module_marker; }
#endif

AMBRELL_EXPORT PF_Err main(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                           PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    return EffectMain(cmd, in_data, out_data, params, output, extra);
}
