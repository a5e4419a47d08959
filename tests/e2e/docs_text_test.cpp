// The documentation's text against what the test of its commands runs: every command the
// prose prints is one of the command blocks' lines, and the minimal scene it prints is the
// example file, which renders visibly lit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "simhost/images/images.h"
#include "tests/support/doc_commands.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::DocLine;
using ambrell_test::DocText;

DocText Doc(const char* name) { return ambrell_test::ReadDoc(std::string(AMBRELL_SOURCE_DIR) + "/" + name, name); }

TEST(Docs, EveryCommandInTheProseIsRunFromACommandBlock) {
    for (const char* name : {"README.md", "examples/README.md"}) {
        const DocText doc = Doc(name);
        ASSERT_FALSE(doc.commands.empty()) << name;
        for (const DocLine& span : doc.spans) {
            if (!ambrell_test::LooksLikeCommand(span.text) || ambrell_test::HasPlaceholder(span.text)) continue;
            const bool in_block = std::any_of(doc.commands.begin(), doc.commands.end(),
                                              [&](const DocLine& c) { return c.text == span.text; });
            EXPECT_TRUE(in_block) << span.file << ":" << span.line << ": `" << span.text
                                  << "` is printed as a command but is in no ```sh block, so no test runs it";
        }
    }
}

class MinimalScene : public ambrell_test::TempDirTest {};

TEST_F(MinimalScene, ThePrintedSceneIsTheExampleFileAndRendersVisiblyLit) {
    const DocText doc = Doc("examples/README.md");
    ASSERT_FALSE(doc.json_blocks.empty());
    std::string printed;
    for (const DocLine& l : doc.json_blocks.front()) printed += l.text + "\n";
    EXPECT_EQ(printed, ambrell_test::Slurp(AMBRELL_EXAMPLES_DIR "/minimal.json"));

    const ambrell_test::ToolRun r = ambrell_test::RunTool(
        "render '" AMBRELL_EXAMPLES_DIR "/minimal.json' --resolution quarter -o '" + Path("m.png") + "'");
    ASSERT_EQ(r.status, 0) << r.out;
    const simhost::Image image = simhost::ReadPng(Path("m.png"));
    double sum = 0;
    for (const simhost::Argb& p : image.pixels) sum += (p.r + p.g + p.b) / 3;
    const simhost::Argb& c = image.pixels[static_cast<std::size_t>(image.height / 2) * image.width + image.width / 2];
    const double centre = (c.r + c.g + c.b) / 3;
    // A grey wall: lit well in the middle, and nowhere black.
    EXPECT_GT(centre, 0.6);
    EXPECT_GT(sum / static_cast<double>(image.pixels.size()), 0.3);
    float darkest = 1;
    for (const simhost::Argb& p : image.pixels) darkest = std::min(darkest, p.g);
    EXPECT_GT(darkest, 0.15f);
}

}  // namespace
