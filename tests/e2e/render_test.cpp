// `ambrell render` as a user runs it: pictures, both paths, thread counts, frame ranges,
// depths, and clear errors without output for bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "simhost/images/images.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::RunTool;
using ambrell_test::ToolRun;

using ambrell_test::Slurp;

// Renders whole scenes through the command line and checks the files that come out. Scenes are
// written as JSON into the test's folder, rendered by RunTool, then read back either as decoded
// pixels, where size or colour matters, or as raw bytes, where two runs must agree exactly.
// Failing runs must exit with status 1, name the cause and leave no picture. The example scenes at
// the end are rendered from their own folder and need no fixture.
class RenderCommand : public ambrell_test::TempDirTest {};

// The wall has the size of the composition, with position and anchor point both at its centre. Its
// corner labels are switched on, so the comparisons of render paths and thread counts take in the
// label drawing as well.
const char* kSmallScene = R"({"composition": {"width": 160, "height": 90},
  "layers": [
    {"kind": "light", "position": [40, 30, -80], "light": {"type": "point", "color": [1, 0.7, 0.4]}},
    {"kind": "light", "position": [120, 60, -120], "point_of_interest": [80, 45, 0],
     "light": {"type": "spot", "cone_angle": 70}},
    {"kind": "solid", "name": "Wall", "size": [160, 90], "color": [0.3, 0.5, 0.8],
     "position": [80, 45, 0], "anchor_point": [80, 45, 0],
     "effects": [{"params": {"Display Corner Depths": true, "Distance Scale": 120}}]}]})";

TEST_F(RenderCommand, DemoSceneRendersToAPicture) {
    // No scene is named here, which makes the tool render its demo scene.
    const ToolRun r = RunTool("render -o '" + Path("demo.png") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const simhost::Image image = simhost::ReadPng(Path("demo.png"));
    EXPECT_EQ(image.width, 1920);
    EXPECT_EQ(image.height, 1080);
    EXPECT_EQ(Temporaries(), "");
}

TEST_F(RenderCommand, WithoutLightsTheInputComesThroughAndLabelsAreDrawnOverIt) {
    const std::string dark = R"({"composition": {"width": 120, "height": 60},
      "layers": [{"kind": "solid", "size": [120, 60], "color": [0.2, 0.4, 0.6],
                  "effects": [{"params": {"Display Corner Depths": LABELS}}]}]})";
    // Fills the placeholder in a copy, so `dark` keeps it for the next call. Both calls write the
    // same two files; the picture is decoded before the lambda returns, so the second call can't
    // disturb the first result.
    auto render = [&](const char* labels) {
        std::string text = dark;
        // 6 is the length of the word LABELS; the JSON becomes valid only once it is replaced by
        // true or false.
        text.replace(text.find("LABELS"), 6, labels);
        const std::string scene = Write("dark.json", text);
        const ToolRun r = RunTool("render '" + scene + "' -o '" + Path("dark.png") + "'");
        EXPECT_EQ(r.status, 0) << r.out;
        return simhost::ReadPng(Path("dark.png"));
    };
    const simhost::Image plain = render("false");
    for (const simhost::Argb& p : plain.pixels) {
        // One 8-bit step is 1/255, about 0.0039, so a tolerance of 1e-6 fails a pixel that is off
        // by a single level.
        ASSERT_NEAR(p.r, 51 / 255.0, 1e-6);  // 0.2 of 255, as the solid was made
        ASSERT_NEAR(p.g, 102 / 255.0, 1e-6);
        ASSERT_NEAR(p.b, 153 / 255.0, 1e-6);
    }
    const simhost::Image labelled = render("true");
    int changed = 0;
    for (std::size_t i = 0; i < plain.pixels.size(); ++i) {
        const simhost::Argb& a = plain.pixels[i];
        const simhost::Argb& b = labelled.pixels[i];
        // The solid is neither black nor white, so each pixel a label covers differs from the
        // plain picture, and `changed` is the full area of the labels.
        if (a.r != b.r || a.g != b.g || a.b != b.b) {
            ++changed;
            ASSERT_TRUE((b.r == 1 && b.g == 1 && b.b == 1) || (b.r == 0 && b.g == 0 && b.b == 0)) << "black on white";
        }
    }
    // Four labels of 26 rows, each as wide as its text (8 pixels a character).
    EXPECT_GT(changed, 4 * 26 * 8);
    // A label of five characters covers 26 x 40 = 1040 pixels. Whole labels therefore add up to a
    // multiple of 26, and one that lost a row of 40 pixels would break it.
    EXPECT_EQ(changed % 26, 0);
}

TEST_F(RenderCommand, SmartLegacyAndThreadCountsWriteTheSameFile) {
    const std::string scene = Write("s.json", kSmallScene);
    // 32 bits is left out because such a render can't be written as PNG.
    for (const char* depth : {"8", "16"}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(RunTool("render '" + scene + "' --depth " + depth + " -o '" + Path("smart.png") + "'").status, 0);
        ASSERT_EQ(
            RunTool("render '" + scene + "' --depth " + depth + " --legacy -o '" + Path("legacy.png") + "'").status, 0);
        ASSERT_EQ(
            RunTool("render '" + scene + "' --depth " + depth + " --threads 1 -o '" + Path("one.png") + "'").status, 0);
        // Whole files are compared, so the encoded PNG has to agree and not just the decoded
        // pixels.
        EXPECT_EQ(Slurp(Path("smart.png")), Slurp(Path("legacy.png")));
        EXPECT_EQ(Slurp(Path("smart.png")), Slurp(Path("one.png")));
    }
}

TEST_F(RenderCommand, DepthsAndResolutionsChooseTheFileFormat) {
    const std::string scene = Write("s.json", kSmallScene);
    ASSERT_EQ(RunTool("render '" + scene + "' --depth 32 -o '" + Path("f.exr") + "'").status, 0);
    const std::string exr = Slurp(Path("f.exr"));
    ASSERT_GE(exr.size(), 4u);
    // An OpenEXR file starts with these four bytes, which shows that the content, and not just the
    // name, is of that format.
    EXPECT_EQ(exr.substr(0, 4), std::string("\x76\x2f\x31\x01", 4));
    // Every resolution, each side divided by its own factor (160 x 90, whole pixels kept).
    const struct {
        const char* name;
        A_long width, height;
    } kResolutions[] = {{"full", 160, 90}, {"half", 80, 45}, {"third", 53, 30}, {"quarter", 40, 22}};
    // Fractions are dropped: a third of 160 is 53.3 and gives 53, a quarter of 90 is 22.5 and
    // gives 22.
    for (const auto& res : kResolutions) {
        ASSERT_EQ(RunTool("render '" + scene + "' --resolution " + res.name + " -o '" + Path("r.png") + "'").status, 0);
        const simhost::Image image = simhost::ReadPng(Path("r.png"));
        EXPECT_EQ(image.width, res.width) << res.name;
        EXPECT_EQ(image.height, res.height) << res.name;
    }
    // Every PNG compression level writes the same pixels; levels beyond 0..9 are refused.
    ASSERT_EQ(RunTool("render '" + scene + "' -o '" + Path("l1.png") + "'").status, 0);
    const simhost::Image level1 = simhost::ReadPng(Path("l1.png"));
    for (const char* level : {"0", "9"}) {
        ASSERT_EQ(RunTool("render '" + scene + "' --png-compression " + level + " -o '" + Path("l.png") + "'").status,
                  0)
            << level;
        const simhost::Image image = simhost::ReadPng(Path("l.png"));
        // Has to stop the test on a mismatch, since memcmp below reads as many bytes from level1
        // as this image holds.
        ASSERT_EQ(image.pixels.size(), level1.pixels.size());
        EXPECT_EQ(std::memcmp(image.pixels.data(), level1.pixels.data(), image.pixels.size() * sizeof(simhost::Argb)),
                  0)
            << level;
    }
    // The nearest values outside the range on either side. zlib itself takes -1 as its default
    // level, but the option doesn't.
    for (const char* level : {"-1", "10"}) {
        EXPECT_EQ(RunTool("render '" + scene + "' --png-compression " + level + " -o '" + Path("x.png") + "'").status,
                  1)
            << level;
    }
    const ToolRun wrong = RunTool("render '" + scene + "' --depth 32 -o '" + Path("f.png") + "'");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("OpenEXR"), std::string::npos) << wrong.out;
    EXPECT_FALSE(fs::exists(Path("f.png")));
}

TEST_F(RenderCommand, FrameRangeWritesOneNumberedFilePerFrame) {
    const std::string scene = Write("s.json", kSmallScene);
    // The range crosses from one digit to two, so the names show the padding: three # signs turn 8
    // into 008 and 10 into 010.
    const ToolRun r = RunTool("render '" + scene + "' --frames 8-10 -o '" + Path("frame-###.png") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name : {"frame-008.png", "frame-009.png", "frame-010.png"})
        EXPECT_TRUE(fs::exists(Path(name))) << name;
    EXPECT_FALSE(fs::exists(Path("frame-007.png")));
    // Without a # in the name both frames would go to the same file, so the tool refuses the
    // range.
    const ToolRun no_run = RunTool("render '" + scene + "' --frames 1-2 -o '" + Path("x.png") + "'");
    EXPECT_EQ(no_run.status, 1);
    EXPECT_NE(no_run.out.find("#"), std::string::npos) << no_run.out;
}

TEST_F(RenderCommand, BadInputGetsAClearErrorAndNoFile) {
    // The text file with a .png name serves the "footage not a PNG" case, where the content has to
    // be refused and not the extension.
    fs::create_directories(dir_ / "footage");
    Write("footage/notes.png", "this is text, not a picture");
    const struct {
        const char* what;
        std::string scene;  // empty: no file written, the path does not exist
        std::string extra;
        // Parts that must each appear somewhere in the output; the words between them are free to
        // change.
        std::vector<std::string> message;
    } cases[] = {
        {"missing scene", "", "", {"missing.json", "cannot be read"}},
        {"malformed JSON", "{\"layers\": [", "", {"scene.json", "not valid JSON"}},
        {"unknown field",
         R"({"layers": [{"kind": "solid", "colour": [1, 0, 0], "effects": [{}]}]})",
         "",
         {"scene.json", "layers[0].colour", "unknown field"}},
        {"wrong type", R"({"composition": {"width": "wide"}})", "", {"composition.width", "expected a whole number"}},
        {"out of range",
         R"({"layers": [{"kind": "light", "light": {"cone_angle": 270}}]})",
         "",
         {"layers[0].light.cone_angle", "from 0 to 180"}},
        {"unknown kind", R"({"layers": [{"kind": "sphere"}]})", "", {"layers[0].kind", "expected one of"}},
        {"unknown parameter",
         R"({"layers": [{"effects": [{"params": {"Distance": 3}}]}]})",
         "",
         {"layers[0].effects[0].params.Distance", "no parameter of that name"}},
        {"no such layer", kSmallScene, "--layer Nope", {"--layer Nope", "no layer of that name"}},
        {"footage missing",
         R"({"layers": [{"kind": "footage", "file": "footage/none.png", "effects": [{}]}]})",
         "",
         {"layers[0].file", "none.png", "No such file"}},
        {"footage not a PNG",
         R"({"layers": [{"kind": "footage", "file": "footage/notes.png", "effects": [{}]}]})",
         "",
         {"layers[0].file", "notes.png", "not a PNG file"}},
        {"no effect in the scene", R"({"layers": [{"kind": "solid"}]})", "", {"no layer with the Ambrell effect"}},
        {"bad option", kSmallScene, "--depth 12", {"--depth"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Scene files are overwritten from case to case, whereas missing.json is never written, so
        // the first case really meets an absent file.
        const std::string scene = c.scene.empty() ? Path("missing.json") : Write("scene.json", c.scene);
        const ToolRun r = RunTool("render '" + scene + "' " + c.extra + " -o '" + Path("out.png") + "'");
        EXPECT_EQ(r.status, 1) << r.out;
        for (const std::string& m : c.message) EXPECT_NE(r.out.find(m), std::string::npos) << m << " in: " << r.out;
        // The folder is shared by the cases, so a picture written by one would also fail those
        // after it.
        EXPECT_FALSE(fs::exists(Path("out.png")));
        EXPECT_EQ(Temporaries(), "");
    }
}

}  // namespace

namespace {

TEST(Examples, EveryExampleSceneRenders) {
    int rendered = 0;
    // The process id keeps test runs at the same time from writing to one file.
    const fs::path out = fs::path(::testing::TempDir()) / ("ambrell-example-" + std::to_string(::getpid()) + ".png");
    for (const auto& entry : fs::directory_iterator(AMBRELL_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".json") continue;
        // The space after --comp is needed, because the next option is appended directly to it.
        for (const char* view : {"", "--comp "}) {
            SCOPED_TRACE(entry.path().string() + " " + view);
            const ToolRun r = RunTool("render -q '" + entry.path().string() + "' " + view +
                                      "--resolution quarter -o '" + out.string() + "'");
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "") << "a clean render prints no message, and with -q no line for the file written";
        }
        ++rendered;
    }
    fs::remove(out);
    // Guards against a wrong or empty examples folder, where the loop would pass without rendering
    // anything.
    EXPECT_GE(rendered, 4);
}

}  // namespace
