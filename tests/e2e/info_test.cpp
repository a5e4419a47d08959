// `ambrell info` as a user runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>
#include <fstream>
#include <algorithm>
#include <string>

#include "resources/pipl.h"
#include "tests/support/effect_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

using ambrell_test::RunTool;
using ambrell_test::ToolRun;

// Checks what `info` prints for a plug-in library with its PiPL, and how it refuses input it can't
// use. The tests go through RunTool and judge only the exit status and the captured text. The
// first reads the real library in place; the others build their input in the InfoFiles folder: a
// copy of the library next to a PiPL of the same base name, or paths that lead to no library.
TEST(InfoCommand, PrintsWhatTheHostSees) {
    const ToolRun r = RunTool("info '" + ambrell_test::kEffectLibrary + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* line :
         {"kind: eFKT\n", "name: Ambrell\n", "category: Tarnwick Ambrell\n", "match-name: Qelm Ambrell\n",
          "version: 1.3.0 (0x98601)\n", "entry: main\n", "out-flags: 0x6000405\n", "out-flags2: 0x1405\n",
          "params: 28\n", "param 1: id 46, checkbox, \"\", default off, label \"Display Corner Depths\"\n",
          "param 2: id 1, float-slider, \"Distance Scale\", default 250, range 0..10000, "
          "slider 0..10000, precision 1\n",
          "param 3: id 2, popup, \"Falloff Type\", default 1, choices "
          "\"Natural (1/r squared)|Distance (1/r)|Constant\"\n",
          "param 28: id 27, group-end, \"\", -\n"}) {
        // Each expected string ends in a newline, so "params: 28" can't pass on a count such as
        // 280. The order of the lines isn't checked.
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "in:\n" << r.out;
    }
    EXPECT_EQ(r.out.find("warning"), std::string::npos) << r.out;
}

// Each test's files in a folder of its own, removed afterwards.
class InfoFiles : public ambrell_test::TempDirTest {};

TEST_F(InfoFiles, PrintsEachPartOfThePiplsVersion) {
    // A copy of the real library beside a PiPL whose version is 5.12.9 (stage 3, build 7):
    // every field of the version word wider than one digit, and different from the one
    // global set-up reports, which the tool then warns about.
    const std::string dir = dir_.string();
    const std::string lib = dir + "/Versioned.so";
    {
        // The inner block closes both streams, so the copy is flushed to disk before the tool
        // opens it.
        std::ifstream src(ambrell_test::kEffectLibrary, std::ios::binary);
        std::ofstream dst(lib, std::ios::binary);
        dst << src.rdbuf();
    }
    // The parts add up to 0x280000 + 0x60000 + 0x4800 + 0x600 + 7 = 0x2E4E07, the word expected in
    // the output below.
    constexpr std::int32_t kVersion = (5 << 19) | (12 << 15) | (9 << 11) | (3 << 9) | 7;
    // Must hold as many entries as kEffectPipl: std::copy doesn't check the size of its
    // destination.
    ambrell::PiplProperty pipl[12];
    std::copy(std::begin(ambrell::kEffectPipl), std::end(ambrell::kEffectPipl), pipl);
    for (ambrell::PiplProperty& p : pipl) {
        if (std::string(p.key) == "eVER") p.first = kVersion;
    }
    const std::vector<std::uint8_t> bytes = ambrell::WritePipl(pipl);
    std::ofstream(dir + "/Versioned.pipl", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const ToolRun r = RunTool("info '" + lib + "'");
    // Removed before the checks, because a failing ASSERT_EQ leaves the test at once.
    std::remove((dir + "/Versioned.pipl").c_str());
    std::remove(lib.c_str());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("version: 5.12.9 (0x2E4E07)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: global set-up reports version 1.3.0 (0x98601)\n"), std::string::npos) << r.out;
}

TEST_F(InfoFiles, RefusesWhatIsNotAPlugin) {
    const std::string dir = dir_.string();
    const std::string text = dir + "/readme.txt";
    std::ofstream(text) << "not a library\n";
    for (const std::string& path : {text, dir + "/absent.so"}) {
        const ToolRun r = RunTool("info '" + path + "'");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(path), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << "one clear message:\n" << r.out;
    }
}

TEST_F(InfoFiles, RefusesALibraryWithAMalformedPipl) {
    // A copy of the real library beside a truncated PiPL.
    const std::string dir = dir_.string();
    const std::string lib = dir + "/Broken.so";
    {
        std::ifstream src(ambrell_test::kEffectLibrary, std::ios::binary);
        std::ofstream dst(lib, std::ios::binary);
        dst << src.rdbuf();
        // The length is given because the bytes contain zeros; without it the string would end
        // after its first byte.
        std::ofstream(dir + "/Broken.pipl", std::ios::binary)
            << std::string("\x01\x00\x00\x00\x00\x00\x05\x00\x00\x00MIB8", 14);
    }
    const ToolRun r = RunTool("info '" + lib + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("malformed PiPL"), std::string::npos) << r.out;
    // With the PiPL gone the same library must fail for another reason, so a missing PiPL and a
    // malformed one stay distinct to the user.
    std::remove((dir + "/Broken.pipl").c_str());
    const ToolRun r2 = RunTool("info '" + lib + "'");
    EXPECT_EQ(r2.status, 1);
    EXPECT_NE(r2.out.find("has no PiPL"), std::string::npos) << r2.out;
}

}  // namespace
