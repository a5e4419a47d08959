// The three row kernels over a 1920 x 1080 frame with 1, 4 and 16 lights of mixed types.
// Reports pixels per second and nanoseconds per pixel per light.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "shading/kernels.h"
#include "shading/lighting.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

double HostPow(double x, double y) { return std::pow(x, y); }
double HostExp(double x) { return std::exp(x); }

struct Frame {
    PF_UtilCallbacks utils{};
    PF_InData in{};
    std::vector<double> table = std::vector<double>(1024);
    std::vector<ambrell::LightSource> lights;
    ambrell::ShadingContext ctx{};

    explicit Frame(int light_count) {
        utils.ansi.exp = HostExp;
        in.utils = &utils;
        in.downsample_x = {1, 1};
        in.downsample_y = {1, 1};
        ambrell::BuildPowerTable(5.0, table.data(), HostPow);
        // Parallel, spot (with feather), point and ambient in turn, spread over the frame.
        const A_long types[] = {AEGP_LightType_POINT, AEGP_LightType_SPOT, AEGP_LightType_PARALLEL,
                                AEGP_LightType_AMBIENT};
        for (int k = 0; k < light_count; ++k) {
            ambrell::LightSource l{};
            l.active = true;
            l.light_type = types[k % 4];
            l.intensity = 0.6;
            l.color[0] = 1;
            l.color[1] = 0.5 + 0.5 * (k % 2);
            l.color[2] = 0.7;
            l.color[3] = 1.0 - 0.1 * (k % 3);
            l.position[0] = 200.0 + 97.0 * k;
            l.position[1] = 150.0 + 53.0 * k;
            l.position[2] = -400.0;
            const double d[3] = {960 - l.position[0], 540 - l.position[1], 400};
            const double n = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int i = 0; i < 3; ++i) l.axis[i] = d[i] / n;
            ambrell::SetCone(&l, 90, 50, +[](double x) { return std::cos(x); });
            lights.push_back(l);
        }
        for (int i = 0; i < 4; ++i) ctx.layer_to_world[i][i] = 1;
        ctx.normal[2] = 1;
        ctx.camera_position[0] = 960;
        ctx.camera_position[1] = 540;
        ctx.camera_position[2] = -2666.7;
        ctx.ambient = 1;
        ctx.diffuse = 0.5;
        ctx.specular = 0.5;
        ctx.shininess = 5;
        ctx.metal = 1;
        ctx.power_table = table.data();
        ctx.falloff_type = 1;
        ctx.falloff_constant = 1;
        ctx.pixel_aspect = 1;
        ctx.row_width = kWidth;
        ctx.light_count = static_cast<A_u_long>(lights.size());
        ctx.lights = lights.data();
        ctx.distance_scale = 250;
        ctx.in_data = &in;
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
