// What starting the tool loads: the libraries each program needs when it starts, and the one it
// loads later (`ambrell serve`'s) missing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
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

}  // namespace
