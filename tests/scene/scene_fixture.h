// A simhost project with the effect applied to one 3D layer, and helpers to add lights,
// cameras and properties, for the scene readers.
#ifndef AMBRELL_TESTS_SCENE_SCENE_FIXTURE_H
#define AMBRELL_TESTS_SCENE_SCENE_FIXTURE_H

#include "host/suite_cache.h"
#include "tests/support/effect_fixture.h"

namespace ambrell_test {

// Builds one running effect instance per test and fills in_data_ from ctx_, so a scene reader can
// be called straight away at time 0. The helpers then change the simulated project in place,
// finding the lit layer and its composition through the ids layer_ and comp_.
class SceneFixture : public EffectFixture {
protected:
    void SetUp() override {
        EffectFixture::SetUp();
        StartEffect();
        instance_ = AddInstance(200, 100);
        // BuildInData takes ctx_, so the effect and instance go in first.
        ctx_.effect = &effect();
        ctx_.instance = instance_;
        host().BuildInData(ctx_, &in_data_);
        // Set after BuildInData so that it can't overwrite them; with 30 units a second, a
        // current_time of 15 means half a second.
        in_data_.current_time = 0;
        in_data_.time_scale = 30;
    }

    simhost::Layer& Lit() { return *host().project().FindLayer(layer_); }
    simhost::Item& Comp() { return *host().project().FindComp(comp_); }
    AEGP_LayerH LitHandle() { return simhost::ToHandle<AEGP_LayerH>(layer_); }

    static void Set(simhost::Layer& layer, AEGP_LayerStream which, simhost::Value4 v) { layer.props[which].value = v; }

    // A light at the bottom of the composition.
    int AddLight(AEGP_LightType type, simhost::Value4 position, simhost::Value4 poi = {0, 0, 0, 0}) {
        simhost::Layer light;
        light.name = "Light";
        light.object_type = AEGP_ObjectType_LIGHT;
        light.light_type = type;
        light.flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_LAYER_IS_3D;
        simhost::Project::AddDefaultProperties(light);
        // Written after the defaults, which would otherwise replace the caller's values.
        Set(light, AEGP_LayerStream_POSITION, position);
        Set(light, AEGP_LayerStream_ANCHORPOINT, poi);
        return host().project().AddLayer(comp_, light);
    }

    // The default flags leave out LAYER_IS_3D, so a 3D layer needs it passed explicitly.
    int AddOther(AEGP_ObjectType type, AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE) {
        simhost::Layer other;
        other.object_type = type;
        other.flags = flags;
        simhost::Project::AddDefaultProperties(other);
        return host().project().AddLayer(comp_, other);
    }

    int instance_ = 0;
    simhost::CallContext ctx_;
    PF_InData in_data_{};
};

}  // namespace ambrell_test

#endif
