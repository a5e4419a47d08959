// simhost's composition view: the whole composition at a time and resolution as the host's
// viewer shows it through the active camera. Every visible layer is rendered with its
// effects through simhost's renderer, then drawn with bilinear sampling and composited with
// premultiplied alpha over the composition's background colour: 2D layers flat in
// composition space in stack order, each run of adjacent 3D layers in perspective through
// the camera, sorted per output pixel so the nearest surface is drawn last.
#ifndef AMBRELL_SIMHOST_RENDER_COMPOSITOR_H
#define AMBRELL_SIMHOST_RENDER_COMPOSITOR_H

#include <memory>
#include <string>
#include <vector>

#include "simhost/render/render.h"

namespace simhost {

struct CompositionResult {
    PF_Err err = PF_Err_NONE;  // the first effect error; the picture is then absent
    std::string failed_layer;  // the layer whose effect failed
    std::unique_ptr<World> picture;
    // Messages the effects asked the host to show (the error-message flag of their output).
    std::vector<std::string> effect_messages;
};

// Renders composition `comp` at options.time, depth and downsample; the effects render
// through the smart or legacy path as options.legacy says. Throws ImageError for footage
// that cannot be read.
CompositionResult RenderComposition(Host& host, int comp, const RenderOptions& options);

}  // namespace simhost

#endif
