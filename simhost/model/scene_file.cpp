/*
 * Turns a scene's JSON text into a composition with layers, sources and effects, added directly to
 * the host's project. The text is parsed in full first, with duplicate fields refused; then the
 * composition, the layers with their effects, and last the parent links are filled in, since a
 * layer may name a parent that comes later in the list. Most objects are read through a Fields,
 * which remembers the keys asked for so that Done can refuse the rest; an optional field must
 * therefore be asked for before Done. Bad input ends in a SceneError that names the file and,
 * where known, the field.
 */
#include "simhost/model/scene_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "simhost/images/images.h"
#include "simhost/model/scene_json.h"

namespace simhost {

using namespace scene_json;
namespace {

// Reads one JSON object field by field, with the field's path for messages, and refuses
// fields it was not asked for.
class Fields {
public:
    Fields(const json& j, std::string path, const std::string& file) : j_(j), path_(std::move(path)), file_(file) {
        if (!j_.is_object()) Fail(path_, "expected an object");
    }

    // Takes the full path, not a key, so callers can point at an element inside a field. With the
    // path layers[2].size the message starts "scene.json: layers[2].size: ".
    [[noreturn]] void Fail(const std::string& path, const std::string& what) const {
        throw SceneError(file_ + ": " + (path.empty() ? std::string("(top level)") : path) + ": " + what);
    }
    std::string PathOf(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }
    // "scene.json: layers[2].file": where a field came from, for messages about it later.
    std::string Origin(const std::string& key) const { return file_ + ": " + PathOf(key); }
    // Asking counts as reading: the key is marked even when absent, which does no harm because
    // Done walks the keys that are present.
    bool Has(const std::string& key) {
        seen_.insert(key);
        return j_.contains(key);
    }
    // Call Has first: for a missing key, at throws the JSON library's own exception instead of a
    // SceneError.
    const json& Raw(const std::string& key) {
        seen_.insert(key);
        return j_.at(key);
    }

    // The range applies to a value from the file; the default is returned unchecked.
    double Number(const std::string& key, double dflt, double min, double max) {
        if (!Has(key)) return dflt;
        return CheckNumber(j_.at(key), PathOf(key), min, max);
    }
    double CheckNumber(const json& v, const std::string& path, double min, double max) const {
        if (!v.is_number()) Fail(path, "expected a number");
        const double d = v.get<double>();
        // Both limits are allowed values. A NaN would pass the two comparisons, so finiteness is
        // tested separately.
        if (!std::isfinite(d) || d < min || d > max)
            Fail(path, "expected a number from " + Text(min) + " to " + Text(max));
        return d;
    }
    // Goes by how the number is written: 30 is accepted, while 30.0 is a floating-point value to
    // the JSON library and is refused.
    long Integer(const std::string& key, long dflt, long min, long max) {
        if (!Has(key)) return dflt;
        const json& v = j_.at(key);
        if (!v.is_number_integer()) Fail(PathOf(key), "expected a whole number");
        const long n = v.get<long>();
        if (n < min || n > max)
            Fail(PathOf(key), "expected a whole number from " + std::to_string(min) + " to " + std::to_string(max));
        return n;
    }
    bool Bool(const std::string& key, bool dflt) {
        if (!Has(key)) return dflt;
        if (!j_.at(key).is_boolean()) Fail(PathOf(key), "expected true or false");
        return j_.at(key).get<bool>();
    }
    std::string String(const std::string& key, const std::string& dflt) {
        if (!Has(key)) return dflt;
        if (!j_.at(key).is_string()) Fail(PathOf(key), "expected a string");
        return j_.at(key).get<std::string>();
    }
    // A string that must be one of `choices`.
    std::string Choice(const std::string& key, const std::vector<std::string>& choices, const std::string& dflt) {
        // The default goes through the same check, so it must be one of the choices itself.
        const std::string v = String(key, dflt);
        if (std::find(choices.begin(), choices.end(), v) == choices.end()) {
            std::string list;
            for (const auto& c : choices) list += (list.empty() ? "\"" : ", \"") + c + "\"";
            Fail(PathOf(key), "expected one of " + list);
        }
        return v;
    }
    // A list of 1 to n numbers; missing trailing values keep their defaults.
    Value4 Vector(const json& v, const std::string& path, int n, Value4 dflt, double min, double max) const {
        // A bare number is accepted for a single value, as is a list of one. For n = 3 and the
        // default {100, 100, 100, 0}, the list [10, 20] gives {10, 20, 100, 0}. n must not exceed
        // 4, the size of Value4.
        if (v.is_number() && n == 1) return {CheckNumber(v, path, min, max), 0, 0, 0};
        if (!v.is_array() || v.empty() || static_cast<int>(v.size()) > n) {
            Fail(path, n == 1 ? "expected a number" : "expected a list of up to " + std::to_string(n) + " numbers");
        }
        for (std::size_t i = 0; i < v.size(); ++i)
            dflt[i] = CheckNumber(v[i], path + "[" + std::to_string(i) + "]", min, max);
        return dflt;
    }
    // Every field not read is unknown.
    void Done() const {
        // Call this after the last optional field has been asked for; one asked for later would
        // already have been refused here.
        for (auto it = j_.begin(); it != j_.end(); ++it) {
            if (seen_.count(it.key()) == 0) Fail(PathOf(it.key()), "unknown field");
        }
    }

    // Stream formatting keeps limits short in messages: 180 prints as "180", where std::to_string
    // would give "180.000000".
    static std::string Text(double d) {
        std::ostringstream o;
        o << d;
        return o.str();
    }

private:
    // The JSON value and the file name are held by reference and must outlive this object. That is
    // why callers keep the empty object for a missing section in a named variable and not in a
    // temporary.
    const json& j_;
    std::string path_;
    const std::string& file_;
    std::set<std::string> seen_;
};

// Parses scene text. The JSON library keeps the last of two equal keys silently and reports
// numbers beyond double range without saying where; this tracks the path being read, so
// both are refused with the field's path.
json ParseScene(const std::string& text, const std::string& file) {
    // One open object or array. The key set belongs to a single object, so the same field name may
    // occur in different objects.
    struct Level {
        bool array = false;
        std::size_t index = 0;  // elements of an array read so far
        std::string key;        // the key being read in an object
        std::set<std::string> keys;
    };
    // Outermost container first; the last entry is the one being read.
    std::vector<Level> levels;
    auto path = [&levels]() {
        std::string p;
        for (const Level& l : levels) {
            // While "size" is read in the second layer, the levels are the root object (key
            // layers), the array (index 1) and the layer object (key size), which join to
            // "layers[1].size".
            if (l.array) {
                p += "[" + std::to_string(l.index) + "]";
            } else if (!l.key.empty() || &l != &levels.front()) {
                p += (p.empty() ? "" : ".") + l.key;
            }
        }
        return p.empty() ? std::string("(top level)") : p;
    };
    // Called once a value is complete. Counting finished elements makes the count equal to the
    // index of the element being read. Inside an object there is nothing to count.
    auto element_done = [&levels]() {
        if (!levels.empty() && levels.back().array) ++levels.back().index;
    };
    const json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: levels.emplace_back().array = false; break;
            case json::parse_event_t::array_start: levels.emplace_back().array = true; break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                // Pop first: the container that just ended is itself an element of the one around
                // it, and that is the index to advance.
                levels.pop_back();
                element_done();
                break;
            case json::parse_event_t::key: {
                Level& l = levels.back();
                l.key = parsed.get<std::string>();
                if (!l.keys.insert(l.key).second) throw SceneError(file + ": " + path() + ": the field appears twice");
                break;
            }
            case json::parse_event_t::value: element_done(); break;
        }
        // True keeps the value in the result; the callback watches and discards nothing.
        return true;
    };
    // The two specific exception types derive from json::exception, so their handlers must come
    // before the general one. The levels live outside the try block, so path() still points at the
    // number that failed.
    try {
        return json::parse(text, track);
    } catch (const json::parse_error& e) {
        throw SceneError(file + ": not valid JSON: " + LibraryMessage(e));
    } catch (const json::out_of_range& e) {
        // A number beyond double range (such as 1e999).
        throw SceneError(file + ": " + path() + ": expected a number within the range of a double (" +
                         LibraryMessage(e) + ")");
    } catch (const json::exception& e) {
        throw SceneError(file + ": not valid JSON: " + LibraryMessage(e));
    }
}

// Limit for keyframe times, in seconds, in both directions.
constexpr double kBig = 1e9;

// Frames and layers: sides up to kMaxImageSide and at most kMaxImagePixels pixels.
void CheckArea(const Fields& f, const std::string& path, A_long width, A_long height) {
    // Limits on the sides alone do not bound the area. The width is widened before the
    // multiplication so that the product cannot overflow a 32-bit A_long.
    if (static_cast<std::int64_t>(width) * height > kMaxImagePixels) {
        f.Fail(path, "expected at most " + std::to_string(kMaxImagePixels) + " pixels (8192 x 8192), not " +
                         std::to_string(width) + " x " + std::to_string(height));
    }
}

// A property: a value (number or list) or {"keys": [{"time": t, "value": v}, ...]}.
void ReadProperty(Fields& f, const std::string& key, Layer& layer, AEGP_LayerStream which, int n, double min,
                  double max) {
    // An absent field leaves the layer's default in place.
    if (!f.Has(key)) return;
    // AddDefaultProperties must have run: it supplies the stream's type and the values that stand
    // in for missing components. A property created here would be a one-dimensional stream of
    // zeros.
    Property& p = layer.props[which];
    const json& v = f.Raw(key);
    const std::string path = f.PathOf(key);
    if (v.is_object()) {
        if (!v.contains("keys") || v.size() != 1) f.Fail(path, "expected a value or {\"keys\": [...]}");
        const json& keys = v.at("keys");
        if (!keys.is_array() || keys.empty()) f.Fail(path + ".keys", "expected a non-empty list of keyframes");
        p.keys.clear();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string kpath = path + ".keys[" + std::to_string(i) + "]";
            if (!keys[i].is_object() || !keys[i].contains("time") || !keys[i].contains("value") ||
                keys[i].size() != 2) {
                f.Fail(kpath, "expected {\"time\": seconds, \"value\": ...}");
            }
            Keyframe kf;
            kf.time = f.CheckNumber(keys[i].at("time"), kpath + ".time", -kBig, kBig);
            // Missing components come from the default, not from the previous keyframe, because
            // p.value stays unchanged until the loop ends. For scale, the keys [50] and [20, 30]
            // become (50, 100, 100) and (20, 30, 100).
            kf.value = f.Vector(keys[i].at("value"), kpath + ".value", n, p.value, min, max);
            // Equal times are refused too. Property::At searches the keys by time and divides by
            // the distance between neighbours, so it relies on this order.
            if (!p.keys.empty() && kf.time <= p.keys.back().time)
                f.Fail(kpath + ".time", "expected times in increasing order");
            p.keys.push_back(kf);
        }
        // Property::At ignores the plain value while there are keys; it is set to the first key's
        // value in place of the layer default.
        p.value = p.keys.front().value;
        return;
    }
    p.value = f.Vector(v, path, n, p.value, min, max);
    // Keys override the plain value, so they have to go for it to take effect.
    p.keys.clear();
}

const std::vector<std::string> kKinds = {"solid", "footage", "text", "null", "camera", "light"};

// Takes the size and range from the stream table. The key is separate because one stream can have
// different field names on different kinds of layer; it must not be null, as it is converted to a
// std::string.
void ReadProperty(Fields& f, const char* key, const LayerStreamInfo& s, Layer& layer) {
    ReadProperty(f, key, layer, s.stream, s.size, s.min, s.max);
}

// Rounds to the nearest millisecond: 12.5 becomes 12500/1000 and 0.0417 becomes 42/1000. The
// largest time a layer field may give, 86400 s, becomes 86400000, which fits in 32 bits.
A_Time TimeOf(double seconds) {
    // Milliseconds keep the scene's times exact for the usual frame rates.
    return {static_cast<A_long>(std::llround(seconds * 1000)), 1000};
}

// The index of an effect parameter by its name (the checkbox by its label); 0 if none.
PF_ParamIndex ParamByName(const EffectDefinition& effect, const std::string& name) {
    // Starts at 1 because index 0 of an instance is its input layer. Group markers cannot be
    // matched but are still counted, as they have entries in the instance: a slider right after
    // one group start has index 2. With equal names the first one wins.
    PF_ParamIndex index = 1;
    for (const ParamDefinition& d : effect.params) {
        const bool group = d.def.param_type == PF_Param_GROUP_START || d.def.param_type == PF_Param_GROUP_END;
        if (!group && (name == d.def.name || (d.def.param_type == PF_Param_CHECKBOX && name == d.text))) return index;
        ++index;
    }
    return 0;
}

void ReadEffectParams(Fields& f, const json& params, const std::string& path, const EffectDefinition& effect,
                      EffectInstance& inst, const std::string& file) {
    // The constructor refuses anything but an object, so the loop below can rely on having keys.
    // No Done is needed, since a name that matches no parameter fails in the loop.
    Fields p(params, path, file);
    for (auto it = params.begin(); it != params.end(); ++it) {
        const std::string key = it.key();
        const std::string kpath = p.PathOf(key);
        p.Has(key);
        const PF_ParamIndex index = ParamByName(effect, key);
        if (index == 0) f.Fail(kpath, "no parameter of that name");
        // AddEffectInstance builds the instance's list from the same definitions, so the index
        // fits both. The entry already holds the parameter's range and choices; just its value is
        // replaced.
        PF_ParamDef& d = inst.params[static_cast<std::size_t>(index)].def;
        const json& v = it.value();
        switch (d.param_type) {
            case PF_Param_CHECKBOX:
                if (!v.is_boolean()) f.Fail(kpath, "expected true or false");
                d.u.bd.value = v.get<bool>() ? 1 : 0;
                break;
            case PF_Param_FLOAT_SLIDER:
                // The limits come from the effect's own definition, so each slider has its own
                // range.
                d.u.fs_d.value = p.CheckNumber(v, kpath, d.u.fs_d.valid_min, d.u.fs_d.valid_max);
                break;
            case PF_Param_ANGLE:
                // Angles are stored as 16.16 fixed point: 90 degrees becomes 5898240. The limit of
                // 32767 degrees gives 2147418112, which still fits in a signed 32-bit value.
                d.u.ad.value = static_cast<PF_Fixed>(std::llround(p.CheckNumber(v, kpath, -32767, 32767) * 65536.0));
                break;
            case PF_Param_POPUP: {
                // A choice by its number or its text.
                std::vector<std::string> choices;
                // The choices are one string separated by "|". A null pointer counts as no
                // choices, because a stream cannot be built from it.
                std::stringstream all(d.u.pd.u.namesptr != nullptr ? d.u.pd.u.namesptr : "");
                for (std::string c; std::getline(all, c, '|');) choices.push_back(c);
                if (v.is_string()) {
                    auto at = std::find(choices.begin(), choices.end(), v.get<std::string>());
                    if (at == choices.end()) {
                        std::string list;
                        for (const auto& c : choices) list += (list.empty() ? "\"" : ", \"") + c + "\"";
                        f.Fail(kpath, "expected one of " + list + " or its number");
                    }
                    // Popup values count from 1: in "A|B|C", the text "B" is found at position 1
                    // and stored as 2.
                    d.u.pd.value = static_cast<A_long>(at - choices.begin()) + 1;
                } else {
                    // The cast drops a fraction and the next line compares the result with the
                    // input: 2.5 becomes 2 and is refused, while 2.0 passes.
                    d.u.pd.value = static_cast<A_long>(p.CheckNumber(v, kpath, 1, d.u.pd.num_choices));
                    if (d.u.pd.value != v.get<double>()) f.Fail(kpath, "expected a whole number");
                }
                break;
            }
            // Group markers do not arrive here, as ParamByName skips them.
            default: f.Fail(kpath, "this parameter holds no value");
        }
    }
}

// Entries address a parameter by index, not by name, so the input layer at 0 can be reached as
// well. If an index occurs twice, the later entry changes just the fields it gives.
void ReadEffectStreams(const Fields& f, const json& streams, const std::string& path, EffectInstance& inst) {
    if (!streams.is_array()) f.Fail(path, "expected a list");
    for (std::size_t i = 0; i < streams.size(); ++i) {
        const std::string spath = path + "[" + std::to_string(i) + "]";
        const json& e = streams[i];
        if (!e.is_object() || !e.contains("index")) f.Fail(spath, "expected {\"index\": n, ...}");
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (it.key() != "index" && it.key() != "expression" && it.key() != "expression_enabled" &&
                it.key() != "hidden") {
                f.Fail(spath + "." + it.key(), "unknown field");
            }
        }
        if (!e.at("index").is_number_integer()) f.Fail(spath + ".index", "expected a whole number");
        const long index = e.at("index").get<long>();
        // The list has at least the input layer, so size() - 1 in the message cannot wrap around.
        // An instance with 5 entries accepts 0 to 4.
        if (index < 0 || index >= static_cast<long>(inst.params.size())) {
            f.Fail(spath + ".index", "expected a parameter index from 0 to " + std::to_string(inst.params.size() - 1));
        }
        ParamStream& ps = inst.params[static_cast<std::size_t>(index)];
        // Giving an expression does not switch it on: expression_enabled is a separate field and
        // starts as false. The text is stored as it is, without being evaluated.
        if (e.contains("expression")) {
            if (!e.at("expression").is_string()) f.Fail(spath + ".expression", "expected a string");
            ps.expression = e.at("expression").get<std::string>();
        }
        if (e.contains("expression_enabled")) {
            if (!e.at("expression_enabled").is_boolean())
                f.Fail(spath + ".expression_enabled", "expected true or false");
            ps.expression_enabled = e.at("expression_enabled").get<bool>();
        }
        if (e.contains("hidden")) {
            if (!e.at("hidden").is_boolean()) f.Fail(spath + ".hidden", "expected true or false");
            if (e.at("hidden").get<bool>()) {
                // Changes the hidden bit alone, leaving any other flags of the stream as they
                // were.
                ps.dyn_flags |= AEGP_DynStreamFlag_HIDDEN;
            } else {
                ps.dyn_flags &= ~AEGP_DynStreamFlag_HIDDEN;
            }
        }
    }
}

}  // namespace

// The file name serves messages, while base_dir is the folder that relative footage paths start
// from. Parsing comes before the first change to the project, so text that is not valid JSON adds
// nothing to it.
LoadedScene LoadSceneText(ModelHost& host, const std::string& text, const std::string& file,
                          const std::string& base_dir) {
    const json root = ParseScene(text, file);
    Fields top(root, "", file);
    Project& project = host.project();

    // Composition.
    json empty_object = json::object();
    // A missing section is read as an empty object, so its defaults come from the same calls as
    // for a section that is present.
    const json& comp_json = top.Has("composition") ? top.Raw("composition") : empty_object;
    Fields c(comp_json, "composition", file);
    const std::string comp_name = c.String("name", "Comp 1");
    const A_long width = c.Integer("width", 1920, 1, kMaxImageSide);
    const A_long height = c.Integer("height", 1080, 1, kMaxImageSide);
    CheckArea(c, "composition", width, height);
    const int comp_id = project.AddComp(comp_name, width, height);
    // This reference is used until the end of the function. It survives the source items added
    // below because a std::map does not move its elements, and it sees the layer ids that AddLayer
    // appends.
    Item& comp = project.items.at(comp_id);
    if (c.Has("pixel_aspect")) {
        const json& pa = c.Raw("pixel_aspect");
        // The types are tested before the values are read, and both terms must be above zero, so
        // the ratio has no zero denominator.
        if (pa.is_array() && pa.size() == 2 && pa[0].is_number_integer() && pa[1].is_number_integer() &&
            pa[0].get<long>() > 0 && pa[1].get<long>() > 0 && pa[0].get<long>() <= kMaxAspectTerm &&
            pa[1].get<long>() <= kMaxAspectTerm) {
            comp.pixel_aspect = {static_cast<A_long>(pa[0].get<long>()), static_cast<A_u_long>(pa[1].get<long>())};
        } else {
            c.Fail("composition.pixel_aspect",
                   "expected [numerator, denominator], two whole numbers from 1 to " + std::to_string(kMaxAspectTerm));
        }
    }
    // The lower limits stay above zero; LastFrame divides by the frame rate.
    comp.frame_rate = c.Number("frame_rate", 30, 0.01, kMaxFrameRate);
    comp.duration = c.Number("duration", 10, 0.001, 86400);
    if (c.Has("background_color")) {
        const Value4 bg = c.Vector(c.Raw("background_color"), c.PathOf("background_color"), 3, {0, 0, 0, 0}, 0, 1);
        comp.background = {bg[0], bg[1], bg[2]};
    }
    c.Done();
    project.active_item = comp_id;

    // Layers.
    std::vector<std::pair<int, std::string>> parents;  // layer id, parent name
    const json empty_list = json::array();
    const json& layers = top.Has("layers") ? top.Raw("layers") : empty_list;
    if (!layers.is_array()) top.Fail("layers", "expected a list");
    // Layers are numbered by kind, and a named layer uses up a number too: a solid called "Sky"
    // followed by an unnamed solid gives "Sky" and "Solid 2".
    std::map<std::string, int> counters;
    if (layers.size() > static_cast<std::size_t>(kMaxLayers)) {
        top.Fail("layers", "more than " + std::to_string(kMaxLayers) + " layers");
    }
    int lights = 0;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        const std::string path = "layers[" + std::to_string(i) + "]";
        Fields l(layers[i], path, file);
        const std::string kind = l.Choice("kind", kKinds, "solid");
        Layer layer;
        std::string default_name = kind;
        default_name[0] = static_cast<char>(std::toupper(default_name[0]));
        default_name += " " + std::to_string(++counters[kind]);
        layer.name = l.String("name", default_name);
        layer.source_name = layer.name;
        layer.flags = l.Bool("enabled", true) ? AEGP_LayerFlag_VIDEO_ACTIVE : 0;
        const bool is_3d = l.Bool("3d", true);
        // Cameras and lights are 3D whatever the field says. It is asked for on all kinds, so it
        // is accepted on them too.
        if (is_3d || kind == "camera" || kind == "light") layer.flags |= AEGP_LayerFlag_LAYER_IS_3D;
        layer.in_point = TimeOf(l.Number("in_point", 0, -86400, 86400));
        // The default is the composition's full duration, not what remains of it after the
        // in-point.
        layer.duration = TimeOf(l.Number("duration", comp.duration, 0, 86400));
        layer.offset = TimeOf(l.Number("start", 0, -86400, 86400));
        if (l.Has("parent")) {
            if (!l.Raw("parent").is_string()) l.Fail(l.PathOf("parent"), "expected the name of a layer");
            // The layer has no id yet; the 0 is replaced once AddLayer has returned one.
            parents.emplace_back(0, l.Raw("parent").get<std::string>());
        }

        // Cameras and lights leave this item's type at NONE, which is how the code further down
        // knows there is no source to store.
        Item source;
        source.id = 0;
        if (kind == "camera") {
            layer.object_type = AEGP_ObjectType_CAMERA;
        } else if (kind == "light") {
            if (++lights > kMaxLights)
                l.Fail(path, "more than " + std::to_string(kMaxLights) + " lights in the composition");
            layer.object_type = AEGP_ObjectType_LIGHT;
            layer.light_type = AEGP_LightType_POINT;
        } else {
            layer.object_type = kind == "text" ? AEGP_ObjectType_TEXT : AEGP_ObjectType_AV;
            if (kind == "null") layer.flags |= AEGP_LayerFlag_NULL_LAYER;
            // Both values: a missing height would otherwise keep the default 0.
            if (l.Has("size") && !(l.Raw("size").is_array() && l.Raw("size").size() == 2)) {
                l.Fail(l.PathOf("size"),
                       "expected [width, height], two whole numbers from 1 to " + std::to_string(kMaxImageSide));
            }
            // Without a size, a null layer is 100 x 100 and other layers get the composition's
            // size. For footage that is provisional until the image header has been read.
            const Value4 size = l.Has("size")
                                    ? l.Vector(l.Raw("size"), l.PathOf("size"), 2, {0, 0, 0, 0}, 1, kMaxImageSide)
                                    : Value4{kind == "null" ? 100.0 : width, kind == "null" ? 100.0 : height, 0, 0};
            // The casts drop fractions, and the comparison below then finds them: a width of 100.5
            // becomes 100 and is refused.
            layer.width = static_cast<A_long>(size[0]);
            layer.height = static_cast<A_long>(size[1]);
            if (l.Has("size") && (size[0] != layer.width || size[1] != layer.height)) {
                l.Fail(l.PathOf("size"), "expected whole numbers");
            }
            if (l.Has("size")) CheckArea(l, l.PathOf("size"), layer.width, layer.height);
            source.type = AEGP_ItemType_FOOTAGE;
            source.name = layer.name;
            if (kind == "footage") {
                const std::string rel = l.String("file", "");
                if (rel.empty()) l.Fail(l.PathOf("file"), "a footage layer needs the path of a PNG file");
                std::filesystem::path p(rel);
                source.source.path_from_scene = p.is_relative();
                // An absolute path is left alone. Normalising works on the text without touching
                // the disk: the folder "scenes" with "../img/a.png" gives "img/a.png".
                if (p.is_relative()) p = std::filesystem::path(base_dir) / p;
                source.source.kind = Source::Kind::kFootage;
                source.source.path = p.lexically_normal().string();
                source.source.origin = l.Origin("file");
                try {
                    // The header only: the pixels are decoded when the layer is first rendered.
                    const PngHeader image = ReadPngHeader(source.source.path);
                    // A size in the scene wins over the image's own. The header is read in either
                    // case, so an unreadable image is reported while loading.
                    if (!l.Has("size")) {
                        layer.width = image.width;
                        layer.height = image.height;
                    }
                } catch (const ImageError& e) {
                    l.Fail(l.PathOf("file"), e.what());
                }
            } else if (kind != "null") {
                // Text layers come here as well: their source is a plain colour, mid-grey if none
                // is given.
                source.source.kind = Source::Kind::kSolid;
                const Value4 rgba = l.Has("color") ? l.Vector(l.Raw("color"), l.PathOf("color"), 4, {1, 1, 1, 1}, 0, 1)
                                                   : Value4{0.5, 0.5, 0.5, 1};
                // Scenes list red, green, blue, alpha, but a source stores alpha first: [1, 0, 0,
                // 0.5] becomes {0.5, 1, 0, 0}.
                source.source.color = {rgba[3], rgba[0], rgba[1], rgba[2]};
            }
            // Set after the footage branch, which may have replaced the layer's size with the
            // image's.
            source.width = layer.width;
            source.height = layer.height;
        }
        // Needs the object type set above to choose the streams, and must precede the property
        // reads below, which take missing components from these defaults.
        Project::AddDefaultProperties(layer);

        // Transform.
        const bool aims = kind == "light" || kind == "camera";
        const LayerStreamInfo& anchor = StreamInfo(AEGP_LayerStream_ANCHORPOINT);
        ReadProperty(l, aims ? "point_of_interest" : anchor.scene_key, anchor, layer);
        ForStreams(StreamGroup::kTransform, [&](const LayerStreamInfo& s) { ReadProperty(l, s.scene_key, s, layer); });
        if (kind == "camera") {
            // The host's default lens (50 mm on a 36 mm film width) scales with the composition.
            layer.props[AEGP_LayerStream_ZOOM].value[0] = width * 1.3889;
            // Read after the default is set, so a zoom in the scene replaces it. A composition
            // 1920 wide defaults to 2666.688.
            ForStreams(StreamGroup::kCamera, [&](const LayerStreamInfo& s) { ReadProperty(l, s.scene_key, s, layer); });
        }
        if (kind == "light") {
            const json light_empty = json::object();
            const json& lj = l.Has("light") ? l.Raw("light") : light_empty;
            Fields lf(lj, l.PathOf("light"), file);
            const std::string type = lf.Choice("type", LightTypes(), "point");
            // The position in LightTypes() is used directly as the enum value, so that list must
            // keep the enum's order.
            layer.light_type = static_cast<AEGP_LightType>(std::find(LightTypes().begin(), LightTypes().end(), type) -
                                                           LightTypes().begin());
            ForStreams(StreamGroup::kLight, [&](const LayerStreamInfo& s) { ReadProperty(lf, s.scene_key, s, layer); });
            if (lf.Has("color")) {
                Property& p = layer.props[AEGP_LayerStream_COLOR];
                // A light's colour is a plain value without keyframes. It is stored with an alpha
                // of 1 in front: [1, 0.5, 0] becomes {1, 1, 0.5, 0}.
                const Value4 rgb = lf.Vector(lf.Raw("color"), lf.PathOf("color"), 3, {1, 1, 1, 0}, 0, 1);
                p.value = {1, rgb[0], rgb[1], rgb[2]};
            }
            lf.Done();
        }
        // Lights and cameras do not ask for "material", so Done refuses it there as an unknown
        // field. The same holds for "light" on other kinds and "size" on a camera.
        if (kind != "light" && kind != "camera") {
            const json material_empty = json::object();
            const json& mj = l.Has("material") ? l.Raw("material") : material_empty;
            Fields m(mj, l.PathOf("material"), file);
            ForStreams(StreamGroup::kMaterial,
                       [&](const LayerStreamInfo& s) { ReadProperty(m, s.scene_key, s, layer); });
            m.Done();
        }

        // The source item, then the layer, then its effects.
        if (source.type != AEGP_ItemType_NONE) {
            // The source gets its id before AddLayer copies the layer, so the stored copy carries
            // the link.
            source.id = project.NewId();
            project.items[source.id] = source;
            layer.source_item = source.id;
        }
        json effects_empty = json::array();
        const json& effects = l.Has("effects") ? l.Raw("effects") : effects_empty;
        // Checked before AddLayer, so a layer with an unknown field does not enter the project.
        // "effects" is asked for just above, which keeps it from being refused here.
        l.Done();
        const int layer_id = project.AddLayer(comp_id, layer);
        // Ids start at 1, so a 0 in the last entry means that this layer added it.
        if (!parents.empty() && parents.back().first == 0) parents.back().first = layer_id;

        if (!effects.is_array()) l.Fail(l.PathOf("effects"), "expected a list");
        for (std::size_t k = 0; k < effects.size(); ++k) {
            const std::string epath = l.PathOf("effects") + "[" + std::to_string(k) + "]";
            Fields e(effects[k], epath, file);
            const std::string name = e.String("effect", "Ambrell");
            const EffectDefinition* installed = host.EffectByName(name);
            if (installed == nullptr) e.Fail(e.PathOf("effect"), "no installed effect named \"" + name + "\"");
            const int inst_id = AddEffectInstance(project, layer_id, *installed);
            // Refers to the stored instance, so the two readers below change the project itself.
            // Parameters the scene does not list keep the effect's defaults.
            EffectInstance& inst = project.effects.at(inst_id);
            if (e.Has("params")) ReadEffectParams(e, e.Raw("params"), e.PathOf("params"), *installed, inst, file);
            if (e.Has("streams")) ReadEffectStreams(e, e.Raw("streams"), e.PathOf("streams"), inst);
            e.Done();
        }
    }
    top.Done();

    for (const auto& [layer_id, parent_name] : parents) {
        Layer& layer = project.layers.at(layer_id);
        int found = 0;
        for (int id : comp.layers) {
            // The first layer in index order with that name wins. The layer itself is skipped, so
            // a layer called "A" may have another "A" as its parent.
            if (project.layers.at(id).name == parent_name && id != layer_id) {
                found = id;
                break;
            }
        }
        if (found == 0) {
            std::size_t index = 0;
            // The composition is new and its layers were appended in file order, so the position
            // in comp.layers is also the index in the scene's list.
            for (; index < comp.layers.size() && comp.layers[index] != layer_id; ++index) {}
            throw SceneError(file + ": layers[" + std::to_string(index) + "].parent: no other layer named \"" +
                             parent_name + "\"");
        }
        layer.parent = found;
    }
    // A parent chain that comes back to its layer would make the layer's transform endless.
    for (std::size_t index = 0; index < comp.layers.size(); ++index) {
        // Counting steps catches a cycle that does not include the starting layer. With three
        // layers where A's parent is B, B's is C and C's is B, the walk from A goes B, C, B, C,
        // and the fourth step exceeds 3.
        std::size_t steps = 0;
        for (int id = project.layers.at(comp.layers[index]).parent; id != 0; id = project.layers.at(id).parent) {
            if (id == comp.layers[index] || ++steps > comp.layers.size()) {
                throw SceneError(file + ": layers[" + std::to_string(index) +
                                 "].parent: expected a chain of parents that ends, not a cycle");
            }
        }
    }
    return {comp_id};
}

LoadedScene LoadSceneFile(ModelHost& host, const std::string& path) {
    // Binary mode passes the bytes on unchanged, without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SceneError(path + ": cannot be read (no such file, or no permission)");
    std::ostringstream text;
    // An empty file leaves the text empty, and the parser then refuses it as invalid JSON.
    text << in.rdbuf();
    if (in.bad()) throw SceneError(path + ": cannot be read");
    const std::filesystem::path p(path);
    // Relative footage paths start from the scene's folder: "scenes" for "scenes/a.json", and the
    // current folder for a bare "a.json".
    return LoadSceneText(host, text.str(), path, p.has_parent_path() ? p.parent_path().string() : ".");
}

}  // namespace simhost
