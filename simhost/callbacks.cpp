// The callbacks of PF_InData: interaction (parameters), utilities (memory, worlds, pixel
// iteration, platform data) and the ANSI functions.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "simhost/simhost.h"

namespace simhost {
namespace {

// ---- ANSI ---------------------------------------------------------------------------------

int AnsiSprintf(A_char* buffer, const A_char* format, ...) {
    // The variadic arguments can't be passed on to another variadic function directly, so they
    // travel as a va_list to vsprintf. For "%d" and 42 it writes "42" with its terminator and
    // returns 2, the length without the terminator.
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}
A_char* AnsiStrcpy(A_char* dest, const A_char* src) { return std::strcpy(dest, src); }
A_FpLong AnsiPow(A_FpLong x, A_FpLong y) { return std::pow(x, y); }
A_FpLong AnsiExp(A_FpLong x) { return std::exp(x); }
A_FpLong AnsiSqrt(A_FpLong x) { return std::sqrt(x); }
A_FpLong AnsiCos(A_FpLong x) { return std::cos(x); }

// ---- memory -------------------------------------------------------------------------------

PF_Handle NewHandle(A_u_longlong size) { return Host::Current().NewHandle(size); }
// A handle callback has no context argument, so the host is looked up at the time of the call.
void* LockHandle(PF_Handle h) { return Host::Current().LockHandle(h); }
void UnlockHandle(PF_Handle h) { Host::Current().UnlockHandle(h); }
void DisposeHandle(PF_Handle h) { Host::Current().DisposeHandle(h); }
A_u_longlong HandleSize(PF_Handle h) { return Host::Current().HandleSize(h); }

// ---- platform -----------------------------------------------------------------------------

PF_Err GetPlatformData(PF_ProgPtr /*effect_ref*/, PF_PlatDataID which, void* data) {
    // A nonzero code from Enter ends the call before the arguments are looked at, and data stays
    // unwritten.
    if (A_Err err = Host::Current().Enter("get_platform_data", std::to_string(which))) return err;
    if (data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    if (which != PF_PlatData_MAIN_WND) return PF_Err_BAD_CALLBACK_PARAM;
    // simhost has no window system: the main window is none.
    *static_cast<void**>(data) = nullptr;
    // Success with a null window: a caller must check the pointer it receives as well as the error
    // code.
    return PF_Err_NONE;
}

// ---- parameters ---------------------------------------------------------------------------

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    Host& host = Host::Current();
    if (A_Err err = host.Enter("add_param", std::to_string(index))) return err;
    CallContext* ctx = ContextOf(effect_ref);
    // Parameters are accepted only while the context's in_params_setup is set and an effect is
    // attached to hold them.
    if (ctx == nullptr || ctx->effect == nullptr || !ctx->in_params_setup || def == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // Only -1 is taken, and it appends: the parameter's position is the order of the calls.
    if (index != -1) return PF_Err_INVALID_INDEX;
    // The entry is added after the checks, so a rejected call leaves the list unchanged.
    ParamDefinition& d = ctx->effect->params.emplace_back();
    d.def = *def;
    // Ends the copied name at its last element, whatever the caller left there.
    d.def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
    // The texts a definition points at are copied into host memory.
    if (def->param_type == PF_Param_CHECKBOX && def->u.bd.nameptr != nullptr) {
        // The struct copy still points at the caller's text. The string is assigned before c_str()
        // is taken, since assigning may move its buffer; changing d.text later would invalidate
        // the stored pointer.
        d.text = def->u.bd.nameptr;
        d.def.u.bd.nameptr = d.text.c_str();
    } else if (def->param_type == PF_Param_POPUP && def->u.pd.namesptr != nullptr) {
        d.text = def->u.pd.namesptr;
        d.def.u.pd.namesptr = d.text.c_str();
    }
    return PF_Err_NONE;
}

}  // namespace

void FillUtilCallbacks(PF_UtilCallbacks* utils) {
    // Clearing comes first: slots that nothing fills stay zero, and a later clear would wipe those
    // already set.
    std::memset(utils, 0, sizeof(*utils));
    utils->host_new_handle = NewHandle;
    utils->host_lock_handle = LockHandle;
    utils->host_unlock_handle = UnlockHandle;
    utils->host_dispose_handle = DisposeHandle;
    utils->host_get_handle_size = HandleSize;
    utils->get_platform_data = GetPlatformData;
    utils->ansi.sprintf = AnsiSprintf;
    utils->ansi.strcpy = AnsiStrcpy;
    utils->ansi.pow = AnsiPow;
    utils->ansi.exp = AnsiExp;
    utils->ansi.sqrt = AnsiSqrt;
    utils->ansi.cos = AnsiCos;
    FillRenderCallbacks(utils);
}

void FillInteractCallbacks(PF_InteractCallbacks* inter) {
    std::memset(inter, 0, sizeof(*inter));
    inter->add_param = AddParam;
    // Adds to the same table, so it has to run after the memset.
    FillCheckoutCallbacks(inter);
}

}  // namespace simhost
