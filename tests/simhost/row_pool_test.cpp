// The row pool: how rows are cut into bands, and runs that hand every band out once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <cstdint>
#include <vector>

#include "simhost/core/row_pool.h"
#include "simhost/images/world.h"

namespace {

using simhost::CutRows;
using simhost::RowBands;

TEST(RowBands, CoverEveryRowOnceAndCutWhereARowStartsACacheLine) {
    const struct {
        const char* what;
        A_long top, bottom;
        std::ptrdiff_t rowbytes;
        std::uintptr_t base;  // address of row `top`
        int threads;
        bool aligned_cuts;  // the layout has rows that start a cache line
    } cases[] = {
        {"8-bit 1921 wide, aligned start", 0, 1080, 1921 * 4, 0x10000, 8, true},
        {"8-bit 1921 wide, start 8 bytes into a line", 3, 1000, 1921 * 4, 0x10008, 4, true},
        {"float 3 wide", 0, 500, 3 * 16, 0x20010, 15, true},
        {"16-bit 1920 wide, start 16 bytes into a line: no row starts one", 0, 1080, 1920 * 8, 0x30010, 8, false},
        {"fewer rows than threads", 0, 3, 1921 * 4, 0x10000, 8, true},
        {"one row", 7, 8, 40, 0x10000, 2, true},
        {"no rows", 5, 5, 40, 0x10000, 2, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const RowBands b = CutRows(c.top, c.bottom, reinterpret_cast<const void*>(c.base), c.rowbytes, c.threads);
        A_long expected_begin = c.top;
        for (A_long band = 0; band < b.count(); ++band) {
            ASSERT_EQ(b.begin(band), expected_begin) << "band " << band;
            ASSERT_LT(b.begin(band), b.end(band)) << "band " << band;
            expected_begin = b.end(band);
            if (band > 0 && c.aligned_cuts) {
                const std::uintptr_t cut = c.base + static_cast<std::uintptr_t>((b.begin(band) - c.top) * c.rowbytes);
                EXPECT_EQ(cut % 64, 0u) << "band " << band << " starts mid-line";
            }
        }
        EXPECT_EQ(expected_begin, c.bottom);
        const A_long rows = c.bottom - c.top;
        if (rows >= 8 * c.threads * 16) {
            EXPECT_GE(b.count(), 4 * c.threads) << "bands small enough to balance";
        }
    }
}

TEST(RowBands, AWorldsBandsEachBeginOnACacheLine) {
    // A world's first row starts a line, so every cut does: no two threads write one line.
    const struct {
        simhost::Depth depth;
        A_long width, height;
    } cases[] = {
        {simhost::Depth::k8, 1921, 1080}, {simhost::Depth::k8, 3, 7000},    {simhost::Depth::k16, 1920, 1080},
        {simhost::Depth::k16, 5, 999},    {simhost::Depth::k32, 1001, 400}, {simhost::Depth::k32, 1, 6400},
    };
    for (const auto& c : cases) {
        const simhost::World w(c.depth, c.width, c.height);
        SCOPED_TRACE(std::to_string(static_cast<int>(c.depth)) + "-bit " + std::to_string(c.width) + " wide");
        const auto base = reinterpret_cast<std::uintptr_t>(w.def.data);
        EXPECT_EQ(base % 64, 0u);
        const RowBands b = CutRows(0, w.height(), w.def.data, w.def.rowbytes, 8);
        EXPECT_GT(b.count(), 1);
        for (A_long band = 1; band < b.count(); ++band) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(w.Row<char>(b.begin(band))) % 64, 0u) << "band " << band;
        }
    }
}

// A band covers at least 16 KiB of output, so a small picture is one band (and no thread is
// woken for it) and a large one still has bands enough to balance.
TEST(RowBands, ASmallPictureIsOneBand) {
    const struct {
        A_long rows;
        std::ptrdiff_t rowbytes;
        A_long bands;  // 0: more than one
    } cases[] = {{8, 8 * 4, 1}, {64, 16, 1}, {1, 1 << 20, 1}, {4, 4096, 1}, {5, 4096, 0}, {1080, 1920 * 4, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows of " + std::to_string(c.rowbytes) + " bytes");
        const RowBands b = CutRows(0, c.rows, reinterpret_cast<const void*>(std::uintptr_t{0x10000}), c.rowbytes, 15);
        if (c.bands > 0) {
            EXPECT_EQ(b.count(), c.bands);
        } else {
            EXPECT_GT(b.count(), 1);
        }
        for (A_long band = 0; band + 1 < b.count(); ++band) {
            EXPECT_GE((b.end(band) - b.begin(band)) * c.rowbytes, 16 * 1024) << "band " << band;
        }
    }
}

// Fresh memory's parts: together every byte once, in order; none across a 2 MiB boundary of
// the address space (a page-table page); whole 2 MiB where there are enough of them for the
// threads, else smaller, but at least 64 KiB, and a part for each thread where the size has
// that many.
TEST(PageParts, CoverEveryByteOnceWithinOnePageTablePageEach) {
    constexpr std::uintptr_t kSpan = std::uintptr_t{2} << 20;
    const struct {
        const char* what;
        std::uintptr_t begin;
        std::size_t size;
        int threads;
    } cases[] = {
        {"4K 8-bit frame on a boundary, 8 threads", 0x40000000, 3840u * 2160 * 4, 8},
        {"1080p 8-bit frame 64 bytes past a boundary, 15 threads", 0x40000040, 1920u * 1080 * 4, 15},
        {"a frame ending on a boundary", 0x40100000, 3 * kSpan - 0x100000, 4},
        {"less than a page, 15 threads", 0x40001000, 3000, 15},
        {"64 KiB across a boundary, 2 threads", 0x401F8000, 64 << 10, 2},
        {"12 KiB across a 64 KiB line, 15 threads", 0x4000F000, 12 << 10, 15},
        {"128 KiB across a boundary, 2 threads", 0x401F0000, 128 << 10, 2},
        {"one thread", 0x40000000, 9 * kSpan + 5, 1},
        {"nothing", 0x40000000, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto* begin = reinterpret_cast<char*>(c.begin);
        const simhost::PageParts p = simhost::CutPages(begin, c.size, c.threads);
        char* at = begin;
        for (A_long k = 0; k < p.count(); ++k) {
            ASSERT_EQ(p.from(k), at) << "part " << k;
            ASSERT_LT(p.from(k), p.to(k)) << "part " << k;
            const auto from = reinterpret_cast<std::uintptr_t>(p.from(k));
            const auto last = reinterpret_cast<std::uintptr_t>(p.to(k)) - 1;
            // (less than two least parts is one, a small world not being worth a thread)
            if (c.size >= (std::size_t{128} << 10)) {
                EXPECT_EQ(from / kSpan, last / kSpan) << "part " << k << " spans two page-table pages";
            }
            if (k > 0 && k + 1 < p.count()) {
                EXPECT_GE(last + 1 - from, std::size_t{64} << 10) << "part " << k;
            }
            at = p.to(k);
        }
        EXPECT_EQ(at, begin + c.size);
        if (c.size > 0 && c.size < (std::size_t{128} << 10)) {
            EXPECT_EQ(p.count(), 1);
        }
        if (c.size >= kSpan * static_cast<std::size_t>(c.threads)) {
            EXPECT_EQ(p.span, kSpan);
        }
        if (c.size >= (std::size_t{64} << 10) * static_cast<std::size_t>(c.threads + 1)) {
            EXPECT_GE(p.count(), c.threads);
        }
    }
}

TEST(RowPool, RunsEveryBandOnceAndKeepsItsThreads) {
    simhost::RowPool pool;
    for (int threads : {1, 2, 8, 15, 4}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> runs(500);
        pool.Run(500, threads, [&](A_long band) {
            runs[static_cast<std::size_t>(band)].fetch_add(1);
            return true;
        });
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << "band " << i;
    }
    // Made for the largest run (15 threads: 14 besides the caller) and reused since.
    EXPECT_EQ(pool.workers(), 14);
}

TEST(RowPool, RunsInQuickSuccessionUseNoMoreThreadsThanAsked) {
    // Runs of changing sizes one after another, as sampling, shading and compressing come:
    // each must finish, and only as many threads as it asks for may take its bands, although
    // workers of an earlier, larger run are still looking for work.
    simhost::RowPool pool;
    for (int round = 0; round < 300; ++round) {
        const int threads = std::vector<int>{8, 2, 15, 1, 4, 3}[static_cast<std::size_t>(round % 6)];
        std::mutex mutex;
        std::set<std::thread::id> seen;
        std::atomic<int> bands{0};
        pool.Run(64, threads, [&](A_long) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                seen.insert(std::this_thread::get_id());
            }
            bands.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            return true;
        });
        ASSERT_EQ(bands.load(), 64) << "round " << round;
        ASSERT_LE(static_cast<int>(seen.size()), threads) << "round " << round;
    }
}

TEST(RowPool, ABandThatFailsStopsTheRestAndANestedRunStaysOnItsThread) {
    simhost::RowPool pool;
    std::atomic<A_long> started{0};
    pool.Run(1000, 1, [&](A_long band) {
        started.fetch_add(1);
        return band != 9;
    });
    EXPECT_EQ(started.load(), 10) << "one thread: bands 0..9 and no more";

    // On several threads the bands already started finish; the next run starts afresh.
    pool.Run(1000, 4, [&](A_long band) { return band != 0; });
    started = 0;
    pool.Run(1000, 4, [&](A_long) {
        started.fetch_add(1);
        return true;
    });
    EXPECT_EQ(started.load(), 1000) << "a stopped run leaves nothing behind for the next";

    std::atomic<int> inner{0};
    pool.Run(8, 4, [&](A_long) {
        pool.Run(5, 4, [&](A_long) {
            inner.fetch_add(1);
            return true;
        });
        return true;
    });
    EXPECT_EQ(inner.load(), 8 * 5);
}

}  // namespace
