// The ledger: what a plug-in holds of the host's, while it holds it.
#ifndef AMBRELL_SIMHOST_CORE_LEDGER_H
#define AMBRELL_SIMHOST_CORE_LEDGER_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace simhost {

enum class Resource {
    kHandle,     // effect-side memory handle
    kMemHandle,  // general plug-in memory handle
    kStream,
    kEffectRef,
    kSuite,
    kCollection,
    kWorld,
    kParamCheckout,
    kUndoGroup,
    kStreamValue,  // a value from AEGP_GetNewStreamValue, until AEGP_DisposeStreamValue
};
const char* ResourceName(Resource r);

// Everything a plug-in holds, by kind and identity. After any command a test asks what is
// still held; nothing is the expected answer.
class Ledger {
public:
    void Acquire(Resource kind, const void* key, std::string what);
    // False when the key was not held (a double release or a foreign handle).
    bool Release(Resource kind, const void* key);
    bool Holds(Resource kind, const void* key) const;
    std::size_t Count(Resource kind) const;
    bool Empty() const { return held_.empty(); }
    // One line per held resource, for test failure messages.
    std::string Describe() const;
    // The same, leaving out the given keys (for resources a plug-in holds on purpose, such
    // as its global data between commands).
    std::string DescribeExcept(const std::set<const void*>& keep) const;

private:
    struct Key {
        Resource kind;
        const void* key;
        std::uint64_t serial;
        bool operator<(const Key& o) const {
            if (kind != o.kind) return kind < o.kind;
            if (key != o.key) return key < o.key;
            return serial < o.serial;
        }
    };
    std::map<Key, std::string> held_;
    std::uint64_t serial_ = 0;
};

}  // namespace simhost

#endif
