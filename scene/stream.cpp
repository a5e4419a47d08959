#include "scene/stream.h"

namespace ambrell {
namespace {

// How many doubles each stream type contributes. The value union lays its members out as
// consecutive doubles from the start, so the first n doubles are copied for every type.
struct StreamTypeRow {
    AEGP_StreamType type;
    int doubles;
};
constexpr StreamTypeRow kStreamTypes[] = {
    {AEGP_StreamType_OneD, 1},
    {AEGP_StreamType_TwoD, 2},
    {AEGP_StreamType_ThreeD, 3},
    {AEGP_StreamType_ThreeD_SPATIAL, 3},
    {AEGP_StreamType_COLOR, 4},
    // Two-dimensional spatial streams are read as nothing: no stream the effect reads has
    // that type, and the buffer stays as the caller left it.
    {AEGP_StreamType_TwoD_SPATIAL, 0},
};

int DoublesOf(AEGP_StreamType type) {
    for (const StreamTypeRow& row : kStreamTypes) {
        if (row.type == type) return row.doubles;
    }
    return 0;
}

}  // namespace

A_Err ReadLayerStreamValue(SuiteCache& suites, double (&value)[4], AEGP_PluginID plugin_id, AEGP_LayerH layer,
                           AEGP_LayerStream which, const A_Time& comp_time) {
    const auto* streams = suites.Get<AEGP_StreamSuite7>(kAEGPStreamSuite, kAEGPStreamSuiteVersion7);
    AEGP_StreamRefH stream = nullptr;
    if (A_Err err = streams->AEGP_GetNewLayerStream(plugin_id, layer, which, &stream)) return err;

    AEGP_StreamType type = AEGP_StreamType_NO_DATA;
    AEGP_StreamValue2 stream_value = {};
    A_Err err = streams->AEGP_GetStreamType(stream, &type);
    if (err == A_Err_NONE) {
        err = streams->AEGP_GetNewStreamValue(plugin_id, stream, AEGP_LTimeMode_CompTime, &comp_time, 0, &stream_value);
        if (err == A_Err_NONE) {
            const double* source = &stream_value.val.one_d;
            const int n = DoublesOf(type);
            for (int i = 0; i < n; ++i) value[i] = source[i];
            // The value is the host's (it may allocate one per value): given back at once.
            err = streams->AEGP_DisposeStreamValue(&stream_value);
        }
    }
    const A_Err dispose_err = streams->AEGP_DisposeStream(stream);
    return err != A_Err_NONE ? err : dispose_err;
}

}  // namespace ambrell
