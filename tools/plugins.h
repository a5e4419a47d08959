// Finding and starting the plug-ins the tool loads into simhost.
#ifndef AMBRELL_TOOLS_PLUGINS_H
#define AMBRELL_TOOLS_PLUGINS_H

#include <string>
#include <vector>

#include "simhost/simhost.h"

namespace ambrell_tool {

// The folder of the plug-ins: --plugins if given, else the build tree's `plugins` beside the
// tool's folder, else the installed folder under the tool's prefix.
std::string PluginDir(const std::string& option);

// Loads, installs and sets up the effect library of `dir`; returns an error message, or ""
// on success. `*effect` is set once global set-up succeeded, even if parameter set-up then
// fails, so that the caller can set the effect down.
std::string StartEffect(simhost::Host& host, const std::string& dir, simhost::InstalledEffect** effect);

// --without-suite "NAME:VERSION": suites the host is to lack, applied by StartEffect to the
// host before it loads anything. ParseSuiteName gives "" for a well-formed NAME:VERSION, else why not.
std::string ParseSuiteName(const std::string& wanted, std::string* name, A_long* version);
void SetWithheldSuites(const std::vector<std::string>& names);

}  // namespace ambrell_tool

#endif
