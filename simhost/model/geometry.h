// simhost's 3D conventions: how a layer's transform becomes its layer-to-world matrix, and
// how the effect camera is placed.
//
// Coordinates are the host's: x to the right, y down, z away from the viewer, in composition
// pixels. Matrices are row-major and points are row vectors multiplied on the left, so the
// translation sits in row 3. A layer point p goes to its parent's space as
//
//   p' = p · T(-anchor) · S(scale / 100) · Rx · Ry · Rz · O · T(position)
//
// where Rx, Ry, Rz are the X, Y and Z Rotation properties and O is the Orientation property
// (its own X, then Y, then Z rotation), all in degrees; a positive angle turns +x toward +y
// about z (clockwise on screen), +y toward +z about x, and +z toward +x about y. A parented
// layer then multiplies by its parent's layer-to-world matrix.
//
// A camera looks from its Position toward its Point of Interest (anchor point stream): its z
// axis points at the point of interest, its x axis is perpendicular to z and to the screen's
// down direction, its y axis completes the frame. Orientation and rotations turn the camera
// in its own frame. Without a camera layer the host uses a default camera at
// (width / 2, height / 2, -zoom) looking along +z, with zoom = width × 1.3889 (the host's
// default 50 mm lens on a full-frame film size).
#ifndef AMBRELL_SIMHOST_MODEL_GEOMETRY_H
#define AMBRELL_SIMHOST_MODEL_GEOMETRY_H

#include "host/host_types.h"
#include "simhost/model/project.h"

namespace simhost {

A_Matrix4 Identity();
A_Matrix4 Multiply(const A_Matrix4& a, const A_Matrix4& b);
// Rotation of the x, y, z angles (degrees) applied in that order.
A_Matrix4 RotationXYZ(double x_degrees, double y_degrees, double z_degrees);

// The layer's own transform at a composition time, without its parent.
A_Matrix4 LocalTransform(const Layer& layer, double seconds);
// The layer-to-world matrix: the local transform and every parent's.
A_Matrix4 LayerToWorld(Project& project, const Layer& layer, double seconds);

struct Camera {
    int layer = 0;  // 0: the default camera
    A_Matrix4 camera_to_world;
    double zoom = 0;
};
// The composition's active camera at a time (the topmost switched-on camera layer present
// at that time), or the default camera.
Camera EffectCamera(Project& project, const Item& comp, double seconds);

// Whether a layer is present at a composition time: in-point <= t <= in-point + duration.
bool LayerPresent(const Layer& layer, double seconds);

}  // namespace simhost

#endif
