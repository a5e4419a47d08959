// What every command handler receives from the entry point.
#ifndef AMBRELL_EFFECT_COMMAND_H
#define AMBRELL_EFFECT_COMMAND_H

#include "host/pf_effect.h"
#include "host/suite_cache.h"

namespace ambrell {

struct CommandContext {
    PF_InData* in_data;
    PF_OutData* out_data;
    PF_ParamDef** params;
    PF_LayerDef* output;
    void* extra;
    SuiteCache& suites;
};

using CommandHandler = PF_Err (*)(CommandContext& ctx);

// The one message of a command the host could not serve for want of a suite: the host's
// error-message flag and "Couldn't load NAME VERSION." in the message buffer.
void ReportMissingSuite(const PF_InData* in_data, PF_OutData* out_data, const SuiteError& error);

}  // namespace ambrell

#endif
