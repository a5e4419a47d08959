#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "simhost/images.h"
#include "simhost/render.h"
#include "simhost/scene.h"
#include "tools/commands.h"
#include "tools/demo_scene.h"
#include "tools/plugins.h"

namespace ambrell_tool {
namespace {

bool EndsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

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

void Progress(long done, long total) {
    constexpr int kBar = 40;
    const int filled = static_cast<int>(kBar * done / std::max(total, 1L));
    std::fprintf(stderr, "\r[%.*s%*s] %ld/%ld frames", filled, "########################################",
                 kBar - filled, "", done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "ambrell render: %s\n", message.c_str());
    return 1;
}

}  // namespace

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

int Render(simhost::Host& host, simhost::InstalledEffect* effect, const RenderArgs& args) {
    const int depth = args.depth;
    if (depth == 32 ? !EndsWith(args.out, ".exr") : !EndsWith(args.out, ".png")) {
        return Fail("-o " + args.out + ": a " + std::to_string(depth) + "-bit render is written as " +
                    (depth == 32 ? "OpenEXR; name the file .exr" : "PNG; name the file .png"));
    }
    long first = 0, last = 0;
    const bool range = !args.frames.empty();
    if (range) {
        const auto dash = args.frames.find('-');
        try {
            std::size_t used = 0;
            first = std::stol(args.frames.substr(0, dash), &used);
            if (used != dash) throw std::invalid_argument("");
            last = dash == std::string::npos ? first : std::stol(args.frames.substr(dash + 1), &used);
            if (dash != std::string::npos && used != args.frames.size() - dash - 1) throw std::invalid_argument("");
        } catch (const std::exception&) {
            return Fail("--frames " + args.frames + ": expected A-B, two frame numbers");
        }
        if (first < 0 || last < first) return Fail("--frames " + args.frames + ": expected 0 <= A <= B");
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

    // The layer: by name, or the first that carries the effect.
    int instance = 0;
    bool named_found = false;
    for (int id : comp.layers) {
        const simhost::Layer& layer = *project.FindLayer(id);
        if (!args.layer.empty() && layer.name != args.layer) continue;
        named_found = true;
        for (int e : layer.effects) {
            if (project.FindEffect(e)->key == effect->key) {
                instance = e;
                break;
            }
        }
        if (instance != 0 || !args.layer.empty()) break;
    }
    if (instance == 0) {
        if (!args.layer.empty() && !named_found) return Fail("--layer " + args.layer + ": no layer of that name");
        return Fail(args.layer.empty() ? "the scene has no layer with the Ambrell effect"
                                       : "--layer " + args.layer + ": the layer carries no Ambrell effect");
    }

    const simhost::Layer& rendered = *project.FindLayer(project.FindEffect(instance)->layer);
    const std::string time_what = range ? "--frames " + args.frames : "--time";
    for (double t : {range ? first / comp.frame_rate : args.time, range ? last / comp.frame_rate : args.time}) {
        if (std::string why = CheckTime(t, rendered, time_what); !why.empty()) return Fail(why);
    }

    simhost::RenderOptions options;
    options.depth = depth == 32 ? simhost::Depth::k32 : depth == 16 ? simhost::Depth::k16 : simhost::Depth::k8;
    options.downsample = args.resolution == "half" ? 2 : args.resolution == "third" ? 3 : args.resolution == "quarter" ? 4 : 1;
    options.legacy = args.legacy;
    const bool tty = isatty(STDERR_FILENO) != 0 && range && last > first;
    const long total = last - first + 1;
    std::size_t shown = 0;
    for (long frame = first; frame <= last; ++frame) {
        options.time = range ? frame / comp.frame_rate : args.time;
        simhost::RenderResult result;
        try {
            result = simhost::RenderInstance(host, instance, options);
        } catch (const simhost::ImageError& e) {
            return Fail(e.what());
        }
        // Messages the host shows the user, such as an expression that failed.
        for (; shown < host.messages().size(); ++shown) std::fprintf(stderr, "message: %s\n", host.messages()[shown].c_str());
        if (result.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) {
            std::fprintf(stderr, "Ambrell: %s\n", result.out_data.return_msg);
        }
        if (result.err != PF_Err_NONE) {
            return Fail("the effect failed to render with error " + std::to_string(result.err) + " (" +
                        ErrorName(result.err) + ")");
        }
        const std::string path = range ? FramePath(args.out, frame) : args.out;
        try {
            simhost::WriteImage(path, *result.output);
        } catch (const simhost::ImageError& e) {
            return Fail(e.what());
        }
        if (tty) Progress(frame - first + 1, total);
    }
    return 0;
}

}  // namespace

int RunRender(const RenderArgs& args) {
    simhost::Host host;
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
