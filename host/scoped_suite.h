// ScopedSuite: one host suite held for a scope, the code-returning way beside SuiteCache.
//
// The suite is acquired from the basic suite on construction; error() is the acquisition's
// code when the host refused it (a refusal with no error but no table counts as
// PF_Err_BAD_CALLBACK_PARAM, as does a missing basic suite). What was acquired is released
// at the end of the scope, or earlier by Release(); Keep() hands the table on to be held
// beyond the scope (its release is then the holder's).
#ifndef AMBRELL_HOST_SCOPED_SUITE_H
#define AMBRELL_HOST_SCOPED_SUITE_H

#include "host/host.h"

namespace ambrell {

template <typename Suite>
class ScopedSuite {
public:
    ScopedSuite(SPBasicSuite* basic, const char* name, A_long version) : basic_(basic), name_(name), version_(version) {
        const void* table = nullptr;
        error_ = basic_ != nullptr ? basic_->AcquireSuite(name, version, &table) : PF_Err_BAD_CALLBACK_PARAM;
        if (error_ == A_Err_NONE && table == nullptr) error_ = PF_Err_BAD_CALLBACK_PARAM;
        if (error_ == A_Err_NONE) suite_ = static_cast<const Suite*>(table);
    }
    ScopedSuite(const ScopedSuite&) = delete;
    ScopedSuite& operator=(const ScopedSuite&) = delete;
    ~ScopedSuite() { Release(); }

    void Release() {
        if (suite_ != nullptr) basic_->ReleaseSuite(name_, version_);
        suite_ = nullptr;
    }
    // The table, no longer released by this holder.
    const Suite* Keep() {
        const Suite* s = suite_;
        suite_ = nullptr;
        return s;
    }
    const Suite* get() const { return suite_; }
    const Suite* operator->() const { return suite_; }
    explicit operator bool() const { return suite_ != nullptr; }
    // The acquisition's error when the suite could not be had.
    A_Err error() const { return error_; }

private:
    A_Err error_ = A_Err_NONE;
    SPBasicSuite* basic_;
    const char* name_;
    A_long version_;
    const Suite* suite_ = nullptr;
};

}  // namespace ambrell

#endif
