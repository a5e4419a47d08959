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
// The first host error ends the build and is returned. The layer's normal depends on the
// layer buffer's size as well: ComputeLayerNormal below.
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

// The layer point that pixel (x, y) of the current output world is lit as. The output may
// be a part of the frame (a tile, or the region in view): its pixel (x, y) is pixel
// (x + output_origin_x, y + output_origin_y) of the layer's buffer, whose source origin is
// (pre_effect_source_origin_x, pre_effect_source_origin_y).
void PixelToLayerPoint(const PF_InData* in_data, A_long x, A_long y, double* layer_x, double* layer_y);

// The layer's whole buffer at the render's resolution: in_data's width and height times the
// downsample factors (numerator ÷ denominator, in floating point), truncated toward zero.
// It is the same for every part of the frame a render is asked for, which is why the frame's
// geometry (the layer's normal, its corners and their labels) is taken from it and not from
// the input world the host delivered.
void LayerBufferSize(const PF_InData* in_data, A_long* width, A_long* height);

}  // namespace ambrell

#endif
