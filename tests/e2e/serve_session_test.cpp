// The state behind `ambrell serve` without HTTP: edits checked by the scene loader, refusals
// that change nothing, the held scene in the writer's form, saving whole with footage paths
// that stay valid.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "simhost/model/scene_file.h"
#include "tests/support/effect_fixture.h"
#include "tools/serve_session.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives an
// empty string and no error, so a missing file shows up later, as a failed comparison or a JSON
// parse error.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A spot light with an animated intensity over footage with the effect (a small picture of
// the examples' bricks, by a path relative to the scene).
constexpr char kScene[] = R"({"composition": {"width": 96, "height": 54, "duration": 1},
  "layers": [
    {"kind": "light", "name": "Key", "position": [40, 20, -60],
     "light": {"type": "spot", "intensity": {"keys": [{"time": 0, "value": 80}, {"time": 1, "value": 120}]}}},
    {"kind": "light", "name": "Fill", "light": {"type": "ambient", "intensity": 20}},
    {"kind": "footage", "name": "Wall", "file": "footage/bricks.png", "size": [96, 54],
     "position": [48, 27, 0], "anchor_point": [48, 27, 0], "effects": [{"params": {"Distance Scale": 300}}]}
  ]})";

// Every session a test makes shares the one host_, and with it the one project: what one session
// loads or edits there is seen by the next. The tests differ in where they save, so the scene, the
// save targets and the scratch files have separate directories.
class ServeSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's directories.
        dir_ = fs::temp_directory_path() / ("ambrell-serve-session-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "scene" / "footage");
        fs::create_directories(dir_ / "scratch");
        fs::create_directories(dir_ / "elsewhere");
        // The scene names its picture as footage/bricks.png, which is found under the scene
        // directory that Session passes.
        fs::copy_file(fs::path(AMBRELL_EXAMPLES_DIR) / "footage" / "bricks.png",
                      dir_ / "scene" / "footage" / "bricks.png");
        simhost::InstalledEffect& e = host_.InstallEffect(
            host_.LoadLibrary(ambrell_test::PluginDir() + "/AmbrellEffect" + simhost::kPluginSuffix));
        ASSERT_EQ(host_.GlobalSetup(e), PF_Err_NONE);
        ASSERT_EQ(host_.ParamsSetup(e), PF_Err_NONE);
        // Set last: a failed ASSERT_EQ above returns from SetUp with the pointer still null, and
        // TearDown then skips the set-down.
        effect_ = &e;
    }
    void TearDown() override {
        // The project goes first, so that no layer still carries the effect when its global
        // set-down runs.
        host_.project() = simhost::Project{};
        if (effect_ != nullptr) host_.GlobalSetdown(*effect_);
        fs::remove_all(dir_);
    }
    // Only the save target varies between tests. The name "scene.json" is not opened as a file
    // here: the text comes from kScene, and the name is what the loader's messages begin with.
    std::unique_ptr<ambrell_tool::ServeSession> Session(const fs::path& save_target) {
        return std::make_unique<ambrell_tool::ServeSession>(host_, kScene, "scene.json", (dir_ / "scene").string(),
                                                            save_target.string(), 1, (dir_ / "scratch").string());
    }

    simhost::Host host_;
    simhost::InstalledEffect* effect_ = nullptr;
    fs::path dir_;
};

TEST_F(ServeSessionTest, RefusedEditsChangeNothing) {
    auto session = Session(dir_ / "scene" / "out.json");
    const std::string before = session->text();
    const ambrell_tool::ServeFrame first = session->Render({0, ""});
    ASSERT_EQ(first.error, "");
    struct Case {
        const char* edit;
        const char* message;
    };
    // Values that the loader rejects are reported with the scene's name and the full path to the
    // value, down to the component: in [1, 2, 0] the 2 is color[1], counted from 0. Edits aimed at
    // something that cannot be edited are reported without the scene's name.
    const Case cases[] = {
        {R"({"layer": 2, "effect": 0, "param": "Distance Scale", "value": 20000})",
         "scene.json: layers[2].effects[0].params.Distance Scale: expected a number from 0 to 10000"},
        {R"({"layer": 2, "effect": 0, "param": "Distance Scale", "value": "far"})",
         "scene.json: layers[2].effects[0].params.Distance Scale: expected a number"},
        {R"({"layer": 2, "effect": 0, "param": "Falloff Type", "value": 4})",
         "scene.json: layers[2].effects[0].params.Falloff Type: expected a number from 1 to 3"},
        {R"({"layer": 1, "light": "color", "value": [1, 2, 0]})",
         "scene.json: layers[1].light.color[1]: expected a number from 0 to 1"},
        {R"({"layer": 0, "light": "intensity", "value": 50})",
         "layers[0]: intensity has keyframes; change them in the scene file"},
        {R"({"layer": 2, "light": "intensity", "value": 50})", "layers[2]: not a light"},
        {R"({"layer": 0, "light": "file", "value": "/etc/passwd"})", "layers[0].light: no field \"file\" to edit"},
        {R"({"layer": 2, "effect": 0, "param": "Speed", "value": 1})",
         "layers[2].effects[0].params: no parameter \"Speed\""},
        {R"({"layer": 9, "light": "intensity", "value": 1})", "no layer 9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(session->Edit(json::parse(c.edit)), c.message) << c.edit;
        // Compared after every case and not once at the end, so a change that slips through is
        // pinned to the edit that made it.
        EXPECT_EQ(session->text(), before) << c.edit;
    }
    // The picture is the one before the refusals: the project was loaded back.
    EXPECT_EQ(session->Render({0, ""}).png, first.png);
}

TEST_F(ServeSessionTest, ATakenEditIsHeldAsTheWriterWritesItAndRendersAsTheReloadedScene) {
    auto session = Session(dir_ / "scene" / "out.json");
    ASSERT_EQ(session->Edit(json::parse(R"({"layer": 2, "effect": 0, "param": "Falloff Type", "value": "Constant"})")),
              "");
    ASSERT_EQ(session->Edit(json::parse(R"({"layer": 1, "light": "color", "value": [0.5, 0.25, 1]})")), "");
    const json held = json::parse(session->text());
    // The edit gave the choice by its name; the held scene has its number, 3 for Constant.
    EXPECT_EQ(held["layers"][2]["effects"][0]["params"]["Falloff Type"], 3);
    EXPECT_EQ(held["layers"][1]["light"]["color"], json::parse("[0.5, 0.25, 1]"));
    // Frame 12 of the 30 in this one-second scene is at 0.4 s, between the spot light's two
    // keyframes, so the comparison below also covers an animated value.
    const ambrell_tool::ServeFrame edited = session->Render({12, "Wall"});
    ASSERT_EQ(edited.error, "");

    // Saved beside the scene, the scene loads back and renders the same bytes.
    EXPECT_EQ(session->Save(), (dir_ / "scene" / "out.json").string());
    EXPECT_EQ(ReadFile(dir_ / "scene" / "out.json"), session->text());
    simhost::Host& host = host_;
    // Empties the shared project, so that the second session's picture comes from the saved file
    // and not from layers the first one left. The first session must not render after this.
    host.project() = simhost::Project{};
    ambrell_tool::ServeSession reloaded(host, ReadFile(dir_ / "scene" / "out.json"), "out.json",
                                        (dir_ / "scene").string(), (dir_ / "scene" / "again.json").string(), 1,
                                        (dir_ / "scratch").string());
    EXPECT_EQ(reloaded.Render({12, "Wall"}).png, edited.png);
    // Both sessions are still alive here, so the scratch directory is emptied by the renders
    // themselves and not by a destructor.
    EXPECT_TRUE(fs::is_empty(dir_ / "scratch"));
}

// "Constant" is enabled by the effect itself, only while the falloff type is Constant.
TEST_F(ServeSessionTest, TheEffectEnablesConstantOnlyForTheConstantFalloff) {
    auto session = Session(dir_ / "scene" / "out.json");
    // Describes the scene afresh on each call, since the flag changes with the edits.
    auto constant_disabled = [&]() {
        const json d = json::parse(session->Describe(""));
        for (const json& g : d["control"]["groups"]) {
            for (const json& p : g["params"]) {
                if (p["name"] == "Constant") return p["disabled"].get<bool>();
            }
        }
        // A lambda that returns a value cannot use ASSERT or FAIL, which return nothing; this
        // records the failure and goes on.
        ADD_FAILURE() << "no Constant in " << d.dump();
        return false;
    };
    // Goes into Constant twice and out of it twice, so a flag that is set once and then sticks is
    // caught.
    for (const auto& [falloff, disabled] : {std::pair{3, false}, {1, true}, {3, false}, {2, true}}) {
        ASSERT_EQ(session->Edit({{"layer", 2}, {"effect", 0}, {"param", "Falloff Type"}, {"value", falloff}}), "");
        EXPECT_EQ(constant_disabled(), disabled) << "falloff " << falloff;
    }
}

TEST_F(ServeSessionTest, SavingElsewhereKeepsTheFootagePathValidAndLeavesNoPartialFile) {
    auto session = Session(dir_ / "elsewhere" / "saved.json");
    session->Save();
    const json saved = json::parse(ReadFile(dir_ / "elsewhere" / "saved.json"));
    // Relative to the saved file: up from elsewhere, then down into scene.
    EXPECT_EQ(saved["layers"][2]["file"], "../scene/footage/bricks.png");
    for (const auto& e : fs::directory_iterator(dir_ / "elsewhere")) EXPECT_EQ(e.path().filename(), "saved.json");
    // A target that cannot be written: the reason, and nothing beside it.
    auto blocked = Session(dir_ / "missing" / "saved.json");
    // SetUp never makes the directory "missing", and Save must not make it either.
    EXPECT_THROW(blocked->Save(), std::runtime_error);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ServeSessionTest, AFrameOutsideTheCompositionOrALayerWithoutTheEffectIsRefused) {
    auto session = Session(dir_ / "scene" / "out.json");
    // One second holds frames 0 to 29, so 30 and -1 are the nearest frames outside, and 29 below
    // is the last that renders.
    EXPECT_EQ(session->Render({30, ""}).error, "frame 30 is outside the composition (frames 0-29)");
    EXPECT_EQ(session->Render({-1, ""}).error, "frame -1 is outside the composition (frames 0-29)");
    // Key exists but is a light with no effects; the name alone is not enough.
    EXPECT_EQ(session->Render({0, "Key"}).error, "no layer \"Key\" with the Ambrell effect");
    EXPECT_EQ(session->Render({29, ""}).error, "");
}

}  // namespace

// A server runs for hours, frame after frame: the host keeps no log of its calls, which grew
// with every call of every render.
TEST_F(ServeSessionTest, RenderingFramesLeavesNoLogOfHostCalls) {
    auto session = Session(dir_ / "scene" / "out.json");
    for (const ambrell_tool::ServeView& view : {ambrell_tool::ServeView{0, ""}, ambrell_tool::ServeView{12, "Wall"}}) {
        ASSERT_EQ(session->Render(view).error, "");
        // The message after << is evaluated only when the check fails, so Calls()[0] is not read
        // from an empty log.
        EXPECT_TRUE(host_.Calls().empty()) << host_.Calls().size() << " calls logged, the first " << host_.Calls()[0];
    }
}
