// The row kernels, side by side in one run:
//
//   kernels/<depth>/lights:<n>/<path>   a 1920-pixel row band of 64 rows, 1, 4 and 16 lights of
//                                       mixed types, on each path: the straightforward
//                                       reference (reference_row.h), the scalar definition
//                                       (ShadePixel per pixel), and the SSE2 and AVX2 vector
//                                       kernels where the processor has them;
//   pool/threads:<n>                    a whole 1920 × 1080 frame, 8-bit, 4 lights, on the
//                                       best path, its rows spread over n threads by simhost's
//                                       row pool (kernel work only: no host, no copies).
//
// Each reports ns per pixel-light; at the end a table gives the ratios of the medians (or
// of the single runs): each path's speed-up over the scalar definition and over the
// reference, and the pool's speed-up over one thread as a fraction of n, with where the
// rest goes: the share of the threads' time spent shading (what the pool itself loses is
// the remainder) and the frame's shading time summed over the threads against one thread's
// (above 1 when each core runs slower while the others are busy).
//
// Without arguments it runs 5 repetitions (11 of the pool's) in random interleaved order and
// reports the aggregates; `--smoke` runs each benchmark once, briefly (ctest does, so it never rots).
// Other Google Benchmark flags pass through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/reference_row.h"
#include "shading/kernels.h"
#include "shading/lighting.h"
#include "shading/row_paths.h"
#include "simhost/core/row_pool.h"
#include "tests/support/shading_frame.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kBandRows = 64;
constexpr int kFrameRows = 1080;
constexpr int kPoolLights = 4;

// The frame of the tests, with a 1920-pixel row, the camera over the frame's centre and
// lights of mixed types spread over it: point, spot (with feather), parallel, ambient.
struct Frame : ambrell_test::ShadingFrame {
    explicit Frame(int light_count) {
        const A_long types[] = {AEGP_LightType_POINT, AEGP_LightType_SPOT, AEGP_LightType_PARALLEL,
                                AEGP_LightType_AMBIENT};
        std::vector<ambrell::LightSource> mixed;
        for (int k = 0; k < light_count; ++k) {
            ambrell::LightSource l =
                ambrell_test::WhiteLight(types[k % 4], 200.0 + 97.0 * k, 150.0 + 53.0 * k, -400.0, 0.6);
            l.color[1] = 0.5 + 0.5 * (k % 2);
            l.color[2] = 0.7;
            l.color[3] = 1.0 - 0.1 * (k % 3);
            const double d[3] = {960 - l.position[0], 540 - l.position[1], 400};
            const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int i = 0; i < 3; ++i) l.axis[i] = d[i] / n;
            ambrell::SetCone(
                &l, 90, 50, +[](double x) { return std::cos(x); });
            mixed.push_back(l);
        }
        UseLights(mixed);
        layer.camera_position[0] = 960;
        layer.camera_position[1] = 540;
        layer.camera_position[2] = -2666.7;
        raster.row_width = kWidth;
    }
};

// One depth: its pixel type, a fill colour, the path's row function and the reference.
template <typename Pixel>
struct Depth {
    const char* name;
    Pixel fill;
    double full;
    void (*const ambrell::RowFunctions::*shade)(const ambrell::ShadingContext&, A_long, const Pixel*, Pixel*);
};

void CountPixelLights(benchmark::State& state, double pixels, int lights) {
    state.SetItemsProcessed(static_cast<int64_t>(static_cast<double>(state.iterations()) * pixels));
    // Seconds per pixel and light, printed with an SI prefix (n = nanoseconds).
    state.counters["time_per_pixel_light"] =
        benchmark::Counter(pixels * lights * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A band of rows on one path (null: the reference).
template <typename Pixel>
void BM_Rows(benchmark::State& state, Depth<Pixel> depth, const ambrell::RowFunctions* path, int lights) {
    Frame frame(lights);
    std::vector<Pixel> in(static_cast<std::size_t>(kWidth) * kBandRows, depth.fill);
    std::vector<Pixel> out(in.size());
    const ambrell::ShadingContext& ctx = *frame.ctx();
    for (auto _ : state) {
        for (int y = 0; y < kBandRows; ++y) {
            // Rows from the frame's middle, where the lights are.
            const A_long row = 500 + y;
            const std::size_t at = static_cast<std::size_t>(y) * kWidth;
            if (path != nullptr) {
                (path->*depth.shade)(ctx, row, &in[at], &out[at]);
            } else {
                ambrell_bench::ReferenceRow(ctx, row, &in[at], &out[at], depth.full);
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountPixelLights(state, static_cast<double>(kWidth) * kBandRows, lights);
}

// A whole 8-bit frame through the row pool on `threads` threads, one kernel call per row.
void BM_Pool(benchmark::State& state, int threads) {
    static simhost::RowPool pool;
    Frame frame(kPoolLights);
    std::vector<PF_Pixel8> in(static_cast<std::size_t>(kWidth) * kFrameRows, PF_Pixel8{255, 120, 160, 200});
    std::vector<PF_Pixel8> out(in.size());
    ambrell::ShadingContext* ctx = frame.ctx();
    const simhost::RowBands bands = simhost::CutRows(0, kFrameRows, out.data(), kWidth * sizeof(PF_Pixel8), threads);
    // Where the time goes: the threads' time inside bands, summed, against the wall time.
    using Clock = std::chrono::steady_clock;
    std::atomic<std::int64_t> in_bands{0};
    Clock::duration wall{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        pool.Run(bands.count(), threads, [&](A_long band) {
            const Clock::time_point t0 = Clock::now();
            for (A_long y = bands.begin(band); y < bands.end(band); ++y) {
                const std::size_t at = static_cast<std::size_t>(y) * kWidth;
                ambrell::ShadeRow8(ctx, 0, y, &in[at], &out[at]);
            }
            in_bands.fetch_add((Clock::now() - t0).count(), std::memory_order_relaxed);
            return true;
        });
        wall += Clock::now() - start;
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    CountPixelLights(state, static_cast<double>(kWidth) * kFrameRows, kPoolLights);
    const double work = static_cast<double>(in_bands.load());
    // busy: the share of threads × wall time spent shading (what the pool loses is the
    // rest); work_ms: the frame's shading time summed over the threads, which grows above
    // one thread's when each core runs slower with others busy.
    state.counters["busy"] = wall.count() > 0 ? work / (threads * static_cast<double>(wall.count())) : 0.0;
    state.counters["work_ms"] = work * 1e3 * Clock::period::num / Clock::period::den /
                                static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

template <typename Pixel>
void RegisterDepth(const Depth<Pixel>& depth) {
    for (int lights : {1, 4, 16}) {
        const std::string base = std::string("kernels/") + depth.name + "/lights:" + std::to_string(lights) + "/";
        benchmark::RegisterBenchmark((base + "reference").c_str(), BM_Rows<Pixel>, depth, nullptr, lights)
            ->Unit(benchmark::kMicrosecond);
        for (ambrell::RowPath p : ambrell::kRowPaths) {
            if (const ambrell::RowFunctions* path = ambrell::RowFunctionsFor(p)) {
                benchmark::RegisterBenchmark((base + ambrell::RowPathName(p)).c_str(), BM_Rows<Pixel>, depth, path,
                                             lights)
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
}

// Collects the median (or the only) time of every benchmark and prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || run.run_type == Run::RT_Iteration) {
                // An iteration's time is kept only until a median of the same name arrives.
                auto& slot = times_[NameOf(run)];
                if (median || !slot.median) {
                    const auto busy = run.counters.find("busy"), work = run.counters.find("work_ms");
                    slot = {run.GetAdjustedRealTime(), median, busy == run.counters.end() ? 0.0 : busy->second.value,
                            work == run.counters.end() ? 0.0 : work->second.value};
                }
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nRatios of medians, same run (higher is faster):\n");
        for (const char* depth : {"8-bit", "16-bit", "float"}) {
            for (int lights : {1, 4, 16}) {
                const std::string base = std::string("kernels/") + depth + "/lights:" + std::to_string(lights) + "/";
                const double scalar = Time(base + "scalar"), reference = Time(base + "reference");
                std::printf("  %-7s %2d lights:", depth, lights);
                for (const char* path : {"sse2", "avx2"}) {
                    const double t = Time(base + path);
                    if (t > 0) std::printf("  %s %5.2fx scalar %5.2fx reference", path, scalar / t, reference / t);
                }
                if (scalar > 0) std::printf("  scalar %5.2fx reference", reference / scalar);
                std::printf("\n");
            }
        }
        const std::string pool = "pool/threads:";
        const double one = Time(pool + "1/real_time");
        const auto one_slot = times_.find(pool + "1/real_time");
        for (int n : {2, 4, 8}) {
            const std::string name = pool + std::to_string(n) + "/real_time";
            const double t = Time(name);
            if (one > 0 && t > 0) {
                const Slot& s = times_.at(name);
                std::printf(
                    "  pool %d threads: %5.2fx one thread = %.2f x %d; threads shading %.0f %% of the time, "
                    "the frame's work %.2fx one thread's\n",
                    n, one / t, one / t / n, n, 100 * s.busy,
                    one_slot->second.work_ms > 0 ? s.work_ms / one_slot->second.work_ms : 0.0);
            }
        }
    }

private:
    // The run's name without the "/repeats:N" a benchmark's own repetition count adds.
    static std::string NameOf(const Run& run) {
        std::string name = run.run_name.str();
        const std::size_t at = name.find("/repeats:");
        if (at != std::string::npos) name.erase(at, name.find('/', at + 1) - at);
        return name;
    }
    struct Slot {
        double time = 0;
        bool median = false;
        double busy = 0, work_ms = 0;  // the pool's counters
    };
    double Time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second.time;
    }
    std::map<std::string, Slot> times_;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const bool smoke = std::find(args.begin(), args.end(), "--smoke") != args.end();
    args.erase(std::remove(args.begin(), args.end(), "--smoke"), args.end());
    auto given = [&](const std::string& flag) {
        return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a.rfind(flag, 0) == 0; });
    };
    const bool repetitions_given = given("--benchmark_repetitions");
    if (smoke) {
        args.insert(args.begin() + 1, {"--benchmark_repetitions=1", "--benchmark_min_time=0.0001"});
    } else {
        if (!repetitions_given) args.push_back("--benchmark_repetitions=5");
        if (!given("--benchmark_enable_random_interleaving"))
            args.push_back("--benchmark_enable_random_interleaving=true");
        if (!given("--benchmark_report_aggregates_only")) args.push_back("--benchmark_report_aggregates_only=true");
    }
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    int count = static_cast<int>(raw.size());

    RegisterDepth(Depth<PF_Pixel8>{"8-bit", {255, 120, 160, 200}, 255.0, &ambrell::RowFunctions::shade8});
    RegisterDepth(Depth<PF_Pixel16>{"16-bit", {32768, 15000, 20000, 25000}, 32768.0, &ambrell::RowFunctions::shade16});
    RegisterDepth(Depth<PF_PixelFloat>{"float", {1.0f, 0.45f, 0.6f, 0.75f}, 1.0, &ambrell::RowFunctions::shade_float});
    for (int threads : {1, 2, 4, 8}) {
        auto* b = benchmark::RegisterBenchmark(("pool/threads:" + std::to_string(threads)).c_str(), BM_Pool, threads)
                      ->Unit(benchmark::kMillisecond)
                      ->UseRealTime();
        // Wall-clock time on a shared machine: more repetitions for a steadier median.
        if (!smoke && !repetitions_given) b->Repetitions(11);
    }

    benchmark::Initialize(&count, raw.data());
    if (benchmark::ReportUnrecognizedArguments(count, raw.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
