// `ambrell apply`, `ambrell remove` and `ambrell menu` as a user runs them, and a render of
// an applied scene following its master.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "simhost/images/images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::RunTool;
using ambrell_test::ToolRun;
using json = nlohmann::ordered_json;

// Runs the command-line tool on a small scene and checks its exit status, its printed text and the
// JSON or PNG it leaves behind. Each test starts from a fresh scene.json written by SetUp.
// Commands are chained through files: apply writes applied.json, which is then read back, edited
// and rendered, or passed to remove.
const char* kThreeLayers = R"({"composition": {"width": 200, "height": 100},
  "layers": [
    {"kind": "light", "name": "Lamp", "position": [100, 50, -1000]},
    {"kind": "solid", "name": "Wall", "size": [200, 100], "color": [0.5, 0.5, 0.5],
     "position": [100, 50, 0], "anchor_point": [100, 50, 0],
     "material": {"ambient": 0, "diffuse": 100, "specular": 0}},
    {"kind": "text", "name": "Title", "size": [80, 20], "position": [100, 20, -5]}]})";

class HelperCommands : public ambrell_test::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Write("scene.json", kThreeLayers);
    }
    // json is nlohmann's ordered_json, so key order survives parsing and counts when two documents
    // are compared. A missing or empty file makes parse throw, which fails the test.
    json Read(const std::string& name) const {
        std::ifstream in(Path(name));
        return json::parse(in);
    }
};

TEST_F(HelperCommands, MenuListsTheTwoEnabledItems) {
    const ToolRun r = RunTool("menu '" + Path("scene.json") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "Composition > Apply Ambrell To All Layers: enabled\n"
              "Composition > Remove Ambrell From All Layers: enabled\n");
}

TEST_F(HelperCommands, ApplyThenRemoveRoundTripsTheScene) {
    ToolRun r = RunTool("apply '" + Path("scene.json") + "' -o '" + Path("applied.json") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const json applied = Read("applied.json");
    // Three scene layers plus the added master make four. The master takes index 0 and moves the
    // others down by one, so Wall is at index 2 here and back at index 1 once remove has run.
    ASSERT_EQ(applied["layers"].size(), 4u);
    EXPECT_EQ(applied["layers"][0]["name"], "Master Ambrell Control");
    EXPECT_EQ(applied["layers"][0]["kind"], "null");
    EXPECT_EQ(applied["layers"][2]["material"]["accepts_lights"], 0.0);
    EXPECT_EQ(applied["layers"][2]["effects"][0]["streams"].size(), 24u);

    // Reading the written scene and writing it again changes nothing.
    r = RunTool("apply '" + Path("applied.json") + "' -o '" + Path("again.json") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Read("again.json"), applied);

    r = RunTool("remove '" + Path("applied.json") + "' -o '" + Path("removed.json") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const json removed = Read("removed.json");
    ASSERT_EQ(removed["layers"].size(), 3u);
    for (const auto& layer : removed["layers"]) EXPECT_FALSE(layer.contains("effects")) << layer["name"];
    EXPECT_EQ(removed["layers"][1]["material"]["accepts_lights"], 0.0) << "Accepts Lights stays off";
}

TEST_F(HelperCommands, ALinkedLayerRendersWithTheMastersSettings) {
    ASSERT_EQ(RunTool("apply '" + Path("scene.json") + "' -o '" + Path("applied.json") + "'").status, 0);
    json scene = Read("applied.json");
    // scene is captured by reference, so edits made to it between calls reach the next render.
    auto brightness = [&](double distance_scale) {
        scene["layers"][0]["effects"][0]["params"]["Distance Scale"] = distance_scale;
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the tool opens the file.
        std::ofstream(Path("edited.json")) << scene.dump(2);
        const ToolRun r =
            RunTool("render '" + Path("edited.json") + "' --layer Wall --depth 16 -o '" + Path("w.png") + "'");
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(r.status, 0) << r.out;
        const simhost::Image image = simhost::ReadPng(Path("w.png"));
        // Row 50, column 100 of the 200-wide image, index 10100: the middle of Wall, directly in
        // line with Lamp.
        return static_cast<double>(image.pixels[50 * 200 + 100].r);
    };
    // Natural falloff, the lamp 1000 away straight ahead: the diffuse light grows with the
    // square of the distance scale.
    const double at250 = brightness(250);
    const double at500 = brightness(500);
    // Rules out a black pixel before the ratio is taken; the expected ratio is (500 / 250)^2 = 4.
    EXPECT_GT(at250, 0.01);
    EXPECT_NEAR(at500 / at250, 4.0, 0.01);
    // Switching the master to Constant falloff follows too.
    scene["layers"][0]["effects"][0]["params"]["Falloff Type"] = "Constant";
    scene["layers"][0]["effects"][0]["params"]["Constant"] = 0.5;
    const double constant = brightness(500);
    // Wall's colour 0.5 times the Constant of 0.5 gives 0.25; the distance scale of 500 plays no
    // part in it.
    EXPECT_NEAR(constant, 0.5 * 0.5, 0.002);
}

TEST_F(HelperCommands, AMissingSceneOrPluginIsAClearError) {
    ToolRun r = RunTool("apply '" + Path("nope.json") + "' -o '" + Path("out.json") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("nope.json"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Path("out.json")));
    // The plugin folder given here is the test's own directory, which holds no plugin.
    r = RunTool("apply '" + Path("scene.json") + "' --plugins '" + Path("") + "' -o '" + Path("out.json") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("AmbrellEffect.so"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(Path("out.json")));
}

}  // namespace
