/*
 * Evaluates properties over time, looks up and adds the project's records, and finds a
 * composition's last frame. Records refer to one another by id; NewId serves items, layers and
 * effects from one counter starting at 1, so 0 can stand for none. Lookups give null for an
 * unknown id. Fill in a layer before AddLayer, which stores a copy: later changes to the caller's
 * object do not reach the project.
 */
#include "simhost/model/project.h"

#include "simhost/model/layer_streams.h"

#include <algorithm>
#include <cmath>

namespace simhost {

Value4 Property::At(double seconds) const {
    if (keys.empty()) return value;
    if (seconds <= keys.front().time) return keys.front().value;
    if (seconds >= keys.back().time) return keys.back().value;
    // The returns above leave a time strictly between the first and last key, so both neighbours
    // exist. Keys (1 s, 10) and (3 s, 20) at 1.5 s give f = 0.25 and the value 12.5.
    auto next =
        std::upper_bound(keys.begin(), keys.end(), seconds, [](double t, const Keyframe& k) { return t < k.time; });
    auto prev = next - 1;
    const double span = next->time - prev->time;
    const double f = span > 0 ? (seconds - prev->time) / span : 0.0;
    Value4 v{};
    for (int i = 0; i < 4; ++i) v[i] = prev->value[i] + (next->value[i] - prev->value[i]) * f;
    return v;
}

const Property* Layer::Find(AEGP_LayerStream which) const {
    auto it = props.find(which);
    return it == props.end() ? nullptr : &it->second;
}

Value4 Layer::ValueAt(AEGP_LayerStream which, double seconds) const {
    const Property* p = Find(which);
    return p != nullptr ? p->At(seconds) : Value4{};
}

Item* Project::FindItem(int id) {
    auto it = items.find(id);
    return it == items.end() ? nullptr : &it->second;
}

Item* Project::FindComp(int id) {
    Item* item = FindItem(id);
    return item != nullptr && item->type == AEGP_ItemType_COMP ? item : nullptr;
}

Layer* Project::FindLayer(int id) {
    auto it = layers.find(id);
    return it == layers.end() ? nullptr : &it->second;
}

EffectInstance* Project::FindEffect(int id) {
    auto it = effects.find(id);
    return it == effects.end() ? nullptr : &it->second;
}

int Project::AddComp(const std::string& name, A_long width, A_long height) {
    Item item;
    item.id = NewId();
    item.type = AEGP_ItemType_COMP;
    item.name = name;
    item.width = width;
    item.height = height;
    items[item.id] = item;
    return item.id;
}

int Project::AddLayer(int comp, Layer layer) {
    layer.id = NewId();
    layer.comp = comp;
    layers[layer.id] = layer;
    // The composition must already be in items: at throws for an unknown id.
    items.at(comp).layers.push_back(layer.id);
    return layer.id;
}

void Project::AddDefaultProperties(Layer& layer) {
    const StreamGroup own = OwnStreamGroup(layer.object_type);
    for (const LayerStreamInfo& s : kLayerStreams) {
        // A stream already in props keeps its value.
        if ((s.group != StreamGroup::kTransform && s.group != own) || layer.props.count(s.stream) != 0) continue;
        Property p;
        p.type = s.type;
        p.value = s.initial;
        layer.props[s.stream] = p;
    }
}

double Seconds(const A_Time& t) {
    return t.scale == 0 ? 0.0 : static_cast<double>(t.value) / static_cast<double>(t.scale);
}

long LastFrame(const Item& comp) {
    // The product may round across a whole number, so the loops below compare frame start times
    // with the duration. 10 s at 30 frames per second gives 299; a duration of 0 gives -1, raised
    // to 0 at the end.
    long last = static_cast<long>(std::ceil(comp.duration * comp.frame_rate)) - 1;
    while (last > 0 && last / comp.frame_rate >= comp.duration) --last;
    while ((last + 1) / comp.frame_rate < comp.duration) ++last;
    return std::max(last, 0L);
}

int AddEffectInstance(Project& project, int layer_id, const EffectDefinition& effect) {
    EffectInstance inst;
    inst.id = project.NewId();
    inst.layer = layer_id;
    inst.key = effect.key;
    // The input layer takes index 0, which puts the effect's own parameters at 1 and up.
    ParamStream input;
    input.def.param_type = PF_Param_LAYER;
    inst.params.push_back(input);
    for (const ParamDefinition& d : effect.params) {
        ParamStream p;
        p.def = d.def;
        inst.params.push_back(p);
    }
    project.effects[inst.id] = inst;
    if (Layer* layer = project.FindLayer(layer_id)) layer->effects.push_back(inst.id);
    return inst.id;
}

}  // namespace simhost
