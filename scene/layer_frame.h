// The lit layer's frame for one render: placement, camera, pixel aspect and material, read
// from the host at the frame's composition time, and the mapping of output pixels into
// lighting space (composition world space with every x multiplied by the pixel aspect).
#ifndef AMBRELL_SCENE_LAYER_FRAME_H
#define AMBRELL_SCENE_LAYER_FRAME_H

#include "host/aegp_suites.h"
#include "host/suite_cache.h"

namespace ambrell {

struct LayerFrame {
    A_Matrix4 layer_to_world;
    double normal[3];
    double camera_position[3];
    double pixel_aspect;
};

struct LayerMaterial {
    double ambient;
    double diffuse;
    double specular;
    double shininess;
    double metal;
};

struct FrameSource {
    AEGP_LayerH layer;
    A_Time comp_time;
};

// Reads, in this order: comp time, lit layer, layer-to-world matrix, composition, its item
// and pixel aspect, effect camera and camera matrix, material streams 24, 25, 26, 27, 30.
// The first host error ends the build and is returned. `frame.normal` is not filled.
A_Err BuildLayerFrame(SuiteCache& suites, const PF_InData* in_data, AEGP_PluginID plugin_id, FrameSource* source,
                      LayerFrame* frame, LayerMaterial* material);

// The unit normal of the layer plane in lighting space (x scaled by pixel_aspect before the
// cross product). A degenerate layer (zero cross product) gets (0, 0, 1), the normal of an
// unrotated layer, rather than 0 / 0.
void ComputeLayerNormal(const A_Matrix4& layer_to_world, A_long width, A_long height, double pixel_aspect,
                        double (&normal)[3]);

// A layer point (full-resolution layer pixels) in lighting space.
void LayerPointToWorld(const A_Matrix4& m, double x, double y, double pixel_aspect, double (&world)[3]);

// The downsample quotient denominator / numerator as an unsigned integer division (1 at full
// resolution, 2 at half). A numerator of 0 or less, which no host sends, counts as 1.
A_u_long DownsampleQuotient(const PF_RationalScale& factor);

// The layer point that output pixel (x, y) of the current render buffer is lit as.
void PixelToLayerPoint(const PF_InData* in_data, A_long x, A_long y, double* layer_x, double* layer_y);

}  // namespace ambrell

#endif
