// `ambrell serve`'s update time: one edit (Distance Scale moved) checked by the scene loader,
// then the composition view rendered through the effect and written as the PNG the page gets,
// on the built-in demo scene (1920 × 1080, four lights), at full and half resolution, on one
// thread and on all. The configurations are interleaved, one update each per round; medians.
//
//   serve_bench [--smoke] [--repetitions N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "simhost/core/platform.h"
#include "simhost/model/scene_file.h"
#include "simhost/simhost.h"
#include "tools/demo_scene.h"
#include "tools/serve_session.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Takes a copy, so sorting leaves the caller's samples in order. The vector must not be empty; an
// even count gives the upper middle value, the third of four.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int repetitions = 9;
    for (int i = 1; i < argc; ++i) {
        // Arguments apply from left to right: "--smoke --repetitions 3" runs three rounds, the
        // reverse order runs one.
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true, repetitions = 1;
        // atoi gives 0 for text that is not a number; the floor of 1 makes sure Median has a
        // sample.
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
    }
    // canonical throws if argv[0] does not resolve to an existing file. The plug-ins sit beside
    // the program's directory: /b/bench/serve_bench looks in /b/plugins.
    const fs::path exe = fs::canonical(fs::path(argv[0]));
    const std::string plugins = (exe.parent_path().parent_path() / "plugins").string();
    const fs::path dir = fs::temp_directory_path() / ("ambrell-serve-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);

    simhost::Host host;
    simhost::InstalledEffect& effect =
        host.InstallEffect(host.LoadLibrary(plugins + "/AmbrellEffect" + simhost::kPluginSuffix));
    if (host.GlobalSetup(effect) != 0 || host.ParamsSetup(effect) != 0) {
        std::fprintf(stderr, "serve_bench: effect set-up failed\n");
        return 1;
    }
    struct Config {
        int downsample;
        int threads;
        std::vector<double> edit, update;
    };
    // hardware_concurrency may return 0 when the count is unknown.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The ratios at the end index this list by position, so keep the order: half then full on one
    // thread, then half and full on all.
    std::vector<Config> configs = {{2, 1, {}, {}}, {1, 1, {}, {}}, {2, cores, {}, {}}, {1, cores, {}, {}}};
    // The Wall, the demo's lit layer, is the last layer; its effect the first.
    int failures = 0;
    // Grows by 7 before each update and never resets, so no edit repeats an earlier value: the
    // first round uses 407, 414, 421 and 428, the second starts at 435.
    double value = 400;
    for (int r = 0; r < repetitions; ++r) {
        for (Config& c : configs) {
            host.set_threads(c.threads);
            // Each update gets a new session on the shared host, built before t0 so that its cost
            // stays out of both times.
            ambrell_tool::ServeSession session(host, ambrell_tool::kDemoScene, "(built-in demo scene)", ".",
                                               (dir / "saved.json").string(), c.downsample, dir.string());
            const json edit = {{"layer", 5}, {"effect", 0}, {"param", "Distance Scale"}, {"value", value += 7}};
            const auto t0 = std::chrono::steady_clock::now();
            const std::string why = session.Edit(edit);
            const auto t1 = std::chrono::steady_clock::now();
            const ambrell_tool::ServeFrame frame = session.Render({0, ""});
            const auto t2 = std::chrono::steady_clock::now();
            // A failed update is still timed and the run goes on, but one failure is enough to
            // suppress the report below.
            if (!why.empty() || !frame.error.empty() || frame.png.empty()) {
                std::fprintf(stderr, "serve_bench: %s%s\n", why.c_str(), frame.error.c_str());
                ++failures;
            }
            c.edit.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            // Measured from t0, so the update time includes the edit time.
            c.update.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
        }
    }
    // The project is emptied while the effect is still set up; only then is the effect set down.
    host.project() = simhost::Project{};
    host.GlobalSetdown(effect);
    fs::remove_all(dir);
    // Checked after the clean-up, so a failed update still removes the temporary directory.
    if (failures != 0) return 1;
    std::printf("serve update on the built-in demo (1920 x 1080 composition view), medians of %d (milliseconds)\n",
                repetitions);
    for (const Config& c : configs) {
        std::printf("serve update: %s resolution, %2d thread%s: %8.1f ms  (edit checked and loaded: %.1f ms)\n",
                    c.downsample == 2 ? "half" : "full", c.threads, c.threads == 1 ? " " : "s", Median(c.update),
                    Median(c.edit));
    }
    if (smoke) return 0;
    // Above 1 means full resolution is slower: medians of 80 ms and 25 ms print 3.20.
    std::printf("ratio full / half: %.2f on 1 thread, %.2f on %d threads\n",
                Median(configs[1].update) / Median(configs[0].update),
                Median(configs[3].update) / Median(configs[2].update), cores);
    return 0;
}
