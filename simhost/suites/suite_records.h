// Inside simhost: the records behind the reference handles that plug-ins hold, and the few
// helpers the suite families share.
#ifndef AMBRELL_SIMHOST_SUITES_SUITE_RECORDS_H
#define AMBRELL_SIMHOST_SUITES_SUITE_RECORDS_H

#include <cstddef>
#include <string>
#include <vector>

#include "simhost/suites/host_call.h"

struct AEGP_EffectRefRecord {
    int instance;
};
struct AEGP_CollectionRecord {
    std::vector<AEGP_CollectionItemV2> items;
};
struct AEGP_MemRecord {
    std::vector<std::max_align_t> storage;
    A_u_longlong size;
    int locks;
};
struct AEGP_StreamRefRecord {
    enum class Kind { kLayer, kParam } kind;
    int layer;
    AEGP_LayerStream which;
    int instance;
    PF_ParamIndex index;
};

namespace simhost {

// The layer or composition a handle names, or null (project_suites.cpp).
Layer* LayerOf(AEGP_LayerH layer);
Item* CompOf(AEGP_CompH comp);

// Makes the collection's layers the composition's selection (general_suites.cpp; the Comp
// Suite's table holds it).
A_Err SetSelection(AEGP_CompH comp, AEGP_Collection2H collection);

}  // namespace simhost

#endif
