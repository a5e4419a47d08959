// The tool's everyday conventions, as a user of other renderers expects them: its version and
// help, one line on success (and none with -q), progress on a terminal, the depth the
// output's name implies, frame lists and steps with every run of # replaced, apply and
// remove keeping their input unless told otherwise, and messages that say whose they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::RunShell;
using ambrell_test::RunTool;
using ambrell_test::Slurp;
using ambrell_test::ToolRun;

// Two seconds at 24 fps: frames 0 to 47.
const char* kShort = R"({"composition": {"name": "Short", "width": 64, "height": 36, "frame_rate": 24, "duration": 2},
  "layers": [
    {"kind": "light", "position": [32, 18, -50]},
    {"kind": "solid", "name": "Back", "size": [64, 36], "color": [0.5, 0.5, 0.5]},
    {"kind": "solid", "name": "Wall", "size": [64, 36], "color": [0.8, 0.3, 0.2],
     "position": [32, 18, 0], "anchor_point": [32, 18, 0], "effects": [{"params": {"Distance Scale": 60}}]}]})";

// Splits at newlines and drops the newlines themselves. A final newline adds no empty entry, so
// "a\n" and "a" both give one line, "a\n\nb" gives three with an empty one in the middle, and
// empty text gives none. A size of 1 therefore means a one-line message, with or without its
// newline.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// The picture files of a folder, by name.
std::vector<std::string> Pictures(const fs::path& dir) {
    // The folder is searched with its subfolders and must exist, or the iterator throws. Names
    // come back relative to it, so a picture in a subfolder would show with its path. Files with
    // other extensions are passed over.
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        // The lower-cased copy serves the comparison alone: x.EXR counts as a picture and is
        // returned with its own spelling. The cast to unsigned char is needed because tolower is
        // undefined for a negative char.
        for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (ext == ".png" || ext == ".pam" || ext == ".exr") names.push_back(fs::relative(e.path(), dir).string());
    }
    // Directory iteration has no fixed order, so the names are sorted. Tables that compare with
    // this result must list their files in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

// Gives each test a scene file in the temporary folder and an empty folder `out` beside it.
// Because the scene is not inside `out`, whatever Pictures finds there was written by the command
// under test.
class Conventions : public ambrell_test::TempDirTest {
protected:
    // This override replaces the base SetUp, so the base one is called by name, and first: the
    // file and the folder made next belong to the temporary folder it stands for.
    void SetUp() override {
        TempDirTest::SetUp();
        scene_ = Write("short.json", kShort);
        fs::create_directories(dir_ / "out");
    }
    // A render of the short scene into the folder `out`, run from there.
    ToolRun Render(const std::string& options) {
        // The options are appended as text, quotes included. Callers quote names with #, since a
        // word such as ##-take-#.png would otherwise start a shell comment. Output names stay
        // relative, so files land in `out` and messages show the short name.
        return ambrell_test::RunToolIn(Path("out"), "render '" + scene_ + "' " + options);
    }
    // Path of the scene file. Commands put it between single quotes, so it must not contain one
    // itself.
    std::string scene_;
};

TEST_F(Conventions, VersionNamesTheToolThePlugInsAndTheirFolder) {
    const ToolRun v = RunTool("version");
    ASSERT_EQ(v.status, 0) << v.out;
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // "starts with". The same idiom is used in the tests below.
    EXPECT_EQ(v.out.rfind("ambrell " AMBRELL_VERSION "\n", 0), 0u) << v.out;
    // The newline on both sides of the text makes this a match of a whole line, so neither a
    // longer path nor extra words after it would pass.
    EXPECT_NE(v.out.find("\nplug-in folder: " AMBRELL_PLUGIN_DIR "\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\nAmbrellEffect.so: Ambrell 1.3.0 (0x98601)\n"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find("\nAmbrellHelper.so: Ambrell Helper 0x30000\n"), std::string::npos) << v.out;
    EXPECT_EQ(RunTool("--version").out, v.out);
    // Another folder is named as given, and one without the plug-ins is a fault.
    const ToolRun empty = RunTool("version --plugins '" + Path("out") + "'");
    // SetUp has created this folder but put nothing in it. The run must fail and still print the
    // folder line, along with an error that gives the full path of the plug-in.
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.out.find("plug-in folder: " + Path("out") + "\n"), std::string::npos) << empty.out;
    EXPECT_NE(empty.out.find("ambrell version: " + Path("out") + "/AmbrellEffect.so"), std::string::npos) << empty.out;
}

// Asks for the help in three ways and takes `COMMAND --help` as the reference. The texts must be
// identical, so a difference in option lists between the ways shows up at once.
TEST_F(Conventions, HelpCommandIsTheCommandsHelp) {
    // Each command with an option of its own that its help lists. The tool builds only the
    // options of the command its first word names, all of them when that word is an option:
    // `--help COMMAND` asks for the command's help as well.
    const struct {
        const char* command;
        // Text the help must contain. For info it is the name of a positional argument, PLUGIN,
        // and not an option.
        const char* option;
    } commands[] = {{"render", "--png-compression"}, {"apply", "--in-place"}, {"remove", "--in-place"},
                    {"menu", "--without-suite"},     {"info", "PLUGIN"},      {"version", "--plugins"}};
    for (const auto& c : commands) {
        SCOPED_TRACE(c.command);
        const ToolRun help = RunTool(std::string("help ") + c.command);
        const ToolRun own = RunTool(std::string(c.command) + " --help");
        const ToolRun first = RunTool(std::string("--help ") + c.command);
        EXPECT_EQ(help.status, 0) << help.out;
        // The exit status is checked for the `help COMMAND` form; the other two are held to it
        // through their equal output.
        EXPECT_EQ(help.out, own.out);
        EXPECT_EQ(first.out, own.out);
        EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find(c.option), std::string::npos) << help.out;
    }
    EXPECT_EQ(RunTool("help").out, RunTool("--help").out);
    const ToolRun wrong = RunTool("help rendr");
    EXPECT_EQ(wrong.status, 1);
    // Asking for help on an unknown command gives the same text as running that unknown command,
    // which EveryMessageSaysWhoseItIsAndSuggestsWhatWasMeant checks. A new command changes the
    // list in both places.
    EXPECT_EQ(wrong.out,
              "ambrell: no command \"rendr\"; did you mean render? (the commands are info, render, apply, "
              "remove, menu, version, serve, help)\n");
}

TEST_F(Conventions, ASuccessfulCommandPrintsOneLineUnlessQuiet) {
    // The time taken differs from run to run, so the pattern fixes its form alone: digits, a
    // point, exactly two more digits, then " s" and the end of the line.
    const char* seconds = "[0-9]+\\.[0-9][0-9] s\n";
    const struct {
        std::string options;
        std::string line;  // a regular expression for the whole output
    } cases[] = {
        {"-o wall.png", std::string("wrote wall\\.png: 64 × 36, 8-bit, ") + seconds},
        {"--depth 16 --resolution half -o wall.png", std::string("wrote wall\\.png: 32 × 18, 16-bit, ") + seconds},
        {"-o wall.exr", std::string("wrote wall\\.exr: 64 × 36, 32-bit float, ") + seconds},
        {"--comp --frames 0-2 -o 'f-#.png'",
         std::string("wrote 3 frames, f-0\\.png to f-2\\.png: 64 × 36, 8-bit, ") + seconds},
        {"-q -o wall.png", ""},
        {"--quiet --frames 0-2 -o 'f-#.png'", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = Render(c.options);
        EXPECT_EQ(r.status, 0) << r.out;
        // regex_match must cover the whole output, so a second line or a stray warning fails the
        // row. For the quiet rows the pattern is empty and matches nothing but empty output.
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.line))) << r.out;
    }

    // apply and remove say what changed.
    const std::string three = Write("three.json", R"({"layers": [{"kind": "light"}, {"kind": "solid", "name": "A"},
      {"kind": "solid", "name": "B"}, {"kind": "text", "name": "C"}, {"kind": "solid", "name": "Flat", "3d": false}]})");
    // The rows depend on each other and must stay in this order: the first writes a.json, which
    // the second and third read, and the third writes c.json for the fourth. Three layers get the
    // effect: A, B and C. The light and Flat, which has "3d" false, do not. Applying again to
    // a.json finds no layer left to change, hence 0 layers and a reused master.
    const struct {
        std::string args;
        std::string out;
    } helper[] = {
        {"apply '" + three + "' -o '" + Path("a.json") + "'",
         "apply: wrote " + Path("a.json") + ": effect added to 3 layers, master \"Master Ambrell Control\" created\n"},
        {"apply '" + Path("a.json") + "' -o '" + Path("b.json") + "'",
         "apply: wrote " + Path("b.json") + ": effect added to 0 layers, master \"Master Ambrell Control\" reused\n"},
        {"remove '" + Path("a.json") + "' -o '" + Path("c.json") + "'",
         "remove: wrote " + Path("c.json") +
             ": effect removed from 3 layers, master \"Master Ambrell Control\" deleted\n"},
        {"remove '" + Path("c.json") + "' -o '" + Path("d.json") + "'",
         "remove: wrote " + Path("d.json") + ": effect removed from 0 layers, no master layer\n"},
        {"apply -q '" + three + "' -o '" + Path("e.json") + "'", ""},
    };
    // The checks in this loop do not stop it, so one failed row can make later rows fail for want
    // of their input file. Read the first failure first.
    for (const auto& c : helper) {
        SCOPED_TRACE(c.args);
        const ToolRun r = RunTool(c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(Conventions, ASingleFrameShowsHowLongItTakesOnATerminalOnly) {
    // `script` gives the command a terminal; a delay of 0 shows the line from the start.
    auto on_terminal = [&](const std::string& options) {
        // The double quotes hold the whole command for `script -c`, and the paths and options
        // inside use single quotes. With -e, `script` returns the exit status of the command,
        // without which the status check below would say nothing about the tool. With -q it adds
        // no messages of its own, and its recording goes to /dev/null.
        return RunShell("cd '" + Path("out") +
                        "' && AMBRELL_PROGRESS_AFTER=0 script -qec \"'" AMBRELL_TOOL "' render '" + scene_ + "' " +
                        options + "\" /dev/null");
    };
    const ToolRun shown = on_terminal("-o wall.png");
    // In the pattern below, the carriage return puts the progress line at the start of the row,
    // and the spaces allow for padding after it. The optional \r before the newline is there
    // because a terminal turns "\n" into "\r\n".
    EXPECT_EQ(shown.status, 0) << shown.out;
    // (A small frame may be rendered before the line is first drawn, which then names the
    // writing.)
    EXPECT_TRUE(std::regex_search(
        shown.out, std::regex("^\r(rendering|writing) wall\\.png: [0-9]+\\.[0-9] s[ ]*\r?\nwrote wall\\.png: ")))
        << shown.out;
    // A frame range shows its bar instead, and -q nothing.
    const ToolRun range = on_terminal("--frames 0-1 -o 'f-#.png'");
    // The bar as it stands between the two frames, half filled at 1 of 2. The leading carriage
    // return shows that it is drawn over the same row.
    EXPECT_NE(range.out.find("\r[####################                    ] 1/2 frames"), std::string::npos)
        << range.out;
    EXPECT_EQ(range.out.find("rendering"), std::string::npos) << range.out;
    EXPECT_EQ(on_terminal("-q -o wall.png").out, "");
    // Without a terminal, only the line on success.
    const ToolRun piped = RunShell("cd '" + Path("out") + "' && AMBRELL_PROGRESS_AFTER=0 '" AMBRELL_TOOL "' render '" +
                                   scene_ + "' -o wall.png");
    // The delay is 0 here too, so a missing progress line comes from the missing terminal and not
    // from a render that ended too soon to show one.
    EXPECT_EQ(Lines(piped.out).size(), 1u) << piped.out;
    EXPECT_EQ(piped.out.rfind("wrote wall.png: ", 0), 0u) << piped.out;
}

// The table shows how name and depth combine: .pam takes all three depths and means 8-bit when
// none is given, .png means 8-bit and refuses 32, and .exr means 32-bit float and refuses 8 and
// 16. The ending may be in capitals.
TEST_F(Conventions, TheDepthFollowsTheNameUnlessDepthSaysOtherwise) {
    const struct {
        const char* options;
        const char* header;  // the start of the file, "" when refused
        // The whole output of a refused command; unused when a header is given.
        const char* message;
    } cases[] = {
        {"-o x.pam", "P7\nWIDTH 64\nHEIGHT 36\nDEPTH 4\nMAXVAL 255\n", ""},
        {"--depth 16 -o x.pam", "P7\nWIDTH 64\nHEIGHT 36\nDEPTH 4\nMAXVAL 65535\n", ""},
        {"--depth 32 -o x.pam", "P7\nWIDTH 64\nHEIGHT 36\nDEPTH 4\nMAXVAL 1\nTUPLTYPE RGB_ALPHA_FLOAT32\n", ""},
        {"-o x.exr", "\x76\x2f\x31\x01", ""},
        {"--depth 32 -o x.EXR", "\x76\x2f\x31\x01", ""},
        {"-o x.png", "\x89PNG", ""},
        {"--depth 8 -o x.exr", "",
         "ambrell render: -o x.exr: --depth 8 does not fit the name: an 8-bit render is written as PNG (.png) or PAM (.pam)\n"},
        {"--depth 16 -o x.exr", "",
         "ambrell render: -o x.exr: --depth 16 does not fit the name: a 16-bit render is written as PNG (.png) or PAM (.pam)\n"},
        {"--depth 32 -o x.png", "",
         "ambrell render: -o x.png: --depth 32 does not fit the name: a 32-bit render is written as OpenEXR (.exr) or PAM "
         "(.pam)\n"},
        {"-o x.jpg", "",
         "ambrell render: -o x.jpg: an 8-bit render is written as PNG (.png) or PAM (.pam); a 32-bit render is written as "
         "OpenEXR (.exr) or PAM (.pam)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = Render(std::string("-q ") + c.options);
        const std::vector<std::string> written = Pictures(Path("out"));
        // An empty header marks a row that must be refused. The header is compared as a C string,
        // so an entry must not contain a zero byte: the text would end there and less would be
        // checked.
        if (*c.header != '\0') {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
            // This must be an ASSERT, because written[0] is read next and an empty list has no
            // such element.
            ASSERT_EQ(written.size(), 1u);
            EXPECT_EQ(Slurp(Path("out/" + written[0])).rfind(c.header, 0), 0u);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.message);
            EXPECT_TRUE(written.empty());
        }
        // The folder is emptied between rows. Otherwise the x.pam of the first row would still be
        // there in the second, and the check for exactly one file, or for none, would not hold.
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
    }
}

// A time becomes a frame by multiplying with the rate and rounding down: 1.99 × 24 = 47.76 gives
// 47, and 0.041 × 24 = 0.984 gives 0. The length of a run of # is a minimum width, so 7 in #### is
// 0007 while 12 in a single # is still 12.
TEST_F(Conventions, FramesAndOutputNames) {
    const struct {
        const char* options;
        // In the sorted order of Pictures, not the order of the option: --frames 24,0,12 is listed
        // as 00, 12, 24. A step need not land on the last frame: 40-47:3 gives 40, 43 and 46. But
        // 40-48:4 reaches 48, one past the last frame, and is refused.
        std::vector<std::string> files;  // empty: refused with `message`
        const char* message;
    } cases[] = {
        // A single frame: the frame at --time names the file (at 24 fps, 0.5 s is frame 12
        // and 1.99 s frame 47; 0.041 s is still frame 0).
        {"--time 0.5 -o 't-##.png'", {"t-12.png"}, ""},
        {"--time 1.99 -o 't-##.png'", {"t-47.png"}, ""},
        {"--time 0.041 -o 't-##.png'", {"t-00.png"}, ""},
        {"-o 't-###.png'", {"t-000.png"}, ""},
        {"--frames 7 -o 'one-####.png'", {"one-0007.png"}, ""},
        // Every run of #, wherever it stands.
        {"--frames 3 -o '##-take-#.png'", {"03-take-3.png"}, ""},
        {"--frames 123 -o 'short-#.png'", {}, "outside the composition"},
        {"--frames 12 -o 'long-#.png'", {"long-12.png"}, ""},
        // Steps and lists.
        {"--frames 0-6:2 -o 's-##.png'", {"s-00.png", "s-02.png", "s-04.png", "s-06.png"}, ""},
        {"--frames 40-47:3 -o 's-##.png'", {"s-40.png", "s-43.png", "s-46.png"}, ""},
        {"--frames 24,0,12 -o 'l-##.png'", {"l-00.png", "l-12.png", "l-24.png"}, ""},
        {"--frames 1-2,10,20-24:4 -o 'm-##.png'", {"m-01.png", "m-02.png", "m-10.png", "m-20.png", "m-24.png"}, ""},
        // What cannot be: two frames for one name, and numbers that are not frames.
        {"--frames 0-2 -o one.png",
         {},
         "ambrell render: -o one.png: --frames 0-2 is 3 frames, which would all be written to this one name; put a run of # "
         "in it for the frame number (frame 7 of -o shot-###.png is shot-007.png)\n"},
        {"--frames 0,12 -o one.png", {}, "is 2 frames, which would all be written to this one name"},
        {"--frames 0,12,0 -o 'd-#.png'",
         {},
         "ambrell render: --frames 0,12,0: frame 0 comes twice, and both would be written to d-0.png\n"},
        {"--frames 1-5,4 -o 'd-#.png'", {}, "--frames 1-5,4: frame 4 comes twice"},
        {"--frames 0-6:0 -o 'e-#.png'", {}, "ambrell render: --frames 0-6:0: a frame step is 1 or more, not 0\n"},
        {"--frames 0-6:x -o 'e-#.png'",
         {},
         "ambrell render: --frames 0-6:x: expected frame numbers such as 0-47, 0-47:2 (every second frame), 0,12,24 or 12\n"},
        {"--frames 0,,2 -o 'e-#.png'", {}, "expected frame numbers such as"},
        {"--frames 0:2 -o 'e-#.png'", {}, "expected frame numbers such as"},
        {"--frames 5-2 -o 'e-#.png'", {}, "--frames 5-2: the first frame (5) comes after the last (2)"},
        {"--frames 40-48:4 -o 'e-#.png'", {}, "--frames 40-48:4: outside the composition"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const ToolRun r = Render(std::string("-q ") + c.options);
        if (!c.files.empty()) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.out, "");
        } else {
            EXPECT_EQ(r.status, 1);
            // The message may be the full text or a piece of it, so the line count that follows
            // makes sure nothing else was printed with it.
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
        }
        // For a refused row the list is empty, so this also checks that the frames are examined
        // before any is written: --frames 0,12,0 must not leave d-0.png behind.
        EXPECT_EQ(Pictures(Path("out")), c.files);
        fs::remove_all(Path("out"));
        fs::create_directories(Path("out"));
    }
    // Frames 0 and 12 are different pictures of the moving light, each in its own file.
    ASSERT_EQ(RunTool("render -q '" AMBRELL_EXAMPLES_DIR "/moving-light.json' --resolution quarter --frames 0,12 -o '" +
                      Path("out/m-##.pam") + "'")
                  .status,
              0);
    // Renders the same moment by time instead of by frame number, as a picture to compare the
    // second frame of the list with.
    ASSERT_EQ(RunTool("render -q '" AMBRELL_EXAMPLES_DIR "/moving-light.json' --resolution quarter --time 0.5 -o '" +
                      Path("out/t.pam") + "'")
                  .status,
              0);
    EXPECT_NE(Slurp(Path("out/m-00.pam")), Slurp(Path("out/m-12.pam")));
    // Equal bytes mean that frame 12 of a list comes out as it does alone, with nothing carried
    // over from frame 0, which was rendered in the same run.
    EXPECT_EQ(Slurp(Path("out/m-12.pam")), Slurp(Path("out/t.pam")));
}

TEST_F(Conventions, ApplyAndRemoveKeepTheirInputUnlessInPlace) {
    const std::string original = Slurp(scene_);
    // A second name for the same file. Together with the path through out/.. it requires the tool
    // to recognise the scene as a file, since comparing the path texts would miss both.
    fs::create_symlink(scene_, Path("link.json"));
    const struct {
        const char* what;
        std::string args;
        bool written;  // the scene was replaced by the result
        // A part of the output that follows the command's prefix; rows that succeed run with -q
        // and leave it empty.
        std::string message;
    } cases[] = {
        {"-o the scene", " '" + scene_ + "' -o '" + scene_ + "'", false,
         "-o " + scene_ + " is the scene read; give --in-place to write the result over it\n"},
        {"-o the scene by another path", " '" + scene_ + "' -o '" + Path("out/../short.json") + "'", false,
         "is the scene read; give --in-place"},
        {"-o the scene through a link", " '" + Path("link.json") + "' -o '" + scene_ + "'", false,
         "is the scene read; give --in-place"},
        {"no -o", " '" + scene_ + "'", false, "-o OUT is required: the file to write the result to (or --in-place)\n"},
        {"--in-place and -o another file", " '" + scene_ + "' --in-place -o '" + Path("other.json") + "'", false,
         "--in-place writes the result over " + scene_ + ", and -o " + Path("other.json") +
             " names another file; give one of the two\n"},
        {"--in-place", " -q '" + scene_ + "' --in-place", true, ""},
        {"--in-place -o the scene", " -q '" + scene_ + "' --in-place -o '" + scene_ + "'", true, ""},
    };
    // Both commands must refuse with the same words, so one table serves them and the prefix is
    // checked separately.
    for (const char* command : {"apply", "remove"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.what);
            // An --in-place row replaces the scene, so each row starts by putting the original
            // back. The unnamed stream is destroyed at the end of this statement, which writes out
            // and closes the file before the tool reads it.
            std::ofstream(scene_, std::ios::binary) << original;
            const ToolRun r = RunTool(command + c.args);
            EXPECT_EQ(r.status, c.written ? 0 : 1) << r.out;
            if (c.written) {
                EXPECT_EQ(r.out, "");
                // apply adds the master layer; remove takes the effect off the wall.
                const std::string now = Slurp(scene_);
                EXPECT_NE(now, original);
                // The original scene has no master layer, so after apply the name must be found
                // and after remove it must not. The comparison with the original above is what
                // shows that remove changed something.
                EXPECT_EQ(now.find("Master Ambrell Control") != std::string::npos, std::string(command) == "apply");
            } else {
                EXPECT_EQ(r.out.rfind(std::string("ambrell ") + command + ": ", 0), 0u) << r.out;
                EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
                // A refusal must leave the scene byte for byte as it was, including when -o points
                // at it through another path.
                EXPECT_EQ(Slurp(scene_), original);
            }
            // Checked after success and refusal alike: no partial file may stay beside the scene.
            // The file other.json must not appear either, since the one row that names it is
            // refused.
            EXPECT_FALSE(fs::exists(scene_ + ".partial"));
            EXPECT_FALSE(fs::exists(Path("other.json")));
        }
    }
}

TEST_F(Conventions, EveryMessageSaysWhoseItIsAndSuggestsWhatWasMeant) {
    const std::string s = "'" + scene_ + "'";
    // Both kinds of unknown name are covered: near ones get a suggestion (wal for Wall, BACK for
    // Back, --dpeth for --depth), while Lamp, paint and --colour get none. "Light 1" is the name
    // shown for the light, which has none in the scene.
    const struct {
        std::string args;
        std::string out;  // the whole output
    } cases[] = {
        {"render " + s + " --time 2 -o x.png",
         "ambrell render: --time 2: outside the composition; the composition \"Short\" runs over [0, 2) seconds (frames "
         "0-47 at 24 fps)\n"},
        {"render " + s + " --dpeth 16 -o x.png",
         "ambrell render: no option --dpeth; did you mean --depth? (ambrell help render lists the options)\n"},
        {"render " + s + " --resolutoin half -o x.png",
         "ambrell render: no option --resolutoin; did you mean --resolution? (ambrell help render lists the options)\n"},
        {"render " + s + " --colour red -o x.png",
         "ambrell render: no option --colour (ambrell help render lists the options)\n"},
        {"render " + s + " --depth 12 -o x.png",
         "ambrell render: --depth: 12 not in {8,16,32} (ambrell help render lists the options)\n"},
        {"render " + s, "ambrell render: --output is required (ambrell help render lists the options)\n"},
        {"apply " + s + " --in-palce",
         "ambrell apply: no option --in-palce; did you mean --in-place? (ambrell help apply "
         "lists the options)\n"},
        {"rendr " + s,
         "ambrell: no command \"rendr\"; did you mean render? (the commands are info, render, apply, "
         "remove, menu, version, serve, help)\n"},
        {"paint " + s,
         "ambrell: no command \"paint\" (the commands are info, render, apply, remove, menu, version, serve, "
         "help)\n"},
        {"render " + s + " --layer wal -o x.png",
         "ambrell render: --layer wal: no layer of that name (did you mean \"Wall\"?); the layers are \"Light 1\", \"Back\", "
         "\"Wall\"\n"},
        {"render " + s + " --layer BACK -o x.png",
         "ambrell render: --layer BACK: no layer of that name (did you mean \"Back\"?); the layers are \"Light 1\", \"Back\", "
         "\"Wall\"\n"},
        {"render " + s + " --layer Lamp -o x.png",
         "ambrell render: --layer Lamp: no layer of that name; the layers are \"Light 1\", \"Back\", \"Wall\"\n"},
        {"menu '" + Path("none.json") + "'", "ambrell menu: " + Path("none.json") + ": cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun r = ambrell_test::RunToolIn(Path("out"), c.args);
        EXPECT_EQ(r.status, 1);
        // The last character of the expected text picks the check. With a newline it is the
        // complete output; without one it is the beginning of a single line whose ending is left
        // open, as for the file that cannot be read. An entry must not be empty, since back()
        // needs a character.
        if (c.out.back() == '\n') {
            EXPECT_EQ(r.out, c.out);
        } else {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
            EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
        }
        // The commands run inside `out`, so an x.png written before the fault was noticed would be
        // found here.
        EXPECT_TRUE(Pictures(Path("out")).empty());
    }
    // A negative number is a value, not an option.
    const ToolRun negative = Render("--threads -2 -o x.png");
    // If -2 were taken for an option, the message would be about an unknown option. This exact
    // text shows that it reached --threads as its value and was refused there.
    EXPECT_EQ(
        negative.out,
        "ambrell render: --threads: expected 0 (one thread per processor) or a positive number of threads, not -2 "
        "(ambrell help render lists the options)\n");
}

TEST_F(Conventions, ThreadsZeroIsTheProcessorsThisProcessMayUse) {
    // taskset leaves the tool one processor, whatever the machine has.
    const ToolRun one = RunShell("taskset -c 0 '" AMBRELL_TOOL "' version");
    ASSERT_EQ(one.status, 0) << one.out;
    // The " (" after the number closes it, so a count such as 16 cannot pass for 1.
    EXPECT_NE(one.out.find("\nprocessors: 1 ("), std::string::npos) << one.out;
    const ToolRun two = RunShell("taskset -c 0,1 '" AMBRELL_TOOL "' version");
    // nproc --all counts the installed processors whatever this process may use. With a single
    // one, taskset has no processor 1 to give, so the check for two is skipped.
    if (RunShell("nproc --all").out != "1\n") {
        EXPECT_NE(two.out.find("\nprocessors: 2 ("), std::string::npos) << two.out;
    }
    ASSERT_EQ(RunShell("cd '" + Path("out") + "' && taskset -c 0 '" AMBRELL_TOOL "' render -q '" + scene_ +
                       "' --threads 0 -o a.png")
                  .status,
              0);
    ASSERT_EQ(Render("-q --threads 1 -o b.png").status, 0);
    // Limited to one processor, --threads 0 must render the same file, byte for byte, as --threads
    // 1 does without that limit.
    EXPECT_EQ(Slurp(Path("out/a.png")), Slurp(Path("out/b.png")));
}

}  // namespace
