/*
 * Wraps the operating system services the host needs: loading plug-in libraries, reading their
 * PiPL bytes, and finding the main window, the executable's path and the number of usable
 * processors. A Windows half and a dlopen half define the same functions, and the build compiles
 * one of them. The handle from OpenLibrary is passed as a plain pointer to LibrarySymbol,
 * ReadPiplBytes and CloseLibrary, and failures to load or read are explained through `why`.
 * Outside Windows the processor count is also capped by the cgroup quota, which
 * CgroupProcessorLimit works out from a root folder and text given as arguments.
 */
#include "simhost/platform.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <sched.h>
#endif

namespace simhost {

#if defined(_WIN32)

const char* const kPluginSuffix = ".aex";

// A process can load only libraries of its own bitness, so just the matching entry code is
// accepted.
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
    // Each step passes a null on to the next, so the one check of `data` covers a failed find,
    // load or lock.
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(kPiplId), "PIPL");
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) {
        *why = "has no PiPL resource (type PIPL, id 16000)";
        return false;
    }
    const auto* begin = static_cast<const std::uint8_t*>(data);
    // The resource memory belongs to the module, so the bytes are copied and stay valid after
    // CloseLibrary.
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
        // Without WS_VISIBLE the window stays hidden until something shows it. It belongs to the
        // thread that made the first call, and that thread receives its messages.
        return CreateWindowExA(0, wc.lpszClassName, "simhost", WS_OVERLAPPEDWINDOW, 100, 100, 1280, 800, nullptr,
                               nullptr, wc.hInstance, nullptr);
    }();
    return window;
}

std::string ExecutablePath() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result equal to MAX_PATH means the path was cut off, so it counts as a failure and gives
    // an empty string.
    return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
}

int UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        // Each step clears the lowest set bit, so the mask 1011 goes to 1010, 1000 and 0, counting
        // 3 processors.
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#else

const char* const kPluginSuffix = ".so";

bool IsOwnEntryCode(const std::string& code) { return code == "wx86" || code == "8664"; }

void* OpenLibrary(const std::string& path, std::string* why) {
    // RTLD_NOW makes an unresolved symbol fail here, with a message, rather than in the middle of
    // a call. RTLD_LOCAL keeps one plug-in's symbols from satisfying another's.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror() clears the message once read, so it is called once and the result kept.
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
    // A dot counts as the start of a suffix only after the last slash: "fx/blur.so" gives
    // "fx/blur.pipl", and "v1.2/blur" gives "v1.2/blur.pipl".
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

int UsableProcessors() {
    int n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    // hardware_concurrency() may return 0 when it cannot tell, so the fallback is at least 1.
    if (n <= 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::ifstream in("/proc/self/cgroup");
    std::ostringstream text;
    text << in.rdbuf();
    const int limit = CgroupProcessorLimit("/sys/fs/cgroup", text.str());
    return limit > 0 ? std::min(n, limit) : n;
}

#endif

namespace {

// The first two numbers of a file ("max" reads as none); false when it has no first number.
bool ReadQuota(const std::filesystem::path& file, std::string* first, std::string* second) {
    std::ifstream in(file);
    return static_cast<bool>(in >> *first) && (second == nullptr || static_cast<bool>(in >> *second));
}

// The whole text must be a number. "max" and trailing characters give -1, as does cgroup v1's own
// "-1" for no quota, and `consider` ignores anything not above zero.
double Number(const std::string& text) {
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        return used == text.size() ? v : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

}  // namespace

int CgroupProcessorLimit(const std::string& cgroup_root, const std::string& proc_cgroup) {
    namespace fs = std::filesystem;
    double least = 0;  // the smallest quota in processors, 0 for none yet
    auto consider = [&](double quota, double period) {
        // Limits of nested groups all apply at once, so the smallest ratio wins: 200000/100000
        // above 150000/100000 leaves 1.5.
        if (quota > 0 && period > 0 && (least == 0 || quota / period < least)) least = quota / period;
    };
    std::istringstream lines(proc_cgroup);
    for (std::string line; std::getline(lines, line);) {
        // "ID:CONTROLLERS:PATH"; cgroup v2's line is "0::PATH".
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        // The leading slash has to go, since joining an absolute path to `mount` would replace the
        // mount instead of extending it.
        const fs::path group = fs::path(line.substr(b + 1)).relative_path();
        std::vector<fs::path> mounts;
        bool v2 = false;
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            v2 = true;
            mounts = {fs::path(cgroup_root), fs::path(cgroup_root) / "unified"};
        } else {
            std::istringstream names(controllers);
            bool cpu = false;
            // Names are compared whole, so "cpuset" or "cpuacct" alone does not count as "cpu".
            for (std::string name; std::getline(names, name, ',');) cpu = cpu || name == "cpu";
            if (!cpu) continue;
            mounts = {fs::path(cgroup_root) / controllers, fs::path(cgroup_root) / "cpu"};
        }
        for (const fs::path& mount : mounts) {
            // The group itself and each group above it, up to the mount's root.
            for (fs::path dir = mount / group;; dir = dir.parent_path()) {
                std::string quota, period;
                if (v2) {
                    if (ReadQuota(dir / "cpu.max", &quota, &period)) consider(Number(quota), Number(period));
                } else if (ReadQuota(dir / "cpu.cfs_quota_us", &quota, nullptr) &&
                           ReadQuota(dir / "cpu.cfs_period_us", &period, nullptr)) {
                    consider(Number(quota), Number(period));
                }
                // For the group "/" the walk starts at the mount with a trailing slash and reaches
                // the mount itself one step later. The other two tests end the loop at the top of
                // the file system if the mount is never met.
                if (dir == mount || !dir.has_relative_path() || dir.parent_path() == dir) break;
            }
        }
    }
    // Part of a processor rounds up, so 1.5 gives 2 and 0.5 gives 1. The small subtraction keeps a
    // rounding error just above 2 from becoming 3.
    return least > 0 ? static_cast<int>(std::ceil(least - 1e-9)) : 0;
}

}  // namespace simhost
