#include "simhost/model/project.h"

#include <algorithm>

namespace simhost {

Value4 Property::At(double seconds) const {
    if (keys.empty()) return value;
    if (seconds <= keys.front().time) return keys.front().value;
    if (seconds >= keys.back().time) return keys.back().value;
    auto next = std::upper_bound(keys.begin(), keys.end(), seconds,
                                 [](double t, const Keyframe& k) { return t < k.time; });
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
    items.at(comp).layers.push_back(layer.id);
    return layer.id;
}

void Project::AddDefaultProperties(Layer& layer) {
    auto set = [&](AEGP_LayerStream which, AEGP_StreamType type, Value4 v) {
        if (layer.props.count(which) != 0) return;
        Property p;
        p.type = type;
        p.value = v;
        layer.props[which] = p;
    };
    set(AEGP_LayerStream_ANCHORPOINT, AEGP_StreamType_ThreeD_SPATIAL, {0, 0, 0, 0});
    set(AEGP_LayerStream_POSITION, AEGP_StreamType_ThreeD_SPATIAL, {0, 0, 0, 0});
    set(AEGP_LayerStream_SCALE, AEGP_StreamType_ThreeD, {100, 100, 100, 0});
    set(AEGP_LayerStream_ORIENTATION, AEGP_StreamType_ThreeD, {0, 0, 0, 0});
    set(AEGP_LayerStream_ROTATE_X, AEGP_StreamType_OneD, {0, 0, 0, 0});
    set(AEGP_LayerStream_ROTATE_Y, AEGP_StreamType_OneD, {0, 0, 0, 0});
    set(AEGP_LayerStream_ROTATION, AEGP_StreamType_OneD, {0, 0, 0, 0});
    set(AEGP_LayerStream_OPACITY, AEGP_StreamType_OneD, {100, 0, 0, 0});
    if (layer.object_type == AEGP_ObjectType_LIGHT) {
        set(AEGP_LayerStream_INTENSITY, AEGP_StreamType_OneD, {100, 0, 0, 0});
        set(AEGP_LayerStream_COLOR, AEGP_StreamType_COLOR, {1, 1, 1, 1});
        set(AEGP_LayerStream_CONE_ANGLE, AEGP_StreamType_OneD, {90, 0, 0, 0});
        set(AEGP_LayerStream_CONE_FEATHER, AEGP_StreamType_OneD, {50, 0, 0, 0});
    } else if (layer.object_type == AEGP_ObjectType_CAMERA) {
        set(AEGP_LayerStream_ZOOM, AEGP_StreamType_OneD, {1777.8, 0, 0, 0});
    } else {
        set(AEGP_LayerStream_ACCEPTS_LIGHTS, AEGP_StreamType_OneD, {1, 0, 0, 0});
        set(AEGP_LayerStream_AMBIENT_COEFF, AEGP_StreamType_OneD, {100, 0, 0, 0});
        set(AEGP_LayerStream_DIFFUSE_COEFF, AEGP_StreamType_OneD, {50, 0, 0, 0});
        set(AEGP_LayerStream_SPECULAR_INTENSITY, AEGP_StreamType_OneD, {50, 0, 0, 0});
        set(AEGP_LayerStream_SPECULAR_SHININESS, AEGP_StreamType_OneD, {5, 0, 0, 0});
        set(AEGP_LayerStream_METAL, AEGP_StreamType_OneD, {100, 0, 0, 0});
    }
}

double Seconds(const A_Time& t) {
    return t.scale == 0 ? 0.0 : static_cast<double>(t.value) / static_cast<double>(t.scale);
}

}  // namespace simhost
