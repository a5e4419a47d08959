// The 32-bit Windows effect's unwinding tables, registered where its own unwinder looks.
//
// On i686 mingw-w64 unwinds with DWARF tables that each module registers at load time. The
// effect links its runtime in (it must need no DLL beside Windows' own), but the start-up code
// that registers its tables first asks whether libgcc_s_dw2-1.dll is already in the process
// and, if so, registers them with that DLL instead of with the unwinder linked into the
// effect. A host process often has that DLL loaded by some other plug-in or library built
// against the shared runtime; the effect's own unwinder would then find none of the effect's
// frames, and the first error raised inside the effect (a suite the host does not have,
// memory running out) would end the host's process instead of coming back as an error code.
//
// So, once the start-up code has run, the effect asks its own unwinder for one of its own
// functions; if the unwinder does not know it, the effect registers its table section with
// its own unwinder too (and takes it back when it is unloaded). A registration of this kind
// cannot be captured by another module: it calls the functions linked into the effect, by
// their addresses, not by a name looked up in the process. Nothing changes where the tables
// were registered with the effect's own unwinder in the first place.
#if defined(_WIN32) && !defined(_WIN64)

#include <windows.h>

#include <cstring>

extern "C" {
// The unwinder's registry, from the runtime linked into the effect (libgcc's DWARF unwinder).
void __register_frame_info(const void* begin, void* object);
void* __deregister_frame_info(const void* begin);
struct UnwindBases {
    void* text;
    void* data;
    void* function;
};
const void* _Unwind_Find_FDE(void* pc, UnwindBases* bases);
// The linker's symbol for the start of this module's image.
extern IMAGE_DOS_HEADER __ImageBase;
}

namespace {

// The start of this module's unwinding tables: the section that the linker names ".eh_frame"
// (".eh_fram" in an image, whose section names hold 8 characters), or null.
const void* OwnFrameTables() {
    const auto* base = reinterpret_cast<const unsigned char*>(&__ImageBase);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + __ImageBase.e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::memcmp(section->Name, ".eh_fram", 8) == 0) return base + section->VirtualAddress;
    }
    return nullptr;
}

class OwnFrameRegistration {
public:
    OwnFrameRegistration() {
        UnwindBases bases = {};
        void* own_code = reinterpret_cast<void*>(&OwnFrameTables);
        if (_Unwind_Find_FDE(own_code, &bases) != nullptr) return;  // registered here already
        begin_ = OwnFrameTables();
        if (begin_ != nullptr) __register_frame_info(begin_, object_);
    }
    ~OwnFrameRegistration() {
        if (begin_ != nullptr) __deregister_frame_info(begin_);
    }
    OwnFrameRegistration(const OwnFrameRegistration&) = delete;
    OwnFrameRegistration& operator=(const OwnFrameRegistration&) = delete;

private:
    const void* begin_ = nullptr;
    // The unwinder's record of a registered section (six or seven pointers in libgcc 12),
    // kept for as long as the registration.
    alignas(8) void* object_[16] = {};
};

// Constructed when the library is loaded, after the start-up code's registration: that one
// runs from the module's first constructor (priority 0, section .ctors.65535), this one is an
// ordinary constructor.
OwnFrameRegistration registration;

}  // namespace

#endif
