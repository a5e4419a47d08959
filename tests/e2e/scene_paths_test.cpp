// Scenes written by `ambrell apply` and `ambrell remove` keep their meaning wherever they are
// written: relative footage paths follow the written file, absolute ones stay absolute.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::ToolRun;
using json = nlohmann::ordered_json;

using ambrell_test::Slurp;

// Takes a scene with footage through `apply` and `remove` into various folders and checks that it
// still finds its picture. SetUp copies the example and its footage into the test's folder, InDir
// runs the tool from there with relative paths, and FileField reads back how a written scene names
// the footage. The path is checked as text, and rendering the written scene then shows that it
// leads to the file.
class ScenePaths : public ambrell_test::TempDirTest {
protected:
    // The brick example with its footage, in folder `scene/` of the test's folder.
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directories(dir_ / "scene" / "footage");
        fs::copy_file(fs::path(AMBRELL_EXAMPLES_DIR) / "footage" / "bricks.png",
                      dir_ / "scene" / "footage" / "bricks.png");
        fs::copy_file(fs::path(AMBRELL_EXAMPLES_DIR) / "coloured-lights.json", dir_ / "scene" / "bricks.json");
    }
    // Runs the tool in the test's folder, with paths relative to it.
    ToolRun InDir(const std::string& args) { return ambrell_test::RunToolIn(dir_.string(), args); }
    std::string FileField(const std::string& scene) {
        std::ifstream in(dir_ / scene);
        const json j = json::parse(in);
        for (const json& l : j["layers"]) {
            if (l.contains("file")) return l["file"];
        }
        return "";
    }
};

TEST_F(ScenePaths, ApplyAndRemoveIntoOtherFoldersRenderTheSamePixels) {
    // The reference: applied and removed beside the source scene.
    ASSERT_EQ(InDir("apply scene/bricks.json -o scene/applied.json").status, 0);
    // Takes the applied scene as its input, so the order of the two commands matters.
    ASSERT_EQ(InDir("remove scene/applied.json -o scene/removed.json").status, 0);
    ASSERT_EQ(InDir("render scene/applied.json --layer Bricks -o applied.png").status, 0);
    ASSERT_EQ(InDir("render scene/removed.json --comp -o removed.png").status, 0);
    const struct {
        const char* applied;
        const char* removed;
        const char* file_field;  // as the applied scene names the footage
    } cases[] = {
        {"out/applied.json", "out/deeper/removed.json", "../scene/footage/bricks.png"},
        {"applied.json", "scene/back/removed.json", "scene/footage/bricks.png"},
        {"scene/footage/applied.json", "removed.json", "bricks.png"},
    };
    // The cases go sideways, up and down from scene/. From out/ the path climbs once and enters
    // scene/footage, from the top folder it needs no climb, and beside the picture the bare file
    // name is left. Each removed scene lands in yet another folder, so the path is rewritten
    // twice.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.applied);
        // The output folders are made here, before the tool writes to them; for a file in the
        // test's own folder this does nothing.
        fs::create_directories((dir_ / c.applied).parent_path());
        fs::create_directories((dir_ / c.removed).parent_path());
        ToolRun r = InDir(std::string("apply scene/bricks.json -o ") + c.applied);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(FileField(c.applied), c.file_field);
        r = InDir(std::string("remove ") + c.applied + " -o " + c.removed);
        ASSERT_EQ(r.status, 0) << r.out;
        r = InDir(std::string("render ") + c.applied + " --layer Bricks -o a.png");
        ASSERT_EQ(r.status, 0) << r.out;
        r = InDir(std::string("render ") + c.removed + " --comp -o r.png");
        ASSERT_EQ(r.status, 0) << r.out;
        // The references lie in the top folder under other names, so the rounds overwrite only
        // a.png and r.png.
        EXPECT_TRUE(Slurp(dir_ / "a.png") == Slurp(dir_ / "applied.png"));
        EXPECT_TRUE(Slurp(dir_ / "r.png") == Slurp(dir_ / "removed.png"));
    }
}

TEST_F(ScenePaths, AnAbsoluteFootagePathStaysAbsolute) {
    const std::string absolute = (dir_ / "scene" / "footage" / "bricks.png").string();
    std::string text = Slurp(dir_ / "scene" / "bricks.json");
    // 18 is the length of "footage/bricks.png". Should the example stop using that path, find
    // returns npos and replace throws, so the test can't go on with an unchanged scene.
    text.replace(text.find("footage/bricks.png"), 18, absolute);
    std::ofstream(dir_ / "scene" / "absolute.json") << text;
    fs::create_directories(dir_ / "elsewhere");
    // Written to another folder on purpose: there a relative path would have to change, an
    // absolute one must not.
    ASSERT_EQ(InDir("apply scene/absolute.json -o elsewhere/applied.json").status, 0);
    EXPECT_EQ(FileField("elsewhere/applied.json"), absolute);
    ASSERT_EQ(InDir("render elsewhere/applied.json --layer Bricks -o a.png").status, 0);
}

}  // namespace
