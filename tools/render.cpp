#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "simhost/compositor.h"
#include "simhost/images.h"
#include "simhost/platform.h"
#include "simhost/render.h"
#include "simhost/scene.h"
#include "tools/commands.h"
#include "tools/demo_scene.h"
#include "tools/plugins.h"

namespace ambrell_tool {
namespace {

// OUT with its run of '#' replaced by the frame number, zero-padded to the run's length.
std::string FramePath(const std::string& out, long frame) {
    const auto start = out.find('#');
    if (start == std::string::npos) return out;
    auto end = start;
    while (end < out.size() && out[end] == '#') ++end;
    std::string number = std::to_string(frame);
    if (number.size() < end - start) number.insert(0, end - start - number.size(), '0');
    return out.substr(0, start) + number + out.substr(end);
}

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

int Fail(const std::string& message) {
    std::fprintf(stderr, "ambrell render: %s\n", message.c_str());
    return 1;
}

std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", v);
    return buf;
}

// The frames of a composition: those that start before its end, 0 to the last.
long LastFrame(const simhost::Item& comp) {
    long last = static_cast<long>(std::ceil(comp.duration * comp.frame_rate)) - 1;
    while (last > 0 && last / comp.frame_rate >= comp.duration) --last;
    while ((last + 1) / comp.frame_rate < comp.duration) ++last;
    return std::max(last, 0L);
}

// "the composition "Moving light" runs from 0 to 2 seconds (frames 0-47 at 24 fps)".
std::string CompRange(const simhost::Item& comp) {
    return "the composition \"" + comp.name + "\" runs from 0 to " + Number(comp.duration) + " seconds (frames 0-" +
           std::to_string(LastFrame(comp)) + " at " + Number(comp.frame_rate) + " fps)";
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
    const std::string with_effect = LayerNames(project, comp, [&](const simhost::Layer& l) { return carries(l) && !is_null(l); });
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
        *why = "--layer " + name + ": no layer of that name; the layers are " +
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

const char* ErrorName(PF_Err err) {
    switch (err) {
        case PF_Err_OUT_OF_MEMORY: return "out of memory";
        case PF_Err_INTERNAL_STRUCT_DAMAGED: return "no drawing context";
        case PF_Err_BAD_CALLBACK_PARAM: return "a host suite or callback was refused";
        case PF_Err_INVALID_INDEX: return "invalid index";
        default: return "host error";
    }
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

int Render(simhost::Host& host, simhost::InstalledEffect* effect, const RenderArgs& args) {
    const int depth = args.depth;
    if (const std::string problem = simhost::ImageNameProblem(args.out, depth); !problem.empty()) {
        return Fail("-o " + args.out + ": " + problem);
    }
    // Compression levels are PNG's; another format has nothing to apply one to, and a level
    // silently ignored would look like one that took effect.
    if (args.png_compression_given && !IsPngName(args.out)) {
        return Fail("--png-compression " + std::to_string(args.png_compression) + ": -o " + args.out +
                    " is not written as PNG; the level applies to PNG files only");
    }
    long first = 0, last = 0;
    const bool range = !args.frames.empty();
    if (range) {
        const auto dash = args.frames.find('-');
        try {
            std::size_t used = 0;
            first = std::stol(args.frames.substr(0, dash), &used);
            if (used != dash && dash != std::string::npos) throw std::invalid_argument("");
            if (dash == std::string::npos && used != args.frames.size()) throw std::invalid_argument("");
            last = dash == std::string::npos ? first : std::stol(args.frames.substr(dash + 1), &used);
            if (dash != std::string::npos && used != args.frames.size() - dash - 1) throw std::invalid_argument("");
        } catch (const std::exception&) {
            return Fail("--frames " + args.frames + ": expected A-B, two frame numbers (or one frame A)");
        }
        if (last < first) {
            return Fail("--frames " + args.frames + ": the first frame (" + std::to_string(first) +
                        ") comes after the last (" + std::to_string(last) + ")");
        }
        if (last > first && args.out.find('#') == std::string::npos) {
            return Fail("-o " + args.out + ": a frame range needs a run of # in the name for the frame number");
        }
    }

    simhost::LoadedScene scene;
    try {
        scene = args.scene.empty() ? simhost::LoadSceneText(host, kDemoScene, "(built-in demo scene)", ".")
                                   : simhost::LoadSceneFile(host, args.scene);
    } catch (const simhost::SceneError& e) {
        return Fail(e.what());
    }
    simhost::Project& project = host.project();
    const simhost::Item& comp = *project.FindComp(scene.comp);

    // Times outside the composition have no frame to show.
    if (range && (first < 0 || last > LastFrame(comp))) {
        return Fail("--frames " + args.frames + ": outside the composition; " + CompRange(comp));
    }
    if (!range && !(args.time >= 0 && args.time < comp.duration)) {
        return Fail("--time " + Number(args.time) + ": outside the composition; " + CompRange(comp));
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
    for (double t : {range ? first / comp.frame_rate : args.time, range ? last / comp.frame_rate : args.time}) {
        for (int id : rendered) {
            if (std::string why = CheckTime(t, *project.FindLayer(id), time_what); !why.empty()) return Fail(why);
        }
    }

    // A render never writes over what it reads: an output that is the scene or a footage
    // file (the same file under any name) is refused before anything is rendered.
    const std::vector<Input> inputs = RenderInputs(project, args.scene);
    for (long frame = first; frame <= last; ++frame) {
        const std::string path = range ? FramePath(args.out, frame) : args.out;
        simhost::FileIdentity id;
        if (!simhost::IdentifyFile(path, &id)) continue;
        for (const Input& input : inputs) {
            if (input.id == id) return Fail("-o " + path + ": is " + input.what + ", which the render reads; nothing was written");
        }
    }

    simhost::RenderOptions options;
    options.depth = depth == 32 ? simhost::Depth::k32 : depth == 16 ? simhost::Depth::k16 : simhost::Depth::k8;
    options.downsample = args.resolution == "half" ? 2 : args.resolution == "third" ? 3 : args.resolution == "quarter" ? 4 : 1;
    options.legacy = args.legacy;
    Progress progress(isatty(STDERR_FILENO) != 0 && range && last > first);
    std::size_t shown = 0;
    for (long frame = first; frame <= last; ++frame) {
        options.time = range ? frame / comp.frame_rate : args.time;
        PF_Err err = PF_Err_NONE;
        std::string failed_layer;
        std::unique_ptr<simhost::World> picture;
        std::vector<std::string> effect_messages;
        try {
            if (args.comp) {
                simhost::CompositionResult r = simhost::RenderComposition(host, scene.comp, options);
                err = r.err;
                failed_layer = r.failed_layer;
                picture = std::move(r.picture);
                effect_messages = std::move(r.effect_messages);
            } else {
                simhost::RenderResult r = simhost::RenderInstance(host, instance, options);
                err = r.err;
                picture = std::move(r.output);
                if (r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) effect_messages.push_back(r.out_data.return_msg);
            }
        } catch (const simhost::ImageError& e) {
            progress.EndLine();
            return Fail(e.what());
        }
        // Messages the host shows the user, such as an expression that failed.
        if (shown < host.messages().size() || !effect_messages.empty()) progress.EndLine();
        for (; shown < host.messages().size(); ++shown) std::fprintf(stderr, "message: %s\n", host.messages()[shown].c_str());
        for (const std::string& m : effect_messages) std::fprintf(stderr, "Ambrell: %s\n", m.c_str());
        if (err != PF_Err_NONE) {
            progress.EndLine();
            return Fail("the effect failed to render" + (failed_layer.empty() ? std::string() : " layer \"" + failed_layer + "\"") +
                        " with error " + std::to_string(err) + " (" + ErrorName(err) + ")");
        }
        const std::string path = range ? FramePath(args.out, frame) : args.out;
        try {
            simhost::WriteImage(path, *picture, {args.png_compression, args.threads});
        } catch (const simhost::ImageError& e) {
            progress.EndLine();
            return Fail(e.what());
        }
        progress.Update(frame - first + 1, last - first + 1);
    }
    progress.EndLine();
    return 0;
}

}  // namespace

int RunRender(const RenderArgs& args) {
    // More threads than this only cost memory and start-up: each core has four already.
    const int most = MostThreads();
    if (args.threads > most) {
        return Fail("--threads " + std::to_string(args.threads) + ": at most " + std::to_string(most) +
                    " (4 for each of the " + std::to_string(most / 4) + " processors)");
    }
    simhost::Host host;
    host.set_call_log(false);  // nothing reads it, and it would grow with every call
    host.set_threads(args.threads);
    simhost::InstalledEffect* effect = nullptr;
    const std::string why = StartEffect(host, PluginDir(args.plugins), &effect);
    // The effect is set down on every way out, failures included.
    const int status = why.empty() ? Render(host, effect, args) : Fail(why);
    if (effect == nullptr) return status;
    host.GlobalSetdown(*effect);
    if (!host.ledger().Empty()) {
        std::fprintf(stderr, "ambrell render: warning: the effect still holds:\n%s", host.ledger().Describe().c_str());
    }
    return status;
}

}  // namespace ambrell_tool
