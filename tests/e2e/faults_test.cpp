// The tool under faults, load and concurrency: files that cannot be mixed or lost (several
// writers of one name, a full disk, an interrupted render), outputs that never replace an
// input, bounds on threads and layers, and a long run whose peak memory stays flat.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "simhost/images/images.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_runner.h"

namespace {

namespace fs = std::filesystem;
using ambrell_test::Slurp;

using ambrell_test::kSanitized;

struct Finished {
    int status = -1;  // exit status, -1 when ended by a signal
    int signal = 0;
    std::string out;
};

struct Child {
    pid_t pid = -1;
    int output = -1;  // read end of the pipe of its standard output and error
};

// The tool as a child process in folder `dir` with `args`; with a file size limit in bytes
// when `file_limit` >= 0 (a disk that is full past that size: writes beyond it fail with
// EFBIG, the signal for it ignored). Its output goes through a pipe, which the limit spares.
Child Spawn(const std::string& dir, const std::vector<std::string>& args, long file_limit = -1,
            const char* program = AMBRELL_TOOL, long address_limit = -1) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid != 0) {
        close(fds[1]);
        return {pid, fds[0]};
    }
    close(fds[0]);
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    // A plain process, whatever the test runner left ignored (a job started in the background
    // by a shell has SIGINT ignored, and exec keeps it so). Set by the system call itself: a
    // sanitizer's interceptor of signal() in a forked child does not always pass it on.
    for (int sig : {SIGINT, SIGTERM}) {
        struct {
            void* handler;  // SIG_DFL; the rest as Linux lays out its kernel record
            unsigned long flags, restorer, mask;
        } default_action{};
        syscall(SYS_rt_sigaction, sig, &default_action, nullptr, sizeof default_action.mask);
    }
    if (file_limit >= 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (address_limit >= 0) {
        rlimit limit{static_cast<rlim_t>(address_limit), static_cast<rlim_t>(address_limit)};
        setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

Finished Wait(const Child& child) {
    Finished f;
    char buf[4096];
    for (ssize_t n; (n = read(child.output, buf, sizeof buf)) > 0;) f.out.append(buf, static_cast<std::size_t>(n));
    close(child.output);
    int raw = 0;
    if (waitpid(child.pid, &raw, 0) != child.pid) return f;
    f.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    f.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return f;
}

class Faults : public ambrell_test::TempDirTest {
protected:
    Finished Run(const std::vector<std::string>& args, long file_limit = -1) {
        return Wait(Spawn(dir_.string(), args, file_limit));
    }
    // The tool's run with its peak resident memory in KiB.
    Finished RunMeasured(const std::vector<std::string>& args, long* peak_kib) {
        std::vector<std::string> all{Path("peak"), AMBRELL_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        const Finished f = Wait(Spawn(dir_.string(), all, -1, AMBRELL_PEAK_MEMORY));
        *peak_kib = std::atol(Slurp(Path("peak")).c_str());
        return f;
    }
    // A small lit layer; `extra` adds fields to the composition.
    std::string SmallScene(const std::string& name, int width, int height, const std::string& extra = "") {
        return Write(name, R"({"composition": {"width": )" + std::to_string(width) + R"(, "height": )" +
                               std::to_string(height) + extra + R"(}, "layers": [
          {"kind": "light", "position": [8, 4, -40]},
          {"kind": "solid", "color": [0.6, 0.4, 0.2, 1], "effects": [{"params": {"Distance Scale": 80}}]}]})");
    }
    void CopyExample(const std::string& name) {
        fs::copy(fs::path(AMBRELL_EXAMPLES_DIR) / name, dir_ / name);
        fs::copy(fs::path(AMBRELL_EXAMPLES_DIR) / "footage", dir_ / "footage",
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
    }
};

// The scene or any footage it reads, by any name (a hard link too), is never an output.
TEST_F(Faults, ARenderRefusesAnOutputThatIsOneOfItsInputs) {
    CopyExample("coloured-lights.json");
    fs::copy(dir_ / "coloured-lights.json", dir_ / "scene.png");
    fs::create_hard_link(dir_ / "footage/bricks.png", dir_ / "alias.png");
    fs::create_hard_link(dir_ / "footage/bricks.png", dir_ / "f1.png");
    const std::string bricks = Slurp(dir_ / "footage/bricks.png");
    const std::string scene = Slurp(dir_ / "scene.png");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } kCases[] = {
        {{"render", "coloured-lights.json", "-o", "footage/bricks.png"},
         "-o footage/bricks.png: is the footage footage/bricks.png (coloured-lights.json: layers[5].file), which the render reads"},
        {{"render", "coloured-lights.json", "--comp", "-o", "alias.png"},
         "-o alias.png: is the footage footage/bricks.png"},
        {{"render", "coloured-lights.json", "--frames", "0-2", "-o", "f#.png"},
         "-o f1.png: is the footage footage/bricks.png"},
        {{"render", "scene.png", "-o", "scene.png"},
         "-o scene.png: is the scene file scene.png, which the render reads"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.back());
        const Finished r = Run(c.args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(Slurp(dir_ / "footage/bricks.png"), bricks);
        EXPECT_EQ(Slurp(dir_ / "scene.png"), scene);
        EXPECT_FALSE(fs::exists(dir_ / "f0.png"));
        EXPECT_EQ(Temporaries(), "");
    }
}

// --threads: one below the bound and at it render, one past it is refused with the bound.
TEST_F(Faults, ThreadsAreBoundedAtFourForEachProcessor) {
    SmallScene("s.json", 16, 8);
    const int most = 4 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int n : {most - 1, most, most + 1}) {
        SCOPED_TRACE(n);
        fs::remove(Path("out.png"));
        const Finished r = Run({"render", "s.json", "--threads", std::to_string(n), "-o", "out.png"});
        if (n <= most) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(fs::exists(Path("out.png")));
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("--threads " + std::to_string(n) + ": at most " + std::to_string(most)),
                      std::string::npos)
                << r.out;
            EXPECT_FALSE(fs::exists(Path("out.png")));
        }
    }
}

// A compression level given for a file that is not PNG is refused, not silently dropped.
TEST_F(Faults, PngCompressionIsRefusedForAFileThatIsNotPng) {
    SmallScene("s.json", 16, 8);
    const struct {
        std::vector<std::string> args;
        int status;
    } kCases[] = {
        {{"--depth", "32", "--png-compression", "3", "-o", "out.exr"}, 1},
        {{"--png-compression", "0", "-o", "out.pam"}, 1},
        {{"--depth", "16", "--png-compression", "9", "-o", "out.pam"}, 1},
        {{"--png-compression", "9", "-o", "out.png"}, 0},
        {{"--depth", "32", "-o", "out.exr"}, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args{"render", "s.json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Finished r = Run(args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(fs::exists(Path(c.args.back())), c.status == 0);
        if (c.status != 0) {
            EXPECT_NE(r.out.find("the level applies to PNG files only"), std::string::npos) << r.out;
        }
    }
}

// A name without a folder is the file of that name here, never one the loader searches for.
TEST_F(Faults, InfoOpensTheFileItIsGiven) {
    for (const char* ext : {".so", ".pipl"}) {
        fs::copy(fs::path(AMBRELL_PLUGIN_DIR) / (std::string("AmbrellEffect") + ext),
                 dir_ / (std::string("AmbrellEffect") + ext));
    }
    Write("libz.so.1", "not a library");
    const struct {
        const char* name;
        int status;
        const char* message;
    } kCases[] = {
        {"AmbrellEffect.so", 0, "name: Ambrell\n"},
        {"libz.so.1", 1, "libz.so.1: not a plug-in library (./libz.so.1:"},
        {"libm.so.6", 1, "libm.so.6: no such file or it cannot be read"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Finished r = Run({"info", c.name});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
}

// The layer limit, 4096: a scene one below, at and one past it; Apply, which adds the master
// layer, with a result one below, at and one past it.
TEST_F(Faults, TheLayerLimitHoldsForScenesAndForWhatApplyWrites) {
    auto nulls = [&](int n) {
        std::string text = R"({"layers": [)";
        for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + R"({"kind": "null"})";
        return Write(std::to_string(n) + ".json", text + "]}");
    };
    for (int n : {4095, 4096, 4097}) {
        SCOPED_TRACE(n);
        nulls(n);
        const Finished r = Run({"menu", std::to_string(n) + ".json"});
        EXPECT_EQ(r.status, n <= 4096 ? 0 : 1) << r.out;
        if (n > 4096) {
            EXPECT_NE(r.out.find("layers: more than 4096 layers"), std::string::npos) << r.out;
        }
    }
    nulls(4094);
    for (int n : {4094, 4095, 4096}) {
        SCOPED_TRACE("apply " + std::to_string(n));
        const std::string out = "applied-" + std::to_string(n) + ".json";
        const Finished r = Run({"apply", std::to_string(n) + ".json", "-o", out});
        if (n < 4096) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(Run({"menu", out}).status, 0);
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_NE(r.out.find("would have 4097 layers, more than the 4096 a scene may have; nothing was written"),
                      std::string::npos)
                << r.out;
            EXPECT_FALSE(fs::exists(Path(out)));
        }
    }
}

// Every limit of a scene file one below, at and one past it (the layer limit has a test of
// its own): the first two load, the third is refused with a message naming the field.
TEST_F(Faults, SceneLimitsHoldOneBelowAtAndOnePast) {
    auto lights = [](int n) {
        std::string text = R"({"layers": [)";
        for (int i = 0; i < n; ++i) text += std::string(i ? "," : "") + R"({"kind": "light"})";
        return text + "]}";
    };
    auto start = [](const char* seconds) {
        return std::string(R"({"composition": {"width": 8, "height": 8, "frame_rate": 1, "duration": 86400},
          "layers": [{"kind": "solid", "start": )") +
               seconds + R"(, "effects": [{}]}]})";
    };
    const struct {
        const char* what;
        std::string below, at, past;
        const char* message;
        std::vector<std::string> render;  // empty: the scene is loaded (ambrell menu)
    } kCases[] = {
        {"composition side",
         R"({"composition": {"width": 16383}})",
         R"({"composition": {"width": 16384}})",
         R"({"composition": {"width": 16385}})",
         "composition.width: expected a whole number from 1 to 16384",
         {}},
        {"composition area",
         R"({"composition": {"width": 8192, "height": 8191}})",
         R"({"composition": {"width": 8192, "height": 8192}})",
         R"({"composition": {"width": 8192, "height": 8193}})",
         "composition: expected at most 67108864 pixels",
         {}},
        {"layer side",
         R"({"layers": [{"kind": "solid", "size": [16383, 1]}]})",
         R"({"layers": [{"kind": "solid", "size": [16384, 1]}]})",
         R"({"layers": [{"kind": "solid", "size": [16385, 1]}]})",
         "layers[0].size[0]: expected a number from 1 to 16384",
         {}},
        {"pixel aspect",
         R"({"composition": {"pixel_aspect": [65535, 1]}})",
         R"({"composition": {"pixel_aspect": [65536, 1]}})",
         R"({"composition": {"pixel_aspect": [65537, 1]}})",
         "composition.pixel_aspect: expected [numerator, denominator]",
         {}},
        {"highest frame rate",
         R"({"composition": {"frame_rate": 239.999}})",
         R"({"composition": {"frame_rate": 240}})",
         R"({"composition": {"frame_rate": 240.001}})",
         "composition.frame_rate: expected a number from 0.01 to 240",
         {}},
        {"lowest frame rate",
         R"({"composition": {"frame_rate": 0.011}})",
         R"({"composition": {"frame_rate": 0.01}})",
         R"({"composition": {"frame_rate": 0.00999}})",
         "composition.frame_rate: expected a number from 0.01 to 240",
         {}},
        {"duration",
         R"({"composition": {"duration": 86399.999}})",
         R"({"composition": {"duration": 86400}})",
         R"({"composition": {"duration": 86400.001}})",
         "composition.duration: expected a number from 0.001 to 86400",
         {}},
        {"lights", lights(255), lights(256), lights(257), "layers[256]: more than 256 lights", {}},
        {"time from the layer's start",
         start("-0.5"),
         start("-1"),
         start("-1.5"),
         "at most 86400 s from 0 and from the layer's start",
         {"--time", "86399", "-o", "t.png"}},
    };
    for (const auto& c : kCases) {
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(std::string(c.what) + (k == 0 ? ", one below" : k == 1 ? ", at the limit" : ", one past"));
            Write("limit.json", k == 0 ? c.below : k == 1 ? c.at : c.past);
            std::vector<std::string> args{c.render.empty() ? "menu" : "render", "limit.json"};
            args.insert(args.end(), c.render.begin(), c.render.end());
            const Finished r = Run(args);
            EXPECT_EQ(r.status, k < 2 ? 0 : 1) << r.out;
            if (k == 2) {
                EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
            }
        }
    }
}

// Out of memory, wherever the tool meets it (a frame of 1 GiB under an address-space limit of
// 1.5 GB): it says so and exits with status 1, writing nothing.
TEST_F(Faults, RunningOutOfMemorySaysSoAndExitsWithOne) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
    Write("big.json", R"({"composition": {"width": 8192, "height": 8192}, "layers": [
      {"kind": "light", "position": [10, 10, -100]}, {"kind": "solid", "effects": [{}]}]})");
    for (const char* view : {"--layer=Solid 1", "--comp"}) {
        SCOPED_TRACE(view);
        const Finished r = Wait(Spawn(dir_.string(), {"render", "big.json", view, "--depth", "32", "-o", "big.exr"}, -1,
                                      AMBRELL_TOOL, 1500L * 1000 * 1000));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("out of memory"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(Path("big.exr")));
        EXPECT_EQ(Temporaries(), "");
    }
}

// Six renders and three applies at once, all writing the same two names, five times over:
// every one succeeds and each name holds one whole file, the same as a render alone writes.
TEST_F(Faults, ConcurrentRendersAndAppliesOnTheSameFilesLeaveWholeFiles) {
    CopyExample("moving-light.json");
    ASSERT_EQ(Run({"render", "moving-light.json", "-o", "alone.png"}).status, 0);
    ASSERT_EQ(Run({"apply", "moving-light.json", "-o", "alone.json"}).status, 0);
    const std::string picture = Slurp(Path("alone.png"));
    const std::string applied = Slurp(Path("alone.json"));
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<Child> running;
        for (int i = 0; i < 9; ++i) {
            running.push_back(i < 6 ? Spawn(dir_.string(), {"render", "moving-light.json", "-o", "out.png"})
                                    : Spawn(dir_.string(), {"apply", "moving-light.json", "-o", "out.json"}));
        }
        for (const Child& child : running) {
            const Finished r = Wait(child);
            EXPECT_EQ(r.status, 0) << r.out;
        }
        EXPECT_EQ(Slurp(Path("out.png")), picture);
        EXPECT_EQ(simhost::ReadPng(Path("out.png")).width, 960);
        EXPECT_EQ(Slurp(Path("out.json")), applied);
        EXPECT_EQ(Temporaries(), "");
    }
}

// Every format on a disk that fills up at any point of the file: refused, nothing under the
// name, no temporary left; with room for the whole file it is written as without a limit.
TEST_F(Faults, AFullDiskIsRefusedAtEverySize) {
    SmallScene("s.json", 12, 6);
    const struct {
        const char* what;
        std::vector<std::string> args;  // the output name last
    } kCases[] = {
        {"PNG, parallel segments", {"render", "s.json", "-o", "out.png"}},
        {"PNG, libpng", {"render", "s.json", "--png-compression", "9", "-o", "out.png"}},
        {"OpenEXR", {"render", "s.json", "--depth", "32", "-o", "out.exr"}},
        {"PAM", {"render", "s.json", "--depth", "16", "-o", "out.pam"}},
        {"scene", {"apply", "s.json", "-o", "out.json"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::string out = Path(c.args.back());
        ASSERT_EQ(Run(c.args).status, 0);
        const std::string whole = Slurp(out);
        ASSERT_GT(whole.size(), 16u);
        fs::remove(out);
        const long size = static_cast<long>(whole.size());
        for (long limit : {0L, 1L, 8L, size / 2, size - 1, size}) {
            SCOPED_TRACE(limit);
            const Finished r = Run(c.args, limit);
            if (limit < size) {
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
                EXPECT_FALSE(fs::exists(out));
            } else {
                EXPECT_EQ(r.status, 0) << r.out;
                EXPECT_EQ(Slurp(out), whole);
                fs::remove(out);
            }
            EXPECT_EQ(Temporaries(), "");
        }
    }
}

// The same on a real file system filled to its last block, where the test may mount one.
TEST_F(Faults, AFullFileSystemIsRefused) {
    SmallScene("s.json", 12, 6);
    const fs::path mnt = dir_ / "mnt";
    fs::create_directories(mnt);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
        GTEST_SKIP() << "no small file system to fill: mounting a tmpfs needs the right to mount ("
                     << std::strerror(errno) << ")";
    }
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};
    {
        std::ofstream fill(mnt / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (fill.write(block.data(), block.size()) && fill.flush()) {}
    }
    for (const char* name : {"out.png", "out.exr", "out.pam"}) {
        SCOPED_TRACE(name);
        const std::string out = (mnt / name).string();
        std::vector<std::string> args{"render", "s.json", "-o", out};
        if (std::string(name) == "out.exr") args.insert(args.begin() + 2, {"--depth", "32"});
        const Finished r = Run(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("No space left on device"), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(out));
        EXPECT_EQ(Temporaries(), "");
    }
    fs::remove(mnt / "filler");
    EXPECT_EQ(Run({"render", "s.json", "--depth", "32", "-o", (mnt / "out.exr").string()}).status, 0);
}

// A render ended by SIGINT or SIGTERM while it writes takes its temporary with it.
TEST_F(Faults, AnInterruptedRenderLeavesNoTemporary) {
    // A large frame at the slowest level: seconds of writing in which to interrupt it.
    SmallScene("big.json", 4096, 4096);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const Child child = Spawn(dir_.string(), {"render", "big.json", "--png-compression", "9", "-o", "big.png"});
        bool seen = false;
        for (int i = 0; i < 60000 && !seen; ++i) {
            seen = !Temporaries().empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill(child.pid, sig);
        const Finished r = Wait(child);
        ASSERT_TRUE(seen) << "no temporary was written: " << r.out;
        EXPECT_EQ(r.signal, sig) << r.out;
        EXPECT_EQ(Temporaries(), "");
        EXPECT_FALSE(fs::exists(Path("big.png")));
    }
}

// A long run keeps the peak memory of a short one: a composition of several effect layers
// at all threads, 40 frames and 400; and 200 effect layers, 2 frames and 20.
TEST_F(Faults, ALongRunKeepsTheMemoryOfAShortOne) {
    auto scene = [&](const std::string& name, int layers) {
        std::string text = R"({"composition": {"width": 64, "height": 48, "frame_rate": 24, "duration": 30}, "layers": [
          {"kind": "light", "position": {"keys": [{"time": 0, "value": [0, 24, -60]}, {"time": 30, "value": [64, 24, -60]}]}},
          {"kind": "light", "light": {"type": "ambient", "intensity": 10}})";
        for (int i = 0; i < layers; ++i) {
            text += R"(, {"kind": "solid", "size": [64, 48], "position": [32, 24, )" + std::to_string(i) +
                    R"(], "anchor_point": [32, 24, 0], "effects": [{"params": {"Distance Scale": 100}}]})";
        }
        Write(name, text + "]}");
    };
    scene("several.json", 4);
    scene("many.json", 200);
    const struct {
        const char* scene;
        int short_run, long_run;
    } kCases[] = {{"several.json", 40, 400}, {"many.json", 2, 20}};
    // Under a sanitizer only the run itself is checked, so a shorter one does.
    const int shorten = kSanitized ? 10 : 1;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.scene);
        long peak[2] = {0, 0};
        double per_frame[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const int frames = std::max(1, (k == 0 ? c.short_run : c.long_run) / shorten);
            const auto start = std::chrono::steady_clock::now();
            const Finished r = RunMeasured(
                {"render", c.scene, "--comp", "--frames", "0-" + std::to_string(frames - 1), "-o", "f-###.png"},
                &peak[k]);
            per_frame[k] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
            ASSERT_EQ(r.status, 0) << r.out;
            char last[32];
            std::snprintf(last, sizeof last, "f-%03d.png", frames - 1);
            ASSERT_TRUE(fs::exists(Path(last)));
        }
        std::printf("%s: peak %ld KiB over %d frames, %ld KiB over %d; %.2f and %.2f ms a frame\n", c.scene, peak[0],
                    c.short_run, peak[1], c.long_run, per_frame[0] * 1e3, per_frame[1] * 1e3);
        if (kSanitized) continue;  // the sanitizers keep freed memory and slow every frame
        EXPECT_LE(peak[1], peak[0] + 1024);
        // The short run's frames carry the start-up too; the long run's must not be slower
        // (a generous bound: the machine may be busy with other work).
        EXPECT_LE(per_frame[1], 3 * per_frame[0] + 0.005);
    }
}

}  // namespace
