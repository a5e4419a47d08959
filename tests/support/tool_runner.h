// Runs the `ambrell` tool as a user would and collects what it prints.
#ifndef AMBRELL_TESTS_SUPPORT_TOOL_RUNNER_H
#define AMBRELL_TESTS_SUPPORT_TOOL_RUNNER_H

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace ambrell_test {

struct ToolRun {
    int status;
    std::string out;  // standard output and standard error together
};

// Runs `command` in the shell; `args` and paths inside it are the caller's to quote.
inline ToolRun RunShell(const std::string& command) {
    const std::string cmd = command + " 2>&1 </dev/null";
    ToolRun r{-1, {}};
    std::FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pipe)) > 0) r.out.append(buf, n);
    const int raw = pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

#ifdef AMBRELL_TOOL
inline ToolRun RunTool(const std::string& args) { return RunShell(std::string("'") + AMBRELL_TOOL + "' " + args); }

// The tool run in folder `dir`, so relative paths in `args` are taken from there; `environment`
// (NAME=VALUE ..., quoted as the shell needs) is set for it alone.
inline ToolRun RunToolIn(const std::string& dir, const std::string& args, const std::string& environment = "") {
    return RunShell("cd '" + dir + "' && " + environment + (environment.empty() ? "'" : " '") + AMBRELL_TOOL + "' " +
                    args);
}
#endif

}  // namespace ambrell_test

#endif
