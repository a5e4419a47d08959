// The layer streams simhost keeps, written once: which layers have each, its type and a new
// layer's value (the project's defaults), its field in a scene file with the values a file
// may give, and its name in expressions.
#ifndef AMBRELL_SIMHOST_MODEL_LAYER_STREAMS_H
#define AMBRELL_SIMHOST_MODEL_LAYER_STREAMS_H

#include <array>

#include "host/host.h"

namespace simhost {

// Which layers have a stream: every layer (its transform), lights, cameras, or the layers
// that are neither (their material).
enum class StreamGroup { kTransform, kLight, kCamera, kMaterial };

struct LayerStreamInfo {
    AEGP_LayerStream stream;
    StreamGroup group;
    AEGP_StreamType type;
    int size;                       // values read and written: 1 or 3
    std::array<double, 4> initial;  // a new layer's value
    // The field in a scene file ("anchor_point" is "point_of_interest" on lights and cameras);
    // null for a stream the file holds otherwise (a light's colour is a plain value).
    const char* scene_key;
    double min;  // the values a scene file may give
    double max;
    // The names in expressions (null: none).
    const char* expression;
    const char* expression_alias;
};

// Values of a transform are bounded only by this much.
constexpr double kStreamBound = 1e9;

// In the order of the scene file's fields. (A table laid out by hand: two lines a stream.)
// clang-format off
inline constexpr LayerStreamInfo kLayerStreams[] = {
    {AEGP_LayerStream_ANCHORPOINT, StreamGroup::kTransform, AEGP_StreamType_ThreeD_SPATIAL, 3, {0, 0, 0, 0},
     "anchor_point", -kStreamBound, kStreamBound, "anchorPoint", nullptr},
    {AEGP_LayerStream_POSITION, StreamGroup::kTransform, AEGP_StreamType_ThreeD_SPATIAL, 3, {0, 0, 0, 0}, "position",
     -kStreamBound, kStreamBound, "position", nullptr},
    {AEGP_LayerStream_SCALE, StreamGroup::kTransform, AEGP_StreamType_ThreeD, 3, {100, 100, 100, 0}, "scale",
     -kStreamBound, kStreamBound, "scale", nullptr},
    {AEGP_LayerStream_ORIENTATION, StreamGroup::kTransform, AEGP_StreamType_ThreeD, 3, {0, 0, 0, 0}, "orientation",
     -kStreamBound, kStreamBound, "orientation", nullptr},
    {AEGP_LayerStream_ROTATE_X, StreamGroup::kTransform, AEGP_StreamType_OneD, 1, {0, 0, 0, 0}, "rotation_x",
     -kStreamBound, kStreamBound, "rotationX", nullptr},
    {AEGP_LayerStream_ROTATE_Y, StreamGroup::kTransform, AEGP_StreamType_OneD, 1, {0, 0, 0, 0}, "rotation_y",
     -kStreamBound, kStreamBound, "rotationY", nullptr},
    {AEGP_LayerStream_ROTATION, StreamGroup::kTransform, AEGP_StreamType_OneD, 1, {0, 0, 0, 0}, "rotation_z",
     -kStreamBound, kStreamBound, "rotation", "rotationZ"},
    {AEGP_LayerStream_OPACITY, StreamGroup::kTransform, AEGP_StreamType_OneD, 1, {100, 0, 0, 0}, "opacity", 0, 100,
     nullptr, nullptr},
    {AEGP_LayerStream_INTENSITY, StreamGroup::kLight, AEGP_StreamType_OneD, 1, {100, 0, 0, 0}, "intensity",
     -kStreamBound, kStreamBound, nullptr, nullptr},
    {AEGP_LayerStream_COLOR, StreamGroup::kLight, AEGP_StreamType_COLOR, 1, {1, 1, 1, 1}, nullptr, 0, 1, nullptr,
     nullptr},
    {AEGP_LayerStream_CONE_ANGLE, StreamGroup::kLight, AEGP_StreamType_OneD, 1, {90, 0, 0, 0}, "cone_angle", 0, 180,
     nullptr, nullptr},
    {AEGP_LayerStream_CONE_FEATHER, StreamGroup::kLight, AEGP_StreamType_OneD, 1, {50, 0, 0, 0}, "cone_feather", 0,
     100, nullptr, nullptr},
    {AEGP_LayerStream_ZOOM, StreamGroup::kCamera, AEGP_StreamType_OneD, 1, {1777.8, 0, 0, 0}, "zoom", 1, 1e6, nullptr,
     nullptr},
    {AEGP_LayerStream_ACCEPTS_LIGHTS, StreamGroup::kMaterial, AEGP_StreamType_OneD, 1, {1, 0, 0, 0}, "accepts_lights",
     0, 1, nullptr, nullptr},
    {AEGP_LayerStream_AMBIENT_COEFF, StreamGroup::kMaterial, AEGP_StreamType_OneD, 1, {100, 0, 0, 0}, "ambient", 0,
     100, "ambient", nullptr},
    {AEGP_LayerStream_DIFFUSE_COEFF, StreamGroup::kMaterial, AEGP_StreamType_OneD, 1, {50, 0, 0, 0}, "diffuse", 0, 100,
     "diffuse", nullptr},
    {AEGP_LayerStream_SPECULAR_INTENSITY, StreamGroup::kMaterial, AEGP_StreamType_OneD, 1, {50, 0, 0, 0}, "specular",
     0, 100, "specular", nullptr},
    {AEGP_LayerStream_SPECULAR_SHININESS, StreamGroup::kMaterial, AEGP_StreamType_OneD, 1, {5, 0, 0, 0}, "shininess",
     0, 100, "shininess", nullptr},
    {AEGP_LayerStream_METAL, StreamGroup::kMaterial, AEGP_StreamType_OneD, 1, {100, 0, 0, 0}, "metal", 0, 100,
     "metal", nullptr},
};
// clang-format on

// The group of streams a layer of that object type has besides its transform.
inline StreamGroup OwnStreamGroup(AEGP_ObjectType type) {
    return type == AEGP_ObjectType_LIGHT    ? StreamGroup::kLight
           : type == AEGP_ObjectType_CAMERA ? StreamGroup::kCamera
                                            : StreamGroup::kMaterial;
}

}  // namespace simhost

#endif
