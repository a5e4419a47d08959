// The host's worker threads for pixel iteration: made once and reused by every iteration,
// rows handed out in bands. simhost has one Host at a time per process, so the one pool of
// the process (SharedRowPool) is the host's.
#ifndef AMBRELL_SIMHOST_CORE_ROW_POOL_H
#define AMBRELL_SIMHOST_CORE_ROW_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host.h"

namespace simhost {

// Rows [top, bottom) cut into bands for the workers. Bands are small enough to balance
// (about 32 per thread) yet cover at least 16 KiB of output each and a whole number of `period` rows, the rows after which the
// output's rows start a cache line again; the cuts fall where a row starts a cache line
// whenever the layout has such rows, so no two threads write into one line of the output.
struct RowBands {
    A_long top = 0, bottom = 0;
    A_long first_end = 0;  // end of band 0
    A_long size = 1;       // rows of every later band (the last one may be shorter)

    A_long count() const;
    A_long begin(A_long band) const;
    A_long end(A_long band) const;
};

// `top_row` is the first byte of row `top` in the output and `rowbytes` its row pitch.
RowBands CutRows(A_long top, A_long bottom, const void* top_row, std::ptrdiff_t rowbytes, int threads);

// Bytes [begin, begin + size) cut into parts for `threads` threads, each within one span of
// kPageTableSpan (core/blocks.h) in the address space: fresh memory written a part a thread
// is faulted in without many threads queueing on one page-table page's lock, as they do when
// each writes a few rows of it at once.
struct PageParts {
    char* begin = nullptr;
    std::size_t size = 0;
    std::size_t span = 0;   // every part's size but the first's and the last's
    std::size_t first = 0;  // bytes of part 0

    A_long count() const;
    char* from(A_long part) const;
    char* to(A_long part) const;
};
PageParts CutPages(void* begin, std::size_t size, int threads);

class RowPool {
public:
    RowPool() = default;
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    // Runs body(band) once for every band in [0, bands), on up to `threads` threads (the
    // caller's own among them), and returns when all are done. Once a body returns false no
    // further band is started. One run at a time; a run from inside a body runs its bands
    // on the calling thread. Threads are made when a run first needs them and kept.
    template <typename Body>
    void Run(A_long bands, int threads, Body&& body) {
        RunBands(bands, threads, &body, [](void* b, A_long band) { return (*static_cast<Body*>(b))(band); });
    }

    // Worker threads made so far.
    int workers() const;

private:
    using BandFn = bool (*)(void*, A_long);
    struct Job {
        A_long bands = 0;
        void* body = nullptr;
        BandFn fn = nullptr;
        int helpers = 0;
    };
    void RunBands(A_long bands, int threads, void* body, BandFn fn);
    void Work(const Job& job);
    void WorkerLoop(int index, std::condition_variable& wake);

    std::mutex run_mutex_;  // one run at a time
    mutable std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::unique_ptr<std::condition_variable>> wakes_;  // one per worker
    std::vector<std::thread> workers_;
    Job job_;  // written under mutex_ before generation_ is raised
    bool stop_ = false;
    // Raised for every run (and at the end); idle threads watch it, spinning a little before
    // they sleep. With the count of helpers still working, on lines of their own.
    alignas(64) std::atomic<std::uint64_t> generation_{0};
    alignas(64) std::atomic<int> busy_{0};
    // The band counter and the stop flag, each on its own cache line: every worker
    // writes them, and nothing else should share their lines.
    alignas(64) std::atomic<A_long> next_{0};
    alignas(64) std::atomic<bool> stopped_{false};
};

// The process's pool (and so the host's).
RowPool& SharedRowPool();

// body(from, size) for every part of CutPages(begin, size, threads), on the process's pool:
// how fresh memory is first written, a contiguous part a thread.
template <typename Body>
void RunPageParts(void* begin, std::size_t size, int threads, Body&& body) {
    const PageParts parts = CutPages(begin, size, threads);
    SharedRowPool().Run(parts.count(), threads, [&](A_long part) {
        body(parts.from(part), static_cast<std::size_t>(parts.to(part) - parts.from(part)));
        return true;
    });
}

}  // namespace simhost

#endif
