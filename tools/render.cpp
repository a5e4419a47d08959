#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "simhost/render/compositor.h"
#include "simhost/images/images.h"
#include "simhost/core/platform.h"
#include "simhost/render/render.h"
#include "simhost/model/scene_file.h"
#include "tools/commands.h"
#include "tools/demo_scene.h"
#include "tools/phases.h"
#include "tools/plugins.h"

namespace ambrell_tool {
namespace {

// OUT with each run of '#', wherever it stands, replaced by the frame number zero-padded to
// the run's length. Different frames thus always get different names.
std::string FramePath(const std::string& out, long frame) {
    std::string path;
    for (std::size_t i = 0; i < out.size();) {
        if (out[i] != '#') {
            path += out[i++];
            continue;
        }
        std::size_t end = i;
        while (end < out.size() && out[end] == '#') ++end;
        std::string number = std::to_string(frame);
        if (number.size() < end - i) number.insert(0, end - i - number.size(), '0');
        path += number;
        i = end;
    }
    return path;
}

// One item of --frames: `first` to `last`, every `step`-th.
struct FrameRun {
    long first = 0, last = 0, step = 1;
};

// --frames as runs: items separated by commas, each "A", "A-B" or "A-B:STEP" of whole
// numbers. Returns "" or what is wrong.
std::string ParseFrames(const std::string& text, std::vector<FrameRun>* runs) {
    auto number = [](const std::string& t, long* v) {
        if (t.empty() || t.size() > 12 || t.find_first_not_of("0123456789") != std::string::npos) return false;
        *v = std::stol(t);
        return true;
    };
    const std::string expected = "expected frame numbers such as 0-47, 0-47:2 (every second frame), 0,12,24 or 12";
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = item.find('-'), colon = item.find(':');
        FrameRun run;
        if (dash == std::string::npos) {
            if (colon != std::string::npos || !number(item, &run.first)) return expected;
            run.last = run.first;
        } else {
            const std::string b =
                item.substr(dash + 1, colon == std::string::npos ? std::string::npos : colon - dash - 1);
            if (!number(item.substr(0, dash), &run.first) || !number(b, &run.last) ||
                (colon != std::string::npos && (colon < dash || !number(item.substr(colon + 1), &run.step)))) {
                return expected;
            }
            if (run.step < 1) return "a frame step is 1 or more, not " + std::to_string(run.step);
            if (run.last < run.first) {
                return "the first frame (" + std::to_string(run.first) + ") comes after the last (" +
                       std::to_string(run.last) + ")";
            }
        }
        runs->push_back(run);
        if (comma == std::string::npos) return "";
        start = comma + 1;
    }
}

// The frame showing at composition time `seconds`: the last that starts at or before it.
long FrameAt(double seconds, double rate) {
    long f = static_cast<long>(std::floor(seconds * rate));
    while (f > 0 && f / rate > seconds) --f;
    while ((f + 1) / rate <= seconds) ++f;
    return f;
}

// When the render of one frame takes long, a line on the terminal that says what is going
// on and for how long, updated while it lasts (after a second; AMBRELL_PROGRESS_AFTER sets
// the delay in seconds). The frame ranges' bar says as much between frames.
class FrameTicker {
public:
    explicit FrameTicker(bool shown) : shown_(shown) {
        const char* after = std::getenv("AMBRELL_PROGRESS_AFTER");
        if (after != nullptr) delay_ = std::chrono::duration<double>(std::atof(after));
    }
    ~FrameTicker() { Stop(); }
    FrameTicker(const FrameTicker&) = delete;
    FrameTicker& operator=(const FrameTicker&) = delete;

    // Shows `what` (as "rendering moving-12.png") from `since` on, until Stop; nothing when
    // it is showing already.
    void Start(const std::string& what, std::chrono::steady_clock::time_point since) {
        if (!shown_ || thread_.joinable()) return;
        what_ = what;
        since_ = since;
        done_ = false;
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            // A delay of 0 shows the line at once, however soon the frame is done (a small
            // frame can be written before this thread first runs).
            if (delay_.count() > 0 &&
                wake_.wait_until(lock, since_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay_),
                                 [this] { return done_; })) {
                return;
            }
            do {
                const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - since_).count();
                char line[512];
                std::snprintf(line, sizeof(line), "%s: %.1f s", what_.c_str(), s);
                // Spaces over what a longer line before left.
                const int pad = std::max(0, printed_ - static_cast<int>(std::strlen(line)));
                std::fprintf(stderr, "\r%s%*s", line, pad, "");
                std::fflush(stderr);
                printed_ = std::max(printed_, static_cast<int>(std::strlen(line)));
            } while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; }));
        });
    }
    // What the line says from now on.
    void SetStage(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
    }
    // Ends the line if one was shown; nothing is printed by the ticker after it.
    void Stop() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
        if (printed_ > 0) std::fputc('\n', stderr);
        printed_ = 0;
    }

private:
    bool shown_;
    std::chrono::duration<double> delay_{1.0};
    std::string what_;
    std::chrono::steady_clock::time_point since_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    int printed_ = 0;  // the longest line shown so far, 0 for none
    std::thread thread_;
};

// The progress bar of a frame range on a terminal. Anything else printed to the terminal
// first ends the bar's line, so a message never runs on after it.
class Progress {
public:
    explicit Progress(bool shown) : shown_(shown) {}
    ~Progress() { EndLine(); }
    void Update(long done, long total) {
        if (!shown_) return;
        constexpr int kBar = 40;
        const int filled = static_cast<int>(kBar * done / std::max(total, 1L));
        std::fprintf(stderr, "\r[%.*s%*s] %ld/%ld frames", filled, "########################################",
                     kBar - filled, "", done, total);
        std::fflush(stderr);
        open_ = true;
    }
    void EndLine() {
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

private:
    bool shown_;
    bool open_ = false;
};

int Fail(const std::string& message) { return ambrell_tool::Fail("render", message); }

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

// "the composition "Moving light" runs over [0, 2) seconds (frames 0-47 at 24 fps)": its
// times are half open, from 0 up to but not including its duration.
std::string CompRange(const simhost::Item& comp) {
    return "the composition \"" + comp.name + "\" runs over [0, " + Number(comp.duration) + ") seconds (frames 0-" +
           std::to_string(simhost::LastFrame(comp)) + " at " + Number(comp.frame_rate) + " fps)";
}

// "\"Wall\", \"Lamp\"" for the layers of the composition that pass `keep`.
template <typename Keep>
std::string LayerNames(simhost::Project& project, const simhost::Item& comp, Keep keep) {
    std::string list;
    for (int id : comp.layers) {
        const simhost::Layer& layer = *project.FindLayer(id);
        if (keep(layer)) list += (list.empty() ? "\"" : ", \"") + layer.name + "\"";
    }
    return list;
}

// The Ambrell instance to render: on the named layer, or on the first layer that carries
// the effect and is not a null. A null layer has no pixels to light; the master control
// layer that AmbrellHelper adds is one. Returns 0 and sets `why` when there is none.
int ChooseInstance(simhost::Project& project, const simhost::Item& comp, const simhost::InstalledEffect& effect,
                   const std::string& name, std::string* why) {
    auto instance_of = [&](const simhost::Layer& layer) {
        for (int e : layer.effects) {
            if (project.FindEffect(e)->key == effect.key) return e;
        }
        return 0;
    };
    auto carries = [&](const simhost::Layer& layer) { return instance_of(layer) != 0; };
    auto is_null = [](const simhost::Layer& layer) { return (layer.flags & AEGP_LayerFlag_NULL_LAYER) != 0; };
    const std::string with_effect =
        LayerNames(project, comp, [&](const simhost::Layer& l) { return carries(l) && !is_null(l); });
    for (int id : comp.layers) {
        const simhost::Layer& layer = *project.FindLayer(id);
        if (name.empty() ? carries(layer) && !is_null(layer) : layer.name == name) {
            if (const int e = instance_of(layer)) return e;
            *why = "--layer " + name + ": the layer carries no Ambrell effect" +
                   (with_effect.empty() ? std::string() : "; these do: " + with_effect);
            return 0;
        }
    }
    if (!name.empty()) {
        std::vector<std::string> names;
        for (int id : comp.layers) names.push_back(project.FindLayer(id)->name);
        const std::string near = Closest(name, names);
        *why = "--layer " + name + ": no layer of that name" +
               (near.empty() ? "" : " (did you mean \"" + near + "\"?)") + "; the layers are " +
               LayerNames(project, comp, [](const simhost::Layer&) { return true; });
    } else {
        const std::string nulls = LayerNames(project, comp, [&](const simhost::Layer& l) { return carries(l); });
        *why = nulls.empty() ? "the scene has no layer with the Ambrell effect"
                             : "only null layers carry the Ambrell effect (" + nulls + "); name one with --layer";
    }
    return 0;
}

}  // namespace

int MostThreads() {
    const unsigned processors = std::thread::hardware_concurrency();
    return 4 * static_cast<int>(processors > 0 ? processors : 1);
}

namespace {

// Effect times are 32-bit ticks at 100 per frame; within these bounds every time is exact
// at every frame rate a scene may have.
std::string CheckTime(double seconds, const simhost::Layer& layer, const std::string& what) {
    auto text = [](double v) {
        char buf[32];
        std::snprintf(buf, sizeof(buf), "%.9g", v);
        return std::string(buf);
    };
    const double start = simhost::Seconds(layer.offset);
    const double limit = simhost::kMaxEffectSeconds;
    if (!(std::fabs(seconds) <= limit) || !(std::fabs(seconds - start) <= limit)) {
        return what + ": composition time " + text(seconds) + " s is outside the exact time range: at most " +
               text(limit) + " s from 0 and from the layer's start (" + text(start) + " s)";
    }
    return "";
}

// Whether OUT names a PNG file (its depth was checked against the name before).
bool IsPngName(const std::string& out) {
    if (out.size() < 4) return false;
    std::string ext = out.substr(out.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".png";
}

// The files a render reads, by identity: the scene file and every footage file of the project.
struct Input {
    simhost::FileIdentity id;
    std::string what;
};
std::vector<Input> RenderInputs(simhost::Project& project, const std::string& scene) {
    std::vector<Input> inputs;
    simhost::FileIdentity id;
    if (!scene.empty() && simhost::IdentifyFile(scene, &id)) inputs.push_back({id, "the scene file " + scene});
    for (const auto& [item_id, item] : project.items) {
        if (item.source.kind != simhost::Source::Kind::kFootage) continue;
        if (simhost::IdentifyFile(item.source.path, &id)) {
            inputs.push_back({id, "the footage " + item.source.path + " (" + item.source.origin + ")"});
        }
    }
    return inputs;
}

// "X,Y,W,H": four whole numbers, the part's left and top edges and its width and height.
bool ParseRegion(const std::string& text, std::int64_t (&v)[4]) {
    std::size_t at = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t end = k < 3 ? text.find(',', at) : text.size();
        if (end == std::string::npos) return false;
        const std::string field = text.substr(at, end - at);
        const std::size_t digits = field.size() > 0 && field[0] == '-' ? 1 : 0;
        // At most 18 digits: every value fits in 64 bits, and so does a sum of two.
        if (field.size() == digits || field.size() - digits > 18 ||
            field.find_first_not_of("0123456789", digits) != std::string::npos) {
            return false;
        }
        v[k] = std::stoll(field);
        at = end + 1;
    }
    return true;
}

// The part of the layer that --region names, checked against the layer at the render's
// resolution; sets `why` when it is refused.
PF_LRect RegionOf(const std::string& text, const PF_LRect& layer, const std::string& layer_name,
                  const std::string& resolution, std::string* why) {
    std::int64_t v[4] = {};
    const std::string what = "--region " + text + ": ";
    const std::string size = "the layer \"" + layer_name + "\" is " + std::to_string(layer.right) + " x " +
                             std::to_string(layer.bottom) + " pixels at " + resolution + " resolution";
    if (!ParseRegion(text, v)) {
        *why =
            what + "expected X,Y,W,H, four whole numbers: the left and top edges, the width and the height in pixels";
    } else if (v[2] < 1 || v[3] < 1) {
        *why = what + "the width and the height must be at least 1 pixel";
    } else if (v[0] < 0 || v[1] < 0 || v[0] + v[2] > layer.right || v[1] + v[3] > layer.bottom) {
        *why = what + "reaches beyond the layer; " + size;
    } else {
        return {static_cast<A_long>(v[0]), static_cast<A_long>(v[1]), static_cast<A_long>(v[0] + v[2]),
                static_cast<A_long>(v[1] + v[3])};
    }
    return {0, 0, 0, 0};
}

// The depth of the render: --depth, else the one the output's extension implies.
std::string ChooseDepth(const RenderArgs& args, int* depth) {
    if (args.depth != 0) {
        *depth = args.depth;
        if (const std::string problem = simhost::ImageNameProblem(args.out, args.depth); !problem.empty()) {
            return "-o " + args.out + ": --depth " + std::to_string(args.depth) + " does not fit the name: " + problem;
        }
        return "";
    }
    // OpenEXR holds 32-bit float pictures; PNG and PAM hold any depth, and 8 bits is the one
    // every viewer shows.
    const std::string at8 = simhost::ImageNameProblem(args.out, 8), at32 = simhost::ImageNameProblem(args.out, 32);
    *depth = !at8.empty() && at32.empty() ? 32 : 8;
    if (!at8.empty() && !at32.empty()) return "-o " + args.out + ": " + at8 + "; " + at32;
    return "";
}

std::string DepthName(int depth) { return depth == 32 ? "32-bit float" : std::to_string(depth) + "-bit"; }

int Render(simhost::Host& host, simhost::InstalledEffect* effect, const RenderArgs& args) {
    const auto started = std::chrono::steady_clock::now();
    int depth = 8;
    if (const std::string problem = ChooseDepth(args, &depth); !problem.empty()) return Fail(problem);
    // Compression levels are PNG's; another format has nothing to apply one to, and a level
    // silently ignored would look like one that took effect.
    if (args.png_compression_given && !IsPngName(args.out)) {
        return Fail("--png-compression " + std::to_string(args.png_compression) + ": -o " + args.out +
                    " is not written as PNG; the level applies to PNG files only");
    }
    std::vector<FrameRun> runs;
    const bool range = !args.frames.empty();
    if (range) {
        if (const std::string why = ParseFrames(args.frames, &runs); !why.empty()) {
            return Fail("--frames " + args.frames + ": " + why);
        }
    }

    simhost::LoadedScene scene;
    try {
        scene = args.scene.empty() ? simhost::LoadSceneText(host, kDemoScene, "(built-in demo scene)", ".")
                                   : simhost::LoadSceneFile(host, args.scene);
    } catch (const simhost::SceneError& e) {
        return Fail(e.what());
    }
    EndPhase("scene");
    simhost::Project& project = host.project();
    const simhost::Item& comp = *project.FindComp(scene.comp);

    // Times outside the composition have no frame to show.
    if (!range && !(args.time >= 0 && args.time < comp.duration)) {
        return Fail("--time " + Number(args.time) + ": outside the composition; " + CompRange(comp));
    }
    // A single frame is a run of one: the frame at --time, which names the file.
    if (!range) runs.push_back({FrameAt(args.time, comp.frame_rate), FrameAt(args.time, comp.frame_rate), 1});
    const long last_frame = simhost::LastFrame(comp);
    long lowest = runs.front().first, highest = runs.front().first, count = 0;
    for (const FrameRun& run : runs) {
        if (run.last > last_frame)
            return Fail("--frames " + args.frames + ": outside the composition; " + CompRange(comp));
        lowest = std::min(lowest, run.first);
        highest = std::max(highest, run.last);
    }
    {
        // Each frame once: a frame listed twice would be rendered twice into one file.
        std::vector<bool> seen(static_cast<std::size_t>(last_frame) + 1);
        for (const FrameRun& run : runs) {
            for (long f = run.first; f <= run.last; f += run.step) {
                if (seen[static_cast<std::size_t>(f)]) {
                    return Fail("--frames " + args.frames + ": frame " + std::to_string(f) +
                                " comes twice, and both would be written to " + FramePath(args.out, f));
                }
                seen[static_cast<std::size_t>(f)] = true;
                ++count;
            }
        }
    }
    if (count > 1 && args.out.find('#') == std::string::npos) {
        return Fail("-o " + args.out + ": --frames " + args.frames + " is " + std::to_string(count) +
                    " frames, which would all be written to this one name; put a run of # in it for the frame "
                    "number (frame 7 of -o shot-###.png is shot-007.png)");
    }

    int instance = 0;
    if (!args.comp) {
        std::string why;
        instance = ChooseInstance(project, comp, *effect, args.layer, &why);
        if (instance == 0) return Fail(why);
    }

    // The layers whose effects render: the chosen one, or in the composition view all of them.
    std::vector<int> rendered;
    if (instance != 0) {
        rendered.push_back(project.FindEffect(instance)->layer);
    } else {
        rendered = comp.layers;
    }
    const std::string time_what = range ? "--frames " + args.frames : "--time";
    for (double t : {range ? lowest / comp.frame_rate : args.time, range ? highest / comp.frame_rate : args.time}) {
        for (int id : rendered) {
            if (std::string why = CheckTime(t, *project.FindLayer(id), time_what); !why.empty()) return Fail(why);
        }
    }

    // A render never writes over what it reads: an output that is the scene or a footage
    // file (the same file under any name) is refused before anything is rendered.
    const std::vector<Input> inputs = RenderInputs(project, args.scene);
    for (const FrameRun& r : runs) {
        for (long f = r.first; f <= r.last; f += r.step) {
            const std::string path = FramePath(args.out, f);
            simhost::FileIdentity id;
            if (!simhost::IdentifyFile(path, &id)) continue;
            for (const Input& input : inputs) {
                if (input.id == id) {
                    return Fail("-o " + path + ": is " + input.what + ", which the render reads; nothing was written");
                }
            }
        }
    }

    simhost::RenderOptions options;
    options.depth = depth == 32 ? simhost::Depth::k32 : depth == 16 ? simhost::Depth::k16 : simhost::Depth::k8;
    options.downsample = args.resolution == "half"      ? 2
                         : args.resolution == "third"   ? 3
                         : args.resolution == "quarter" ? 4
                                                        : 1;
    options.legacy = args.legacy;
    // The frame: the whole layer or the part --region names, in one piece or in tiles.
    PF_LRect frame_rect = {0, 0, 0, 0};
    if (instance != 0) {
        frame_rect = simhost::LayerRectAt(host, instance, options.downsample);
        const std::string& layer_name = project.FindLayer(project.FindEffect(instance)->layer)->name;
        if (!args.region.empty()) {
            std::string why;
            frame_rect = RegionOf(args.region, frame_rect, layer_name, args.resolution, &why);
            if (!why.empty()) return Fail(why);
            options.region = frame_rect;
        }
        const A_long side = std::min(frame_rect.right - frame_rect.left, frame_rect.bottom - frame_rect.top);
        if (args.tiles > side) {
            return Fail("--tiles " + std::to_string(args.tiles) + ": more tiles a side than the " +
                        (args.region.empty() ? "layer" : "region") + " has pixels; it is " +
                        std::to_string(frame_rect.right - frame_rect.left) + " x " +
                        std::to_string(frame_rect.bottom - frame_rect.top) + " pixels at " + args.resolution +
                        " resolution, so at most " + std::to_string(side));
        }
    }
    EndPhase("checks");
    const bool terminal = !args.quiet && isatty(STDERR_FILENO) != 0;
    Progress progress(terminal && count > 1);
    FrameTicker ticker(terminal && count == 1);
    std::size_t shown = 0;
    long done = 0;
    std::string first_path, last_path;
    int width = 0, height = 0;
    // The frames in the order given, run after run.
    std::size_t run = 0;
    auto next = [&](long frame) {
        if (frame + runs[run].step <= runs[run].last) return frame + runs[run].step;
        return ++run < runs.size() ? runs[run].first : 0L;
    };
    for (long frame = runs.front().first; run < runs.size(); frame = next(frame)) {
        options.time = range ? frame / comp.frame_rate : args.time;
        const std::string path = FramePath(args.out, frame);
        PF_Err err = PF_Err_NONE;
        std::string failed_layer;
        std::unique_ptr<simhost::World> picture;
        std::vector<std::string> effect_messages;
        const auto frame_started = std::chrono::steady_clock::now();
        ticker.Start("rendering " + path, frame_started);
        try {
            if (args.comp) {
                simhost::CompositionResult r = simhost::RenderComposition(host, scene.comp, options);
                err = r.err;
                failed_layer = r.failed_layer;
                picture = std::move(r.picture);
                effect_messages = std::move(r.effect_messages);
            } else {
                simhost::RenderResult r = args.tiles > 0
                                              ? simhost::RenderTiles(host, instance, options, frame_rect, args.tiles)
                                              : simhost::RenderInstance(host, instance, options);
                err = r.err;
                picture = std::move(r.output);
                if (r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
                    effect_messages.push_back(r.out_data.return_msg);
            }
        } catch (const simhost::ImageError& e) {
            ticker.Stop();
            progress.EndLine();
            return Fail(e.what());
        }
        // Messages the host shows the user, such as an expression that failed.
        if (shown < host.messages().size() || !effect_messages.empty()) {
            ticker.Stop();
            progress.EndLine();
        }
        for (; shown < host.messages().size(); ++shown) Report("render", "message: " + host.messages()[shown]);
        for (const std::string& m : effect_messages) Report("render", "Ambrell: " + m);
        if (err != PF_Err_NONE) {
            ticker.Stop();
            progress.EndLine();
            return Fail("the effect failed to render" +
                        (failed_layer.empty() ? std::string() : " layer \"" + failed_layer + "\"") + " with error " +
                        std::to_string(err) + " (" + ErrorName(err) + ")");
        }
        EndPhase("render");
        ticker.SetStage("writing " + path);
        ticker.Start("writing " + path, frame_started);
        try {
            simhost::WriteImage(path, *picture, {args.png_compression, host.threads()});
        } catch (const simhost::ImageError& e) {
            ticker.Stop();
            progress.EndLine();
            return Fail(e.what());
        }
        ticker.Stop();
        EndPhase("file");
        if (done == 0) first_path = path;
        last_path = path;
        width = picture->width();
        height = picture->height();
        progress.Update(++done, count);
    }
    progress.EndLine();
    if (!args.quiet) {
        // One line on success, as "wrote falloff.png: 1800 × 600, 8-bit, 0.11 s".
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char detail[96];
        std::snprintf(detail, sizeof(detail), ": %d \u00d7 %d, %s, %.2f s", width, height, DepthName(depth).c_str(),
                      seconds);
        const std::string what =
            done == 1 ? first_path : std::to_string(done) + " frames, " + first_path + " to " + last_path;
        std::fprintf(stderr, "wrote %s%s\n", what.c_str(), detail);
    }
    return 0;
}

}  // namespace

int RunRender(const RenderArgs& args) {
    // More threads than this only cost memory and start-up: each core has four already. (The
    // machine's processors are counted only for a number asked for: counting reads a file.)
    if (args.threads > 0) {
        const int most = MostThreads();
        if (args.threads > most) {
            return Fail("--threads " + std::to_string(args.threads) + ": at most " + std::to_string(most) +
                        " (4 for each of the " + std::to_string(most / 4) + " processors)");
        }
    }
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    EndPhase("host");
    // --threads 0 is resolved here, once for the command: the processors it may use (its
    // affinity and its control group's quota, read from about ten files) are not read again
    // by every stage of every frame.
    host.set_threads(args.threads > 0 ? args.threads : simhost::UsableProcessors());
    EndPhase("processors");
    simhost::InstalledEffect* effect = nullptr;
    const std::string why = StartEffect(host, PluginDir(args.plugins), &effect);
    // The effect is set down on every way out, failures included.
    const int status = why.empty() ? Render(host, effect, args) : Fail(why);
    if (effect == nullptr) return status;
    host.GlobalSetdown(*effect);
    EndPhase("set-down");
    if (!host.ledger().Empty()) {
        std::string held = host.ledger().Describe();
        while (!held.empty() && held.back() == '\n') held.pop_back();
        Report("render", "warning: the effect still holds:\n" + held);
    }
    return status;
}

}  // namespace ambrell_tool
