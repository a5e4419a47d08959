// simhost's project: items, layers with their properties, effect instances with their
// parameter streams. The whole project is a value: copying it is how undo groups snapshot it.
//
// Every host handle of the project (item, comp, layer) is the record's id cast to a pointer,
// so handles stay valid across a snapshot and its restore, and a stale handle is detected by
// a failed lookup instead of a dangling pointer.
#ifndef AMBRELL_SIMHOST_MODEL_PROJECT_H
#define AMBRELL_SIMHOST_MODEL_PROJECT_H

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace simhost {

using Value4 = std::array<double, 4>;

struct Keyframe {
    double time = 0;  // composition seconds
    Value4 value{};
};

// A property stream: a value, or linear keyframes, and optionally an expression.
struct Property {
    AEGP_StreamType type = AEGP_StreamType_OneD;
    Value4 value{};
    std::vector<Keyframe> keys;  // sorted by time; when present they override `value`
    std::string expression;
    bool expression_enabled = false;
    AEGP_DynStreamFlags dyn_flags = 0;

    Value4 At(double seconds) const;
};

// Where an audio/video layer's pixels come from.
struct Source {
    enum class Kind { kNone, kSolid, kFootage } kind = Kind::kNone;
    std::array<double, 4> color{1, 1, 1, 1};  // solid: alpha, red, green, blue (0..1)
    std::string path;                         // footage: PNG file
    bool path_from_scene = false;             // footage: the scene named it relative to its folder
    std::string origin;                       // footage: the scene file and field that named it
};

struct Item {
    int id = 0;
    AEGP_ItemType type = AEGP_ItemType_NONE;
    std::string name;
    int parent_folder = 0;
    A_long width = 0;
    A_long height = 0;
    A_Ratio pixel_aspect{1, 1};
    // Composition data.
    double frame_rate = 30;
    double duration = 10;                       // seconds
    std::array<double, 3> background{0, 0, 0};  // red, green, blue (0..1)
    std::vector<int> layers;                    // layer ids in index order
    // Footage data.
    Source source;
};

struct Layer {
    int id = 0;
    int comp = 0;
    std::string name;         // the layer's own name; empty = use the source name
    std::string source_name;  // the name of its source
    AEGP_ObjectType object_type = AEGP_ObjectType_AV;
    AEGP_LayerFlags flags = AEGP_LayerFlag_VIDEO_ACTIVE;
    A_Time in_point{0, 1};   // composition time
    A_Time duration{10, 1};  // composition time
    A_Time offset{0, 1};     // start time
    int parent = 0;          // layer id or 0
    int source_item = 0;     // footage or solid item; 0 = none
    A_long width = 0;        // the layer's own pixel size (source size)
    A_long height = 0;
    AEGP_LightType light_type = AEGP_LightType_NONE;
    std::map<AEGP_LayerStream, Property> props;
    std::vector<int> effects;  // effect instance ids in order

    const Property* Find(AEGP_LayerStream which) const;
    // The property's value at a composition time (zeros for a stream the layer lacks).
    Value4 ValueAt(AEGP_LayerStream which, double seconds) const;
};

struct ParamStream {
    PF_ParamDef def{};
    AEGP_DynStreamFlags dyn_flags = 0;
    std::string expression;
    bool expression_enabled = false;
};

struct EffectInstance {
    int id = 0;
    int layer = 0;
    AEGP_InstalledEffectKey key = 0;
    std::vector<ParamStream> params;  // index 0 = the input layer
};

struct Project {
    std::map<int, Item> items;
    std::map<int, Layer> layers;
    std::map<int, EffectInstance> effects;
    int next_id = 1;
    int active_item = 0;
    std::vector<int> selection;  // layer ids

    int NewId() { return next_id++; }
    Item* FindItem(int id);
    Item* FindComp(int id);
    Layer* FindLayer(int id);
    EffectInstance* FindEffect(int id);

    // Adds a composition / a layer at the bottom of a composition; returns its id.
    int AddComp(const std::string& name, A_long width, A_long height);
    int AddLayer(int comp, Layer layer);
    // Default transform and material streams for a layer of the given type.
    static void AddDefaultProperties(Layer& layer);
};

struct ParamDefinition {
    PF_ParamDef def{};
    std::string text;  // checkbox label or popup choices, owned by the host
};

// What the project knows of an installed effect: its key, names and parameters.
struct EffectDefinition {
    AEGP_InstalledEffectKey key = 0;
    bool set_up = false;
    std::deque<ParamDefinition> params;  // indices 1.., as added at parameter set-up
    std::string name;
    std::string category;
    std::string match_name;
};

// Applies an effect to a layer: a new instance with the effect's parameters at their
// defaults. Returns the instance id.
int AddEffectInstance(Project& project, int layer, const EffectDefinition& effect);

// The host as the project model sees it: the project, the installed effects and where an
// expression error is shown. simhost's Host is one; the model includes nothing of the host.
class ModelHost {
public:
    virtual Project& project() = 0;
    // The installed effect with the key, or null.
    virtual const EffectDefinition* EffectByKey(AEGP_InstalledEffectKey key) = 0;
    // The installed effect of that display name whose parameters are set up, or null.
    virtual const EffectDefinition* EffectByName(const std::string& name) = 0;
    // Shows an information message about an expression, once for each message.
    virtual void ReportExpressionError(const std::string& message) = 0;

protected:
    ~ModelHost() = default;
};

template <typename H>
H ToHandle(int id) {
    return reinterpret_cast<H>(static_cast<std::uintptr_t>(id));
}
template <typename H>
int FromHandle(H handle) {
    return static_cast<int>(reinterpret_cast<std::uintptr_t>(handle));
}

// Time helpers.
double Seconds(const A_Time& t);
// The last frame of a composition: its frames are those that start before its end, from 0
// (as `ambrell render --frames` counts them).
long LastFrame(const Item& comp);

}  // namespace simhost

#endif
