// simhost's renderer: renders one effect instance's output for its layer at a time and
// resolution, through the smart or the legacy render path.
#ifndef AMBRELL_SIMHOST_RENDER_RENDER_H
#define AMBRELL_SIMHOST_RENDER_RENDER_H

#include <memory>
#include <optional>
#include <string>

#include "simhost/simhost.h"
#include "simhost/images/world.h"

namespace simhost {

struct RenderOptions {
    double time = 0;  // composition seconds
    Depth depth = Depth::k8;
    int downsample = 1;   // 1 full, 2 half, 3 third, 4 quarter
    bool legacy = false;  // PF_Cmd_RENDER instead of smart pre-render and smart render
    A_short interface_major = 13;
    // The size of the input the host delivers, when it is smaller than the layer (as after
    // an earlier effect that shrank the buffer); 0 keeps the layer's size.
    A_long input_width = 0;
    A_long input_height = 0;
    // The layer's pixels as an earlier effect left them (same depth and resolution); null:
    // the layer's source.
    const World* input = nullptr;
    // The part of the layer to render, in layer pixels at the render's resolution, as a host
    // asks for the part in view or renders a big frame in tiles; none: the whole layer.
    // Smart path: the pre-render's request rectangle (at any offset; the effect cuts it to
    // the layer), and the input the host then delivers is only what the pre-render checked
    // out for it. Legacy path: the output world is this part of the layer (cut to the
    // layer), its top-left the output origin; the input is the whole layer.
    std::optional<PF_LRect> region;
};

struct RenderResult {
    PF_Err err = PF_Err_NONE;
    std::unique_ptr<World> output;
    PF_LRect output_rect{};  // where the output lies in the layer, in the pixels of the render
    PF_OutData out_data{};   // the render command's output record (error message flag)
};

// The layer's source pixels (solid colour or PNG footage, colour premultiplied by alpha) at
// the given depth and downsample; footage's world is shared (see FootageSource) and only read.
// Throws ImageError for unreadable footage.
std::shared_ptr<World> LayerSourceWorld(Host& host, const Layer& layer, Depth depth, int downsample);

RenderResult RenderInstance(Host& host, int instance, const RenderOptions& options);

// The world a render command is to fill, as RenderInstance makes it: of the depth and size,
// its pixels poisoned with the host's pattern (zeros with poisoning off), which a host leaves
// undefined; the rows in bands on the row pool with the host's threads.
std::unique_ptr<World> NewOutputWorld(Host& host, Depth depth, A_long width, A_long height);

// The whole layer of an instance at a downsample (1 full, 2 half, ...), (0, 0, width,
// height) in the pixels of its render; empty when the instance or its layer is gone.
PF_LRect LayerRectAt(Host& host, int instance, int downsample);

// Renders `frame` (a part of the layer in the pixels of the render, as `region`) as n × n
// tiles, each through RenderInstance with its own region, and assembles them into one
// output of the frame's size, each tile's output placed where it lies in the layer (what
// falls outside the frame is left out; what no tile covers stays transparent). Column k of
// the grid covers x from left + k·w/n to left + (k+1)·w/n, rows likewise. The first tile
// that fails ends the render with its error; an error message an effect sets is kept.
RenderResult RenderTiles(Host& host, int instance, const RenderOptions& options, const PF_LRect& frame, int n);

// Only the smart pre-render, for a requested rectangle (at the render's resolution).
PF_Err PreRenderInstance(Host& host, int instance, const RenderOptions& options, const PF_LRect& request,
                         PF_PreRenderOutput* output);

}  // namespace simhost

#endif
