#include "tools/serve_session.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "simhost/render/compositor.h"
#include "simhost/images/image_files.h"
#include "simhost/images/images.h"
#include "simhost/render/render.h"
#include "simhost/model/scene_file.h"

namespace ambrell_tool {
namespace {

using json = nlohmann::ordered_json;

constexpr char kMasterName[] = "Master Ambrell Control";

bool IsNull(const simhost::Layer& layer) { return (layer.flags & AEGP_LayerFlag_NULL_LAYER) != 0; }

// The layer's first instance of the effect named Ambrell; 0 if it has none.
int AmbrellInstance(simhost::Host& host, const simhost::Layer& layer) {
    for (int e : layer.effects) {
        const simhost::InstalledEffect* installed = host.FindInstalledEffect(host.project().FindEffect(e)->key);
        if (installed != nullptr && installed->name == "Ambrell") return e;
    }
    return 0;
}

// The position of an instance among its layer's effects (its index in the scene's "effects").
int EffectPosition(const simhost::Layer& layer, int instance) {
    for (std::size_t k = 0; k < layer.effects.size(); ++k) {
        if (layer.effects[k] == instance) return static_cast<int>(k);
    }
    return -1;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) throw std::runtime_error(path + ": cannot be read back");
    return text.str();
}

// The effect's own answer to a change of each supervised parameter, as the host asks it when
// the user changes one: which controls it enables (the effect enables "Constant" only for the
// Constant falloff). The scene file keeps no interface state, so after every load the
// instance is asked again for its current values. The flags only change what the page lets
// the user edit, never the scene or the render.
void RefreshControlFlags(simhost::Host& host, int instance) {
    simhost::EffectInstance* inst = host.project().FindEffect(instance);
    simhost::InstalledEffect* effect = inst != nullptr ? host.FindInstalledEffect(inst->key) : nullptr;
    if (effect == nullptr) return;
    for (std::size_t i = 1; i < inst->params.size(); ++i) {
        if ((inst->params[i].def.flags & PF_ParamFlag_SUPERVISE) == 0) continue;
        simhost::CallContext ctx{effect};
        ctx.instance = instance;
        PF_InData in;
        host.BuildInData(ctx, &in);
        PF_OutData out{};
        std::vector<PF_ParamDef*> params = host.InstanceParams(instance);
        PF_UserChangedParamExtra extra{static_cast<PF_ParamIndex>(i)};
        host.CallEffect(*effect, PF_Cmd_USER_CHANGED_PARAM, &in, &out, params.data(), nullptr, &extra);
    }
}

}  // namespace

ServeSession::ServeSession(simhost::Host& host, const std::string& text, const std::string& file,
                           const std::string& base_dir, const std::string& save_target, int downsample,
                           const std::string& scratch_dir)
    : host_(host),
      file_(file),
      base_dir_(base_dir),
      save_target_(save_target),
      downsample_(downsample),
      scratch_dir_(scratch_dir) {
    // simhost writes every host call down for tests; nothing here reads that, and a server
    // running for hours keeps no such log (each call's text had been made, then cleared at
    // the next frame).
    host_.set_call_log(false);
    if (const std::string why = Load(text); !why.empty()) throw simhost::SceneError(why);
    // From here on the scene is held as the loader's writer writes it: what Save writes, and
    // the form every edit is made in. Footage paths stay relative to the scene's own folder.
    text_ = simhost::SaveSceneText(host_, base_dir_);
    scene_ = json::parse(text_);
    if (const std::string why = Load(text_); !why.empty()) throw simhost::SceneError(why);
    loaded_ = true;
}

std::string ServeSession::Load(const std::string& text) {
    host_.project() = simhost::Project{};
    loaded_ = false;
    try {
        comp_ = simhost::LoadSceneText(host_, text, file_, base_dir_).comp;
    } catch (const simhost::SceneError& e) {
        return e.what();
    }
    return "";
}

void ServeSession::EnsureLoaded() {
    if (loaded_) return;
    if (const std::string why = Load(text_); !why.empty())
        throw std::logic_error("the held scene no longer loads: " + why);
    loaded_ = true;
}

int ServeSession::ControlLayerIndex(const std::string& chosen) {
    simhost::Project& project = host_.project();
    const simhost::Item& comp = *project.FindComp(comp_);
    // The master control layer, when the helper made one, carries the settings of every layer.
    for (std::size_t i = 0; i < comp.layers.size(); ++i) {
        const simhost::Layer& layer = *project.FindLayer(comp.layers[i]);
        if (layer.source_name == kMasterName && AmbrellInstance(host_, layer) != 0) return static_cast<int>(i);
    }
    int first = -1;
    for (std::size_t i = 0; i < comp.layers.size(); ++i) {
        const simhost::Layer& layer = *project.FindLayer(comp.layers[i]);
        if (AmbrellInstance(host_, layer) == 0) continue;
        if (!chosen.empty() && layer.name == chosen) return static_cast<int>(i);
        if (first < 0 && !IsNull(layer)) first = static_cast<int>(i);
    }
    return first;
}

std::string ServeSession::Describe(const std::string& chosen) {
    EnsureLoaded();
    simhost::Project& project = host_.project();
    const simhost::Item& comp = *project.FindComp(comp_);
    json out;
    out["composition"] = {{"name", comp.name},         {"width", comp.width},
                          {"height", comp.height},     {"frame_rate", comp.frame_rate},
                          {"duration", comp.duration}, {"last_frame", simhost::LastFrame(comp)},
                          {"downsample", downsample_}};
    out["save_target"] = std::filesystem::path(save_target_).filename().string();

    json layers = json::array();
    json lights = json::array();
    for (std::size_t i = 0; i < comp.layers.size(); ++i) {
        const simhost::Layer& layer = *project.FindLayer(comp.layers[i]);
        const json& lj = scene_["layers"][i];
        layers.push_back({{"index", i},
                          {"name", layer.name},
                          {"kind", lj["kind"]},
                          {"effect", AmbrellInstance(host_, layer) != 0},
                          {"null", IsNull(layer)}});
        if (layer.object_type != AEGP_ObjectType_LIGHT) continue;
        json light = {{"index", i}, {"name", layer.name}, {"type", lj["light"]["type"]}};
        // A field with keyframes is shown but not edited here: one value would replace them.
        json keyed = json::object();
        for (const char* f : {"intensity", "color", "cone_angle", "cone_feather"}) {
            if (lj["light"].contains(f)) light[f] = lj["light"][f];
            keyed[f] = light.contains(f) && light[f].is_object();
        }
        light["position"] = lj["position"];
        keyed["position"] = lj["position"].is_object();
        light["keyed"] = keyed;
        lights.push_back(light);
    }
    out["layers"] = layers;
    out["lights"] = lights;

    const int control = ControlLayerIndex(chosen);
    if (control >= 0) {
        const simhost::Layer& layer = *project.FindLayer(comp.layers[static_cast<std::size_t>(control)]);
        const int instance = AmbrellInstance(host_, layer);
        const simhost::EffectInstance& inst = *project.FindEffect(instance);
        const simhost::InstalledEffect& installed = *host_.FindInstalledEffect(inst.key);
        const int position = EffectPosition(layer, instance);
        RefreshControlFlags(host_, instance);
        const json& params = scene_["layers"][static_cast<std::size_t>(control)]["effects"]
                                   [static_cast<std::size_t>(position)]["params"];
        // The parameters in the host's groups: those before the first group stand at the top,
        // each group from its start to its end.
        json groups = json::array();
        groups.push_back({{"name", ""}, {"hidden", false}, {"params", json::array()}});
        for (std::size_t i = 1; i < inst.params.size(); ++i) {
            const simhost::ParamStream& ps = inst.params[i];
            const PF_ParamDef& d = ps.def;
            if (d.param_type == PF_Param_GROUP_START) {
                groups.push_back({{"name", d.name},
                                  {"hidden", (ps.dyn_flags & AEGP_DynStreamFlag_HIDDEN) != 0},
                                  {"params", json::array()}});
                continue;
            }
            if (d.param_type == PF_Param_GROUP_END) {
                groups.push_back({{"name", ""}, {"hidden", false}, {"params", json::array()}});
                continue;
            }
            const std::string text = installed.params[i - 1].text;
            const std::string name = d.param_type == PF_Param_CHECKBOX ? text : std::string(d.name);
            json p = {{"index", i},
                      {"name", name},
                      {"expression", ps.expression_enabled && !ps.expression.empty()},
                      {"disabled", (d.ui_flags & PF_PUI_DISABLED) != 0}};
            if (params.contains(name)) p["value"] = params[name];
            switch (d.param_type) {
                case PF_Param_CHECKBOX: p["type"] = "checkbox"; break;
                case PF_Param_FLOAT_SLIDER:
                    p["type"] = "slider";
                    p["valid"] = {d.u.fs_d.valid_min, d.u.fs_d.valid_max};
                    p["slider"] = {d.u.fs_d.slider_min, d.u.fs_d.slider_max};
                    p["precision"] = d.u.fs_d.precision;
                    break;
                case PF_Param_POPUP: {
                    p["type"] = "popup";
                    json choices = json::array();
                    std::stringstream all(d.u.pd.u.namesptr != nullptr ? d.u.pd.u.namesptr : "");
                    for (std::string c; std::getline(all, c, '|');) choices.push_back(c);
                    p["choices"] = choices;
                    break;
                }
                case PF_Param_ANGLE: p["type"] = "angle"; break;
                default: continue;
            }
            groups.back()["params"].push_back(p);
        }
        json kept = json::array();
        for (json& g : groups) {
            if (!g["params"].empty()) kept.push_back(std::move(g));
        }
        out["control"] = {{"layer", control},
                          {"layer_name", layer.name},
                          {"effect", position},
                          {"master", layer.source_name == kMasterName},
                          {"groups", kept}};
    }
    return out.dump();
}

// An edit is {"layer": i, "value": v} with either "effect": k and "param": NAME (the layer's
// k-th effect's parameter as the scene names it) or "light": FIELD (intensity, color,
// cone_angle, cone_feather or position of a light layer). The value is put into the scene as
// it came and the whole scene is loaded again: the loader alone decides what is valid.
std::string ServeSession::Edit(const nlohmann::json& edit) {
    auto index_field = [&edit](const char* key) {
        return edit.contains(key) && edit[key].is_number_integer() && edit[key].get<long long>() >= 0;
    };
    if (!edit.is_object() || !index_field("layer") || !edit.contains("value")) {
        return "an edit needs a layer and a value";
    }
    const std::size_t index = edit["layer"].get<std::size_t>();
    if (index >= scene_["layers"].size()) return "no layer " + std::to_string(index);
    json scene = scene_;
    json& layer = scene["layers"][index];
    const std::string where = "layers[" + std::to_string(index) + "]";
    if (edit.contains("param")) {
        if (!edit["param"].is_string() || !index_field("effect")) {
            return "a parameter edit needs an effect and a parameter name";
        }
        const std::size_t k = edit["effect"].get<std::size_t>();
        if (!layer.contains("effects") || k >= layer["effects"].size())
            return where + ": no effect " + std::to_string(k);
        json& params = layer["effects"][k]["params"];
        const std::string name = edit["param"].get<std::string>();
        // Only the parameters the scene already holds: a new name is no edit of a value.
        if (!params.contains(name))
            return where + ".effects[" + std::to_string(k) + "].params: no parameter \"" + name + "\"";
        params[name] = edit["value"];
    } else if (edit.contains("light")) {
        if (!edit["light"].is_string() || layer["kind"] != "light") return where + ": not a light";
        const std::string field = edit["light"].get<std::string>();
        json* slot = nullptr;
        if (field == "position") {
            slot = &layer["position"];
        } else if (field == "intensity" || field == "color" || field == "cone_angle" || field == "cone_feather") {
            slot = &layer["light"][field];
        } else {
            return where + ".light: no field \"" + field + "\" to edit";
        }
        if (slot->is_object()) return where + ": " + field + " has keyframes; change them in the scene file";
        *slot = edit["value"];
    } else {
        return "an edit names a parameter or a light field";
    }
    std::string text;
    try {
        text = scene.dump();
    } catch (const json::exception& e) {
        return std::string("the edit cannot be written as JSON: ") + e.what();
    }
    if (std::string why = Load(text); !why.empty()) return why;
    // Taken: held again in the writer's form, so that the page, Save and a later render all
    // see the values exactly as a reload of the saved file gives them.
    text_ = simhost::SaveSceneText(host_, base_dir_);
    scene_ = json::parse(text_);
    loaded_ = true;
    return "";
}

ServeFrame ServeSession::Render(const ServeView& view) {
    EnsureLoaded();
    ServeFrame result;
    simhost::Project& project = host_.project();
    const simhost::Item& comp = *project.FindComp(comp_);
    if (view.frame < 0 || view.frame > simhost::LastFrame(comp)) {
        result.error = "frame " + std::to_string(view.frame) + " is outside the composition (frames 0-" +
                       std::to_string(simhost::LastFrame(comp)) + ")";
        return result;
    }
    int instance = 0;
    if (!view.layer.empty()) {
        for (int id : comp.layers) {
            const simhost::Layer& layer = *project.FindLayer(id);
            if (layer.name == view.layer) {
                instance = AmbrellInstance(host_, layer);
                break;
            }
        }
        if (instance == 0) {
            result.error = "no layer \"" + view.layer + "\" with the Ambrell effect";
            return result;
        }
    }
    simhost::RenderOptions options;
    options.time = view.frame / comp.frame_rate;
    options.downsample = downsample_;
    PF_Err err = PF_Err_NONE;
    std::unique_ptr<simhost::World> picture;
    try {
        if (instance == 0) {
            simhost::CompositionResult r = simhost::RenderComposition(host_, comp_, options);
            err = r.err;
            picture = std::move(r.picture);
            result.messages = std::move(r.effect_messages);
            if (err != PF_Err_NONE && !r.failed_layer.empty()) result.error = "layer \"" + r.failed_layer + "\": ";
        } else {
            simhost::RenderResult r = simhost::RenderInstance(host_, instance, options);
            err = r.err;
            picture = std::move(r.output);
            if (r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
                result.messages.push_back(r.out_data.return_msg);
        }
    } catch (const simhost::ImageError& e) {
        result.error = e.what();
        return result;
    }
    // The host's own messages (such as an expression that failed) before the effects'.
    const auto& shown = host_.messages();
    if (shown_messages_ < shown.size()) {
        result.messages.insert(result.messages.begin(), shown.begin() + static_cast<std::ptrdiff_t>(shown_messages_),
                               shown.end());
        shown_messages_ = shown.size();
    }
    if (err != PF_Err_NONE || picture == nullptr) {
        result.err = err;
        result.error += "the effect failed to render with error " + std::to_string(err);
        return result;
    }
    // The picture goes through the same writer as `ambrell render -o frame.png`, so the page
    // gets the bytes of that file.
    const std::string path = (std::filesystem::path(scratch_dir_) / "frame.png").string();
    try {
        simhost::WriteImage(path, *picture, {1, host_.threads()});
        result.png = ReadWhole(path);
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    std::remove(path.c_str());
    return result;
}

std::string ServeSession::Save() {
    EnsureLoaded();
    // Footage paths as seen from the target's folder, so the saved scene finds the same files.
    const std::filesystem::path target(save_target_);
    simhost::WriteTextBesideAndRename(
        save_target_, simhost::SaveSceneText(host_, target.has_parent_path() ? target.parent_path().string() : "."));
    return save_target_;
}

}  // namespace ambrell_tool
