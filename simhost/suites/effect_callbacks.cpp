// The effect's callbacks: those of PF_InData — interaction (parameters), utilities (memory,
// platform data) and the ANSI functions — and "PF Param Utils Suite". The render-time
// callbacks (worlds, pixel iteration, check-outs) and the render suites are in render_suites.cpp.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "simhost/suites/host_call.h"
#include "simhost/core/platform.h"

namespace simhost {
namespace {

// ---- ANSI ---------------------------------------------------------------------------------

int AnsiSprintf(A_char* buffer, const A_char* format, ...) {
    // A "..." list cannot be passed on to sprintf itself, so the arguments travel as a va_list to
    // vsprintf, between the va_start and va_end that must stay paired. The result is the number of
    // characters written without the terminator, or a negative number on failure.
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}
A_char* AnsiStrcpy(A_char* dest, const A_char* src) { return std::strcpy(dest, src); }
// The host's mathematical functions are the C library's.
A_FpLong AnsiAtan(A_FpLong x) { return std::atan(x); }
// The y coordinate comes first, as in the C library: AnsiAtan2(1, 0) is pi/2, while AnsiAtan2(0,
// 1) is 0.
A_FpLong AnsiAtan2(A_FpLong y, A_FpLong x) { return std::atan2(y, x); }
A_FpLong AnsiCeil(A_FpLong x) { return std::ceil(x); }
A_FpLong AnsiCos(A_FpLong x) { return std::cos(x); }
A_FpLong AnsiExp(A_FpLong x) { return std::exp(x); }
A_FpLong AnsiFabs(A_FpLong x) { return std::fabs(x); }
A_FpLong AnsiFloor(A_FpLong x) { return std::floor(x); }
// The result takes the sign of x, so AnsiFmod(-7, 3) is -1 and not 2.
A_FpLong AnsiFmod(A_FpLong x, A_FpLong y) { return std::fmod(x, y); }
A_FpLong AnsiHypot(A_FpLong x, A_FpLong y) { return std::hypot(x, y); }
A_FpLong AnsiLog(A_FpLong x) { return std::log(x); }
A_FpLong AnsiLog10(A_FpLong x) { return std::log10(x); }
A_FpLong AnsiPow(A_FpLong x, A_FpLong y) { return std::pow(x, y); }
A_FpLong AnsiSin(A_FpLong x) { return std::sin(x); }
A_FpLong AnsiSqrt(A_FpLong x) { return std::sqrt(x); }
A_FpLong AnsiTan(A_FpLong x) { return std::tan(x); }
A_FpLong AnsiAsin(A_FpLong x) { return std::asin(x); }
A_FpLong AnsiAcos(A_FpLong x) { return std::acos(x); }

// ---- memory -------------------------------------------------------------------------------

PF_Handle NewHandle(A_HandleSize size) { return Host::Current().NewHandle(size); }
// Like its neighbours, this passes the call straight to the current host and makes no Enter call
// of its own, unlike the platform and parameter functions below.
void* LockHandle(PF_Handle h) { return Host::Current().LockHandle(h); }
void UnlockHandle(PF_Handle h) { Host::Current().UnlockHandle(h); }
void DisposeHandle(PF_Handle h) { Host::Current().DisposeHandle(h); }
A_HandleSize HandleSize(PF_Handle h) { return Host::Current().HandleSize(h); }

// ---- platform -----------------------------------------------------------------------------

PF_Err GetPlatformData(PF_ProgPtr /*effect_ref*/, PF_PlatDataID which, void* data) {
    // The call is entered before its arguments are checked, so one with a bad selector still goes
    // through Enter.
    if (A_Err err = Host::Current().Enter("get_platform_data", std::to_string(which))) return err;
    if (data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // The main window is the one item answered here. The caller's data must point at storage for
    // one pointer, because the handle is written through it as a void*.
    if (which != PF_PlatData_MAIN_WND) return PF_Err_BAD_CALLBACK_PARAM;
    *static_cast<void**>(data) = MainWindow();
    return PF_Err_NONE;
}

// ---- parameters ---------------------------------------------------------------------------

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    Host& host = Host::Current();
    if (A_Err err = host.Enter("add_param", std::to_string(index))) return err;
    CallContext* ctx = ContextOf(effect_ref);
    // Parameters can be added only while the effect's parameter setup is running, as the context's
    // in_params_setup flag tells.
    if (ctx == nullptr || ctx->effect == nullptr || !ctx->in_params_setup || def == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // An index of -1, which appends, is the one position accepted. All refusals come before the
    // list grows, so a refused call leaves no half-filled entry behind.
    if (index != -1) return PF_Err_INVALID_INDEX;
    ParamDefinition& d = ctx->effect->params.emplace_back();
    // This is a shallow copy: text pointers in the union still aim at the caller's strings until
    // they are replaced below.
    d.def = *def;
    d.def.name[PF_MAX_EFFECT_PARAM_NAME_LEN] = '\0';
    // The host keeps what the type defines; every copy it hands out later (check-outs, the
    // render's parameter array) has the rest of the union poisoned.
    host.PoisonUnusedParamBytes(&d.def);
    // The texts a definition points at are copied into host memory.
    if (def->param_type == PF_Param_CHECKBOX && def->u.bd.u.nameptr != nullptr) {
        // The tests and reads use the caller's def, because the stored copy has just been through
        // the poisoning. The stored pointer then aims at this entry's own text, so a later change
        // to that text must set the pointer again.
        d.text = def->u.bd.u.nameptr;
        d.def.u.bd.u.nameptr = d.text.c_str();
    } else if (def->param_type == PF_Param_POPUP && def->u.pd.u.namesptr != nullptr) {
        d.text = def->u.pd.u.namesptr;
        d.def.u.pd.u.namesptr = d.text.c_str();
    }
    return PF_Err_NONE;
}

// ---- "PF Param Utils Suite" ---------------------------------------------------------------

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    SIMHOST_ENTER("PF_UpdateParamUI", std::to_string(index));
    CallContext* ctx = ContextOf(effect_ref);
    EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    if (inst == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // With three parameters the valid indices are 0 to 2; both -1 and 3 are refused.
    if (index < 0 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    // Only the UI flags are taken over; a change to any other field of the caller's definition is
    // ignored.
    inst->params[static_cast<std::size_t>(index)].def.ui_flags = def->ui_flags;
    return 0;
}

}  // namespace

void FillUtilCallbacks(PF_UtilCallbacks* utils) {
    // Clearing first makes each callback that is not filled in null instead of leftover memory. It
    // must stay ahead of every assignment.
    std::memset(utils, 0, sizeof(*utils));
    utils->host_new_handle = SIMHOST_WALL(NewHandle);
    utils->host_lock_handle = SIMHOST_WALL(LockHandle);
    utils->host_unlock_handle = SIMHOST_WALL(UnlockHandle);
    utils->host_dispose_handle = SIMHOST_WALL(DisposeHandle);
    utils->host_get_handle_size = SIMHOST_WALL(HandleSize);
    utils->get_platform_data = SIMHOST_WALL(GetPlatformData);
    // This list is positional, and most entries share one signature, so the compiler would not
    // notice two swapped functions. Arcsine and arccosine come last, after the two string
    // functions.
    utils->ansi = PF_ANSICallbacks{AnsiAtan, AnsiAtan2,   AnsiCeil,   AnsiCos,   AnsiExp,  AnsiFabs, AnsiFloor,
                                   AnsiFmod, AnsiHypot,   AnsiLog,    AnsiLog10, AnsiPow,  AnsiSin,  AnsiSqrt,
                                   AnsiTan,  AnsiSprintf, AnsiStrcpy, AnsiAsin,  AnsiAcos, {0}};
    FillRenderCallbacks(utils);
}

void FillInteractCallbacks(PF_InteractCallbacks* inter) {
    // The clearing has to precede both add_param and FillCheckoutCallbacks, or it would wipe what
    // they set.
    std::memset(inter, 0, sizeof(*inter));
    inter->add_param = SIMHOST_WALL(AddParam);
    FillCheckoutCallbacks(inter);
}

void RegisterParamSuites(Host& host) {
    // The table is static because its address is handed to the host and must outlive this call.
    static const PF_ParamUtilsSuite1 param_utils1 = {.PF_UpdateParamUI = SIMHOST_WALL(UpdateParamUI)};
    host.RegisterSuite(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, &param_utils1);
}

}  // namespace simhost
