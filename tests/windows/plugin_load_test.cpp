// Runs on Windows (under Wine in CI): loads a built plug-in DLL as the host would and checks
// what only the Windows build can show — its exports, its resources (PiPL, About dialog and
// picture, the entry point named under this architecture's code) and, for the effect, its
// first commands through the real entry point on a minimal host. Built for i686 and x86-64;
// each build loads the libraries of its own architecture. Usage: plugin_load_test
// effect|helper DLL PIPL
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/windows/check.h"

// The minimal host's memory handle.
struct PF_HandleRecord {
    // Sized once in NewHandle and not resized afterwards, so the pointer LockHandle returns stays
    // valid until DisposeHandle; that is why locking keeps no count and unlocking does nothing.
    std::vector<unsigned char> bytes;
};

namespace {

ambrell_test::Checker Check;

// ---- a minimal host ----------------------------------------------------------------------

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
int HostSprintf(A_char* buffer, const A_char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}
A_char* HostStrcpy(A_char* dest, const A_char* src) { return std::strcpy(dest, src); }

// Filled by AddParam in the order of the effect's calls. The copies are shallow: pointers such as
// namesptr keep pointing where the effect set them, so they are read before main unloads the DLL.
std::vector<PF_ParamDef> g_params;
PF_Err AddParam(PF_ProgPtr, PF_ParamIndex index, PF_ParamDef* def) {
    // Index -1 means append. Refusing every other index keeps the vector's order equal to the
    // order of the calls, which TestEffect's fixed positions depend on.
    if (index != -1) return PF_Err_INVALID_INDEX;
    g_params.push_back(*def);
    return PF_Err_NONE;
}

A_Err RegisterWithAEGP(AEGP_GlobalRefcon, const A_char* name, AEGP_PluginID* id) {
    Check(std::strcmp(name, "Ambrell") == 0, "the effect registers as \"Ambrell\"");
    *id = 42;
    return A_Err_NONE;
}
AEGP_UtilitySuite7 g_utility = {};

// Grants one suite at one version. The output is cleared first, so a refused caller finds null
// rather than a stale pointer.
SPErr AcquireSuite(const char* name, A_long version, const void** suite) {
    *suite = nullptr;
    if (std::strcmp(name, kAEGPUtilitySuite) == 0 && version == 7) {
        *suite = &g_utility;
        return 0;
    }
    return PF_Err_BAD_CALLBACK_PARAM;
}
SPErr ReleaseSuite(const char*, A_long) { return 0; }
SPErr RefuseSuite(const char*, A_long, const void** suite) {
    *suite = nullptr;
    return PF_Err_BAD_CALLBACK_PARAM;
}

// A file that cannot be opened gives an empty vector, which CheckPipl counts as a failure. The
// stream-buffer iterators take every byte as it is, with no whitespace skipped.
std::vector<unsigned char> ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The code property under which a library of this process's architecture names its entry
// point, and the other architecture's, which it must not carry.
#ifdef _WIN64
constexpr char kArchitecture[] = "x86-64";
constexpr char kOwnEntryCode[] = "8664";
constexpr char kOtherEntryCode[] = "wx86";
#else
constexpr char kArchitecture[] = "i686";
constexpr char kOwnEntryCode[] = "wx86";
constexpr char kOtherEntryCode[] = "8664";
#endif

// Little-endian, put together byte by byte because the list's count sits at offset 6, which is not
// 4-aligned. The bytes 10 00 00 00 (hex) give 16.
std::uint32_t Read32(const unsigned char* p) {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
}

// The zero-terminated text of the property KEY (four characters as written, stored reversed),
// or null when the list has none or is malformed.
const char* FindPiplText(const unsigned char* bytes, std::size_t size, const char* key) {
    // The list opens with 10 bytes, its entry count at offset 6. Each entry then has a 16-byte
    // header, with the key at offset 4 and the data length at 12, followed by the data.
    if (size < 10) return nullptr;
    const std::uint32_t count = Read32(bytes + 6);
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count && at + 16 <= size; ++i) {
        const std::uint32_t length = Read32(bytes + at + 12);
        const unsigned char* k = bytes + at + 4;
        if (at + 16 + length > size) return nullptr;
        // The stored key runs backwards: "8664" matches the bytes 4, 6, 6, 8.
        if (k[0] == key[3] && k[1] == key[2] && k[2] == key[1] && k[3] == key[0]) {
            const char* text = reinterpret_cast<const char*>(bytes + at + 16);
            // The terminator must lie within the property's own data, since the caller passes the
            // text to GetProcAddress as a C string.
            return length > 0 && std::memchr(text, 0, length) != nullptr ? text : nullptr;
        }
        // Data is padded to a multiple of 4: a length of 5 takes 8 bytes, so the next entry starts
        // 24 bytes further on, while a length of 8 gets no padding.
        at += 16 + ((length + 3) & ~3u);
    }
    return nullptr;
}

void CheckPipl(HMODULE dll, const char* pipl_path) {
    HRSRC res = FindResourceExA(dll, "PIPL", MAKEINTRESOURCEA(16000), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    Check(res != nullptr, "PIPL resource 16000 in US English");
    if (res == nullptr) return;
    // This memory belongs to the loaded module: there is nothing to free, and it is valid only
    // until FreeLibrary.
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(dll, res)));
    const std::size_t size = SizeofResource(dll, res);
    const std::vector<unsigned char> expected = ReadFile(pipl_path);
    // The sizes are compared before memcmp, so it cannot read past the shorter of the two buffers.
    Check(!expected.empty() && size == expected.size() && std::memcmp(bytes, expected.data(), expected.size()) == 0,
          "the PIPL resource holds the generator's bytes");
    // The host calls the function named under its own architecture's code property.
    const char* entry = FindPiplText(bytes, size, kOwnEntryCode);
    Check(entry != nullptr && GetProcAddress(dll, entry) != nullptr,
          std::string("the PiPL names an exported entry point under '") + kOwnEntryCode + "'");
    Check(FindPiplText(bytes, size, kOtherEntryCode) == nullptr,
          std::string("the PiPL names no entry point under '") + kOtherEntryCode + "'");
}

// The commands share one PF_InData and run in the host's order: global set-up, parameter set-up,
// global set-down. Each later step relies on the state the earlier ones left.
void TestEffect(HMODULE dll) {
    auto entry = reinterpret_cast<PF_EffectEntryFunc>(reinterpret_cast<void*>(GetProcAddress(dll, "main")));
    Check(entry != nullptr, "exports main");
    if (entry == nullptr) return;
    Check(FindResourceA(dll, MAKEINTRESOURCEA(102), MAKEINTRESOURCEA(5)) != nullptr, "dialog template 102");
    // LR_CREATEDIBSECTION keeps the bitmap in its stored format. Without it the image would be
    // converted to suit the display, and the 24-bit check would measure the screen instead of the
    // resource.
    HANDLE logo = LoadImageA(dll, "LOGO1", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION);
    BITMAP bm = {};
    Check(logo != nullptr && GetObjectA(logo, sizeof(bm), &bm) != 0 && bm.bmWidth == 640 && bm.bmHeight == 360 &&
              bm.bmBitsPixel == 24,
          "bitmap LOGO1 is 640 x 360, 24 bits");
    if (logo != nullptr) DeleteObject(logo);

    PF_UtilCallbacks utils = {};
    utils.host_new_handle = NewHandle;
    utils.host_lock_handle = LockHandle;
    utils.host_unlock_handle = UnlockHandle;
    utils.host_dispose_handle = DisposeHandle;
    utils.ansi.sprintf = HostSprintf;
    utils.ansi.strcpy = HostStrcpy;
    SPBasicSuite basic = {};
    basic.AcquireSuite = AcquireSuite;
    basic.ReleaseSuite = ReleaseSuite;
    g_utility.AEGP_RegisterWithAEGP = RegisterWithAEGP;
    PF_InData in = {};
    in.utils = &utils;
    in.inter.add_param = AddParam;
    in.pica_basicP = &basic;
    in.version = {13, 28};

    PF_OutData out;
    // A non-zero pattern, so that even a zero written by the effect makes the comparison with the
    // copy fail.
    std::memset(&out, 0xA5, sizeof(out));
    PF_OutData before = out;
    Check(entry(2, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE && std::memcmp(&out, &before, sizeof(out)) == 0,
          "an unhandled command returns 0 and leaves out_data alone");

    std::memset(&out, 0, sizeof(out));
    Check(entry(PF_Cmd_QUERY_DYNAMIC_FLAGS, &in, &out, nullptr, nullptr, nullptr) == 0 && out.out_flags == 4 &&
              out.out_flags2 == 4,
          "dynamic flags");

    std::memset(&out, 0, sizeof(out));
    Check(entry(PF_Cmd_GLOBAL_SETUP, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE, "global set-up");
    Check(out.out_flags == 0x6000405 && out.out_flags2 == 0x1405 && out.my_version == 0x98601u,
          "flags and version word");
    Check(out.global_data != nullptr && g_handles == 2, "two global handles");
    if (out.global_data != nullptr) {
        // Global data is a handle whose block starts with a second handle, and that one's block
        // starts with the id RegisterWithAEGP gave out, 42.
        auto* inner = *static_cast<PF_Handle*>(LockHandle(out.global_data));
        Check(inner != nullptr && *static_cast<AEGP_PluginID*>(LockHandle(inner)) == 42, "the plug-in id is kept");
    }
    // What the host does between commands: the block returned by set-up is passed back in for the
    // later ones.
    in.global_data = out.global_data;

    // One more than the 28 definitions added, because the count includes the input layer, which is
    // not added through add_param.
    Check(entry(PF_Cmd_PARAMS_SETUP, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE && out.num_params == 29,
          "parameter set-up");
    Check(g_params.size() == 28, "28 parameters");
    if (g_params.size() == 28) {
        Check(g_params[1].uu.id == 1 && std::strcmp(g_params[1].name, "Distance Scale") == 0 &&
                  g_params[1].u.fs_d.dephault == 250.0f,
              "parameter 2 is Distance Scale, default 250");
        Check(g_params[2].param_type == PF_Param_POPUP &&
                  std::strcmp(g_params[2].u.pd.u.namesptr, "Natural (1/r squared)|Distance (1/r)|Constant") == 0,
              "parameter 3's choices");
        Check(g_params[0].uu.id == 46 && std::strcmp(g_params[0].u.bd.u.nameptr, "Display Corner Depths") == 0,
              "the checkbox's label");
    }
    // The entry call is evaluated first, so the two conditions after it see the state set-down
    // left: the effect itself must clear in.global_data.
    Check(entry(PF_Cmd_GLOBAL_SETDOWN, &in, &out, nullptr, nullptr, nullptr) == PF_Err_NONE &&
              in.global_data == nullptr && g_handles == 0,
          "global set-down frees both handles");
}

void TestHelper(HMODULE dll) {
    auto entry = reinterpret_cast<AEGP_PluginInitFuncPrototype>(
        reinterpret_cast<void*>(GetProcAddress(dll, "GPMain_AmbrellHelper")));
    Check(entry != nullptr, "exports GPMain_AmbrellHelper");
    if (entry == nullptr) return;
    // A host that grants no suite: the helper fails cleanly and hands back no record.
    SPBasicSuite basic = {};
    basic.AcquireSuite = RefuseSuite;
    basic.ReleaseSuite = ReleaseSuite;
    // Starts null and must still be null after the failed call, which shows the helper stored no
    // record.
    AEGP_GlobalRefcon refcon = nullptr;
    Check(entry(&basic, 13, 28, 7, &refcon) != A_Err_NONE && refcon == nullptr, "fails without suites, holds nothing");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("usage: plugin_load_test effect|helper DLL PIPL\n");
        // Status 2 marks wrong usage, apart from the 1 that Finish returns for failed checks.
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[2]);
    Check(dll != nullptr, std::string("loads ") + argv[2]);
    if (dll != nullptr) {
        CheckPipl(dll, argv[3]);
        if (std::strcmp(argv[1], "effect") == 0) {
            TestEffect(dll);
        } else {
            TestHelper(dll);
        }
        // Unloaded only after the tests, which use function, resource and string pointers into the
        // module.
        FreeLibrary(dll);
    }
    return Check.Finish((std::string(argv[1]) + " " + kArchitecture).c_str());
}
