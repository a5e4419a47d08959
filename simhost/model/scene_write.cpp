// Writing a scene file: the project's active composition as scene text that the reader
// (scene_file.cpp) reads back to the same composition.
#include "simhost/model/scene_file.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "simhost/model/scene_json.h"

namespace simhost {

using namespace scene_json;

namespace {

// A single component is written as a bare number and several as a list of the first `n`, so a
// one-part value reads 50 and a three-part one [960, 540, 0].
json ValueJson(const Value4& v, int n) {
    if (n == 1) return v[0];
    json a = json::array();
    for (int i = 0; i < n; ++i) a.push_back(v[i]);
    return a;
}

// The caller passes the field name separately from the stream, because one stream can go by
// different names on different kinds of layer. A property the layer doesn't hold leaves no field
// at all, and the reader then uses its default. Without keyframes the field is the plain value.
// With them it is an object holding "keys", and the property's own `value` is not written.
void WriteProperty(json& out, const char* field_key, const LayerStreamInfo& s, const Layer& layer) {
    const std::string key = field_key;
    const int n = s.size;
    const Property* p = layer.Find(s.stream);
    if (p == nullptr) return;
    if (p->keys.empty()) {
        out[key] = ValueJson(p->value, n);
        return;
    }
    json keys = json::array();
    for (const Keyframe& k : p->keys) keys.push_back({{"time", k.time}, {"value", ValueJson(k.value, n)}});
    out[key] = {{"keys", keys}};
}

// Pretty JSON with lists of plain values on one line ("position": [960, 540, 0]).
void WriteJson(const json& j, int indent, std::string* out) {
    // `indent` is the depth of the line that holds the opening bracket, so members sit two spaces
    // deeper and the closing bracket returns to `indent`.
    const std::string pad(static_cast<std::size_t>(indent) + 2, ' ');
    auto flat = [](const json& a) {
        for (const json& e : a) {
            if (e.is_structured()) return false;
        }
        return true;
    };
    // Empty objects skip this branch and are dumped as {} at the end. Empty lists take the
    // one-line branch and come out as [].
    if (j.is_object() && !j.empty()) {
        *out += "{\n";
        std::size_t i = 0;
        // The ordered json type iterates in insertion order, so fields appear in the order
        // SaveSceneText assigned them. Keys go through dump() to get their quotes and escapes.
        for (auto it = j.begin(); it != j.end(); ++it, ++i) {
            *out += pad + json(it.key()).dump() + ": ";
            WriteJson(it.value(), indent + 2, out);
            *out += i + 1 < j.size() ? ",\n" : "\n";
        }
        *out += std::string(static_cast<std::size_t>(indent), ' ') + "}";
    } else if (j.is_array() && !j.empty() && !flat(j)) {
        *out += "[\n";
        for (std::size_t i = 0; i < j.size(); ++i) {
            *out += pad;
            WriteJson(j[i], indent + 2, out);
            *out += i + 1 < j.size() ? ",\n" : "\n";
        }
        *out += std::string(static_cast<std::size_t>(indent), ' ') + "]";
    } else if (j.is_array()) {
        *out += "[";
        for (std::size_t i = 0; i < j.size(); ++i) *out += (i > 0 ? ", " : "") + j[i].dump();
        *out += "]";
    } else {
        *out += j.dump();
    }
}

// A footage path as a scene in `base_dir` names it. A path the scene gave as absolute stays
// as it was; a relative one is written relative to `base_dir`, climbing out with ".." where
// needed, so the written scene finds the same file wherever it is written. Both folders are
// made absolute against the working directory first, so "." and "sub/.." compare alike.
std::string FootagePathFrom(const Source& source, const std::string& base_dir) {
    if (!source.path_from_scene) return source.path;
    const std::filesystem::path from = std::filesystem::absolute(base_dir.empty() ? "." : base_dir).lexically_normal();
    // With `base_dir` /work/scenes, the source /work/footage/a.png becomes ../footage/a.png. The
    // comparison is purely on the text of the paths, so the file need not exist.
    const std::filesystem::path rel =
        std::filesystem::absolute(source.path).lexically_normal().lexically_relative(from);
    // The relative path is empty when none can be formed, as between two Windows drives, and then
    // the path is kept as it was. generic_string() writes forward slashes on every platform.
    return rel.empty() ? source.path : rel.generic_string();
}

// The order of the tests matters: the object type decides first, then the null flag, and only then
// the source item. A null layer that has a source item is therefore still written as "null".
// Whatever matches nothing, including a layer whose source item isn't found, counts as "solid".
const char* KindOf(const Project& project, const Layer& layer) {
    switch (layer.object_type) {
        case AEGP_ObjectType_CAMERA: return "camera";
        case AEGP_ObjectType_LIGHT: return "light";
        case AEGP_ObjectType_TEXT: return "text";
        default: break;
    }
    if (layer.flags & AEGP_LayerFlag_NULL_LAYER) return "null";
    const auto it = project.items.find(layer.source_item);
    if (it != project.items.end() && it->second.source.kind == Source::Kind::kFootage) return "footage";
    return "solid";
}

}  // namespace

std::string SaveSceneText(ModelHost& host, const std::string& base_dir) {
    Project& project = host.project();
    const Item* comp = project.FindComp(project.active_item);
    if (comp == nullptr) throw SceneError("the project has no active composition");
    json root;
    // The json library turns a braced list into an object when every entry is a pair starting with
    // a string, and into an array otherwise. That is why the outer list becomes an object while
    // the aspect and color lists become arrays.
    root["composition"] = {{"name", comp->name},
                           {"width", comp->width},
                           {"height", comp->height},
                           {"pixel_aspect", {comp->pixel_aspect.num, comp->pixel_aspect.den}},
                           {"frame_rate", comp->frame_rate},
                           {"duration", comp->duration},
                           {"background_color", {comp->background[0], comp->background[1], comp->background[2]}}};
    json layers = json::array();
    for (int id : comp->layers) {
        const Layer& layer = *project.FindLayer(id);
        const std::string kind = KindOf(project, layer);
        json l;
        l["kind"] = kind;
        l["name"] = layer.name;
        l["enabled"] = (layer.flags & AEGP_LayerFlag_VIDEO_ACTIVE) != 0;
        if (kind != "camera" && kind != "light") l["3d"] = (layer.flags & AEGP_LayerFlag_LAYER_IS_3D) != 0;
        l["in_point"] = Seconds(layer.in_point);
        l["duration"] = Seconds(layer.duration);
        l["start"] = Seconds(layer.offset);
        // The parent is referred to by name, not by id. A layer whose parent id finds no layer
        // gets no "parent" field.
        if (const Layer* parent = project.FindLayer(layer.parent)) l["parent"] = parent->name;
        const Item* source = project.FindItem(layer.source_item);
        if (kind != "camera" && kind != "light") {
            l["size"] = {layer.width, layer.height};
            if (source != nullptr && source->source.kind == Source::Kind::kSolid) {
                const auto& c = source->source.color;
                // Component 0 moves to the end: a stored {1, 0.25, 0.5, 0.75} is written as [0.25,
                // 0.5, 0.75, 1].
                l["color"] = {c[1], c[2], c[3], c[0]};
            }
            if (source != nullptr && source->source.kind == Source::Kind::kFootage) {
                l["file"] = FootagePathFrom(source->source, base_dir);
            }
        }
        // Lights and cameras keep their point of interest in the anchor point stream. ForStreams
        // leaves that stream out, so it is written here by hand under the name that fits the kind.
        const bool aims = kind == "light" || kind == "camera";
        const LayerStreamInfo& anchor = StreamInfo(AEGP_LayerStream_ANCHORPOINT);
        WriteProperty(l, aims ? "point_of_interest" : anchor.scene_key, anchor, layer);
        ForStreams(StreamGroup::kTransform, [&](const LayerStreamInfo& s) { WriteProperty(l, s.scene_key, s, layer); });
        if (kind == "camera") {
            ForStreams(StreamGroup::kCamera,
                       [&](const LayerStreamInfo& s) { WriteProperty(l, s.scene_key, s, layer); });
        }
        if (kind == "light") {
            json lj;
            // Clamping keeps the index inside the four names, so at() cannot throw: a type of 7 is
            // written as "ambient" and -1 as "parallel".
            lj["type"] = LightTypes().at(static_cast<std::size_t>(std::clamp<A_long>(layer.light_type, 0, 3)));
            ForStreams(StreamGroup::kLight,
                       [&](const LayerStreamInfo& s) { WriteProperty(lj, s.scene_key, s, layer); });
            if (const Property* c = layer.Find(AEGP_LayerStream_COLOR))
                lj["color"] = {c->value[1], c->value[2], c->value[3]};
            l["light"] = lj;
        } else if (kind != "camera") {
            json m;
            ForStreams(StreamGroup::kMaterial,
                       [&](const LayerStreamInfo& s) { WriteProperty(m, s.scene_key, s, layer); });
            l["material"] = m;
        }
        json effects = json::array();
        for (int e : layer.effects) {
            const EffectInstance& inst = *project.FindEffect(e);
            const EffectDefinition* installed = host.EffectByKey(inst.key);
            json ej;
            ej["effect"] = installed != nullptr ? installed->name : "";
            json params = json::object();
            json streams = json::array();
            // Parameter 0 is the effect's input layer by the plug-in SDK's convention, so the loop
            // starts at 1. The installed definition's list has no such entry, hence `i - 1` for it
            // below.
            for (std::size_t i = 1; i < inst.params.size(); ++i) {
                const ParamStream& ps = inst.params[i];
                const PF_ParamDef& d = ps.def;
                const std::string name = d.param_type == PF_Param_CHECKBOX && installed != nullptr
                                             ? installed->params[i - 1].text
                                             : std::string(d.name);
                switch (d.param_type) {
                    case PF_Param_CHECKBOX: params[name] = d.u.bd.value != 0; break;
                    case PF_Param_FLOAT_SLIDER: params[name] = d.u.fs_d.value; break;
                    case PF_Param_POPUP: params[name] = d.u.pd.value; break;
                    // Angles are 16.16 fixed-point degrees: 5898240 / 65536.0 gives 90.
                    case PF_Param_ANGLE: params[name] = d.u.ad.value / 65536.0; break;
                    // Other parameter types add nothing to "params", but the check below still
                    // runs for them, so their expression or hidden state is kept.
                    default: break;
                }
                // Only parameters with something to record get an entry, identified by their
                // index. A disabled expression is still written, with "expression_enabled" false,
                // so its text survives the round trip.
                if (!ps.expression.empty() || ps.expression_enabled || (ps.dyn_flags & AEGP_DynStreamFlag_HIDDEN)) {
                    json sj = {{"index", i}};
                    if (!ps.expression.empty()) sj["expression"] = ps.expression;
                    sj["expression_enabled"] = ps.expression_enabled;
                    sj["hidden"] = (ps.dyn_flags & AEGP_DynStreamFlag_HIDDEN) != 0;
                    streams.push_back(sj);
                }
            }
            ej["params"] = params;
            if (!streams.empty()) ej["streams"] = streams;
            effects.push_back(ej);
        }
        if (!effects.empty()) l["effects"] = effects;
        layers.push_back(l);
    }
    root["layers"] = layers;
    std::string text;
    try {
        // dump() throws on strings that are not valid UTF-8, such as a layer name in another
        // encoding. The caller then gets a SceneError like any other scene failure, and no partial
        // text.
        WriteJson(root, 0, &text);
    } catch (const json::exception& e) {
        throw SceneError("the scene cannot be written: " + LibraryMessage(e));
    }
    return text + "\n";
}

}  // namespace simhost
