/*
 * Builds the 4x4 matrices that place layers and the camera in the composition's space. Points are
 * row vectors multiplied from the left, so Multiply(a, b) applies a first and the translation sits
 * in row 3. LayerToWorld starts with a layer's LocalTransform and appends those of its parents;
 * EffectCamera combines an aim, extra turns and a position, or falls back on the composition's
 * size. Layer values are read at a time in seconds, with a fallback where a layer lacks the
 * stream.
 */
#include "simhost/model/geometry.h"

#include <cmath>

namespace simhost {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Multiplied by the composition's width: 1920 pixels give a zoom of about 2667.
constexpr double kDefaultZoomPerWidth = 1.3889;

A_Matrix4 Translation(double x, double y, double z) {
    A_Matrix4 m = Identity();
    m.mat[3][0] = x;
    m.mat[3][1] = y;
    m.mat[3][2] = z;
    return m;
}

A_Matrix4 Scale(double x, double y, double z) {
    A_Matrix4 m = Identity();
    m.mat[0][0] = x;
    m.mat[1][1] = y;
    m.mat[2][2] = z;
    return m;
}

// A positive angle turns +y towards +z: at 90 degrees (0, 1, 0) becomes (0, 0, 1).
A_Matrix4 RotX(double degrees) {
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    A_Matrix4 m = Identity();
    m.mat[1][1] = c;
    m.mat[1][2] = s;
    m.mat[2][1] = -s;
    m.mat[2][2] = c;
    return m;
}

// A positive angle turns +z towards +x, which is why the minus sits in the other corner than in
// RotX and RotZ.
A_Matrix4 RotY(double degrees) {
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    A_Matrix4 m = Identity();
    m.mat[0][0] = c;
    m.mat[0][2] = -s;
    m.mat[2][0] = s;
    m.mat[2][2] = c;
    return m;
}

A_Matrix4 RotZ(double degrees) {
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    A_Matrix4 m = Identity();
    m.mat[0][0] = c;
    m.mat[0][1] = s;
    m.mat[1][0] = -s;
    m.mat[1][1] = c;
    return m;
}

Value4 ValueOf(const Layer& layer, AEGP_LayerStream which, double seconds, Value4 fallback) {
    const Property* p = layer.Find(which);
    return p != nullptr ? p->At(seconds) : fallback;
}

struct Vec {
    double x, y, z;
};
Vec Cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Vec Normalized(Vec v) {
    const double n = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector stays zero instead of being divided by 0; EffectCamera tests for it to choose
    // a default axis.
    return n > 0 ? Vec{v.x / n, v.y / n, v.z / n} : Vec{0, 0, 0};
}

}  // namespace

A_Matrix4 Identity() {
    A_Matrix4 m{};
    for (int i = 0; i < 4; ++i) m.mat[i][i] = 1;
    return m;
}

A_Matrix4 Multiply(const A_Matrix4& a, const A_Matrix4& b) {
    A_Matrix4 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.mat[i][k] * b.mat[k][j];
            r.mat[i][j] = s;
        }
    }
    return r;
}

// X is applied first, then Y, then Z; swapping factors gives a different turn.
A_Matrix4 RotationXYZ(double x, double y, double z) { return Multiply(Multiply(RotX(x), RotY(y)), RotZ(z)); }

// The anchor goes to the origin first, so that scale and rotation act about it, and the position
// comes last. With anchor (50, 50), scale 200, no rotation and position (100, 100), the point (60,
// 50) goes to (10, 0), then (20, 0), then (120, 100).
A_Matrix4 LocalTransform(const Layer& layer, double t) {
    const Value4 anchor = ValueOf(layer, AEGP_LayerStream_ANCHORPOINT, t, {});
    const Value4 position = ValueOf(layer, AEGP_LayerStream_POSITION, t, {});
    // Scale is in percent, so a missing stream must give 100; zeros would collapse the layer to a
    // point.
    const Value4 scale = ValueOf(layer, AEGP_LayerStream_SCALE, t, {100, 100, 100, 0});
    const Value4 orientation = ValueOf(layer, AEGP_LayerStream_ORIENTATION, t, {});
    const double rx = ValueOf(layer, AEGP_LayerStream_ROTATE_X, t, {})[0];
    const double ry = ValueOf(layer, AEGP_LayerStream_ROTATE_Y, t, {})[0];
    const double rz = ValueOf(layer, AEGP_LayerStream_ROTATION, t, {})[0];
    A_Matrix4 m = Translation(-anchor[0], -anchor[1], -anchor[2]);
    m = Multiply(m, Scale(scale[0] / 100, scale[1] / 100, scale[2] / 100));
    m = Multiply(m, RotationXYZ(rx, ry, rz));
    m = Multiply(m, RotationXYZ(orientation[0], orientation[1], orientation[2]));
    return Multiply(m, Translation(position[0], position[1], position[2]));
}

A_Matrix4 LayerToWorld(Project& project, const Layer& layer, double t) {
    A_Matrix4 m = LocalTransform(layer, t);
    // The parent chain is followed at most as many steps as there are layers, so a cycle in
    // a hand-written scene cannot loop forever.
    const Layer* current = &layer;
    for (std::size_t depth = 0; current->parent != 0 && depth < project.layers.size(); ++depth) {
        const Layer* parent = project.FindLayer(current->parent);
        // A parent id that finds no layer ends the chain, and the result so far is used.
        if (parent == nullptr) break;
        m = Multiply(m, LocalTransform(*parent, t));
        current = parent;
    }
    return m;
}

bool LayerPresent(const Layer& layer, double t) {
    const double in = Seconds(layer.in_point);
    // Both ends count: a layer that starts at 2 and lasts 3 seconds is present from 2 up to and
    // including 5.
    return in <= t && t <= in + Seconds(layer.duration);
}

// The first camera in the composition's layer order that is switched on and present at t is used.
Camera EffectCamera(Project& project, const Item& comp, double t) {
    Camera cam;
    for (int id : comp.layers) {
        const Layer* layer = project.FindLayer(id);
        if (layer == nullptr || layer->object_type != AEGP_ObjectType_CAMERA) continue;
        if ((layer->flags & AEGP_LayerFlag_VIDEO_ACTIVE) == 0 || !LayerPresent(*layer, t)) continue;
        const Value4 pos = ValueOf(*layer, AEGP_LayerStream_POSITION, t, {});
        // For a camera the anchor point stream is the point it looks at.
        const Value4 poi = ValueOf(*layer, AEGP_LayerStream_ANCHORPOINT, t, {});
        const Value4 orientation = ValueOf(*layer, AEGP_LayerStream_ORIENTATION, t, {});
        Vec z = Normalized({poi[0] - pos[0], poi[1] - pos[1], poi[2] - pos[2]});
        // With the camera on its own target there is no direction, so it looks along +z.
        if (z.x == 0 && z.y == 0 && z.z == 0) z = {0, 0, 1};
        Vec x = Normalized(Cross({0, 1, 0}, z));
        // Looking straight along y leaves no sideways axis from the cross product. For z = (0, 1,
        // 0) this choice of x makes y = (0, 0, -1), still a full set of axes.
        if (x.x == 0 && x.y == 0 && x.z == 0) x = {1, 0, 0};
        const Vec y = Cross(z, x);
        A_Matrix4 basis = Identity();
        const Vec axes[3] = {x, y, z};
        // The axes go in as rows, since a row vector (0, 0, 1) picks out row 2, the viewing
        // direction.
        for (int r = 0; r < 3; ++r) {
            basis.mat[r][0] = axes[r].x;
            basis.mat[r][1] = axes[r].y;
            basis.mat[r][2] = axes[r].z;
        }
        A_Matrix4 turn = RotationXYZ(ValueOf(*layer, AEGP_LayerStream_ROTATE_X, t, {})[0],
                                     ValueOf(*layer, AEGP_LayerStream_ROTATE_Y, t, {})[0],
                                     ValueOf(*layer, AEGP_LayerStream_ROTATION, t, {})[0]);
        turn = Multiply(turn, RotationXYZ(orientation[0], orientation[1], orientation[2]));
        cam.layer = id;
        // The layer's rotations act in the camera's own axes before the aim is applied; the move
        // to its position must come last.
        cam.camera_to_world = Multiply(Multiply(turn, basis), Translation(pos[0], pos[1], pos[2]));
        cam.zoom = ValueOf(*layer, AEGP_LayerStream_ZOOM, t, {comp.width * kDefaultZoomPerWidth})[0];
        return cam;
    }
    cam.zoom = comp.width * kDefaultZoomPerWidth;
    // Without a usable camera, the view is centred on the composition and set back by the zoom:
    // about (960, 540, -2667) for 1920x1080.
    cam.camera_to_world = Translation(comp.width / 2.0, comp.height / 2.0, -cam.zoom);
    return cam;
}

}  // namespace simhost
