// Test support for renders: the effect started in simhost, a scene loaded from JSON text,
// and helpers to look at rendered worlds.
#ifndef AMBRELL_TESTS_SUPPORT_RENDER_FIXTURE_H
#define AMBRELL_TESTS_SUPPORT_RENDER_FIXTURE_H

#include <string>

#include "simhost/render/render.h"
#include "simhost/model/scene_file.h"
#include "tests/support/effect_fixture.h"

namespace ambrell_test {

class RenderFixture : public EffectFixture {
protected:
    void SetUp() override {
        EffectFixture::SetUp();
        StartEffect();
    }
    // Loads a scene and returns the first effect instance in it.
    int Load(const std::string& json) {
        const simhost::LoadedScene scene = simhost::LoadSceneText(host(), json, "test.json", ".");
        comp_ = scene.comp;
        for (int id : host().project().FindComp(scene.comp)->layers) {
            const simhost::Layer& l = *host().project().FindLayer(id);
            if (!l.effects.empty()) {
                layer_ = id;
                return l.effects.front();
            }
        }
        ADD_FAILURE() << "no effect in the scene";
        return 0;
    }
    simhost::RenderResult Render(int instance, simhost::RenderOptions options = {}) {
        return simhost::RenderInstance(host(), instance, options);
    }
};

// Whether two worlds hold the same size, depth and pixels.
::testing::AssertionResult SamePixels(const simhost::World& a, const simhost::World& b);

}  // namespace ambrell_test

#endif
