#include "simhost/core/blocks.h"

#include <cstdlib>
#include <iterator>
#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace simhost {
namespace {

// Large blocks are whole multiples of 2 MiB, so that sizes a little apart (a world and the
// decoded footage of the same picture) take the same block.
constexpr std::size_t kGranule = kPageTableSpan;
// How many given-back blocks are kept at most: a render holds a few large blocks at a time
// (the source, the decoded samples, the output, a copy of a part), and a run of frames asks
// for the same ones again.
constexpr std::size_t kKeptBlocks = 4;

// Under AddressSanitizer every block goes back to the system at once, so that a read of a
// block after it was given back is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeep = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeep = false;
#else
constexpr bool kKeep = true;
#endif
#else
constexpr bool kKeep = true;
#endif

struct Kept {
    void* block;
    std::size_t capacity;
};

struct Store {
    std::mutex mutex;
    std::vector<Kept> kept;  // oldest first
};

// Never destroyed: blocks may be given back by destructors of other static objects.
Store& TheStore() {
    static Store* store = new Store;
    return *store;
}

std::size_t Capacity(std::size_t bytes) { return (bytes + kGranule - 1) / kGranule * kGranule; }

void* Map(std::size_t capacity) {
#if defined(_WIN32)
    return VirtualAlloc(nullptr, capacity, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    // Huge pages (madvise) were tried, twice. Where every thread writes parts of its own
    // (CutPages) the built-in demo took a median 35.8 ms on one thread instead of 43.2 (a
    // 2 MiB fault clearing at once what 512 faults clear, and the process's end freeing it
    // as fast), but three runs in 21 took 70 ms instead, and on eight threads more than half
    // the runs took twice as long: filling a fresh 8 MiB block took 4 to 18 ms at times
    // instead of 0.3. Most likely the virtual machine's host, which is told of free 2 MiB
    // pieces (the balloon's free page reporting) and takes them back, backing them again
    // only when they are next touched. Not kept.
    void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
#endif
}

void Unmap(void* block, std::size_t capacity) {
#if defined(_WIN32)
    (void)capacity;
    VirtualFree(block, 0, MEM_RELEASE);
#else
    munmap(block, capacity);
#endif
}

}  // namespace

void* TakeBlock(std::size_t bytes, bool* zeroed) {
    *zeroed = false;
    if (bytes < kLeastKeptBlock) {
        void* p = std::malloc(bytes == 0 ? 1 : bytes);
        if (p == nullptr) throw std::bad_alloc();
        return p;
    }
    const std::size_t capacity = Capacity(bytes);
    std::vector<Kept> dropped;
    {
        Store& s = TheStore();
        std::lock_guard<std::mutex> lock(s.mutex);
        // A kept block of the same capacity (its size is known from the request that gives
        // it back, so only an exact fit is reused).
        for (auto it = s.kept.rbegin(); it != s.kept.rend(); ++it) {
            if (it->capacity == capacity) {
                void* block = it->block;
                s.kept.erase(std::next(it).base());
                return block;
            }
        }
        dropped.swap(s.kept);  // none fits: all of them go back before a new block is mapped
    }
    for (const Kept& k : dropped) Unmap(k.block, k.capacity);
    void* block = Map(capacity);
    if (block == nullptr) throw std::bad_alloc();
    *zeroed = true;
    return block;
}

void GiveBackBlock(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kLeastKeptBlock) {
        std::free(block);
        return;
    }
    const std::size_t capacity = Capacity(bytes);
    if (!kKeep) {
        Unmap(block, capacity);
        return;
    }
    Kept oldest{nullptr, 0};
    {
        Store& s = TheStore();
        std::lock_guard<std::mutex> lock(s.mutex);
        try {
            s.kept.push_back({block, capacity});
        } catch (...) {
            oldest = {block, capacity};  // no room to note it: it goes back now
        }
        if (oldest.block == nullptr && s.kept.size() > kKeptBlocks) {
            oldest = s.kept.front();
            s.kept.erase(s.kept.begin());
        }
    }
    if (oldest.block != nullptr) Unmap(oldest.block, oldest.capacity);
}

std::size_t KeptBlockBytes() {
    Store& s = TheStore();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::size_t n = 0;
    for (const Kept& k : s.kept) n += k.capacity;
    return n;
}

std::size_t BlockCapacity(std::size_t bytes) { return bytes < kLeastKeptBlock ? bytes : Capacity(bytes); }

}  // namespace simhost
