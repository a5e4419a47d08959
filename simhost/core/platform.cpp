#include "simhost/core/platform.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <cctype>
#include <cstdlib>
#include <utility>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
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
    // LoadLibrary searches for any name that is not a full path; this one names a file.
    std::error_code ec;
    const std::string full = std::filesystem::absolute(path, ec).string();
    HMODULE module = LoadLibraryA((ec ? path : full).c_str());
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

int UsableProcessors() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int n = 0;
        for (; process != 0; process &= process - 1) ++n;
        return n;
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

#else

const char* const kPluginSuffix = ".so";

bool IsOwnEntryCode(const std::string& code) { return code == "wx86" || code == "8664"; }

void* OpenLibrary(const std::string& path, std::string* why) {
    // dlopen searches its library path for a name without a slash; this one names a file.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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
    // The C library's file, not a stream, whose set-up cost more than the reading. What can be
    // read is the PiPL (a read that fails leaves it short, and the reader says what is wrong).
    std::FILE* in = std::fopen(pipl_path.c_str(), "rb");
    if (in == nullptr) {
        *why = "has no PiPL resource (expected " + pipl_path + ")";
        return false;
    }
    std::uint8_t buffer[4096];
    bytes->clear();
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(in);
    return true;
}

void* MainWindow() { return nullptr; }

std::string ExecutablePath() {
    // readlink itself: the path object's version examines the link first.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return std::string();
        if (static_cast<std::size_t>(n) < path.size()) return path.substr(0, static_cast<std::size_t>(n));
        path.resize(path.size() * 2);  // it may have been cut short
    }
}

namespace {
bool ReadSmallFile(const std::string& path, std::string* text);
}  // namespace

int UsableProcessors() {
    int n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) n = CPU_COUNT(&set);
    if (n <= 0) n = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::string text;
    ReadSmallFile("/proc/self/cgroup", &text);
    const int limit = CgroupProcessorLimit("/sys/fs/cgroup", text);
    return limit > 0 ? std::min(n, limit) : n;
}

#endif

// ---- files that appear whole --------------------------------------------------------------

std::FILE* CreateExclusive(const std::string& path) {
#if defined(_WIN32)
    const int fd = _open(path.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) _close(fd);
#else
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        const int e = errno;
        close(fd);
        errno = e;
    }
#endif
    return f;
}

bool SyncFile(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#if defined(_WIN32)
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

int FileDescriptor(std::FILE* file) {
    if (file == nullptr) return -1;
#if defined(_WIN32)
    return _fileno(file);
#else
    return fileno(file);
#endif
}

void StartWriteback(int descriptor) {
#if defined(__linux__)
    // Every dirty page of the file, from its start to its end, queued for writing. An error
    // here is not the file's fate: the pages stay dirty and SyncFile reports it.
    if (descriptor >= 0) (void)sync_file_range(descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)descriptor;
#endif
}

bool RenameOver(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : EIO;
    return false;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

namespace {

// The registered temporaries, in fixed storage so that a signal handler can read them
// without allocating or locking: a place is 0 free, 1 being filled or emptied, 2 a name.
constexpr int kTemporaries = 64;
constexpr std::size_t kTemporaryName = 4096;
std::array<std::atomic<int>, kTemporaries> g_temporary_state{};
char g_temporary_name[kTemporaries][kTemporaryName];

extern "C" void RemoveTemporariesAndEnd(int sig) {
    for (int i = 0; i < kTemporaries; ++i) {
        if (g_temporary_state[i].load() == 2) {
#if defined(_WIN32)
            _unlink(g_temporary_name[i]);
#else
            unlink(g_temporary_name[i]);
#endif
        }
    }
    // The signal's own action, now the default again, ends the process as it would have.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallTemporaryHandlers() {
    for (int sig : {SIGINT, SIGTERM}) {
#if defined(_WIN32)
        const auto previous = std::signal(sig, RemoveTemporariesAndEnd);
        if (previous != SIG_DFL && previous != SIG_ERR) std::signal(sig, previous);  // the program's own
#else
        struct sigaction now = {};
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL || (now.sa_flags & SA_SIGINFO)) continue;
        struct sigaction act = {};
        act.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&act.sa_mask);
        sigaddset(&act.sa_mask, SIGINT);
        sigaddset(&act.sa_mask, SIGTERM);
        sigaction(sig, &act, nullptr);
#endif
    }
}

}  // namespace

namespace {

// A whole file's bytes; false when it cannot be opened or read.
bool ReadSmallFile(const std::string& path, std::string* text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::setvbuf(f, nullptr, _IONBF, 0);  // read straight into the buffer below
    char buffer[4096];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        text->append(buffer, n);
        if (n < sizeof buffer) break;  // the end, or an error
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// The first two numbers of a file ("max" reads as none); false when it has no first number.
bool ReadQuota(const std::string& file, std::string* first, std::string* second) {
    // With the C library's file rather than a stream: every command reads about ten of these
    // files, and a stream's set-up cost about as much as the reading.
    std::string text;
    if (!ReadSmallFile(file, &text)) return false;
    std::size_t at = 0;
    auto word = [&](std::string* out) {
        at = text.find_first_not_of(" \t\n\r\f\v", at);
        if (at == std::string::npos) return false;
        const std::size_t end = std::min(text.find_first_of(" \t\n\r\f\v", at), text.size());
        *out = text.substr(at, end - at);
        at = end;
        return true;
    };
    return word(first) && (second == nullptr || word(second));
}

// A whole word as a number, -1 when it is not one (or out of range).
double Number(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return -1;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text.c_str(), &end);
    return errno == ERANGE || end != text.c_str() + text.size() ? -1 : v;
}

}  // namespace

int RegisterTemporary(const std::string& path) {
    static std::once_flag installed;
    std::call_once(installed, InstallTemporaryHandlers);
    if (path.size() >= kTemporaryName) return -1;
    for (int i = 0; i < kTemporaries; ++i) {
        int free = 0;
        if (!g_temporary_state[i].compare_exchange_strong(free, 1)) continue;
        std::memcpy(g_temporary_name[i], path.c_str(), path.size() + 1);
        g_temporary_state[i].store(2);
        return i;
    }
    return -1;
}

void UnregisterTemporary(int ticket) {
    if (ticket < 0 || ticket >= kTemporaries) return;
    g_temporary_state[ticket].store(1);
    g_temporary_name[ticket][0] = '\0';
    g_temporary_state[ticket].store(0);
}

bool IdentifyFile(const std::string& path, FileIdentity* id) {
#if defined(_WIN32)
    HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    id->device = info.dwVolumeSerialNumber;
    id->number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->number = static_cast<std::uint64_t>(st.st_ino);
#endif
    return true;
}

void KeepLargeBlocksMapped() {
#if defined(__GLIBC__)
    // 128 KiB, the library's own starting threshold, fixed from now on.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

int CgroupProcessorLimit(const std::string& cgroup_root, const std::string& proc_cgroup) {
    // Plain strings and the C library's files throughout: every command asks once, and the
    // first use of path objects, string streams and a conversion that throws on "max" (cgroup
    // v2's "no quota") cost more than the reading.
    double least = 0;  // the smallest quota in processors, 0 for none yet
    auto consider = [&](double quota, double period) {
        if (quota > 0 && period > 0 && (least == 0 || quota / period < least)) least = quota / period;
    };
    // Each folder's quota once: several lines (a v1 hierarchy of several controllers, the
    // fallback mounts) may lead to the same one.
    std::vector<std::string> seen;  // "2" or "1" (cgroup v2 or v1), then the folder
    auto first_visit = [&](bool v2, const std::string& folder) {
        const std::string key = (v2 ? "2" : "1") + folder;
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return false;
        seen.push_back(key);
        return true;
    };
    auto join = [](const std::string& dir, const std::string& name) {
        return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
    };
    for (std::size_t start = 0; start < proc_cgroup.size();) {
        std::size_t end = proc_cgroup.find('\n', start);
        if (end == std::string::npos) end = proc_cgroup.size();
        const std::string line = proc_cgroup.substr(start, end - start);
        start = end + 1;
        // "ID:CONTROLLERS:PATH"; cgroup v2's line is "0::PATH".
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        // The group below the mount: the path without its leading slashes.
        std::string group = line.substr(b + 1);
        group.erase(0, group.find_first_not_of('/') == std::string::npos ? group.size() : group.find_first_not_of('/'));
        std::vector<std::string> mounts;
        bool v2 = false;
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            v2 = true;
            mounts = {cgroup_root, join(cgroup_root, "unified")};
        } else {
            bool cpu = false;
            for (std::size_t at = 0; at <= controllers.size();) {
                std::size_t comma = controllers.find(',', at);
                if (comma == std::string::npos) comma = controllers.size();
                cpu = cpu || controllers.compare(at, comma - at, "cpu") == 0;
                at = comma + 1;
            }
            if (!cpu) continue;
            mounts = {join(cgroup_root, controllers), join(cgroup_root, "cpu")};
        }
        for (const std::string& mount : mounts) {
            // The group itself and each group above it, up to the mount's root.
            for (std::string below = group;;) {
                while (!below.empty() && below.back() == '/') below.pop_back();  // "a/" is "a"
                const std::string dir = below.empty() ? mount : join(mount, below);
                std::string quota, period;
                if (!first_visit(v2, dir)) {
                    // this folder's quota counted already
                } else if (v2) {
                    if (ReadQuota(join(dir, "cpu.max"), &quota, &period)) consider(Number(quota), Number(period));
                } else if (ReadQuota(join(dir, "cpu.cfs_quota_us"), &quota, nullptr) && Number(quota) > 0 &&
                           ReadQuota(join(dir, "cpu.cfs_period_us"), &period, nullptr)) {
                    // The period only for a quota (-1 is none): one file fewer for every command.
                    consider(Number(quota), Number(period));
                }
                if (below.empty()) break;
                const std::size_t slash = below.rfind('/');
                below.erase(slash == std::string::npos ? 0 : slash);
            }
        }
    }
    return least > 0 ? static_cast<int>(std::ceil(least - 1e-9)) : 0;
}

}  // namespace simhost
