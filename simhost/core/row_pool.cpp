#include "simhost/core/row_pool.h"

#include "simhost/core/blocks.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <system_error>

namespace simhost {
namespace {

constexpr std::ptrdiff_t kCacheLine = 64;
constexpr A_long kBandsPerThread = 32;
// The least output a band covers: below that a band's pixels cost less than handing it to
// another thread (waking it, or making it at the first run), so a small picture runs on the
// calling thread alone.
constexpr std::ptrdiff_t kMinBandBytes = 16 * 1024;
// The least part of fresh memory CutPages hands a thread.
constexpr std::size_t kLeastPagePart = std::size_t{64} << 10;

// Set on a thread while it works on bands, so that a nested run stays on that thread.
thread_local bool t_in_band = false;

struct BandScope {
    BandScope() : outer(t_in_band) { t_in_band = true; }
    ~BandScope() { t_in_band = outer; }
    BandScope(const BandScope&) = delete;
    BandScope& operator=(const BandScope&) = delete;
    const bool outer;
};

}  // namespace

A_long RowBands::count() const {
    if (bottom <= top) return 0;
    if (bottom <= first_end) return 1;
    return 1 + (bottom - first_end + size - 1) / size;
}
A_long RowBands::begin(A_long band) const { return band == 0 ? top : first_end + (band - 1) * size; }
A_long RowBands::end(A_long band) const { return std::min(bottom, band == 0 ? first_end : first_end + band * size); }

RowBands CutRows(A_long top, A_long bottom, const void* top_row, std::ptrdiff_t rowbytes, int threads) {
    RowBands b;
    b.top = top;
    b.bottom = std::max(top, bottom);
    const A_long rows = b.bottom - b.top;
    // Row k (counted from top) starts at top_row + k × rowbytes; the start's place in its
    // cache line repeats every `period` rows.
    const std::ptrdiff_t pitch = ((rowbytes % kCacheLine) + kCacheLine) % kCacheLine;
    const A_long period = static_cast<A_long>(kCacheLine / std::gcd(pitch == 0 ? kCacheLine : pitch, kCacheLine));
    const auto offset = static_cast<std::ptrdiff_t>(reinterpret_cast<std::uintptr_t>(top_row) % kCacheLine);
    A_long aligned = 0;  // the first row that starts a line; 0 when none does
    for (A_long k = 0; k < period; ++k) {
        if ((offset + k * pitch) % kCacheLine == 0) {
            aligned = k;
            break;
        }
    }
    const std::ptrdiff_t row_size = std::max<std::ptrdiff_t>(rowbytes < 0 ? -rowbytes : rowbytes, 1);
    const A_long least =
        static_cast<A_long>(std::min<std::ptrdiff_t>((kMinBandBytes + row_size - 1) / row_size, std::max(rows, 1)));
    const A_long wanted = std::max<A_long>(least, rows / (std::max(threads, 1) * kBandsPerThread));
    b.size = (wanted + period - 1) / period * period;
    b.first_end = std::min(b.bottom, b.top + aligned + b.size);
    return b;
}

PageParts CutPages(void* begin, std::size_t size, int threads) {
    PageParts p;
    p.begin = static_cast<char*>(begin);
    p.size = size;
    // Parts of a page-table page's 2 MiB, or of a half, a quarter ... of it where that gives
    // each thread one at least (but not below 64 KiB): a part never spans two page-table
    // pages, and the threads' parts of one are few and each of them contiguous.
    // Less than two least parts is one part, wherever it lies: a small world's few pages are
    // not worth waking a thread for (a composition of 200 small solids rendered 11 % slower
    // when each layer's source and output woke one whenever it crossed a 64 KiB line).
    if (size < 2 * kLeastPagePart) {
        p.span = std::max<std::size_t>(size, 1);
        p.first = size;
        return p;
    }
    p.span = kPageTableSpan;
    while (p.span > kLeastPagePart && size / p.span < static_cast<std::size_t>(std::max(threads, 1))) p.span /= 2;
    const std::size_t into = reinterpret_cast<std::uintptr_t>(begin) % p.span;
    p.first = std::min(size, p.span - into);
    return p;
}
A_long PageParts::count() const {
    if (size == 0) return 0;
    return static_cast<A_long>(1 + (size - first + span - 1) / span);
}
char* PageParts::from(A_long part) const {
    return part == 0 ? begin : begin + first + static_cast<std::size_t>(part - 1) * span;
}
char* PageParts::to(A_long part) const { return std::min(begin + size, from(part + 1)); }

RowPool::~RowPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        generation_.fetch_add(1, std::memory_order_release);  // so spinning threads see it too
    }
    for (auto& w : wakes_) w->notify_all();
    for (std::thread& t : workers_) t.join();
}

int RowPool::workers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(workers_.size());
}

void RowPool::Work(const Job& job) {
    BandScope scope;
    for (;;) {
        if (stopped_.load(std::memory_order_relaxed)) return;
        const A_long band = next_.fetch_add(1, std::memory_order_relaxed);
        if (band >= job.bands) return;
        if (!job.fn(job.body, band)) stopped_.store(true, std::memory_order_relaxed);
    }
}

namespace {

// How long an idle thread keeps looking for the next run before it sleeps: runs come in
// quick succession (sampling, shading, compressing, frame after frame), and waking a sleeping
// thread costs more than the bands of a small run.
constexpr auto kSpin = std::chrono::microseconds(200);

template <typename Ready>
bool SpinUntil(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 0;; ++i) {
        if (ready()) return true;
        if ((i & 63) == 63 && std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
}

}  // namespace

void RowPool::WorkerLoop(int index, std::condition_variable& wake) {
    std::uint64_t seen = 0;
    bool needed = true;  // by the last run: only then is the next one looked for before sleeping
    for (;;) {
        const bool ready = needed && SpinUntil([&] { return generation_.load(std::memory_order_acquire) != seen; });
        std::unique_lock<std::mutex> lock(mutex_);
        if (!ready) {
            // Sleeps through runs that need fewer threads: a run wakes only the ones it needs.
            wake.wait(lock, [&] {
                return stop_ || (generation_.load(std::memory_order_relaxed) != seen && index < job_.helpers);
            });
        }
        if (stop_) return;
        // The run and its generation, read together: a thread this run does not need may get
        // here late, when the next run is being set up.
        seen = generation_.load(std::memory_order_relaxed);
        const Job job = job_;
        lock.unlock();
        needed = index < job.helpers;
        if (!needed) continue;
        Work(job);
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            lock.lock();
            done_.notify_one();
        }
    }
}

void RowPool::RunBands(A_long bands, int threads, void* body, BandFn fn) {
    if (bands <= 0) return;
    const int helpers = static_cast<int>(std::min<A_long>(std::max(threads, 1) - 1, bands - 1));
    if (helpers <= 0 || t_in_band) {
        // On this thread alone, with a counter of its own (a nested run must not touch the
        // outer run's).
        BandScope scope;
        for (A_long band = 0; band < bands; ++band) {
            if (!fn(body, band)) return;
        }
        return;
    }
    std::lock_guard<std::mutex> run(run_mutex_);
    // The workers this run is the first to need: room for them and their variables made
    // before the run is set up (so an allocation that fails fails the run before any band is
    // handed out), the threads themselves after it.
    const int existing = workers();  // (only a run, under run_mutex_, adds workers)
    std::vector<std::unique_ptr<std::condition_variable>> fresh;
    if (existing < helpers) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workers_.reserve(static_cast<std::size_t>(helpers));
            wakes_.reserve(static_cast<std::size_t>(helpers));
        }
        fresh.reserve(static_cast<std::size_t>(helpers - existing));
        for (int i = existing; i < helpers; ++i) fresh.push_back(std::make_unique<std::condition_variable>());
    }
    const Job job = {bands, body, fn, helpers};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        next_.store(0, std::memory_order_relaxed);
        stopped_.store(false, std::memory_order_relaxed);
        busy_.store(helpers, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    for (int i = 0; i < std::min(existing, helpers); ++i) wakes_[static_cast<std::size_t>(i)]->notify_one();
    // A new worker takes the run's bands as soon as it is made, not once all of them are:
    // making one takes tens of microseconds here, more while the others fault pages in.
    int made = existing;
    for (std::unique_ptr<std::condition_variable>& wake : fresh) {
        // (the thread is handed its own variable: wakes_ may grow while it starts)
        std::condition_variable* variable = wake.get();
        const int index = made;
        try {
            std::thread worker([this, index, variable] { WorkerLoop(index, *variable); });
            std::lock_guard<std::mutex> lock(mutex_);
            wakes_.push_back(std::move(wake));  // (into the room reserved: nothing thrown)
            workers_.push_back(std::move(worker));
        } catch (...) {
            // No more threads to be had (or no memory for one's start): the ones there are do
            // the work. Nothing may leave the run now that it is out.
            break;
        }
        ++made;
    }
    if (made < helpers) busy_.fetch_sub(helpers - made, std::memory_order_acq_rel);
    Work(job);
    if (!SpinUntil([&] { return busy_.load(std::memory_order_acquire) == 0; })) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_.load(std::memory_order_acquire) == 0; });
    }
}

RowPool& SharedRowPool() {
    // Never destroyed: the process's end stops its workers, which are not woken and joined
    // first, each one freeing its thread's buffers (the unmapping of each interrupting the
    // other processors) and its stack on the way out. (And here a process that ends with six
    // threads or more is seen ended sooner: the address space's teardown of a process with
    // 80 MiB written took 6 to 10 ms with five threads or fewer, 0.4 ms with six or more.)
    static RowPool* pool = new RowPool;
    return *pool;
}

}  // namespace simhost
