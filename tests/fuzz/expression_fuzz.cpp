// Text as an effect parameter's expression, evaluated directly and through the host's
// parameter value (which follows links to other expressions, one of which links back).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "simhost/model/expressions.h"
#include "simhost/model/scene_file.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

// Two walls whose Ambrell copies link parameter 2 to each other's and to their layers.
constexpr const char* kScene = R"scene({"composition": {"width": 64, "height": 48}, "layers": [
  {"kind": "solid", "name": "A", "position": [10, 20, 30], "effects": [{"streams": [
    {"index": 3, "expression": "thisComp.layer(\"B\").effect(\"Ambrell\")(2)", "expression_enabled": true}]}]},
  {"kind": "solid", "name": "B", "effects": [{"streams": [
    {"index": 2, "expression": "thisComp.layer(\"A\").effect(\"Ambrell\")(3)", "expression_enabled": true}]}]}
]})scene";

struct Fixture {
    ambrell_fuzz::FuzzHost f;
    int instance = 0;
    Fixture() {
        const simhost::LoadedScene scene = simhost::LoadSceneText(*f.host, kScene, "links.json", ".");
        simhost::Project& project = f.host->project();
        instance = project.FindLayer(project.FindComp(scene.comp)->layers.front())->effects.front();
    }
};

std::unique_ptr<Fixture> g_fixture;
long g_runs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A fresh host now and then, so that the messages it collects stay few.
    if (g_fixture == nullptr || ++g_runs % 4096 == 0) {
        g_fixture.reset();
        g_fixture = std::make_unique<Fixture>();
    }
    simhost::Host& host = *g_fixture->f.host;
    simhost::EffectInstance& inst = host.project().effects.at(g_fixture->instance);
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        simhost::EvaluateExpression(host, inst, text, 0.5);
    } catch (const simhost::ExpressionError&) {}
    inst.params[2].expression = text;
    inst.params[2].expression_enabled = true;
    simhost::ParamValue(host, inst, 2, 0.5);
    return 0;
}
