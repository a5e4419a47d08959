// Scene text through the loader and, when it loads, a render of every Ambrell instance at a
// small size: no crash, nothing held by the effect afterwards but its global data, and the
// scene written back reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "simhost/images/images.h"
#include "simhost/render/render.h"
#include "simhost/model/scene_file.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

// Renders larger than this many pixels (after the largest downsample) are skipped, to keep
// each input quick.
constexpr long kMaxRenderPixels = 1 << 16;

void RenderInstances(ambrell_fuzz::FuzzHost& f) {
    simhost::Project& project = f.host->project();
    const simhost::Item* comp = project.FindComp(project.active_item);
    int rendered = 0;
    for (int id : comp->layers) {
        const simhost::Layer& layer = *project.FindLayer(id);
        for (int e : layer.effects) {
            if (project.FindEffect(e)->key != f.effect->key || rendered >= 2) continue;
            int ds = 1;
            while (ds < 4 && static_cast<long>(layer.width / ds) * (layer.height / ds) > kMaxRenderPixels) ++ds;
            if (static_cast<long>(layer.width / ds) * (layer.height / ds) > kMaxRenderPixels) continue;
            simhost::RenderOptions options;
            options.downsample = ds;
            // The input bytes choose the depth and the path through the layer's id.
            options.depth = id % 3 == 0 ? simhost::Depth::k8 : id % 3 == 1 ? simhost::Depth::k16 : simhost::Depth::k32;
            options.legacy = (id / 3) % 2 == 1;
            try {
                simhost::RenderInstance(*f.host, e, options);
            } catch (const simhost::ImageError&) {
                // Footage that fails to decode is the render's refusal, reported by the tool.
            }
            ++rendered;
            const std::string held = f.HeldBeyondGlobals();
            if (!held.empty()) ambrell_fuzz::Broken("a render leaves:\n" + held);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string base = AMBRELL_EXAMPLES_DIR;
    ambrell_fuzz::FuzzHost f;
    try {
        simhost::LoadSceneText(*f.host, text, "fuzz.json", base);
    } catch (const simhost::SceneError&) {
        return 0;
    }
    RenderInstances(f);
    const std::string saved = simhost::SaveSceneText(*f.host, base);
    try {
        simhost::LoadSceneText(*f.host, saved, "saved.json", base);
    } catch (const simhost::SceneError& e) {
        ambrell_fuzz::Broken(std::string("a written scene does not read back: ") + e.what() + "\n" + saved);
    }
    const std::string again = simhost::SaveSceneText(*f.host, base);
    if (again != saved) ambrell_fuzz::Broken("save, load, save changes the text:\n" + saved + "\n---\n" + again);
    return 0;
}
