// What simhost needs from the operating system, in one place: loading a plug-in library and
// finding its PiPL and entry point, the host's main window, and the plug-in file names.
#ifndef AMBRELL_SIMHOST_PLATFORM_H
#define AMBRELL_SIMHOST_PLATFORM_H

#include <cstdint>
#include <string>
#include <vector>

namespace simhost {

// The file name extension of plug-in libraries: ".aex" on Windows, ".so" elsewhere.
extern const char* const kPluginSuffix;

// True when a PiPL entry-point property with this code names the entry point for this host:
// "wx86" on 32-bit Windows, "8664" on 64-bit Windows, either elsewhere (where the bytes lie
// beside the library and the code only says which Windows build they describe).
bool IsOwnEntryCode(const std::string& code);

// Opens a library; null with a reason in *why when it cannot be loaded.
void* OpenLibrary(const std::string& path, std::string* why);
void CloseLibrary(void* library);
void* LibrarySymbol(void* library, const std::string& name);

// The PiPL bytes of an opened library: its PIPL resource 16000 on Windows, the file X.pipl
// beside X.so elsewhere. False with a reason in *why when there are none.
bool ReadPiplBytes(void* library, const std::string& path, std::vector<std::uint8_t>* bytes, std::string* why);

// The host's main window: a real, hidden top-level window on Windows (made on first use, on
// the calling thread), none elsewhere.
void* MainWindow();

// The running program's own file, or "" when it cannot be told.
std::string ExecutablePath();

// The processors this process may use, at least 1: those of its CPU affinity, and no more
// than the CPU quota of its control group allows (rounded up). Windows: the processors of
// the process's affinity mask.
int UsableProcessors();

// The quota part of UsableProcessors: the processors (rounded up) that the CPU quotas of a
// process's control groups allow, 0 when no quota limits it. `proc_cgroup` is the text of
// its /proc/PID/cgroup, `cgroup_root` where the control-group file systems are mounted
// (/sys/fs/cgroup). The group and every group above it count (cgroup v2 `cpu.max`; v1
// `cpu.cfs_quota_us` over `cpu.cfs_period_us`); the smallest quota wins.
int CgroupProcessorLimit(const std::string& cgroup_root, const std::string& proc_cgroup);

}  // namespace simhost

#endif
