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

}  // namespace simhost

#endif
