// Every command of README.md and examples/README.md, run exactly as printed, in order, in one
// shell, as a new user would type them: in a copy of the sources, with a home folder of its
// own (so `~/.local` is the test's), and the output files each command names checked after.
//
// The quick start's `scripts/test.sh` builds the copy and runs the whole test suite there,
// this test included; that inner run finds AMBRELL_DOCS_NESTED set and skips itself. The
// Windows commands need mingw-w64 and Wine; where those are missing they are reported as
// not run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/doc_commands.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::DocLine;

bool OnPath(const std::string& program) {
    return ambrell_test::RunShell("command -v '" + program + "' >/dev/null").status == 0;
}

// The tool's output files of a command: its -o argument, with a run of # as the first frame.
std::string OutputOf(const std::string& command) {
    std::istringstream words(command);
    std::string w, out, frames;
    std::string previous;
    while (words >> w) {
        if (previous == "-o") out = w;
        if (previous == "--frames") frames = w;
        previous = w;
    }
    if (out.size() >= 2 && out.front() == '\'' && out.back() == '\'') out = out.substr(1, out.size() - 2);
    const auto hash = out.find('#');
    if (hash != std::string::npos) {
        auto end = hash;
        while (end < out.size() && out[end] == '#') ++end;
        std::string first = frames.substr(0, frames.find('-'));
        if (first.size() < end - hash) first.insert(0, end - hash - first.size(), '0');
        out = out.substr(0, hash) + first + out.substr(end);
    }
    return out;
}

TEST(DocumentedCommands, RunAsPrinted) {
    if (std::getenv("AMBRELL_DOCS_NESTED") != nullptr) {
        GTEST_SKIP() << "this run is itself one of the documentation's commands (scripts/test.sh)";
    }
    const fs::path root = fs::path(::testing::TempDir()) / ("ambrell-docs-" + std::to_string(::getpid()));
    const fs::path src = root / "src", home = root / "home";
    fs::remove_all(root);
    fs::create_directories(src);
    fs::create_directories(home);
    // The sources as they are, without build trees.
    for (const auto& entry : fs::directory_iterator(AMBRELL_SOURCE_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name == "build" || name == ".git" || name == "out") continue;
        fs::copy(entry.path(), src / name, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }

    std::vector<DocLine> commands;
    for (const char* name : {"README.md", "examples/README.md"}) {
        const auto doc = ambrell_test::ReadDoc((src / name).string(), name);
        commands.insert(commands.end(), doc.commands.begin(), doc.commands.end());
    }
    ASSERT_GT(commands.size(), 10u);
    const bool windows_tools = OnPath("i686-w64-mingw32-g++") && OnPath("x86_64-w64-mingw32-g++") && OnPath("wine");
    std::ofstream script(root / "commands.sh");
    script << "cd '" << src.string() << "' || exit 1\n";
    std::vector<std::string> not_run;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const std::string& c = commands[i].text;
        script << "echo '>>> " << i << "'\n";
        const bool windows = c.find("build-windows") != std::string::npos || c.find("build/windows-") != std::string::npos;
        if (windows && !windows_tools) {
            not_run.push_back(c);
            continue;
        }
        // A list such as `a && b` ends the script when any part fails.
        script << "{ " << c << "\n} || exit 1\n";
    }
    // The tool the commands ran is the installed one.
    script << "test \"$(command -v ambrell)\" = \"$HOME/.local/bin/ambrell\" || exit 1\necho '>>> done'\n";
    script.close();

    const ambrell_test::ToolRun r = ambrell_test::RunShell("env HOME='" + home.string() +
                                                           "' AMBRELL_DOCS_NESTED=1 bash '" +
                                                           (root / "commands.sh").string() + "'");
    for (const std::string& c : not_run) std::printf("not run (no mingw-w64 or Wine here): %s\n", c.c_str());
    std::string failed = "the check that `ambrell` is ~/.local/bin/ambrell";
    const auto marker = r.out.rfind(">>> ");
    if (marker != std::string::npos && r.out.compare(marker, 8, ">>> done") != 0) {
        const std::size_t i = std::stoul(r.out.substr(marker + 4));
        failed = commands[i].file + ":" + std::to_string(commands[i].line) + ": " + commands[i].text;
    }
    ASSERT_EQ(r.status, 0) << "failed: " << failed << "\n" << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);

    std::size_t markers = 0;
    for (std::size_t at = r.out.find("\n>>> "); at != std::string::npos; at = r.out.find("\n>>> ", at + 1)) ++markers;
    EXPECT_EQ(markers + (r.out.rfind(">>> ", 0) == 0 ? 1 : 0), commands.size() + 1) << "every command reached";
    std::printf("%zu documented commands run as printed, %zu not run\n", commands.size() - not_run.size(), not_run.size());
    for (const DocLine& c : commands) std::printf("  %s:%d: %s\n", c.file.c_str(), c.line, c.text.c_str());

    for (const DocLine& c : commands) {
        if (c.text.rfind("ambrell ", 0) != 0) continue;
        const std::string out = OutputOf(c.text);
        if (!out.empty()) {
            EXPECT_TRUE(fs::exists(src / out)) << c.file << ":" << c.line << ": no " << out;
        }
    }
    EXPECT_TRUE(fs::exists(src / "ambrell-demo.png"));
    if (windows_tools) {
        EXPECT_TRUE(fs::exists(src / "build/windows-i686" / ("Ambrell-" AMBRELL_VERSION "-windows.zip")));
    }
    fs::remove_all(root);
}

}  // namespace
