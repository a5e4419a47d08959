// A module of another vendor in the host's process, built the way many mingw-built DLLs are:
// against the shared runtime, so loading it brings libgcc_s_dw2-1.dll into the process. It
// throws and catches one exception of its own, so it needs that DLL's unwinder.
#include <stdexcept>

extern "C" __declspec(dllexport) int OtherModuleWorks() {
    try {
        throw std::runtime_error("the other module's own error");
    } catch (const std::runtime_error&) {
        return 1;
    }
}
