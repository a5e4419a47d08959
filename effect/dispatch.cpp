// The entry point's dispatch table. Every command the effect does not list is answered at
// once with no error and touches nothing.
#include <new>

#include "effect/about.h"
#include "effect/command.h"
#include "effect/globals.h"
#include "effect/params.h"
#include "effect/render.h"

namespace ambrell {
namespace {

struct DispatchEntry {
    PF_Cmd cmd;
    CommandHandler handler;
};

constexpr DispatchEntry kDispatchTable[] = {
    {PF_Cmd_ABOUT, About},
    {PF_Cmd_GLOBAL_SETUP, GlobalSetup},
    {PF_Cmd_GLOBAL_SETDOWN, GlobalSetdown},
    {PF_Cmd_PARAMS_SETUP, ParamsSetup},
    {PF_Cmd_RENDER, Render},
    {PF_Cmd_USER_CHANGED_PARAM, UserChangedParam},
    {PF_Cmd_UPDATE_PARAMS_UI, UpdateParamsUI},
    {PF_Cmd_QUERY_DYNAMIC_FLAGS, QueryDynamicFlags},
    {PF_Cmd_SMART_PRE_RENDER, SmartPreRender},
    {PF_Cmd_SMART_RENDER, SmartRender},
};

CommandHandler FindHandler(PF_Cmd cmd) {
    for (const DispatchEntry& entry : kDispatchTable) {
        if (entry.cmd == cmd) return entry.handler;
    }
    return nullptr;
}

}  // namespace

void ReportMissingSuite(const PF_InData* in_data, PF_OutData* out_data, const SuiteError& error) {
    if (in_data == nullptr || out_data == nullptr || in_data->utils == nullptr) return;
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    // Suite names are short literals: the line stays far below the buffer's 256 bytes.
    in_data->utils->ansi.sprintf(out_data->return_msg, "Couldn't load %s %d.", error.name,
                                 static_cast<int>(error.version));
}

}  // namespace ambrell

extern "C" PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                             PF_LayerDef* output, void* extra) {
    using namespace ambrell;
    const CommandHandler handler = FindHandler(cmd);
    if (handler == nullptr) return PF_Err_NONE;
    // No exception may leave the entry point: a missing suite becomes the command's result,
    // and the cache has released what it held by the time the handler's frame is gone.
    try {
        SuiteCache suites(in_data != nullptr ? in_data->pica_basicP : nullptr);
        CommandContext ctx{in_data, out_data, params, output, extra, suites};
        return handler(ctx);
    } catch (const SuiteError& e) {
        ReportMissingSuite(in_data, out_data, e);
        return e.code;
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
