// What simhost needs from the operating system, in one place: loading a plug-in library and
// finding its PiPL and entry point, the host's main window, the plug-in file names, files
// that appear whole (exclusive creation, syncing, replacing, removal at SIGINT and SIGTERM),
// the identity of a file and the allocator's treatment of large blocks.
#ifndef AMBRELL_SIMHOST_CORE_PLATFORM_H
#define AMBRELL_SIMHOST_CORE_PLATFORM_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace simhost {

// The file name extension of plug-in libraries: ".aex" on Windows, ".so" elsewhere.
extern const char* const kPluginSuffix;

// True when a PiPL entry-point property with this code names the entry point for this host:
// "wx86" on 32-bit Windows, "8664" on 64-bit Windows, either elsewhere (where the bytes lie
// beside the library and the code only says which Windows build they describe).
bool IsOwnEntryCode(const std::string& code);

// Opens the library file `path`; null with a reason in *why when it cannot be loaded. A name
// without a folder is a file in the current folder, never one the system's loader searches
// for.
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

// Creates and opens the file `path` for writing, failing when it exists already (so two
// writers never share it), with the permissions a new file gets (the umask's). Null with
// errno set when it cannot.
std::FILE* CreateExclusive(const std::string& path);
// Writes the stream's buffer out and asks the system to put the file on its disk; false with
// errno set on any failure.
bool SyncFile(std::FILE* file);
// The descriptor of a stream's file, for StartWriteback; -1 for a null stream.
int FileDescriptor(std::FILE* file);
// Has the system start putting on its disk what has been written to the file `descriptor`
// so far (not what a stream still buffers), without waiting for it, so that a SyncFile later
// waits only for what came after (Linux; elsewhere, and for -1, nothing). Any thread may call
// it while another writes to the file. Whether the disk takes the bytes is SyncFile's to
// report.
void StartWriteback(int descriptor);
// Renames `from` to `to` in one step, replacing a file `to` that exists; false with errno set.
bool RenameOver(const std::string& from, const std::string& to);

// Files removed should the process be ended by SIGINT or SIGTERM while they are registered
// (the first registration installs handlers for the signals whose action is still the
// default; they remove the files and end the process by the signal as before). Returns a
// ticket for UnregisterTemporary, -1 when every place is taken (the file is then not
// removed by a signal).
int RegisterTemporary(const std::string& path);
void UnregisterTemporary(int ticket);

// Which file a name is: device and file number, the same for every name of one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t number = 0;
    bool operator==(const FileIdentity& o) const { return device == o.device && number == o.number; }
};
// False when there is no such file (or it cannot be examined).
bool IdentifyFile(const std::string& path, FileIdentity* id);

// Takes every large block the process allocates from a mapping of its own, which the system
// gets back when the block is freed. The C library otherwise raises that threshold as blocks
// are freed and keeps their memory in each thread's heap, so the peak of a long run of frames
// drifts upward with how the threads happened to share them. No effect where the C library
// has no such setting.
void KeepLargeBlocksMapped();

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
