// The three row kernels over a 1920 x 1080 frame with 1, 4 and 16 lights of mixed types.
// Reports pixels per second and nanoseconds per pixel per light.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "shading/kernels.h"
#include "shading/lighting.h"
#include "tests/support/shading_frame.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The frame of the tests, with a 1920-pixel row, the camera over the frame's centre and
// lights of mixed types spread over it: point, spot (with feather), parallel, ambient.
struct Frame : ambrell_test::ShadingFrame {
    explicit Frame(int light_count) {
        const A_long types[] = {AEGP_LightType_POINT, AEGP_LightType_SPOT, AEGP_LightType_PARALLEL,
                                AEGP_LightType_AMBIENT};
        std::vector<ambrell::LightSource> mixed;
        for (int k = 0; k < light_count; ++k) {
            ambrell::LightSource l = ambrell_test::WhiteLight(types[k % 4], 200.0 + 97.0 * k, 150.0 + 53.0 * k, -400.0, 0.6);
            l.color[1] = 0.5 + 0.5 * (k % 2);
            l.color[2] = 0.7;
            l.color[3] = 1.0 - 0.1 * (k % 3);
            const double d[3] = {960 - l.position[0], 540 - l.position[1], 400};
            const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int i = 0; i < 3; ++i) l.axis[i] = d[i] / n;
            ambrell::SetCone(&l, 90, 50, +[](double x) { return std::cos(x); });
            mixed.push_back(l);
        }
        UseLights(mixed);
        ctx.camera_position[0] = 960;
        ctx.camera_position[1] = 540;
        ctx.camera_position[2] = -2666.7;
        ctx.row_width = kWidth;
    }
};

template <typename Pixel, PF_Err (*Kernel)(void*, A_long, A_long, Pixel*, Pixel*)>
void BM_Kernel(benchmark::State& state, Pixel fill) {
    const int light_count = static_cast<int>(state.range(0));
    Frame frame(light_count);
    std::vector<Pixel> in(static_cast<std::size_t>(kWidth) * kHeight, fill);
    std::vector<Pixel> out(in.size());
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            Kernel(&frame.ctx, 0, y, &in[static_cast<std::size_t>(y) * kWidth], &out[static_cast<std::size_t>(y) * kWidth]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    const double pixels = static_cast<double>(kWidth) * kHeight;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * pixels));
    // Seconds per pixel and light, printed with an SI prefix (n = nanoseconds).
    state.counters["time_per_pixel_light"] = benchmark::Counter(
        pixels * light_count * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ShadeRow8(benchmark::State& s) { BM_Kernel<PF_Pixel8, ambrell::ShadeRow8>(s, PF_Pixel8{255, 120, 160, 200}); }
void BM_ShadeRow16(benchmark::State& s) {
    BM_Kernel<PF_Pixel16, ambrell::ShadeRow16>(s, PF_Pixel16{32768, 15000, 20000, 25000});
}
void BM_ShadeRowFloat(benchmark::State& s) {
    BM_Kernel<PF_PixelFloat, ambrell::ShadeRowFloat>(s, PF_PixelFloat{1.0f, 0.45f, 0.6f, 0.75f});
}

BENCHMARK(BM_ShadeRow8)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadeRow16)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadeRowFloat)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
