// SuiteCache: the effect's per-command holder of host suites.
//
// A suite is acquired from the basic suite the first time it is asked for within a command;
// later requests get the same table. Everything acquired is released, in acquisition order,
// when the cache goes out of scope at the end of the command. A suite the host cannot supply
// raises SuiteError carrying PF_Err_BAD_CALLBACK_PARAM: the only exception of the plug-in
// code, caught again at the entry point.
#ifndef AMBRELL_HOST_SUITE_CACHE_H
#define AMBRELL_HOST_SUITE_CACHE_H

#include <cstring>

#include "host/host.h"

namespace ambrell {

struct SuiteError {
    PF_Err code;
    const char* name = "";  // the suite the host refused, for the message to the user
    A_long version = 0;
};

class SuiteCache {
public:
    explicit SuiteCache(SPBasicSuite* basic) : basic_(basic) {}
    SuiteCache(const SuiteCache&) = delete;
    SuiteCache& operator=(const SuiteCache&) = delete;
    ~SuiteCache() { ReleaseAll(); }

    template <typename Suite>
    const Suite* Get(const char* name, A_long version) {
        const void* table = Acquire(name, version);
        if (table == nullptr) throw SuiteError{PF_Err_BAD_CALLBACK_PARAM, name, version};
        return static_cast<const Suite*>(table);
    }
    // The same for a suite the caller can do without: null when the host refuses it.
    template <typename Suite>
    const Suite* Find(const char* name, A_long version) {
        return static_cast<const Suite*>(Acquire(name, version));
    }

    // Releases every suite acquired so far; the cache can be used again afterwards.
    void ReleaseAll() {
        for (int i = 0; i < count_; ++i) {
            if (basic_ != nullptr) basic_->ReleaseSuite(entries_[i].name, entries_[i].version);
        }
        count_ = 0;
    }

private:
    struct Entry {
        const char* name;
        A_long version;
        const void* table;
    };
    // More distinct suites than any single command uses.
    static constexpr int kCapacity = 16;

    const void* Acquire(const char* name, A_long version) {
        for (int i = 0; i < count_; ++i) {
            if (entries_[i].version == version && std::strcmp(entries_[i].name, name) == 0) {
                return entries_[i].table;
            }
        }
        if (basic_ == nullptr || count_ == kCapacity) return nullptr;
        const void* table = nullptr;
        const SPErr err = basic_->AcquireSuite(name, version, &table);
        if (err != 0 || table == nullptr) {
            // A failed acquisition holds nothing, so there is nothing to release.
            return nullptr;
        }
        entries_[count_++] = Entry{name, version, table};
        return table;
    }

    SPBasicSuite* basic_;
    Entry entries_[kCapacity] = {};
    int count_ = 0;
};

}  // namespace ambrell

#endif
