// Scene files: a composition with its layers, lights, cameras and effect instances, as JSON
// (documented with examples in examples/README.md). Every field has a default; bad input
// gets a SceneError naming the file, the field as a JSON path and what was expected.
#ifndef AMBRELL_SIMHOST_SCENE_H
#define AMBRELL_SIMHOST_SCENE_H

#include <stdexcept>
#include <string>

#include "simhost/simhost.h"

namespace simhost {

class SceneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct LoadedScene {
    int comp = 0;  // the composition (the active item)
};

// Reads a scene into the host's project. Effects named in the scene must be installed and
// set up. Relative footage paths are taken from `base_dir`. `file` names the source in
// messages.
LoadedScene LoadSceneText(Host& host, const std::string& text, const std::string& file, const std::string& base_dir);
LoadedScene LoadSceneFile(Host& host, const std::string& path);

// Writes the project's active composition as scene text that LoadSceneText reads back to
// the same composition: every field, including effect parameters and their expressions.
// Footage paths are written relative to `base_dir`.
std::string SaveSceneText(Host& host, const std::string& base_dir);

}  // namespace simhost

#endif
