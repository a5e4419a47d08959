// `ambrell render --tiles N` and `--region X,Y,W,H`: a frame assembled from tiles, or a part
// of the layer, is the whole render's bytes; bad values are refused plainly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::RunTool;
using ambrell_test::Slurp;
using ambrell_test::ToolRun;

// Runs the tool as a separate program and compares the PAM files it writes into the test's
// temporary directory. The whole render is the reference: a tiled render must equal it as a file,
// header included, while a region is compared row by row with the matching rectangle, since its
// header has its own size. ReadPam turns a file into a size and a block of pixels for that second
// comparison. The refusal test needs no reference and looks at the exit status, the printed
// message and the absence of an output file.
class TiledRenders : public ambrell_test::TempDirTest {};

// A PAM file: its size and the bytes of its pixels.
struct Pam {
    long width = 0, height = 0;
    std::string pixels;
    // Derived from the data, not read from the header: 320 x 180 pixels in 460800 bytes give 8
    // bytes each. An empty size gives 0 in place of a division by zero. The division drops a
    // remainder, so a few stray bytes at the end don't show here.
    std::size_t PixelBytes() const { return width * height > 0 ? pixels.size() / (width * height) : 0; }
};
// A file without the end-of-header line comes back as 0 x 0 with no pixels, which the callers'
// size assertions then catch.
Pam ReadPam(const std::string& path) {
    const std::string bytes = Slurp(path);
    Pam pam;
    const std::size_t end = bytes.find("ENDHDR\n");
    if (end == std::string::npos) return pam;
    auto field = [&](const std::string& name) {
        const std::size_t at = bytes.find("\n" + name + " ");
        // The position must lie before the end of the header, which rejects both a missing field
        // (npos is the largest value) and a chance match among the pixel bytes. The 2 skips the
        // newline and the space around the name; stol stops at the end of the line.
        return at < end ? std::stol(bytes.substr(at + name.size() + 2)) : 0L;
    };
    pam.width = field("WIDTH");
    pam.height = field("HEIGHT");
    // 7 is the length of "ENDHDR" and its newline; the pixels start right after it.
    pam.pixels = bytes.substr(end + 7);
    return pam;
}

TEST_F(TiledRenders, EveryExampleInThreeByThreeTilesIsTheWholeRender) {
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(AMBRELL_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".json") continue;
        ++examples;
        // Each depth once, with a resolution and a render path each.
        for (const char* options :
             {"--depth 8", "--depth 16 --resolution half --legacy", "--depth 32 --resolution third"}) {
            SCOPED_TRACE(entry.path().filename().string() + " " + options);
            const std::string scene = "'" + entry.path().string() + "' " + options;
            const ToolRun whole = RunTool("render " + scene + " -o '" + Path("whole.pam") + "'");
            // The two output files are overwritten for each scene and option set, so a failed
            // render has to end the test here, or a file from the round before could be compared.
            ASSERT_EQ(whole.status, 0) << whole.out;
            const ToolRun tiled = RunTool("render " + scene + " --tiles 3 -q -o '" + Path("tiled.pam") + "'");
            ASSERT_EQ(tiled.status, 0) << tiled.out;
            EXPECT_EQ(tiled.out, "") << "a clean render prints nothing with -q";
            const std::string a = Slurp(Path("whole.pam")), b = Slurp(Path("tiled.pam"));
            // Two empty files would be equal too, so the size is checked first.
            ASSERT_GT(a.size(), 100u);
            EXPECT_TRUE(a == b) << "the tiled frame differs from the whole one";
        }
    }
    // An empty or wrong examples directory would pass the loop without rendering anything.
    EXPECT_GE(examples, 5);
}

TEST_F(TiledRenders, ARegionIsThatPartOfTheWholeRenderAtItsSize) {
    // The labelled example: the region cuts through the top-right label.
    const std::string scene = "'" AMBRELL_EXAMPLES_DIR "/coloured-lights.json' --resolution half --depth 16";
    ASSERT_EQ(RunTool("render " + scene + " -o '" + Path("whole.pam") + "'").status, 0);
    const Pam whole = ReadPam(Path("whole.pam"));
    ASSERT_EQ(whole.width, 320);
    ASSERT_EQ(whole.height, 180);
    // Regions are in pixels of the half-size render. The third ends on the bottom edge (101 + 79 =
    // 180) and its height doesn't divide by 4, so its tiles can't all be equally high; the last is
    // the bottom-right pixel alone. The --legacy cases are held against the same reference,
    // rendered without that option, so both paths must agree to the byte.
    const struct {
        long x, y, w, h;
        const char* more;
    } kCases[] = {{271, 7, 45, 31, ""},
                  {271, 7, 45, 31, " --legacy"},
                  {33, 101, 200, 79, " --tiles 4"},
                  {0, 0, 320, 180, " --tiles 2 --legacy"},
                  {319, 179, 1, 1, ""}};
    for (const auto& c : kCases) {
        const std::string region =
            std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.w) + "," + std::to_string(c.h);
        SCOPED_TRACE(region + c.more);
        const ToolRun r =
            RunTool("render " + scene + " --region " + region + c.more + " -o '" + Path("part.pam") + "'");
        ASSERT_EQ(r.status, 0) << r.out;
        const Pam part = ReadPam(Path("part.pam"));
        ASSERT_EQ(part.width, c.w);
        ASSERT_EQ(part.height, c.h);
        const std::size_t bpp = whole.PixelBytes();
        ASSERT_EQ(part.PixelBytes(), bpp);
        for (long y = 0; y < c.h; ++y) {
            // For the first case, row 0 of the part starts at pixel 7 x 320 + 271 = 2511 of the
            // whole render.
            ASSERT_EQ(part.pixels.substr(y * c.w * bpp, c.w * bpp),
                      whole.pixels.substr(((c.y + y) * whole.width + c.x) * bpp, c.w * bpp))
                << "row " << y;
        }
    }
}

TEST_F(TiledRenders, BadRegionsAndTileCountsAreRefusedWithoutAFile) {
    const std::string scene = "'" AMBRELL_EXAMPLES_DIR "/coloured-lights.json'";
    // The limits follow the layer at the chosen resolution: 10,20,300,170 fits in 640 x 360 but
    // not at half, where 20 + 170 = 190 passes 180. The tile limit is the shorter side, so 361 is
    // one too many for 360 rows and 31 one too many for a region 30 wide. Messages are matched as
    // substrings.
    const struct {
        const char* args;
        const char* message;
    } kCases[] = {
        {"--region 1,2,3", "--region 1,2,3: expected X,Y,W,H, four whole numbers"},
        {"--region 1,2,3,4,5", "expected X,Y,W,H"},
        {"--region 1.5,2,3,4", "expected X,Y,W,H"},
        {"--region 0,0,0,5", "the width and the height must be at least 1 pixel"},
        {"--region 600,0,100,50",
         "--region 600,0,100,50: reaches beyond the layer; the layer \"Bricks\" is 640 x 360 pixels at full resolution"},
        {"--region -1,0,5,5", "reaches beyond the layer"},
        {"--region 10,20,300,170 --resolution half", "is 320 x 180 pixels at half resolution"},
        {"--region 99999999999999,0,1,1", "reaches beyond the layer"},
        {"--tiles 0", "expected a whole number of tiles a side, 1 or more, not 0"},
        {"--tiles -2", "not -2"},
        {"--tiles 361",
         "--tiles 361: more tiles a side than the layer has pixels; it is 640 x 360 pixels at full "
         "resolution, so at most 360"},
        {"--region 10,20,30,40 --tiles 31", "than the region has pixels; it is 30 x 40 pixels"},
        {"--tiles 2 --comp", "--comp excludes --tiles"},
        {"--region 0,0,5,5 --comp", "--comp excludes --region"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = RunTool("render " + scene + " " + c.args + " -o '" + Path("out.pam") + "'");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        // The cases share one output path, so a file left by one of them also fails those after
        // it.
        EXPECT_FALSE(fs::exists(Path("out.pam")));
    }
}

}  // namespace
