// Test support for AmbrellHelper: simhost with the effect installed and the helper loaded
// through its entry point, and a composition to work on.
#ifndef AMBRELL_TESTS_HELPER_HELPER_FIXTURE_H
#define AMBRELL_TESTS_HELPER_HELPER_FIXTURE_H

#include "helper/helper.h"
#include "simhost/model/scene_file.h"
#include "tests/support/render_fixture.h"

namespace ambrell_test {

inline const std::string kHelperLibrary = PluginDir() + "/AmbrellHelper" + simhost::kPluginSuffix;

// A 3D solid, a 3D text layer, a 2D solid, a light, a camera and a null.
inline const char* kMixedScene = R"({"composition": {"width": 320, "height": 180},
  "layers": [
    {"kind": "solid", "name": "Wall", "size": [320, 180]},
    {"kind": "text", "name": "Title", "size": [200, 40]},
    {"kind": "solid", "name": "Flat", "3d": false},
    {"kind": "light", "name": "Lamp", "position": [160, 90, -300]},
    {"kind": "camera", "name": "Camera", "position": [160, 90, -900], "point_of_interest": [160, 90, 0]},
    {"kind": "null", "name": "Handle"}]})";

class HelperFixture : public RenderFixture {
protected:
    void StartHelper() {
        helper_ = &host().LoadGeneralPlugin(host().LoadLibrary(kHelperLibrary));
        ASSERT_EQ(helper_->entry_result, A_Err_NONE);
        baseline_ = host().ledger().Describe();
    }
    ambrell::HelperGlobals& Globals() { return *static_cast<ambrell::HelperGlobals*>(helper_->refcon); }
    AEGP_Command Command(const char* item) {
        const simhost::MenuItem* m = host().FindMenuItem(item);
        return m != nullptr ? m->command : -1;
    }
    A_Err Run(const char* item, bool* handled = nullptr) {
        bool h = false;
        const A_Err err = host().RunCommand(Command(item), &h);
        if (handled != nullptr) *handled = h;
        return err;
    }
    A_Err Apply() { return Run(ambrell::kApplyMenuItem); }
    A_Err Remove() { return Run(ambrell::kRemoveMenuItem); }
    // The whole composition as text, with the layer ids and the selection.
    std::string Snapshot() {
        std::string s = simhost::SaveSceneText(host(), ".");
        for (int id : host().project().FindComp(comp_)->layers) s += " " + std::to_string(id);
        s += " |";
        for (int id : host().project().selection) s += " " + std::to_string(id);
        return s;
    }
    simhost::Layer* Named(const std::string& name) {
        for (int id : host().project().FindComp(comp_)->layers) {
            if (host().project().FindLayer(id)->name == name) return host().project().FindLayer(id);
        }
        return nullptr;
    }
    // What the plug-ins hold beyond what they held after start-up.
    std::string HeldBeyondBaseline() {
        const std::string now = host().ledger().Describe();
        return now == baseline_ ? "" : "now:\n" + now + "after start-up:\n" + baseline_;
    }
    void LoadScene(const char* json) { comp_ = simhost::LoadSceneText(host(), json, "test.json", ".").comp; }

    simhost::GeneralPlugin* helper_ = nullptr;
    std::string baseline_;
};

}  // namespace ambrell_test

#endif
