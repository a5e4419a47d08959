// simhost's 3D conventions as DESIGN.md writes them: the turning direction of each rotation,
// the order of the transform chain, parenting, the effect camera and when a layer is present.
// Every expected value is worked out by hand from those conventions.
#include <gtest/gtest.h>

#include <array>

#include "simhost/model/geometry.h"

namespace {

using simhost::Layer;
using simhost::Project;
using simhost::Value4;
using Vec = std::array<double, 3>;

// A point as a row vector times the matrix, translation in row 3.
Vec Apply(const A_Matrix4& m, const Vec& p) {
    Vec w{};
    for (int c = 0; c < 3; ++c) w[c] = p[0] * m.mat[0][c] + p[1] * m.mat[1][c] + p[2] * m.mat[2][c] + m.mat[3][c];
    return w;
}

void ExpectNear(const Vec& got, const Vec& want) {
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 1e-9) << "component " << c;
}

// A 3D solid with the default transform, then the given property values.
struct Placement {
    Value4 anchor{}, position{}, scale{100, 100, 100, 0}, orientation{};
    double rx = 0, ry = 0, rz = 0;
};
Layer MakeLayer(const Placement& s, AEGP_ObjectType type = AEGP_ObjectType_AV) {
    Layer l;
    l.object_type = type;
    l.flags = AEGP_LayerFlag_VIDEO_ACTIVE | AEGP_LayerFlag_LAYER_IS_3D;
    Project::AddDefaultProperties(l);
    l.props[AEGP_LayerStream_ANCHORPOINT].value = s.anchor;
    l.props[AEGP_LayerStream_POSITION].value = s.position;
    l.props[AEGP_LayerStream_SCALE].value = s.scale;
    l.props[AEGP_LayerStream_ORIENTATION].value = s.orientation;
    l.props[AEGP_LayerStream_ROTATE_X].value[0] = s.rx;
    l.props[AEGP_LayerStream_ROTATE_Y].value[0] = s.ry;
    l.props[AEGP_LayerStream_ROTATION].value[0] = s.rz;
    return l;
}

TEST(SimhostTransforms, AQuarterTurnAboutEachAxisTurnsTheWrittenWay) {
    // A positive angle turns +x toward +y about z, +y toward +z about x, +z toward +x about
    // y; the third axis of each turn stays, and the turned axis goes to minus the other.
    const Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, mx{-1, 0, 0}, my{0, -1, 0}, mz{0, 0, -1};
    const struct {
        const char* what;
        Placement placement;
        Vec image_of_x, image_of_y, image_of_z;
    } cases[] = {
        {"Z Rotation 90", {.rz = 90}, y, mx, z},
        {"X Rotation 90", {.rx = 90}, x, z, my},
        {"Y Rotation 90", {.ry = 90}, mz, y, x},
        {"Orientation z 90", {.orientation = {0, 0, 90, 0}}, y, mx, z},
        {"Orientation x 90", {.orientation = {90, 0, 0, 0}}, x, z, my},
        {"Orientation y 90", {.orientation = {0, 90, 0, 0}}, mz, y, x},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        const A_Matrix4 m = simhost::LayerToWorld(project, MakeLayer(c.placement), 0);
        ExpectNear(Apply(m, x), c.image_of_x);
        ExpectNear(Apply(m, y), c.image_of_y);
        ExpectNear(Apply(m, z), c.image_of_z);
    }
}

TEST(SimhostTransforms, TheChainIsAnchorScaleRotationsOrientationPosition) {
    const struct {
        const char* what;
        Placement placement;
        Vec point, image;
    } cases[] = {
        // Anchor (10, 20), scale (2, 0.5), Z Rotation 90 maps (x, y) to (-y, x), position.
        {"the anchor point sits at the position",
         {{10, 20, 0, 0}, {100, 200, 300, 0}, {200, 50, 100, 0}, {}, 0, 0, 90},
         {10, 20, 0},
         {100, 200, 300}},
        {"scaled before turned, along x",
         {{10, 20, 0, 0}, {100, 200, 300, 0}, {200, 50, 100, 0}, {}, 0, 0, 90},
         {11, 20, 0},
         {100, 202, 300}},
        {"scaled before turned, along y",
         {{10, 20, 0, 0}, {100, 200, 300, 0}, {200, 50, 100, 0}, {}, 0, 0, 90},
         {10, 21, 0},
         {99.5, 200, 300}},
        // +y goes to +z by X Rotation, then +z to +x by Y Rotation (the other order gives +z).
        {"X Rotation before Y Rotation", {.rx = 90, .ry = 90}, {0, 1, 0}, {1, 0, 0}},
        // +x goes to +y by Z Rotation, then +y to +z by the orientation's x (the other order
        // gives +y).
        {"rotations before orientation", {.orientation = {90, 0, 0, 0}, .rz = 90}, {1, 0, 0}, {0, 0, 1}},
        {"orientation x before its y", {.orientation = {90, 90, 0, 0}}, {0, 1, 0}, {1, 0, 0}},
        {"orientation y before its z", {.orientation = {0, 90, 90, 0}}, {0, 0, 1}, {0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        ExpectNear(Apply(simhost::LayerToWorld(project, MakeLayer(c.placement), 0), c.point), c.image);
    }
}

TEST(SimhostTransforms, AParentedLayerFollowsEveryParentInItsLayerSpace) {
    // Parent: anchor (5, 0), Z Rotation 90 (x to y), at (100, 100). Child at (10, 0) in the
    // parent's layer space: (10 - 5, 0) turned is (0, 5), placed at (100, 105).
    Project project;
    const int comp = project.AddComp("Comp", 200, 100);
    const int grandparent = project.AddLayer(comp, MakeLayer({.position = {1000, 0, 0, 0}}));
    Layer parent = MakeLayer({.anchor = {5, 0, 0, 0}, .position = {100, 100, 0, 0}, .rz = 90});
    const int parent_id = project.AddLayer(comp, parent);
    Layer child = MakeLayer({.position = {10, 0, 0, 0}});
    child.parent = parent_id;
    const int child_id = project.AddLayer(comp, child);
    const Layer& c = *project.FindLayer(child_id);
    ExpectNear(Apply(simhost::LayerToWorld(project, c, 0), {0, 0, 0}), {100, 105, 0});
    ExpectNear(Apply(simhost::LayerToWorld(project, c, 0), {1, 0, 0}), {100, 106, 0});
    // With the parent parented too, the grandparent's position adds.
    project.FindLayer(parent_id)->parent = grandparent;
    ExpectNear(Apply(simhost::LayerToWorld(project, c, 0), {0, 0, 0}), {1100, 105, 0});
}

TEST(SimhostCamera, ItsFrameLooksAtThePointOfInterestAndTurnsInItself) {
    const Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
    const struct {
        const char* what;
        Value4 position, point_of_interest;
        double rz;
        Vec axis_x, axis_y, axis_z;  // rows 0 to 2 of camera-to-world
    } cases[] = {
        {"along +z", {100, 50, -500, 0}, {100, 50, 0, 0}, 0, x, y, z},
        // Looking along +x is the default frame turned 90 degrees about y: z to x, x to -z.
        {"along +x", {0, 0, 0, 0}, {100, 0, 0, 0}, 0, {0, 0, -1}, y, x},
        // Z Rotation 90 turns the camera's x toward its y.
        {"along +z, Z Rotation 90", {100, 50, -500, 0}, {100, 50, 0, 0}, 90, y, {-1, 0, 0}, z},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        const int comp = project.AddComp("Comp", 200, 100);
        Placement placement{.anchor = c.point_of_interest, .position = c.position, .rz = c.rz};
        const int camera = project.AddLayer(comp, MakeLayer(placement, AEGP_ObjectType_CAMERA));
        const simhost::Camera cam = simhost::EffectCamera(project, *project.FindComp(comp), 0);
        EXPECT_EQ(cam.layer, camera);
        const A_Matrix4& m = cam.camera_to_world;
        ExpectNear({m.mat[0][0], m.mat[0][1], m.mat[0][2]}, c.axis_x);
        ExpectNear({m.mat[1][0], m.mat[1][1], m.mat[1][2]}, c.axis_y);
        ExpectNear({m.mat[2][0], m.mat[2][1], m.mat[2][2]}, c.axis_z);
        ExpectNear({m.mat[3][0], m.mat[3][1], m.mat[3][2]}, {c.position[0], c.position[1], c.position[2]});
    }
    // Without a camera layer: at (width / 2, height / 2, -1.3889 width), looking along +z.
    Project project;
    const int comp = project.AddComp("Comp", 200, 100);
    const simhost::Camera cam = simhost::EffectCamera(project, *project.FindComp(comp), 0);
    EXPECT_EQ(cam.layer, 0);
    const A_Matrix4& m = cam.camera_to_world;
    ExpectNear({m.mat[0][0], m.mat[1][1], m.mat[2][2]}, {1, 1, 1});
    ExpectNear({m.mat[0][1], m.mat[0][2], m.mat[1][2]}, {0, 0, 0});
    ExpectNear({m.mat[3][0], m.mat[3][1], m.mat[3][2]}, {100, 50, -277.78});
}

TEST(SimhostPresence, BothEndsAreInsideAndTheEffectCameraFollowsIt) {
    // A camera from 1 s for 2 s above a camera that is always there; a switched-off camera
    // on top of both never counts.
    Project project;
    const int comp = project.AddComp("Comp", 200, 100);
    Layer off = MakeLayer({.position = {1, 1, -100, 0}}, AEGP_ObjectType_CAMERA);
    off.flags = AEGP_LayerFlag_LAYER_IS_3D;
    project.AddLayer(comp, off);
    Layer timed = MakeLayer({.position = {2, 2, -100, 0}}, AEGP_ObjectType_CAMERA);
    timed.in_point = {30, 30};
    timed.duration = {2, 1};
    const int timed_id = project.AddLayer(comp, timed);
    Layer always = MakeLayer({.position = {3, 3, -100, 0}}, AEGP_ObjectType_CAMERA);
    always.duration = {100, 1};
    const int always_id = project.AddLayer(comp, always);
    const struct {
        double t;
        bool present;
    } cases[] = {{0.999, false}, {1.0, true}, {2.0, true}, {3.0, true}, {3.001, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(simhost::LayerPresent(*project.FindLayer(timed_id), c.t), c.present);
        EXPECT_EQ(simhost::EffectCamera(project, *project.FindComp(comp), c.t).layer, c.present ? timed_id : always_id);
    }
}

}  // namespace
