// ReadLayerStreamValue: the one reader of a layer property at a composition time.
#ifndef AMBRELL_SCENE_STREAM_H
#define AMBRELL_SCENE_STREAM_H

#include "host/aegp_suites.h"
#include "host/suite_cache.h"

namespace ambrell {

// Fills `value` with the stream's value after expressions, in composition time: 1, 2, 3 or 4
// doubles by the stream's type (colour: alpha, red, green, blue); other types leave it
// unchanged and still succeed. The value taken from the host and the stream reference are
// given back on every path.
A_Err ReadLayerStreamValue(SuiteCache& suites, double (&value)[4], AEGP_PluginID plugin_id, AEGP_LayerH layer,
                           AEGP_LayerStream which, const A_Time& comp_time);

}  // namespace ambrell

#endif
