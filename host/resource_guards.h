// Scope guards for the host resources a plug-in holds across a sequence of calls: checked-out
// parameters, worlds and effect references. Each releases what it holds on every path (an
// early return, an error raised by SuiteCache), and its release function returns the first
// error: an error from a release never replaces an earlier one.
#ifndef AMBRELL_HOST_RESOURCE_GUARDS_H
#define AMBRELL_HOST_RESOURCE_GUARDS_H

#include <memory>

#include "host/host.h"

namespace ambrell {

// The first of two results: the earlier error stands, else the later result.
inline A_Err FirstError(A_Err err, A_Err later) { return err != A_Err_NONE ? err : later; }

// Parameters 1 to N - 1 checked out at the command's time, each into a slot of its own made
// just before its check-out (slot 0, the input layer, is the caller's to fill); checked in
// again in order. No memory for a slot raises std::bad_alloc, with what was checked out
// until then checked in on the way.
template <int N>
class ParamCheckouts {
public:
    explicit ParamCheckouts(PF_InData* in_data) : in_data_(in_data) {}
    ParamCheckouts(const ParamCheckouts&) = delete;
    ParamCheckouts& operator=(const ParamCheckouts&) = delete;
    ~ParamCheckouts() { CheckIn(PF_Err_NONE); }

    // Stops at the first error; what was checked out until then stays held.
    PF_Err CheckOut() {
        for (A_long k = 0; k < N; ++k) {
            slots_[k] = std::make_unique<PF_ParamDef>();
            table_[k] = slots_[k].get();
            if (k == 0) continue;
            const PF_Err err = in_data_->inter.checkout_param(in_data_->effect_ref, k, in_data_->current_time,
                                                              in_data_->time_step, in_data_->time_scale, table_[k]);
            if (err != PF_Err_NONE) return err;
            checked_out_ = k;
        }
        return PF_Err_NONE;
    }
    // Checks in everything checked out; returns `err` if set, else the first check-in error.
    PF_Err CheckIn(PF_Err err) {
        for (A_long k = 1; k <= checked_out_; ++k) {
            err = FirstError(err, in_data_->inter.checkin_param(in_data_->effect_ref, table_[k]));
        }
        checked_out_ = 0;
        return err;
    }
    PF_ParamDef** table() { return table_; }

private:
    PF_InData* in_data_;
    std::unique_ptr<PF_ParamDef> slots_[N];
    PF_ParamDef* table_[N] = {};
    A_long checked_out_ = 0;  // parameters 1..checked_out_ are checked out
};

// A world from the host's new_world, disposed again.
class WorldGuard {
public:
    WorldGuard(PF_UtilCallbacks* utils, PF_ProgPtr effect_ref) : utils_(utils), effect_ref_(effect_ref) {}
    WorldGuard(const WorldGuard&) = delete;
    WorldGuard& operator=(const WorldGuard&) = delete;
    ~WorldGuard() { Dispose(PF_Err_NONE); }

    PF_Err New(A_long width, A_long height, PF_NewWorldFlags flags) {
        const PF_Err err = utils_->new_world(effect_ref_, width, height, flags, &world_);
        held_ = err == PF_Err_NONE;
        return err;
    }
    PF_EffectWorld* get() { return &world_; }
    // Disposes the world if one is held; returns `err` if set, else the disposal's error.
    PF_Err Dispose(PF_Err err) {
        if (!held_) return err;
        held_ = false;
        return FirstError(err, utils_->dispose_world(effect_ref_, &world_));
    }

private:
    PF_UtilCallbacks* utils_;
    PF_ProgPtr effect_ref_;
    PF_EffectWorld world_ = {};
    bool held_ = false;
};

// An effect reference the host handed out (filled through out()), disposed again with the
// effect suite's AEGP_DisposeEffect.
template <typename EffectSuite>
class EffectRefGuard {
public:
    explicit EffectRefGuard(const EffectSuite* effects) : effects_(effects) {}
    EffectRefGuard(const EffectRefGuard&) = delete;
    EffectRefGuard& operator=(const EffectRefGuard&) = delete;
    ~EffectRefGuard() { Dispose(A_Err_NONE); }

    AEGP_EffectRefH* out() { return &ref_; }
    AEGP_EffectRefH get() const { return ref_; }
    // Disposes the reference if one is held; returns `err` if set, else the disposal's error.
    A_Err Dispose(A_Err err) {
        if (ref_ == nullptr) return err;
        const AEGP_EffectRefH ref = ref_;
        ref_ = nullptr;
        return FirstError(err, effects_->AEGP_DisposeEffect(ref));
    }

private:
    const EffectSuite* effects_;
    AEGP_EffectRefH ref_ = nullptr;
};

}  // namespace ambrell

#endif
