// Every command of README.md and examples/README.md, as printed, in order, as a new user would
// type them.
//
// The commands that build and run a whole test stage or a benchmark (the test scripts, the
// Windows stage, `cmake --build`, `ctest`, the benchmark programs) are not run a second time
// here: each must be exactly a command that CI runs (a line of `.ci/run` or of a script it
// calls), so the documentation cannot drift from CI. Every other command runs in one shell, in
// a copy of the sources, with a home folder of its own (so `~/.local` is the test's), and the
// output files each command names are checked after. Nothing is installed and nothing is left
// behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/doc_commands.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::DocLine;

std::vector<DocLine> DocumentedCommands(const fs::path& root) {
    std::vector<DocLine> commands;
    for (const char* name : {"README.md", "examples/README.md"}) {
        const auto doc = ambrell_test::ReadDoc((root / name).string(), name);
        commands.insert(commands.end(), doc.commands.begin(), doc.commands.end());
    }
    return commands;
}

std::string Trim(const std::string& s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    const auto end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

// A command without its trailing shell comment ("prog --smoke   # what it does").
std::string WithoutComment(const std::string& command) {
    const auto hash = command.find(" #");
    return Trim(hash == std::string::npos ? command : command.substr(0, hash));
}

// A command that builds or runs a whole stage of tests or a benchmark.
bool RunsAStage(const std::string& command) {
    static const std::regex stage(
        R"(^(scripts/(test|build-windows|test-windows|tsan|fuzz|mutants)\.sh\b|cmake --build\b|ctest\b)|build/windows-|/bench/)");
    return std::regex_search(command, stage);
}

// The lines CI runs: `.ci/run` and, recursively, every script of scripts/ that a line of it
// names, each line trimmed.
std::set<std::string> CiLines(const fs::path& root) {
    std::set<std::string> lines, seen;
    std::vector<std::string> files{".ci/run"};
    static const std::regex script(R"(scripts/[A-Za-z0-9_-]+\.sh)");
    while (!files.empty()) {
        const std::string file = files.back();
        files.pop_back();
        if (!seen.insert(file).second) continue;
        std::ifstream in(root / file);
        EXPECT_TRUE(in.good()) << "CI names " << file << ", which cannot be read";
        for (std::string line; std::getline(in, line);) {
            const std::string t = Trim(line);
            if (t.empty() || t[0] == '#') continue;
            lines.insert(t);
            for (std::sregex_iterator m(t.begin(), t.end(), script), end; m != end; ++m) files.push_back(m->str());
        }
    }
    return lines;
}

// The benchmark programs bench/CMakeLists.txt builds.
std::set<std::string> BenchmarkPrograms(const fs::path& root) {
    std::ifstream in(root / "bench/CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::set<std::string> programs;
    static const std::regex target(R"(add_executable\((\w+))");
    for (std::sregex_iterator m(s.begin(), s.end(), target), end; m != end; ++m) programs.insert((*m)[1].str());
    return programs;
}

TEST(DocumentedCommands, TheStagesTheyPrintAreExactlyTheOnesCiRuns) {
    const fs::path root = AMBRELL_SOURCE_DIR;
    const std::set<std::string> ci = CiLines(root);
    const std::set<std::string> benchmarks = BenchmarkPrograms(root);
    ASSERT_FALSE(benchmarks.empty());
    // .ci/run calls the README's test command itself, as printed.
    EXPECT_TRUE(ci.count("scripts/test.sh")) << ".ci/run does not run the README's test command";
    static const std::regex bench_program(R"(^build/release/bench/(\w+)( |$))");
    std::size_t stages = 0;
    for (const DocLine& c : DocumentedCommands(root)) {
        const std::string command = WithoutComment(c.text);
        if (!RunsAStage(command)) continue;
        ++stages;
        std::smatch m;
        if (std::regex_search(command, m, bench_program)) {
            // A benchmark's full run is the program that CI builds with the release preset.
            EXPECT_TRUE(benchmarks.count(m[1].str())) << c.file << ":" << c.line << ": no benchmark " << m[1];
            EXPECT_TRUE(ci.count("cmake --build --preset release")) << "CI does not build the release preset";
            continue;
        }
        EXPECT_TRUE(ci.count(command)) << c.file << ":" << c.line << ": `" << command
                                       << "` is not a command that CI runs (.ci/run and the scripts it calls)";
    }
    // The quick start's test command, the by-hand build, the Windows stage and the benchmarks.
    EXPECT_GE(stages, 6u);
}

// Removes a folder when the test ends, passed or not.
struct RemovedAtEnd {
    fs::path path;
    ~RemovedAtEnd() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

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
        std::string first = frames.substr(0, frames.find_first_of("-:,"));
        if (first.size() < end - hash) first.insert(0, end - hash - first.size(), '0');
        out = out.substr(0, hash) + first + out.substr(end);
    }
    return out;
}

TEST(DocumentedCommands, RunAsPrinted) {
    const fs::path root = fs::path(::testing::TempDir()) / ("ambrell-docs-" + std::to_string(::getpid()));
    const RemovedAtEnd cleanup{root};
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
    for (const DocLine& c : DocumentedCommands(src)) {
        if (!RunsAStage(WithoutComment(c.text))) commands.push_back(c);
    }
    ASSERT_GT(commands.size(), 10u);
    std::ofstream script(root / "commands.sh");
    script << "cd '" << src.string() << "' || exit 1\n";
    for (std::size_t i = 0; i < commands.size(); ++i) {
        script << "echo '>>> " << i << "'\n";
        // A list such as `a && b` ends the script when any part fails.
        script << "{ " << commands[i].text << "\n} || exit 1\n";
    }
    // The tool the commands ran is the installed one.
    script << "test \"$(command -v ambrell)\" = \"$HOME/.local/bin/ambrell\" || exit 1\necho '>>> done'\n";
    script.close();

    // TMPDIR inside the test's folder, so whatever a command leaves there goes with it.
    fs::create_directories(root / "tmp");
    const ambrell_test::ToolRun r =
        ambrell_test::RunShell("env HOME='" + home.string() + "' TMPDIR='" + (root / "tmp").string() + "' bash '" +
                               (root / "commands.sh").string() + "'");
    std::string failed = "the check that `ambrell` is ~/.local/bin/ambrell";
    const auto marker = r.out.rfind(">>> ");
    if (marker != std::string::npos && r.out.compare(marker, 8, ">>> done") != 0) {
        const std::size_t i = std::stoul(r.out.substr(marker + 4));
        failed = commands[i].file + ":" + std::to_string(commands[i].line) + ": " + commands[i].text;
    }
    ASSERT_EQ(r.status, 0) << "failed: " << failed << "\n"
                           << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);

    std::size_t markers = 0;
    for (std::size_t at = r.out.find("\n>>> "); at != std::string::npos; at = r.out.find("\n>>> ", at + 1)) ++markers;
    EXPECT_EQ(markers + (r.out.rfind(">>> ", 0) == 0 ? 1 : 0), commands.size() + 1) << "every command reached";
    std::printf("%zu documented commands run as printed:\n", commands.size());
    for (const DocLine& c : commands) std::printf("  %s:%d: %s\n", c.file.c_str(), c.line, c.text.c_str());

    for (const DocLine& c : commands) {
        if (c.text.rfind("ambrell ", 0) != 0) continue;
        const std::string out = OutputOf(c.text);
        if (!out.empty()) {
            EXPECT_TRUE(fs::exists(src / out)) << c.file << ":" << c.line << ": no " << out;
        }
    }
    EXPECT_TRUE(fs::exists(src / "ambrell-demo.png"));
}

}  // namespace
