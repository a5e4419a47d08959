// A written file reaches the disk before it takes its name: every output is synced under its
// temporary name and only then renamed into place, and one of more than a megabyte has its
// writeback started while it is written, so that the sync waits only for its tail. The tool's
// system calls are seen through a small library preloaded into it, which logs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;

using ambrell_test::kSanitized;

struct Call {
    std::string what, file, to;  // file: the synced file's name (no folder), or rename's source
};

std::vector<Call> ReadLog(const std::string& text) {
    std::vector<Call> calls;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Call c;
        fields >> c.what >> c.file >> c.to;
        c.file = fs::path(c.file).filename().string();
        c.to = fs::path(c.to).filename().string();
        calls.push_back(c);
    }
    return calls;
}

class Durability : public ambrell_test::TempDirTest {};

TEST_F(Durability, EveryFileIsSyncedBeforeItIsRenamedIntoPlace) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers' runtime cannot follow a preloaded library";
    Write("s.json", R"({"composition": {"width": 420, "height": 380}, "layers": [
      {"kind": "light", "position": [100, 40, -300]},
      {"kind": "solid", "color": [0.6, 0.4, 0.2, 1], "effects": [{"params": {"Distance Scale": 80}}]}]})");
    const struct {
        const char* what;
        std::string args;
        const char* out;
        bool large;  // more than a megabyte: its writeback is started before it is synced
    } kCases[] = {
        {"PNG, parallel segments", "render s.json -o out.png", "out.png", false},
        {"PNG, stored segments", "render s.json --depth 16 --png-compression 0 -o out.png", "out.png", true},
        {"PNG, libpng", "render s.json --png-compression 9 -o out.png", "out.png", false},
        {"OpenEXR", "render s.json --depth 32 --threads 3 -o out.exr", "out.exr", true},
        {"PAM", "render s.json --depth 8 -o out.pam", "out.pam", false},
        {"scene", "apply s.json -o out.json", "out.json", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        fs::remove(Path("calls"));
        const ambrell_test::ToolRun r = ambrell_test::RunToolIn(
            dir_.string(), c.args + " -q", "LD_PRELOAD='" AMBRELL_SYNC_LOG_LIBRARY "' AMBRELL_SYNC_LOG=calls");
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(fs::exists(Path(c.out)));
        EXPECT_EQ(fs::file_size(Path(c.out)) > (std::uintmax_t{1} << 20), c.large) << "the case's size";
        const std::vector<Call> calls = ReadLog(ambrell_test::Slurp(Path("calls")));
        std::size_t rename = calls.size();
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].what == "rename" && calls[i].to == c.out) {
                EXPECT_EQ(rename, calls.size()) << "renamed twice";
                rename = i;
            }
        }
        ASSERT_LT(rename, calls.size()) << "never renamed into place";
        const std::string temporary = calls[rename].file;
        EXPECT_EQ(temporary.rfind(std::string(c.out) + ".", 0), 0u) << temporary;
        std::size_t synced = calls.size(), writeback = calls.size();
        for (std::size_t i = 0; i < rename; ++i) {
            if (calls[i].file != temporary) continue;
            if (calls[i].what == "fsync") synced = i;
            if (calls[i].what == "writeback" && writeback == calls.size()) writeback = i;
        }
        EXPECT_LT(synced, rename) << "not synced before it was renamed";
        if (c.large) {
            EXPECT_LT(writeback, synced) << "its writeback was not started before the sync";
        }
    }
}

}  // namespace
