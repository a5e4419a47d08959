// What starting the tool loads: the libraries each program needs when it starts, and the one it
// loads later (`ambrell serve`'s) missing; and the phase times a command reports when asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/effect_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;

// The shared libraries a program or library names as needed (readelf's NEEDED entries).
std::vector<std::string> Needed(const std::string& file) {
    std::vector<std::string> names;
    std::FILE* pipe = popen(("readelf -d '" + file + "' 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) return names;
    char line[1024];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        const std::string s(line);
        if (s.find("(NEEDED)") == std::string::npos) continue;
        const std::size_t open = s.find('['), close = s.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            names.push_back(s.substr(open + 1, close - open - 1));
    }
    if (pclose(pipe) != 0) names = {"(readelf failed)"};
    return names;
}

// With the C++ runtime linked in, starting the tool maps only the C library and libm beside
// it (and the dynamic loader), and loading a plug-in maps nothing more; every other library costs each command its
// loading and relocations (a C++ library or OpenEXR's, most of all).
TEST(StartUp, TheToolAndThePlugInsNeedOnlyTheCLibrary) {
    struct Case {
        std::string file;
        bool linked_in;  // the build links the runtime into it
    };
    const std::string plugins = ambrell_test::PluginDir();
    const Case cases[] = {
        {plugins + "/AmbrellEffect.so", AMBRELL_PLUGINS_STATIC_RUNTIME != 0},
        {plugins + "/AmbrellHelper.so", AMBRELL_PLUGINS_STATIC_RUNTIME != 0},
        {AMBRELL_TOOL, AMBRELL_TOOL_STATIC_RUNTIME != 0},
    };
    int checked = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.linked_in) continue;  // this build keeps the shared runtime there
        ++checked;
        const std::vector<std::string> needed = Needed(c.file);
        ASSERT_FALSE(needed.empty());
        for (const std::string& n : needed) {
            // The dynamic loader is in every process already (the unwinder asks it for frames).
            EXPECT_TRUE(n == "libc.so.6" || n == "libm.so.6" || n.rfind("ld-linux", 0) == 0) << "needs " << n;
        }
    }
    if (checked == 0) GTEST_SKIP() << "this build links the shared C++ runtime everywhere";
}

class StartUpFiles : public ambrell_test::TempDirTest {};

// `ambrell serve` loads its library when it runs; without it, the tool says which file it
// could not load and ends with status 1.
TEST_F(StartUpFiles, AMissingServeLibraryIsNamed) {
    const fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    fs::copy_file(AMBRELL_TOOL, bin / "ambrell");
    const std::string scene = (dir_ / "s.json").string();
    {
        std::FILE* f = std::fopen(scene.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(R"({"composition": {"width": 8, "height": 8}, "layers": []})", f);
        std::fclose(f);
    }
    // Neither beside the tool nor where an installed tool looks.
    const std::string expected = (fs::canonical(dir_) / "lib" / "ambrell" / "ambrell-serve.so").string();
    const ambrell_test::ToolRun r =
        ambrell_test::RunShell("'" + (bin / "ambrell").string() + "' serve '" + scene + "'");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("ambrell serve: cannot load " + expected + ": ", 0), 0u) << r.out;
}

// The phases a command reports with AMBRELL_PHASE_TIMES set to the steady clock's reading
// before it starts: their names in order, each ending no earlier than the one before and
// within the command's run, at most 32 of them (the first 31 and the last, for a render of
// many frames); a variable that is not such a reading (or none, or one past the range of a
// reading) asks for nothing, and the command's own output and file are the same either way.
TEST_F(StartUpFiles, ACommandReportsItsPhasesWhenAsked) {
    const std::string scene = (dir_ / "s.json").string();
    {
        std::FILE* f = std::fopen(scene.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(R"({"composition": {"width": 8, "height": 6, "frame_rate": 2, "duration": 10},
  "layers": [{"kind": "light", "light": {"type": "ambient"}},
  {"kind": "solid", "name": "S", "size": [8, 6], "color": [1, 0.5, 0], "effects": [{}]}]})",
                   f);
        std::fclose(f);
    }
    const std::vector<std::string> start = {"loaded", "constructors", "command-line"};
    const std::vector<std::string> set_up = {"host",         "processors", "effect-loaded", "global-setup",
                                             "params-setup", "scene",      "checks"};
    auto join = [](std::vector<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // Twenty frames: a render and a file each, more phases than are kept.
    std::vector<std::string> many = join({start, set_up});
    for (int frame = 0; many.size() < 31; frame = 1 - frame) many.push_back(frame == 0 ? "render" : "file");
    many.push_back("end");
    const struct {
        std::string args;
        std::vector<std::string> phases;
    } commands[] = {
        {"render '" + scene + "' -o '" + (dir_ / "one.png").string() + "'",
         join({start, set_up, {"render", "file", "set-down", "end"}})},
        {"render '" + scene + "' --frames 0-1 -o '" + (dir_ / "two-#.png").string() + "'",
         join({start, set_up, {"render", "file", "render", "file", "set-down", "end"}})},
        {"render '" + scene + "' --frames 0-19 -o '" + (dir_ / "many-##.png").string() + "'", many},
        {"version", join({start, {"end"}})},
    };
    const std::string tool = "'" + std::string(AMBRELL_TOOL) + "' ";
    // The success line's seconds are the run's own.
    auto steady = [](const std::string& out) {
        return std::regex_replace(out, std::regex(", [0-9.]+ s\n"), ", T s\n");
    };
    auto now = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c.args);
        const ambrell_test::ToolRun plain = ambrell_test::RunShell(tool + c.args);
        ASSERT_EQ(plain.status, 0) << plain.out;
        for (const std::string& value : {std::string(), std::string("''"), std::string("x"), std::string("-5"),
                                         std::string("12x"), std::string("1e9"), std::string("99999999999999999999")}) {
            SCOPED_TRACE("AMBRELL_PHASE_TIMES=" + value);
            const ambrell_test::ToolRun r =
                ambrell_test::RunShell((value.empty() ? "" : "AMBRELL_PHASE_TIMES=" + value + " ") + tool + c.args);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(steady(r.out), steady(plain.out));
        }
        const long long before = now();
        const ambrell_test::ToolRun r =
            ambrell_test::RunShell("AMBRELL_PHASE_TIMES=" + std::to_string(before) + " " + tool + c.args);
        const double within = static_cast<double>(now() - before) * 1e-6;
        EXPECT_EQ(r.status, 0);
        std::istringstream lines(r.out);
        std::string line, rest;
        std::vector<std::string> names;
        double last = 0;
        while (std::getline(lines, line)) {
            if (line.rfind("phase ", 0) != 0) {
                rest += line + "\n";
                continue;
            }
            std::istringstream words(line.substr(6));
            std::string name;
            double ms = -1;
            words >> name >> ms;
            names.push_back(name);
            EXPECT_GE(ms, last) << line;
            EXPECT_LE(ms, within) << line;
            last = ms;
        }
        EXPECT_EQ(names, c.phases);
        EXPECT_GT(last, 0);
        EXPECT_EQ(steady(rest), steady(plain.out));
    }
}

}  // namespace
