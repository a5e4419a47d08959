// The tool's whole pipeline for one frame, stage by stage, at one thread and at all threads:
// loading the scene (footage checked from its header), the layer's source (the footage
// decoded, sampled and premultiplied into a world, once per process), the effect's render
// (the kernels on the row pool) and writing the file (PNG at 8 and 16 bits, OpenEXR at 32).
// 1920 × 1080 footage under four lights of mixed types. Every stage is also given as its ratio
// to the shading at the same depth and threads, and each file's size beside the size zlib's
// default level (6) gives the same picture. Then: the fixed cost of a command (the tool on an
// 8 × 8 scene, against the tool doing nothing but print its help), a whole 4K render (source,
// shading, file) at 1, 2, 4, 8 and all threads, and the composition view against the render
// of its one layer (the built-in demo).
//
//   pipeline_bench [--smoke] [--repetitions N]     stage times, medians, and the ratios
//   pipeline_bench --comp [--repetitions N] [--threads T] [--depth D]  only the composition
//                                                  view, at every depth (or at D alone) and at one
//                                                  thread and all (or at T alone)
//   pipeline_bench --stages [--repetitions N] [--threads T] [--depth D]  only the stage times,
//                                                  at every depth (or at D alone) and at one
//                                                  thread and all (or at T alone); --without-file:
//                                                  each PNG also to /dev/null (no file, no sync)
//   pipeline_bench --scaling [--repetitions N] [--threads T] [--footage ours|zlib6]
//                                                  only the 4K render at 1/2/4/8/all threads (or
//                                                  at T alone), from footage by our writer and
//                                                  by libpng at zlib's level 6 (or one of them)
//   pipeline_bench [--footage ours] --write-footage FILE  writes that 4K level-6 footage (or
//                                                  our writer's) for command_bench.sh and stops
//   pipeline_bench --peak WIDTH HEIGHT DEPTH [FOOTAGE]  one render; prints its peak RSS
//   pipeline_bench [--repetitions N] --fixed-cost [OLD_TOOL] [--phases]  only the fixed cost, at
//                                                   least 21 times, interleaved with another
//                                                   build's tool; with --phases, then where this
//                                                   build's command spends it, phase by phase
//
// The peak-memory table runs `--peak` in a child process per size and depth, so each figure is
// a process of its own.
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfOutputFile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simhost/core/platform.h"
#include "simhost/render/compositor.h"
#include "simhost/images/images.h"
#include "simhost/images/png_segments.h"
#include "simhost/render/render.h"
#include "simhost/model/scene_file.h"
#include "simhost/simhost.h"
#include "tools/demo_scene.h"

namespace {

namespace fs = std::filesystem;

std::string Scene(int width, int height, const std::string& footage) {
    const std::string w = std::to_string(width), h = std::to_string(height);
    return R"({"composition": {"width": )" + w + R"(, "height": )" + h + R"(},
  "layers": [
    {"kind": "light", "position": [300, 200, -400], "point_of_interest": [960, 540, 0],
     "light": {"type": "spot", "cone_angle": 90, "cone_feather": 50}},
    {"kind": "light", "position": [1500, 300, -300], "light": {"type": "point", "color": [1, 0.6, 0.3]}},
    {"kind": "light", "position": [0, 0, -500], "point_of_interest": [960, 540, 0], "light": {"type": "parallel", "intensity": 40}},
    {"kind": "light", "light": {"type": "ambient", "intensity": 15}},
    {"kind": "footage", "name": "Wall", "file": ")" +
           footage + R"(", "size": [)" + w + ", " + h + R"(],
     "material": {"shininess": 20}, "effects": [{}]}]})";
}

// A footage file of the size: a gradient, so it compresses like a picture, not like a flat colour.
// With `grain`, each channel also varies by a few levels from pixel to pixel, as a camera's
// picture does, and the file is written as most tools write one: by libpng at zlib's default
// level (6), every row filter tried, one stream without flush points.
void WriteFootage(const std::string& path, int width, int height, bool grain = false) {
    simhost::World w(simhost::Depth::k8, width, height);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        PF_Pixel8* row = w.Row<PF_Pixel8>(y);
        for (int x = 0; x < width; ++x) {
            int n = 0;
            if (grain) {
                seed = seed * 1664525u + 1013904223u;
                n = static_cast<int>(seed >> 29);  // 0..7
            }
            const int r = x * 255 / width, g = y * 255 / height, b = (x ^ y) & 255;
            row[x] = grain
                         ? PF_Pixel8{255, static_cast<A_u_char>(r * 248 / 255 + n),
                                     static_cast<A_u_char>(g * 248 / 255 + (n ^ 5)),
                                     static_cast<A_u_char>(b * 248 / 255 + (n ^ 3))}
                         : PF_Pixel8{255, static_cast<A_u_char>(r), static_cast<A_u_char>(g), static_cast<A_u_char>(b)};
        }
    }
    simhost::WriteImage(path, w, {grain ? 6 : 1, 0});
}

struct Session {
    simhost::Host host;
    simhost::InstalledEffect* effect = nullptr;
    int instance = 0;
    simhost::LoadedScene scene;

    Session(const std::string& plugins, int threads) {
        host.set_threads(threads);
        effect = &host.InstallEffect(host.LoadLibrary(plugins + "/AmbrellEffect.so"));
        if (host.GlobalSetup(*effect) != 0 || host.ParamsSetup(*effect) != 0)
            throw std::runtime_error("effect set-up failed");
    }
    ~Session() { host.GlobalSetdown(*effect); }
    void Load(const std::string& text, const std::string& dir) {
        host.project() = simhost::Project();
        scene = simhost::LoadSceneText(host, text, "bench.json", dir);
        for (int id : host.project().FindComp(scene.comp)->layers) {
            const simhost::Layer& l = *host.project().FindLayer(id);
            if (!l.effects.empty()) instance = l.effects.front();
        }
    }
};

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string PluginDir(const char* argv0) {
    const fs::path exe = fs::canonical(fs::path(argv0));
    return (exe.parent_path().parent_path() / "plugins").string();
}

const char* Extension(simhost::Depth d) { return d == simhost::Depth::k32 ? ".exr" : ".png"; }

// `footage` is written by the caller, so that writing it is not counted; "" writes it here.
int Peak(const std::string& plugins, int width, int height, int depth, const std::string& dir, std::string footage) {
    if (footage.empty()) {
        footage = dir + "/footage-" + std::to_string(width) + ".png";
        WriteFootage(footage, width, height);
    }
    Session s(plugins, 0);
    s.Load(Scene(width, height, footage), dir);
    simhost::RenderOptions o;
    o.depth = depth == 32 ? simhost::Depth::k32 : depth == 16 ? simhost::Depth::k16 : simhost::Depth::k8;
    const simhost::RenderResult r = simhost::RenderInstance(s.host, s.instance, o);
    if (r.err != 0) return 1;
    simhost::WriteImage(dir + "/peak" + Extension(o.depth), *r.output);
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    std::printf("%ld\n", u.ru_maxrss);  // KiB
    return 0;
}

std::uintmax_t FileSize(const std::string& path) {
    std::error_code ec;
    const std::uintmax_t n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// The size of the float world as OpenEXR's own library writes it with ZIP (its default zlib
// level), for comparison with the tool's file.
std::uintmax_t OpenExrZipSize(const simhost::World& world, const std::string& path) {
    Imf::Header header(world.width(), world.height());
    header.compression() = Imf::ZIP_COMPRESSION;
    const PF_PixelFloat* origin = world.Row<PF_PixelFloat>(0);
    const struct {
        const char* name;
        const float* first;
    } channels[4] = {{"R", &origin->red}, {"G", &origin->green}, {"B", &origin->blue}, {"A", &origin->alpha}};
    Imf::FrameBuffer fb;
    for (const auto& c : channels) {
        header.channels().insert(c.name, Imf::Channel(Imf::FLOAT));
        fb.insert(c.name, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(const_cast<float*>(c.first)),
                                     sizeof(PF_PixelFloat), static_cast<std::size_t>(world.def.rowbytes)));
    }
    {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(fb);
        file.writePixels(world.height());
    }
    return FileSize(path);
}

// Wall time of a command, started as a user's shell starts it (posix_spawn, which forks
// without copying this process's pages, then exec) and waited for, its output dropped, in
// seconds. No shell in between: std::system would add /bin/sh's own start-up (about 1 ms here)
// and a fork of this large process to every figure.
// With `phases`, the command's standard error goes to that file and it is asked for its phase
// times (AMBRELL_PHASE_TIMES, tools/phases.h), counted from the moment before the spawn. With
// `cpu`, the processor time the command took (user and system, in seconds) is put there: less
// swayed than the wall time by the machine's other work and by the disk's sync.
double CommandSeconds(const std::vector<std::string>& command, const std::string& phases = "", double* cpu = nullptr) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, phases.empty() ? "/dev/null" : phases.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.push_back(*e);
    env_text.emplace_back();  // AMBRELL_PHASE_TIMES, set just before the spawn
    std::vector<char*> env;
    const double t = Seconds([&] {
        pid_t pid = -1;
        int status = 0;
        char** envp = environ;
        if (!phases.empty()) {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            env_text.back() = "AMBRELL_PHASE_TIMES=" +
                              std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
            for (std::string& e : env_text) env.push_back(e.data());
            env.push_back(nullptr);
            envp = env.data();
        }
        rusage used{};
        if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), envp) != 0 ||
            wait4(pid, &status, 0, &used) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "failed: %s\n", command.front().c_str());
        }
        if (cpu != nullptr) {
            *cpu = static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                   static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) * 1e-6;
        }
    });
    posix_spawn_file_actions_destroy(&files);
    return t;
}

// Where the time of a whole command on an 8 x 8 layer goes: the phases the tool notes
// (tools/phases.h), each the median over the runs of the time from the end of the one
// before (the first from the spawn), and "exit" from the last to the end of the wait.
void CommandPhases(const std::string& tool, const std::string& tiny, const fs::path& dir, int runs) {
    const std::string log = (dir / "phases.txt").string();
    std::vector<std::string> names;
    std::vector<std::vector<double>> spans;
    std::vector<double> whole;
    for (int r = 0; r < runs; ++r) {
        const double t = CommandSeconds({tool, "render", tiny, "-o", (dir / "tiny.png").string()}, log);
        whole.push_back(t * 1e3);
        std::FILE* f = std::fopen(log.c_str(), "r");
        if (f == nullptr) continue;
        char line[256], name[64];
        double end = 0, before = 0;
        for (std::size_t k = 0; std::fgets(line, sizeof line, f) != nullptr;) {
            if (std::sscanf(line, "phase %63s %lf", name, &end) != 2) continue;  // the command's own lines
            if (k == names.size()) names.push_back(name), spans.emplace_back();
            if (names[k] == name) spans[k].push_back(end - before);
            before = end;
            ++k;
        }
        std::fclose(f);
        if (names.empty() || names.back() != "exit") names.push_back("exit"), spans.emplace_back();
        spans.back().push_back(t * 1e3 - before);
    }
    std::printf(
        "\nphases of a whole command on an 8 x 8 layer (%s, ms, medians of %d; each from the end of the one before)\n",
        tool.c_str(), runs);
    for (std::size_t k = 0; k < names.size(); ++k) {
        std::printf("  %-18s %6.3f\n", names[k].c_str(), spans[k].empty() ? 0.0 : Median(spans[k]));
    }
    std::printf("  %-18s %6.3f\n", "whole", Median(whole));
}

// The fixed cost of a command: the tool rendering an 8 × 8 layer (nothing to speak of in
// pixels), against the same tool printing its help (starting the process and loading its
// libraries), and against a process that does nothing (/bin/true: what any command costs on
// this machine, the floor of both). With a second tool (another build's, `--fixed-cost OLD`),
// both are run in turn, so that both see the same machine, and compared.
void FixedCost(const std::vector<std::string>& tools, const fs::path& dir, int runs, bool phases) {
    const std::string tiny = (dir / "tiny.json").string();
    std::FILE* f = std::fopen(tiny.c_str(), "w");
    if (f != nullptr) {
        std::fputs(
            R"({"composition": {"width": 8, "height": 8}, "layers": [{"kind": "light", "light": {"type": "ambient"}},
  {"kind": "solid", "name": "S", "size": [8, 8], "color": [1, 0.5, 0], "effects": [{}]}]})",
            f);
        std::fclose(f);
    }
    std::vector<std::vector<double>> render(tools.size()), help(tools.size()), render_cpu(tools.size());
    std::vector<double> nothing, nothing_cpu;
    for (int r = 0; r < runs; ++r) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
            double cpu = 0;
            render[t].push_back(
                CommandSeconds({tools[t], "render", tiny, "-o", (dir / "tiny.png").string()}, "", &cpu));
            render_cpu[t].push_back(cpu);
            help[t].push_back(CommandSeconds({tools[t], "--help"}));
        }
        double cpu = 0;
        nothing.push_back(CommandSeconds({"/bin/true"}, "", &cpu));
        nothing_cpu.push_back(cpu);
    }
    std::printf(
        "\nfixed cost: a whole command on an 8 x 8 layer %.2f ms, the tool printing its help %.2f ms, a process "
        "doing nothing (/bin/true) %.2f ms (medians of %d)\n",
        Median(render[0]) * 1e3, Median(help[0]) * 1e3, Median(nothing) * 1e3, runs);
    std::printf("      processor time (user + system): the 8 x 8 command %.2f ms, /bin/true %.2f ms\n",
                Median(render_cpu[0]) * 1e3, Median(nothing_cpu) * 1e3);
    for (std::size_t t = 1; t < tools.size(); ++t) {
        std::printf(
            "      %s: the 8 x 8 command %.2f ms (%.2fx this one's), its help %.2f ms (%.2fx); processor "
            "time %.2f ms (%.2fx)\n",
            tools[t].c_str(), Median(render[t]) * 1e3, Median(render[t]) / Median(render[0]), Median(help[t]) * 1e3,
            Median(help[t]) / Median(help[0]), Median(render_cpu[t]) * 1e3,
            Median(render_cpu[t]) / Median(render_cpu[0]));
    }
    if (phases) CommandPhases(tools[0], tiny, dir, runs);
}

// Decoding and sampling the footage, shading and writing the file: a whole render of the
// footage layer at `threads`, as the tool runs it once; the medians of the whole and of each
// stage (source, shading, file), each timed within the same repetitions.
struct Stages {
    double whole = 0, source = 0, shade = 0, encode = 0;
};

Stages WholeRender(const std::string& plugins, const std::string& scene, const std::string& footage,
                   const std::string& dir, int width, int height, int threads, int repetitions) {
    Session s(plugins, threads);
    std::vector<double> whole, source, shade, encode;
    for (int r = 0; r < repetitions; ++r) {
        whole.push_back(Seconds([&] {
            s.Load(scene, dir);
            // As the footage layer's source is made: every pixel is sampled, none cleared first.
            auto world =
                std::make_shared<simhost::World>(simhost::Depth::k8, width, height, simhost::World::Init::kUndefined);
            source.push_back(
                Seconds([&] { simhost::MakeFootageSource(footage, width, height, 1, world.get(), threads); }));
            simhost::RenderOptions o;
            o.input = world.get();
            simhost::RenderResult out;
            shade.push_back(Seconds([&] { out = simhost::RenderInstance(s.host, s.instance, o); }));
            if (out.err != 0) throw std::runtime_error("render failed");
            encode.push_back(Seconds([&] { simhost::WriteImage(dir + "/whole.png", *out.output, {1, threads}); }));
        }));
    }
    return {Median(whole), Median(source), Median(shade), Median(encode)};
}

// The 4K whole render at 1, 2, 4, 8 and all threads (and the stages of each), from footage
// written by our PNG writer (parallel segments, each ending on a byte boundary) and, with
// `grain`, by libpng at zlib's default level (one stream, as any tool writes it).
void Scaling(const std::string& plugins, const fs::path& dir, bool smoke, int repetitions, int all, int only,
             bool grain) {
    const int w4 = smoke ? 640 : 3840, h4 = smoke ? 360 : 2160;
    const std::string file = (dir / (grain ? "footage-4k-zlib6.png" : "footage-4k.png")).string();
    WriteFootage(file, w4, h4, grain);
    const std::string scene4 = Scene(w4, h4, file);
    std::vector<int> counts = {1, 2, 4, 8};
    if (all != 8) counts.push_back(all);
    if (only > 0) counts = {only};
    const int reps = smoke ? 1 : std::max(3, repetitions / 2);
    std::printf("\n%d x %d, whole render (8-bit PNG), footage %s (%ju bytes), medians of %d:", w4, h4,
                grain ? "with grain by libpng at level 6" : "by our writer", FileSize(file), reps);
    std::vector<Stages> stages;
    for (int n : counts) {
        stages.push_back(WholeRender(plugins, scene4, file, dir.string(), w4, h4, n, reps));
        const double one = stages.front().whole, t = stages.back().whole;
        std::printf("  %d: %.1f ms (%.2fx, %.2f x N)", n, t * 1e3, one / t, one / t / n);
    }
    std::printf("\n%-7s %10s %10s %10s %10s   (ms; in brackets the speed-up over one thread)\n", "threads", "whole",
                "source", "shade", "encode");
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const Stages& a = stages.front();
        const Stages& b = stages[k];
        std::printf("%-7d %5.1f (%4.2f) %5.1f (%4.2f) %5.1f (%4.2f) %5.1f (%4.2f)\n", counts[k], b.whole * 1e3,
                    a.whole / b.whole, b.source * 1e3, a.source / b.source, b.shade * 1e3, a.shade / b.shade,
                    b.encode * 1e3, a.encode / b.encode);
    }
}

// The composition view of the built-in demo (its one layer rendered with its effect, then
// drawn through the camera) against the render of that layer alone, at each depth and thread
// count: neither writes a file, and the demo's layer is a solid (no footage). The two are
// timed in turn, repetition by repetition.
void CompLines(const std::string& plugins, const std::string& dir, const std::vector<int>& thread_counts,
               const std::vector<simhost::Depth>& depths, int repetitions) {
    for (simhost::Depth depth : depths) {
        for (int threads : thread_counts) {
            Session s(plugins, threads);
            s.host.set_call_log(false);  // as the tool renders
            s.Load(ambrell_tool::kDemoScene, dir);
            std::vector<double> comp, layer;
            simhost::RenderOptions o;
            o.depth = depth;
            for (int r = 0; r < repetitions; ++r) {
                layer.push_back(Seconds([&] {
                    if (simhost::RenderInstance(s.host, s.instance, o).err != 0)
                        throw std::runtime_error("render failed");
                }));
                comp.push_back(Seconds([&] {
                    if (simhost::RenderComposition(s.host, s.scene.comp, o).err != 0)
                        throw std::runtime_error("render failed");
                }));
            }
            std::printf("--comp (demo, %d-bit, %d threads): composition %.2f ms, its layer alone %.2f ms: %.2fx\n",
                        static_cast<int>(depth), threads, Median(comp) * 1e3, Median(layer) * 1e3,
                        Median(comp) / Median(layer));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    simhost::KeepLargeBlocksMapped();  // the memory of the process as the tool sets it up
    bool smoke = false, scaling_only = false, comp_only = false, stages_only = false, without_file = false;
    int only_threads = 0, only_depth = 0;
    int repetitions = 7;
    std::string footage_kind;  // "" for both
    const std::string plugins = PluginDir(argv[0]);
    const std::string tool = (fs::path(plugins).parent_path() / "tools" / "ambrell").string();  // this build's
    const fs::path dir = fs::temp_directory_path() / ("ambrell-pipeline-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) smoke = true, repetitions = 1;
        if (std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < argc) repetitions = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--comp") == 0) comp_only = true;
        if (std::strcmp(argv[i], "--fixed-cost") == 0) {
            std::vector<std::string> tools = {tool};
            bool phases = false;
            for (int k = i + 1; k < argc; ++k) {
                if (std::strcmp(argv[k], "--phases") == 0) {
                    phases = true;
                } else if (tools.size() == 1) {
                    tools.push_back(argv[k]);
                }
            }
            FixedCost(tools, dir, smoke ? 1 : std::max(21, repetitions), phases);
            return 0;
        }
        if (std::strcmp(argv[i], "--scaling") == 0) scaling_only = true;
        if (std::strcmp(argv[i], "--stages") == 0) stages_only = true;
        if (std::strcmp(argv[i], "--without-file") == 0) without_file = true;
        if (std::strcmp(argv[i], "--footage") == 0 && i + 1 < argc) footage_kind = argv[++i];
        if (std::strcmp(argv[i], "--write-footage") == 0 && i + 1 < argc) {
            WriteFootage(argv[i + 1], 3840, 2160, footage_kind != "ours");  // (--footage ours before it)
            return 0;
        }
        if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) only_threads = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--depth") == 0 && i + 1 < argc) only_depth = std::atoi(argv[++i]);
        if (std::strcmp(argv[i], "--peak") == 0 && i + 3 < argc) {
            return Peak(plugins, std::atoi(argv[i + 1]), std::atoi(argv[i + 2]), std::atoi(argv[i + 3]), dir.string(),
                        i + 4 < argc ? argv[i + 4] : "");
        }
    }
    const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    if (comp_only) {
        std::vector<simhost::Depth> depths = {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32};
        if (only_depth != 0) {
            if (only_depth != 8 && only_depth != 16 && only_depth != 32) {
                std::fprintf(stderr, "pipeline_bench: --depth is 8, 16 or 32\n");
                return 2;
            }
            depths = {static_cast<simhost::Depth>(only_depth)};
        }
        CompLines(plugins, dir.string(), only_threads != 0 ? std::vector<int>{only_threads} : std::vector<int>{1, all},
                  depths, repetitions);
        return 0;
    }
    if (scaling_only) {
        if (footage_kind != "zlib6") Scaling(plugins, dir, smoke, repetitions, all, only_threads, false);
        if (footage_kind != "ours") Scaling(plugins, dir, smoke, repetitions, all, only_threads, true);
        return 0;
    }
    const int width = smoke ? 320 : 1920, height = smoke ? 180 : 1080;
    const std::string footage = (dir / "footage.png").string();
    WriteFootage(footage, width, height);
    const std::string scene = Scene(width, height, footage);

    std::printf(
        "pipeline, %d x %d footage under 4 lights, medians of %d (seconds; in brackets each stage's ratio to the shading)\n",
        width, height, repetitions);
    std::printf("%-5s %-7s %8s %8s %16s %8s %16s %8s   %s\n", "depth", "threads", "load", "decode", "source (ratio)",
                "shade", "encode (ratio)", "total", "file, and at zlib's default level");
    for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::k32}) {
        if (stages_only && only_depth != 0 && static_cast<int>(depth) != only_depth) continue;
        double totals[2] = {0, 0};
        for (int t = 0; t < 2; ++t) {
            if (stages_only && only_threads != 0 && t == 1) continue;
            const int threads = t == 0 ? (stages_only && only_threads != 0 ? only_threads : 1) : all;
            Session s(plugins, threads);
            std::vector<double> load, source, decode, shade, encode, in_memory;
            simhost::RenderOptions o;
            o.depth = depth;
            const std::string file = (dir / (std::string("out") + Extension(depth))).string();
            for (int r = 0; r < repetitions; ++r) {
                load.push_back(Seconds([&] { s.Load(scene, dir.string()); }));
                // Making the source: decoding the file and sampling it into a world, which a
                // process does once per file, size and depth; the renders share the world.
                source.push_back(Seconds([&] {
                    simhost::World w(depth, width, height);
                    simhost::Footage f;
                    decode.push_back(Seconds([&] { f = simhost::DecodeFootage(footage, threads); }));
                    simhost::SampleFootage(f, width, height, 1, &w, threads);
                }));
                const simhost::Layer& layer =
                    *s.host.project().FindLayer(s.host.project().FindEffect(s.instance)->layer);
                simhost::LayerSourceWorld(s.host, layer, depth, 1);  // made once, as in a run of frames
                simhost::RenderResult out;
                shade.push_back(Seconds([&] { out = simhost::RenderInstance(s.host, s.instance, o); }));
                if (out.err != 0) {
                    std::fprintf(stderr, "render failed with %d\n", out.err);
                    return 1;
                }
                encode.push_back(Seconds([&] { simhost::WriteImage(file, *out.output, {1, threads}); }));
                // The PNG alone (rows, deflate, checksums): no file made, synced or renamed.
                if (std::FILE* null =
                        without_file && depth != simhost::Depth::k32 ? std::fopen("/dev/null", "wb") : nullptr) {
                    std::string why;
                    in_memory.push_back(
                        Seconds([&] { simhost::WriteSegmentedPng(null, *out.output, 1, threads, &why); }));
                    std::fclose(null);
                }
                if (r == repetitions - 1 && t == 0) {
                    // The same picture at zlib's default level (PNG), or as OpenEXR's library writes
                    // it with ZIP.
                    const std::uintmax_t size = FileSize(file);
                    if (depth != simhost::Depth::k32) {
                        simhost::WriteImage(file, *out.output, {6, threads});
                        const std::uintmax_t at_default = FileSize(file);
                        std::printf(
                            "%-5d %-7s PNG %ju bytes; %ju at zlib's default level (6): %.2fx\n",
                            static_cast<int>(depth), "size", size, at_default,
                            static_cast<double>(size) / static_cast<double>(std::max<std::uintmax_t>(at_default, 1)));
                    } else {
                        const auto raw = static_cast<std::uintmax_t>(width) * static_cast<std::uintmax_t>(height) * 16;
                        const std::uintmax_t openexr = OpenExrZipSize(*out.output, file + ".openexr.exr");
                        std::printf(
                            "%-5d %-7s OpenEXR (ZIP) %ju bytes; uncompressed %ju: %.2fx; OpenEXR's own ZIP %ju: %.2fx\n",
                            static_cast<int>(depth), "size", size, raw,
                            static_cast<double>(size) / static_cast<double>(raw), openexr,
                            static_cast<double>(size) / static_cast<double>(std::max<std::uintmax_t>(openexr, 1)));
                    }
                }
            }
            const double total = Median(load) + Median(source) + Median(shade) + Median(encode);
            totals[t] = total;
            const double sh = Median(shade);
            std::printf("%-5d %-7d %8.4f %8.4f %8.4f (%5.2f) %8.4f %8.4f (%5.2f) %8.4f\n", static_cast<int>(depth),
                        threads, Median(load), Median(decode), Median(source), Median(source) / sh, sh, Median(encode),
                        Median(encode) / sh, total);
            if (!in_memory.empty())
                std::printf("%-5d %-7d PNG without its file (to /dev/null): %.4f (%5.2f)\n", static_cast<int>(depth),
                            threads, Median(in_memory), Median(in_memory) / sh);
        }
        if (totals[1] > 0) {
            std::printf("%-5d all threads / one thread: %.2fx faster\n", static_cast<int>(depth),
                        totals[0] / totals[1]);
        }
    }
    if (stages_only) return 0;

    FixedCost({tool}, dir, smoke ? 1 : 21, false);

    // A whole 4K render (footage decoded and sampled, shaded, written) at 1, 2, 4, 8 and all
    // threads.
    Scaling(plugins, dir, smoke, repetitions, all, 0, false);
    Scaling(plugins, dir, smoke, repetitions, all, 0, true);

    // The composition view of the built-in demo against the render of its one layer.
    std::printf("\n");
    CompLines(plugins, dir.string(), {all}, {simhost::Depth::k8}, repetitions);
    if (smoke) return 0;

    std::printf("\npeak resident memory of one render and its file (KiB; input and output frames)\n");
    for (const auto& size : {std::pair{1920, 1080}, std::pair{3840, 2160}}) {
        const std::string file = (dir / ("footage-" + std::to_string(size.first) + ".png")).string();
        WriteFootage(file, size.first, size.second);
        for (int depth : {8, 16, 32}) {
            const std::string cmd = std::string("'") + argv[0] + "' --peak " + std::to_string(size.first) + " " +
                                    std::to_string(size.second) + " " + std::to_string(depth) + " '" + file + "'";
            std::FILE* p = popen(cmd.c_str(), "r");
            long kib = -1;
            if (p != nullptr) {
                if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
                pclose(p);
            }
            const double frame_mib = double(size.first) * size.second *
                                     (depth == 8    ? 4
                                      : depth == 16 ? 8
                                                    : 16) /
                                     1048576.0;
            std::printf(
                "%4dx%-4d %2d-bit: %8ld KiB = %7.1f MiB; input + output frames %6.1f MiB, above them %6.1f MiB\n",
                size.first, size.second, depth, kib, kib / 1024.0, 2 * frame_mib, kib / 1024.0 - 2 * frame_mib);
        }
    }
    return 0;
}
