/*
 * Counts host calls and decides which of them report an injected error. An arming method sets the
 * codes, then Check or CheckRelease runs once per call. Whether a failure has happened is read
 * from failed_calls_, which Check does not fill, so the codes for later calls apply only once
 * AddFailedCall has been used.
 */
#include "simhost/core/fault_injector.h"

namespace simhost {

void FaultInjector::FailNthCall(long n, A_Err code) { FailCalls({{n, code}}); }

void FaultInjector::FailNthCallThenReleases(long n, A_Err code, A_Err later_code) {
    FailCalls({{n, code}});
    // Set after FailCalls, which clears both follow-up codes.
    release_code_ = later_code;
}

void FaultInjector::FailFromNthCall(long n, A_Err code, A_Err later_code) {
    FailCalls({{n, code}});
    after_code_ = later_code;
}

void FaultInjector::FailCalls(std::map<long, A_Err> calls) {
    release_code_ = 0;
    after_code_ = 0;
    pending_ = std::move(calls);
    since_armed_ = 0;
    failed_calls_.clear();
}

void FaultInjector::SetSuiteUnavailable(const std::string& name, A_long version) {
    unavailable_.emplace_back(name, version);
}

void FaultInjector::Reset() {
    release_code_ = 0;
    after_code_ = 0;
    pending_.clear();
    since_armed_ = 0;
    failed_calls_.clear();
    unavailable_.clear();
}

void FaultInjector::RunAtCall(long n, std::function<void()> action) {
    action_at_ = calls_ + n;
    action_ = std::move(action);
}

A_Err FaultInjector::Check() {
    ++calls_;
    // The action is emptied before it runs, so a host call made inside it cannot start it again.
    if (action_ && calls_ == action_at_) std::exchange(action_, nullptr)();
    if (after_code_ != 0 && Triggered()) return after_code_;
    if (pending_.empty()) return 0;
    // With keys 2 and 3, the second and third calls after arming fail, and then counting stops
    // because pending_ is empty.
    const auto it = pending_.find(++since_armed_);
    if (it == pending_.end()) return 0;
    const A_Err code = it->second;
    pending_.erase(it);
    return code;
}

A_Err FaultInjector::CheckRelease() {
    if (const A_Err err = Check()) return err;
    return Triggered() ? release_code_ : 0;
}

const std::string& FaultInjector::FailedCall() const {
    static const std::string kNone;
    return failed_calls_.empty() ? kNone : failed_calls_.front();
}

bool FaultInjector::SuiteUnavailable(const std::string& name, A_long version) const {
    for (const auto& [n, v] : unavailable_) {
        if (n == name && (v == -1 || v == version)) return true;
    }
    return false;
}

}  // namespace simhost
