// Fault injection: one counter over every host call, any of which can be made to fail.
#ifndef AMBRELL_SIMHOST_CORE_FAULT_INJECTOR_H
#define AMBRELL_SIMHOST_CORE_FAULT_INJECTOR_H

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace simhost {

// One counter over every host call that can report an error. FailNthCall(n, code) makes the
// n-th such call from now return `code`; FailCalls fails a chosen set of calls of one run,
// each with its own code, so that a failure inside the clean-up after a first failure can be
// made. A failing call has no side effect, except that a release (dispose, check-in, suite
// release, undo-group end) still lets go of what it was given, so a reported release error
// never leaves anything held.
class FaultInjector {
public:
    void FailNthCall(long n, A_Err code);
    // Keys are call numbers counted from now (1 the next call), values the codes to return.
    void FailCalls(std::map<long, A_Err> calls);
    // Fails call n with `code`, and after it every release call too (dispose, check-in, suite
    // release, undo end) with `later_code`; they still release: the clean-up after a first
    // failure failing.
    void FailNthCallThenReleases(long n, A_Err code, A_Err later_code);
    // Fails call n with `code` and every call after it with `later_code` (releases still
    // release).
    void FailFromNthCall(long n, A_Err code, A_Err later_code);
    // Runs `action` as the n-th host call from now enters the host, before the host does
    // anything for it (a test makes something happen inside that call, such as an allocation
    // that fails). Once; a later RunAtCall replaces it.
    void RunAtCall(long n, std::function<void()> action);
    void SetSuiteUnavailable(const std::string& name, A_long version = -1);  // -1: every version
    void Reset();
    // Counts the call; returns the injected code when this is a call to fail.
    A_Err Check();
    // The same for a release call.
    A_Err CheckRelease();
    bool Triggered() const { return !failed_calls_.empty(); }
    long CallsMade() const { return calls_; }
    bool SuiteUnavailable(const std::string& name, A_long version) const;
    // The first host call that was made to fail, as logged ("name(args)"); empty if none.
    const std::string& FailedCall() const;
    // Every host call that was made to fail, in order.
    const std::vector<std::string>& FailedCalls() const { return failed_calls_; }
    void AddFailedCall(std::string call) { failed_calls_.push_back(std::move(call)); }

private:
    std::vector<std::string> failed_calls_;
    std::map<long, A_Err> pending_;  // call number since arming -> code
    A_Err release_code_ = 0;         // fails every release after the first failure
    A_Err after_code_ = 0;           // fails every call after the first failure
    long since_armed_ = 0;
    long calls_ = 0;
    long action_at_ = 0;
    std::function<void()> action_;
    std::vector<std::pair<std::string, A_long>> unavailable_;
};

}  // namespace simhost

#endif
