// Inside the scene file's reader and writer: what the two share.
#ifndef AMBRELL_SIMHOST_MODEL_SCENE_JSON_H
#define AMBRELL_SIMHOST_MODEL_SCENE_JSON_H

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "simhost/model/layer_streams.h"

namespace simhost::scene_json {

using json = nlohmann::ordered_json;

// The light types in AEGP_LightType order. (A function's static rather than an inline
// variable: mingw-w64's i686 linker took the two files' copies of that for different sizes.)
inline const std::vector<std::string>& LightTypes() {
    static const std::vector<std::string> types = {"parallel", "spot", "point", "ambient"};
    return types;
}

// The library's message without its "[json.exception.…] " prefix.
inline std::string LibraryMessage(const std::exception& e) {
    std::string what = e.what();
    if (what.rfind("[json.exception.", 0) == 0) {
        const auto end = what.find("] ");
        if (end != std::string::npos) what = what.substr(end + 2);
    }
    return what;
}

// The animatable properties of a layer as scene fields: read and written from the one table
// of layer streams (layer_streams.h), a group at a time.
template <typename Fn>
void ForStreams(StreamGroup group, Fn fn) {
    for (const LayerStreamInfo& s : kLayerStreams) {
        if (s.group == group && s.scene_key != nullptr && s.stream != AEGP_LayerStream_ANCHORPOINT) fn(s);
    }
}
inline const LayerStreamInfo& StreamInfo(AEGP_LayerStream which) {
    for (const LayerStreamInfo& s : kLayerStreams) {
        if (s.stream == which) return s;
    }
    throw std::logic_error("a layer stream missing from the table");
}

}  // namespace simhost::scene_json

#endif
