/*
 * Records what is held in one ordered map, sorted by kind, then address, then a rising serial
 * number. The serial lets the same kind and address be held several times, and the ordering lets
 * Release and Holds find an entry with a single lower_bound.
 */
#include "simhost/core/ledger.h"

#include <sstream>
#include <utility>

namespace simhost {

const char* ResourceName(Resource r) {
    switch (r) {
        case Resource::kHandle: return "handle";
        case Resource::kMemHandle: return "memory handle";
        case Resource::kStream: return "stream";
        case Resource::kEffectRef: return "effect reference";
        case Resource::kSuite: return "suite";
        case Resource::kCollection: return "collection";
        case Resource::kWorld: return "world";
        case Resource::kParamCheckout: return "parameter checkout";
        case Resource::kUndoGroup: return "undo group";
        case Resource::kStreamValue: return "stream value";
    }
    return "?";
}

void Ledger::Acquire(Resource kind, const void* key, std::string what) {
    // Serials start at 1, so a search key with serial 0 sorts before every entry of its kind and
    // address.
    held_.emplace(Key{kind, key, ++serial_}, std::move(what));
}

bool Ledger::Release(Resource kind, const void* key) {
    // The oldest matching entry goes first (suites can be acquired more than once).
    auto it = held_.lower_bound(Key{kind, key, 0});
    // lower_bound may land on the next kind or address, so both are compared before erasing. After
    // two acquires of one suite, with serials 4 and 9, the first release removes 4.
    if (it == held_.end() || it->first.kind != kind || it->first.key != key) return false;
    held_.erase(it);
    return true;
}

bool Ledger::Holds(Resource kind, const void* key) const {
    auto it = held_.lower_bound(Key{kind, key, 0});
    return it != held_.end() && it->first.kind == kind && it->first.key == key;
}

std::size_t Ledger::Count(Resource kind) const {
    std::size_t n = 0;
    for (const auto& [k, v] : held_) n += k.kind == kind ? 1 : 0;
    return n;
}

std::string Ledger::Describe() const { return DescribeExcept({}); }

std::string Ledger::DescribeExcept(const std::set<const void*>& keep) const {
    std::ostringstream out;
    for (const auto& [k, what] : held_) {
        // Keys are matched by address alone, whatever their kind.
        if (keep.count(k.key) == 0) out << ResourceName(k.kind) << ": " << what << "\n";
    }
    return out.str();
}

// ---- fault injection ----------------------------------------------------------------------

}  // namespace simhost
