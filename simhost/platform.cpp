#include "simhost/platform.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace simhost {

#if defined(_WIN32)

const char* const kPluginSuffix = ".aex";

bool IsOwnEntryCode(const std::string& code) {
#if defined(_WIN64)
    return code == "8664";
#else
    return code == "wx86";
#endif
}

void* OpenLibrary(const std::string& path, std::string* why) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void*>(module);
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

void* LibrarySymbol(void* library, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}

bool ReadPiplBytes(void* library, const std::string& /*path*/, std::vector<std::uint8_t>* bytes, std::string* why) {
    constexpr int kPiplId = 16000;
    HMODULE module = static_cast<HMODULE>(library);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(kPiplId), "PIPL");
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        *why = "has no PiPL resource (type PIPL, id 16000)";
        return false;
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->assign(begin, begin + SizeofResource(module, found));
    return true;
}

void* MainWindow() {
    // One window per process, as the host has one main window; made by the first caller.
    static HWND window = [] {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "simhost main window";
        RegisterClassA(&wc);
        return CreateWindowExA(0, wc.lpszClassName, "simhost", WS_OVERLAPPEDWINDOW, 100, 100, 1280, 800, nullptr,
                               nullptr, wc.hInstance, nullptr);
    }();
    return window;
}

std::string ExecutablePath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

#else

const char* const kPluginSuffix = ".so";

bool IsOwnEntryCode(const std::string& code) { return code == "wx86" || code == "8664"; }

void* OpenLibrary(const std::string& path, std::string* why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *why = reason != nullptr ? reason : "cannot be loaded";
    }
    return handle;
}

void CloseLibrary(void* library) { dlclose(library); }

void* LibrarySymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }

bool ReadPiplBytes(void* /*library*/, const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why) {
    const std::size_t dot = path.find_last_of('.');
    const std::size_t slash = path.find_last_of('/');
    const std::string stem =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ? path.substr(0, dot) : path;
    const std::string pipl_path = stem + ".pipl";
    std::ifstream in(pipl_path, std::ios::binary);
    if (!in) {
        *why = "has no PiPL resource (expected " + pipl_path + ")";
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void* MainWindow() { return nullptr; }

std::string ExecutablePath() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

#endif

}  // namespace simhost
