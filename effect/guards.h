// Scope guards for host resources held across a sequence of calls: whatever path a command
// takes (an early error, a missing suite raised by SuiteCache), the release still runs.
#ifndef AMBRELL_EFFECT_GUARDS_H
#define AMBRELL_EFFECT_GUARDS_H

#include "host/pf_effect.h"

namespace ambrell {

// Disposes a host memory handle at scope exit unless released.
class HandleGuard {
public:
    HandleGuard(PF_UtilCallbacks* utils, PF_Handle handle) : utils_(utils), handle_(handle) {}
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    ~HandleGuard() { reset(); }
    PF_Handle get() const { return handle_; }
    PF_Handle release() {
        PF_Handle h = handle_;
        handle_ = nullptr;
        return h;
    }
    // Takes charge of a handle (disposing any held before).
    void adopt(PF_Handle handle) {
        reset();
        handle_ = handle;
    }
    void reset() {
        if (handle_ != nullptr) utils_->host_dispose_handle(handle_);
        handle_ = nullptr;
    }

private:
    PF_UtilCallbacks* utils_;
    PF_Handle handle_;
};

// Unlocks a host memory handle at scope exit.
class UnlockGuard {
public:
    UnlockGuard(PF_UtilCallbacks* utils, PF_Handle handle) : utils_(utils), handle_(handle) {}
    UnlockGuard(const UnlockGuard&) = delete;
    UnlockGuard& operator=(const UnlockGuard&) = delete;
    ~UnlockGuard() { utils_->host_unlock_handle(handle_); }

private:
    PF_UtilCallbacks* utils_;
    PF_Handle handle_;
};

// Runs a release function at scope exit unless dismissed.
template <typename F>
class ScopeExit {
public:
    explicit ScopeExit(F f) : f_(f) {}
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() {
        if (armed_) f_();
    }
    void dismiss() { armed_ = false; }

private:
    F f_;
    bool armed_ = true;
};

}  // namespace ambrell

#endif
