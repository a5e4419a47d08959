// Scene files: a composition with its layers, lights, cameras and effect instances, as JSON
// (documented with examples in examples/README.md). Every field has a default; bad input
// gets a SceneError naming the file, the field as a JSON path and what was expected.
#ifndef AMBRELL_SIMHOST_MODEL_SCENE_FILE_H
#define AMBRELL_SIMHOST_MODEL_SCENE_FILE_H

#include <stdexcept>
#include <string>

#include "simhost/model/project.h"

namespace simhost {

class SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Limits of a scene, beyond which it is refused with a message that states the limit.
// Compositions and layers have the footage limits of images/images.h (16384 pixels a side, 8192 x
// 8192 pixels in all). Effect times are 32-bit ticks at 100 per frame: with frame rates up
// to kMaxFrameRate, every time within kMaxEffectSeconds of the layer's start is exact.
constexpr double kMaxFrameRate = 240;
constexpr double kMaxEffectSeconds = 86400;
constexpr long kMaxAspectTerm = 65536;  // pixel aspect numerator and denominator
constexpr int kMaxLights = 256;
constexpr int kMaxLayers = 4096;

struct LoadedScene {
    int comp = 0;  // the composition (the active item)
};

// Reads a scene into the host's project. Effects named in the scene must be installed and
// set up. Relative footage paths are taken from `base_dir`. `file` names the source in
// messages.
LoadedScene LoadSceneText(ModelHost& host, const std::string& text, const std::string& file,
                          const std::string& base_dir);
LoadedScene LoadSceneFile(ModelHost& host, const std::string& path);

// Writes the project's active composition as scene text that LoadSceneText reads back to
// the same composition: every field, including effect parameters and their expressions.
// Footage paths are written relative to `base_dir`.
std::string SaveSceneText(ModelHost& host, const std::string& base_dir);

}  // namespace simhost

#endif
