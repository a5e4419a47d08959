// The state behind `ambrell serve`: one scene held as the text `ambrell apply` writes, edited a
// field at a time, every edit checked by loading the edited text with the scene loader, and
// rendered through simhost exactly as `ambrell render` renders the saved scene.
#ifndef AMBRELL_TOOLS_SERVE_SESSION_H
#define AMBRELL_TOOLS_SERVE_SESSION_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "simhost/simhost.h"

namespace ambrell_tool {

// What the page asks to see: a frame of the composition view, or one layer's effect output.
struct ServeView {
    long frame = 0;
    std::string layer;  // empty: the composition view
};

struct ServeFrame {
    std::string png;                    // the picture's file bytes; empty when `error` is set
    std::string error;                  // why there is no picture
    PF_Err err = PF_Err_NONE;           // the effect's error, when it failed
    std::vector<std::string> messages;  // what the host and the effect showed the user
};

class ServeSession {
public:
    // Loads the scene text (SceneError with the loader's message when it is bad). `file` names
    // the scene in messages; relative footage paths are taken from `base_dir`; Save writes to
    // `save_target`. `downsample` is 1 for full resolution, 2 for half. Pictures are written
    // in `scratch_dir` (the caller's own empty folder) and read back.
    ServeSession(simhost::Host& host, const std::string& text, const std::string& file, const std::string& base_dir,
                 const std::string& save_target, int downsample, const std::string& scratch_dir);

    // The scene as the page shows it: composition, layers, the control parameters in their
    // groups, the lights. Without a master control layer the parameters are those of the layer
    // named `chosen` (or of the first lit layer with the effect). JSON text.
    std::string Describe(const std::string& chosen);

    // One edit, as the page sends it (see serve.cpp). Returns "" when it was taken, or the
    // message that refused it; a refused edit changes nothing.
    std::string Edit(const nlohmann::json& edit);

    ServeFrame Render(const ServeView& view);

    // Writes the scene to the save target, whole or not at all; returns the target. Throws
    // std::runtime_error with the reason.
    std::string Save();

    const std::string& save_target() const { return save_target_; }
    const std::string& text() const { return text_; }

private:
    // Loads `text` into a fresh project: "" or the loader's message.
    std::string Load(const std::string& text);
    void EnsureLoaded();
    int ControlLayerIndex(const std::string& chosen);

    simhost::Host& host_;
    std::string file_;
    std::string base_dir_;
    std::string save_target_;
    int downsample_;
    std::string scratch_dir_;
    std::size_t shown_messages_ = 0;
    std::string text_;  // the current scene, as SaveSceneText writes it
    nlohmann::ordered_json scene_;
    bool loaded_ = false;  // the host's project holds text_
    int comp_ = 0;
};

}  // namespace ambrell_tool

#endif
