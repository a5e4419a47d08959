// Large blocks of memory for pixels and decoded samples: taken from the system and kept for
// the next block of about the same size, so that frame after frame (and stage after stage: the
// decoded footage's block becomes the output world's) the same pages are written again
// instead of new ones being mapped, faulted in and cleared by the kernel, page by page, while
// every thread of the row pool waits on the same page-table locks.
#ifndef AMBRELL_SIMHOST_CORE_BLOCKS_H
#define AMBRELL_SIMHOST_CORE_BLOCKS_H

#include <cstddef>
#include <new>

namespace simhost {

// The memory one page-table page maps: 2 MiB. Threads that fault pages in within the same
// 2 MiB queue on its one lock, so fresh memory is first written in parts within it, each
// part by one thread (CutPages in core/row_pool.h).
constexpr std::size_t kPageTableSpan = std::size_t{2} << 20;

// Blocks of at least this size are kept for reuse; smaller ones come from malloc.
constexpr std::size_t kLeastKeptBlock = std::size_t{1} << 20;

// A block of at least `bytes` bytes (throws std::bad_alloc): a large one starts a page, a
// small one is malloc's. Its contents are undefined unless *zeroed comes back true (a large
// block the system has just mapped).
void* TakeBlock(std::size_t bytes, bool* zeroed);
// Gives back a block TakeBlock returned for `bytes`. Kept for reuse by a request of the same
// size in 2 MiB (at most a few, and all of them given back to the system as soon as a block is
// asked for that none of them fits, so that what is kept never adds to the peak of a render:
// it is reused or gone before the next large block is mapped).
void GiveBackBlock(void* block, std::size_t bytes) noexcept;
// The bytes of the blocks kept now (for tests).
std::size_t KeptBlockBytes();
// The bytes a block taken for `bytes` holds: a large block's size rounded up to whole 2 MiB
// (what a buffer may grow to without taking a block of another size).
std::size_t BlockCapacity(std::size_t bytes);

// A standard allocator over the blocks whose elements are left uninitialised by resize():
// for buffers whose every byte is written before it is read.
template <typename T>
struct BlockAllocator {
    using value_type = T;
    BlockAllocator() = default;
    template <typename U>
    BlockAllocator(const BlockAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        bool zeroed = false;
        return static_cast<T*>(TakeBlock(n * sizeof(T), &zeroed));
    }
    void deallocate(T* p, std::size_t n) noexcept { GiveBackBlock(p, n * sizeof(T)); }
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;  // default-initialised: left as the block has it
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(static_cast<Args&&>(args)...);
    }
    template <typename U>
    bool operator==(const BlockAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace simhost

#endif
