// `ambrell render` refuses what would give a silently wrong picture, with the ranges and
// names a user needs, and picks the layer a user means.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::RunTool;
using ambrell_test::ToolRun;

using ambrell_test::Slurp;

// Two seconds at 24 fps: frames 0 to 47.
const char* kShort = R"({"composition": {"name": "Short", "width": 64, "height": 36, "frame_rate": 24, "duration": 2},
  "layers": [
    {"kind": "light", "position": [32, 18, -50]},
    {"kind": "solid", "name": "Back", "3d": false, "size": [64, 36], "color": [0.5, 0.5, 0.5]},
    {"kind": "solid", "name": "Wall", "size": [64, 36], "color": [0.8, 0.3, 0.2],
     "position": [32, 18, 0], "anchor_point": [32, 18, 0], "effects": [{"params": {"Distance Scale": 60}}]}]})";

// Runs `render` on a small two-second scene with one light, a plain 2D solid and one solid that
// carries the effect, and checks which options are taken or refused. SetUp writes the scene into
// the test's folder and Render builds the command line around it, so a test gives only its options
// and an output name. Refusals are judged by exit status 1 and a part of the message, in several
// tests also by the absence of a picture. Accepted renders are compared byte for byte with a
// second render that should give the same file.
class RenderOptions : public ambrell_test::TempDirTest {
protected:
    // The base set-up comes first, since the scene is written into the test's own folder.
    void SetUp() override {
        TempDirTest::SetUp();
        scene_ = Write("short.json", kShort);
    }
    // The options go in unquoted, so one string can hold several of them; a value with spaces must
    // bring its own quotes, as the suite names below do.
    ToolRun Render(const std::string& options, const std::string& out) {
        return RunTool("render '" + scene_ + "' " + options + " -o '" + Path(out) + "'");
    }
    std::string scene_;
};

TEST_F(RenderOptions, TimesOutsideTheCompositionAreRefusedWithItsRange) {
    const std::string range = "the composition \"Short\" runs over [0, 2) seconds (frames 0-47 at 24 fps)";
    // Two seconds at 24 fps make 48 frames, and the end is exclusive: time 2 and frame 48 are
    // refused, while 1.99 s (1.99 x 24 = 47.76) still falls in frame 47. A range that only starts
    // inside, such as 0-48, is refused too.
    const struct {
        const char* options;
        bool accepted;
    } cases[] = {
        {"--time -1", false},      {"--time 2", false},        {"--time 100", false}, {"--frames 0-48", false},
        {"--frames 0-100", false}, {"--frames 48", false},     {"--time 0", true},    {"--time 1.99", true},
        {"--frames 47", true},     {"--comp --time 2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = Render(std::string("-q ") + c.options, "f-##.png");
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.out.find("outside the composition; " + range), std::string::npos) << r.out;
        }
        // fs::remove returns true for a file it deleted, so this counts the pictures and clears
        // them for the next case in one go. The extension test spares the scene file, which later
        // cases still need.
        int pictures = 0;
        for (const auto& e : fs::directory_iterator(dir_)) {
            if (e.path().extension() == ".png") pictures += fs::remove(e.path());
        }
        // Accepted cases name a single moment, hence one picture. Zero for the others also shows
        // that 0-48 didn't leave its 48 valid frames behind.
        EXPECT_EQ(pictures, c.accepted ? 1 : 0);
    }
}

TEST_F(RenderOptions, ThreadsZeroMeansEveryUsableProcessorAndNegativeCountsAreRefusedPlainly) {
    ASSERT_EQ(Render("--threads 0", "all.png").status, 0);
    ASSERT_EQ(Render("--threads 3", "three.png").status, 0);
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two binary files.
    EXPECT_TRUE(Slurp(Path("all.png")) == Slurp(Path("three.png")));
    const ToolRun r = Render("--threads -2", "neg.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("expected 0 (one thread per processor) or a positive number of threads, not -2"),
              std::string::npos)
        << r.out;
    // Keeps the refusal short: a long usage text beside the message would exceed 200 characters.
    EXPECT_LT(r.out.size(), 200u) << r.out;
    EXPECT_FALSE(fs::exists(Path("neg.png")));
    const ToolRun help = RunTool("render --help");
    EXPECT_NE(help.out.find("0 (the default) is one per processor this process may use"), std::string::npos)
        << help.out;
}

TEST_F(RenderOptions, MessagesSayWhatIsWrong) {
    // Layer names are matched with case, but the hint is more lenient: "wall" and "Walls" both
    // suggest "Wall", while "Ceiling" is near no name and gets only the list. The unnamed light is
    // listed as "Light 1".
    const struct {
        const char* options;
        const char* out;
        const char* message;
    } cases[] = {
        {"--layer wall", "x.png",
         "--layer wall: no layer of that name (did you mean \"Wall\"?); the layers are \"Light 1\", \"Back\", \"Wall\""},
        {"--layer Walls", "x.png", "--layer Walls: no layer of that name (did you mean \"Wall\"?); the layers are"},
        {"--layer Ceiling", "x.png",
         "--layer Ceiling: no layer of that name; the layers are \"Light 1\", \"Back\", \"Wall\""},
        {"--layer Back", "x.png", "--layer Back: the layer carries no Ambrell effect; these do: \"Wall\""},
        {"--frames 5-2", "f-#.png", "--frames 5-2: the first frame (5) comes after the last (2)"},
        {"--depth 8", "x.exr",
         "--depth 8 does not fit the name: an 8-bit render is written as PNG (.png) or PAM (.pam)"},
        {"--depth 16", "x.exr", "a 16-bit render is written as PNG"},
        {"--comp --layer Wall", "x.png", "excludes --comp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = Render(c.options, c.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

TEST_F(RenderOptions, AnUpperCaseExtensionIsAccepted) {
    // The two names differ only in case, so the comparison needs a file system that keeps them
    // apart.
    ASSERT_EQ(Render("", "x.PNG").status, 0);
    ASSERT_EQ(Render("", "x.png").status, 0);
    EXPECT_TRUE(Slurp(Path("x.PNG")) == Slurp(Path("x.png")));
    ASSERT_EQ(Render("--depth 32", "x.EXR").status, 0);
}

TEST_F(RenderOptions, WithoutLayerTheFirstLitLayerIsRenderedNotTheMasterControlNull) {
    ASSERT_EQ(RunTool("apply '" + scene_ + "' -o '" + Path("applied.json") + "'").status, 0);
    const std::string applied = Path("applied.json");
    // Without the added control layer in the applied scene, the comparison below would prove
    // nothing about skipping it.
    ASSERT_NE(Slurp(applied).find("Master Ambrell Control"), std::string::npos);
    ASSERT_EQ(RunTool("render '" + applied + "' -o '" + Path("default.png") + "'").status, 0);
    ASSERT_EQ(RunTool("render '" + applied + "' --layer Wall -o '" + Path("wall.png") + "'").status, 0);
    EXPECT_TRUE(Slurp(Path("default.png")) == Slurp(Path("wall.png")));
    // A scene whose only layer with the effect is a null says so instead of writing an
    // empty picture.
    const std::string nulls = Write("nulls.json", R"({"layers": [{"kind": "null", "name": "Ctl", "effects": [{}]}]})");
    const ToolRun r = RunTool("render '" + nulls + "' -o '" + Path("n.png") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("only null layers carry the Ambrell effect (\"Ctl\"); name one with --layer"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(Path("n.png")));
}

}  // namespace

namespace {

TEST_F(RenderOptions, WithoutASuiteTheEffectGoesOnOrSaysWhichItLacks) {
    ASSERT_EQ(Render("-q", "whole.png").status, 0);
    // Utility Suite 7 alone can be missing without a change in the picture, but with 6 gone as
    // well global set-up fails, so either version is enough. The last case leaves out the version
    // and is refused as a malformed option.
    const struct {
        const char* option;
        int status;
        const char* says;  // "" when it renders the same picture silently
    } cases[] = {
        {"--without-suite 'AEGP Utility Suite:7'", 0, ""},
        {"--without-suite 'AEGP Layer Suite:8'", 1, "Ambrell: Couldn't load AEGP Layer Suite 8."},
        {"--without-suite 'AEGP Utility Suite:7' --without-suite 'AEGP Utility Suite:6'", 1,
         "global set-up failed with error 516"},
        {"--without-suite 'AEGP Layer Suite'", 1, "expected NAME:VERSION"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const ToolRun r = Render(std::string("-q ") + c.option, "without.png");
        EXPECT_EQ(r.status, c.status) << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(Slurp(Path("without.png")), Slurp(Path("whole.png")));
        } else {
            EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        }
        // A picture left from one case could be mistaken for the output of the next. For refused
        // renders there is nothing to delete, which fs::remove reports as false and not as an
        // error.
        fs::remove(Path("without.png"));
    }
}

}  // namespace
