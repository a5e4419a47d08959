// The tool against hostile and careless input: every file under tests/regressions is either
// refused with one message that names the file, the field and what was expected (status 1,
// no output file), or rendered, with the host's messages for expressions it cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::RunTool;
using ambrell_test::ToolRun;

// Runs the tool on broken or extreme scenes, some stored in the regressions folder and some
// written on the spot, and checks how it ends. Refusals go through ExpectRefused, which splits the
// output with Lines, expects exactly one line, and then looks in the temporary directory for
// output files. It recognises them by the prefix "out", so a command passed to it must name its
// output that way, and no earlier step of the same test may have left such a file. Tests of input
// that is tolerated call RunTool directly and expect status 0.
const std::string kRegressions = AMBRELL_REGRESSIONS_DIR;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each pass takes the text up to the next newline. "a\n" gives one line and "a\n\n" gives two,
    // the second empty, so a stray blank line also breaks the one-line rule.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Keeps a last line that has no newline; empty text gives no lines at all.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

class HostileInput : public ambrell_test::TempDirTest {
protected:
    // Runs a command whose input must be refused: status 1, one line naming `file` with
    // `message`, and nothing written.
    void ExpectRefused(const std::string& command, const std::string& file, const std::string& message) {
        // Adds the command to any failure below, which tells apart the cases of a loop that share
        // this helper.
        SCOPED_TRACE(command);
        const ToolRun r = RunTool(command);
        EXPECT_EQ(r.status, 1) << r.out;
        const std::vector<std::string> lines = Lines(r.out);
        // Guards lines[0] below. A failure here leaves only this helper, so the calling test goes
        // on to its next case.
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_NE(lines[0].find(file), std::string::npos) << r.out;
        EXPECT_NE(lines[0].find(message), std::string::npos) << r.out;
        // The JSON library's own exception text must not reach the user in place of the tool's
        // wording.
        EXPECT_EQ(lines[0].find("json.exception"), std::string::npos) << r.out;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            // rfind with position 0 matches only at the start of the name, so it returns 0 for
            // "out.png" or "out-1.png" and npos for "scene.json".
            EXPECT_NE(entry.path().filename().string().rfind("out", 0), 0u) << entry.path() << " was written";
        }
    }
    std::string Regression(const std::string& name) const { return "'" + kRegressions + "/" + name + "'"; }
    // Starts with a space so that it can be appended straight after a quoted path or an option.
    std::string Out(const std::string& name) const { return " -o '" + Path(name) + "'"; }
};

TEST_F(HostileInput, RefusedScenesNameTheFileTheFieldAndTheLimit) {
    // Both strings of a case must occur in the same single line. The late-time cases sit right at
    // the limit: with the layer starting at -100 s, 86300.5 s is 86400.5 s after its start, just
    // over 86400. At 240 frames a second, frame 20712000 falls on 86300 s, which is allowed, and
    // frame 20712001 on 86300.0042 s, which is not; the range is refused as a whole, without a
    // file for its first frame.
    const struct {
        const char* scene;
        const char* args;
        const char* names;  // the file or option the message is about
        const char* message;
    } kCases[] = {
        {"bomb-footage.json", "", "bomb-footage.json: layers[1].file: ",
         "bomb.png: 20000 x 20000 pixels is beyond the footage limit of 16384 pixels a side"},
        {"huge-header-footage.json", "",
         "huge-header-footage.json: layers[0].file: ", "100000 x 100000 pixels is beyond the footage limit"},
        {"wide-footage.json", "",
         "wide-footage.json: layers[1].file: ", "65536 x 1 pixels is beyond the footage limit"},
        {"truncated-footage.json", "", "truncated.png", "damaged PNG file"},
        {"number-overflow.json", "", "number-overflow.json",
         "layers[0].position[0]: expected a number within the range of a double"},
        {"huge-composition.json", "", "huge-composition.json",
         "composition: expected at most 67108864 pixels (8192 x 8192)"},
        {"pixel-ratio-wrap.json", "", "pixel-ratio-wrap.json",
         "composition.pixel_aspect: expected [numerator, denominator], two whole numbers from 1 to 65536"},
        {"frame-rate.json", "", "frame-rate.json", "composition.frame_rate: expected a number from 0.01 to 240"},
        {"duplicate-key.json", "", "duplicate-key.json", "layers[0].name: the field appears twice"},
        {"parent-cycle.json", "", "parent-cycle.json",
         "layers[0].parent: expected a chain of parents that ends, not a cycle"},
        {"too-many-lights.json", "", "too-many-lights.json", "layers[256]: more than 256 lights"},
        {"size-one-number.json", "", "size-one-number.json",
         "layers[0].size: expected [width, height], two whole numbers from 1 to 16384"},
        // A day-long composition whose layer starts 100 s before it: late times are inside the
        // composition but more than a day after the layer's start.
        {"late-time.json", " --time 86300.5", "--time",
         "composition time 86300.5 s is outside the exact time range: at most 86400 s from 0 and from the layer's start"},
        {"late-time.json", " --frames 20712000-20712001", "--frames 20712000-20712001",
         "composition time 86300.0042 s is outside the exact time range"},
    };
    for (const auto& c : kCases) {
        ExpectRefused("render " + Regression(c.scene) + c.args + Out("out-#.png"), c.names, c.message);
    }
    // The last time that stays exact still renders.
    EXPECT_EQ(RunTool("render " + Regression("late-time.json") + " --time 86300" + Out("out.png")).status, 0);
}

TEST_F(HostileInput, MenuCommandsRefuseTheSameScenes) {
    for (const char* scene : {"number-overflow.json", "duplicate-key.json", "parent-cycle.json"}) {
        // The scene name is passed as the message too, so only the file is checked here; the
        // wording for these scenes is covered by the render cases.
        ExpectRefused(std::string("apply ") + Regression(scene) + Out("out.json"), scene, scene);
        // menu takes no output option, yet the helper still checks that no output file has
        // appeared.
        ExpectRefused(std::string("menu ") + Regression(scene), scene, scene);
    }
}

TEST_F(HostileInput, ExpressionsThatCannotBeUsedAreReportedAndTheRenderGoesOn) {
    const struct {
        const char* scene;
        std::vector<std::string> messages;
    } kCases[] = {
        {"deep-expression.json", {"longer than 4096 characters", "nested more than 64 deep"}},
        {"expression-cycle.json", {"the expressions refer to each other in a cycle"}},
        {"expression-overflow.json", {"the number 1e999 is beyond the range of a double"}},
    };
    for (const auto& c : kCases) {
        // Each scene is rendered both with and without --legacy, and both runs must report the
        // same messages.
        for (const char* path : {"", " --legacy"}) {
            SCOPED_TRACE(std::string(c.scene) + path);
            // Clears the image of the previous pass, which would otherwise satisfy the exists
            // check below even if this run wrote nothing. Removing a file that is not there is not
            // an error.
            fs::remove(Path("out.png"));
            const ToolRun r = RunTool("render " + Regression(c.scene) + path + Out("out.png"));
            EXPECT_EQ(r.status, 0) << r.out;
            for (const std::string& m : c.messages) EXPECT_NE(r.out.find(m), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find("still holds"), std::string::npos) << r.out;
            EXPECT_TRUE(fs::exists(Path("out.png")));
        }
    }
}

TEST_F(HostileInput, AFarCameraRendersWithLabelsClippedToTheLayer) {
    // Labels of ten digits are wider than the 64-pixel layer: the copies are clipped to the
    // output, which simhost, like a strict host, demands.
    const ToolRun r = RunTool("render -q " + Regression("far-camera.json") + Out("out.png"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << "no message, and with -q no line for the file written";
}

TEST_F(HostileInput, FilesThatCannotBeReadOrWrittenSayWhy) {
    // A directory with an image's name: the path exists, so the message has to say more than that
    // the file is missing.
    fs::create_directories(Path("folder.png"));
    Write("dir.json", R"({"layers": [{"kind": "footage", "file": "folder.png", "effects": [{}]}]})");
    ExpectRefused("render '" + Path("dir.json") + "'" + Out("out.png"), "folder.png", "is a directory, not a PNG file");
    ExpectRefused("render '" + Path("missing.json") + "'" + Out("out.png"), "missing.json", "cannot be read");

    // The scene itself is accepted, which leaves the output path as the only reason for the
    // failures below.
    Write("scene.json", R"({"layers": [{"kind": "solid"}]})");
    // The parent folder is never created, so opening the file fails with the system's "No such
    // file or directory", which apply must pass on after the full path.
    const std::string nowhere = Path("no-such-folder") + "/out.json";
    const ToolRun apply = RunTool("apply '" + Path("scene.json") + "' -o '" + nowhere + "'");
    EXPECT_EQ(apply.status, 1) << apply.out;
    EXPECT_NE(apply.out.find(nowhere + ": cannot be written: No such file or directory"), std::string::npos)
        << apply.out;
    const ToolRun render = RunTool("render '" + Path("scene.json") + "' -o '" + Path("no-such-folder") + "/out.png'");
    // For render only the status is checked, not the text of the message.
    EXPECT_EQ(render.status, 1) << render.out;
}

}  // namespace
