// Smart render when the heap runs out while it allocates its parameter slots: every
// parameter checked out so far is checked in, and the render reports out of memory; and the
// heap running out inside a host callback, which returns the host's out-of-memory error
// instead of letting std::bad_alloc unwind into the plug-in. And the host's own deflate encoder,
// kept by each thread from one run to the next, when a run of it runs out of memory.
//
// This test program's global operator new fails on request: the n-th allocation of one size
// from now, or the next allocation on the calling thread, throws std::bad_alloc. The effect
// library takes its operator new from here too.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

#include "simhost/core/row_pool.h"
#include "simhost/images/fast_deflate.h"
#include "tests/support/render_fixture.h"

namespace {

std::atomic<std::size_t> g_fail_size{0};
std::atomic<long> g_fail_after{-1};     // allocations of g_fail_size still allowed; -1: never fail
thread_local bool t_fail_next = false;  // the next allocation on this thread fails
thread_local bool t_failed = false;     // set when it did
// While t_recording, the sizes of this thread's allocations (the first 32).
thread_local bool t_recording = false;
thread_local std::size_t t_sizes[32];
thread_local int t_recorded = 0;

}  // namespace

// Allocates through the operator new this one replaces (the C++ library's, or a sanitizer's),
// so that every delete finds what it expects.
void* operator new(std::size_t n) {
    using New = void* (*)(std::size_t);
    static const New next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
    if (t_recording && t_recorded < 32) t_sizes[t_recorded++] = n;
    if (t_fail_next) {
        t_fail_next = false;
        t_failed = true;
        throw std::bad_alloc();
    }
    if (n == g_fail_size.load() && g_fail_after.load() >= 0 && g_fail_after.fetch_sub(1) == 0) {
        g_fail_size = 0;
        throw std::bad_alloc();
    }
    return next(n);
}

namespace {

class OutOfMemory : public ambrell_test::RenderFixture {};

TEST_F(OutOfMemory, ASlotThatCannotBeAllocatedChecksInTheParametersBeforeIt) {
    const int instance = Load(R"({"composition": {"width": 32, "height": 24}, "layers": [
      {"kind": "light", "position": [16, 12, -50]}, {"kind": "solid", "effects": [{}]}]})");
    // Slot k is allocated after parameters 1 .. k-1 were checked out; fail slot 0, 1, 5, 28.
    for (long slot : {0L, 1L, 5L, 28L}) {
        SCOPED_TRACE(slot);
        g_fail_after = slot;
        g_fail_size = sizeof(PF_ParamDef);
        const simhost::RenderResult r = Render(instance);
        const bool failed = g_fail_size.load() == 0;
        g_fail_after = -1;
        g_fail_size = 0;
        ASSERT_TRUE(failed) << "no allocation of a slot's size was made (the effect must take its operator new from "
                               "this program: ctest loads one linked with the shared C++ runtime)";
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(HeldBeyondGlobals(), "");
    }
    EXPECT_EQ(Render(instance).err, PF_Err_NONE);
}

// Every host call of a render, smart and legacy, in turn: the allocation of the text the host
// logs for the call fails as the call enters the host. The process goes on, the render ends
// exactly as when the host reports out of memory from that call, and the effect lets go of
// everything; the next render succeeds.
TEST_F(OutOfMemory, AnAllocationFailingInsideAHostCallbackIsTheHostsOutOfMemoryError) {
    const int instance = Load(R"({"composition": {"width": 32, "height": 24}, "layers": [
      {"kind": "light", "position": [16, 12, -50]}, {"kind": "solid", "effects": [{"params": {"Display Corner Depths": true}}]}]})");
    for (bool legacy : {false, true}) {
        simhost::RenderOptions options;
        options.legacy = legacy;
        host().ClearCalls();
        ASSERT_EQ(Render(instance, options).err, PF_Err_NONE);
        const std::vector<std::string> calls = host().Calls();
        int tried = 0, failed = 0;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            // Texts longer than a std::string holds inside itself: logging the call allocates.
            if (calls[k].size() <= 23) continue;
            SCOPED_TRACE(calls[k] + (legacy ? " (legacy)" : " (smart)"));
            const long n = static_cast<long>(k) + 1;
            host().faults().FailNthCall(n, PF_Err_OUT_OF_MEMORY);
            const PF_Err reported = Render(instance, options).err;
            host().faults().Reset();
            t_failed = false;
            host().faults().RunAtCall(n, [] { t_fail_next = true; });
            const PF_Err err = Render(instance, options).err;
            t_fail_next = false;
            ASSERT_TRUE(t_failed) << "the allocation inside the call was not made";
            EXPECT_EQ(err, reported);
            EXPECT_EQ(HeldBeyondGlobals(), "");
            ++tried;
            failed += err != PF_Err_NONE ? 1 : 0;
        }
        EXPECT_GT(tried, 20);
        EXPECT_GT(failed, 20);
        for (int i = 0; i < 2; ++i) EXPECT_EQ(Render(instance, options).err, PF_Err_NONE);
    }
}

// A run that is the first to need a worker, when the heap runs out as the worker's thread is
// started (by then the run's bands are being handed out): every band is still done, on the
// threads there are, and nothing escapes the run.
TEST(OutOfMemoryRowPool, ARunWhoseNewWorkerCannotStartFinishesOnTheThreadsThereAre) {
    // The size of a worker's start (the thread's record of what it runs), learned from the
    // first run of another pool: the last allocation that run makes on the calling thread.
    {
        simhost::RowPool learn;
        t_recorded = 0;
        t_recording = true;
        learn.Run(2, 2, [](A_long) { return true; });
        t_recording = false;
        ASSERT_EQ(learn.workers(), 1);
    }
    ASSERT_GT(t_recorded, 0);
    const std::size_t start = t_sizes[t_recorded - 1];
    for (int k = 0; k + 1 < t_recorded; ++k) ASSERT_NE(t_sizes[k], start) << "an earlier allocation of its size";
    // (a run of four threads allocates 24 and 48 bytes before its bands are out: room for
    // three workers and their variables)
    simhost::RowPool pool;
    std::atomic<int> done{0};
    g_fail_size = start;
    g_fail_after = 0;
    EXPECT_NO_THROW(pool.Run(64, 4, [&](A_long) {
        done.fetch_add(1);
        return true;
    }));
    const bool failed = g_fail_size.load() == 0;
    g_fail_after = -1;
    g_fail_size = 0;
    ASSERT_TRUE(failed) << "no worker's start was allocated";
    EXPECT_EQ(done.load(), 64);
    EXPECT_EQ(pool.workers(), 0);
    done = 0;
    pool.Run(64, 4, [&](A_long) {  // and the next run makes its workers
        done.fetch_add(1);
        return true;
    });
    EXPECT_EQ(done.load(), 64);
    EXPECT_EQ(pool.workers(), 3);
}

// A thread's encoder whose run fails for want of memory as it hands its bytes over (the first
// allocation of the run: its buffer is already big enough) writes its next stream as a new
// encoder would: none of the failed run's bytes before it.
TEST(OutOfMemoryDeflate, AThreadsEncoderAfterAFailedRunWritesWhatANewOneWould) {
    std::vector<std::uint8_t> data(300000);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < data.size(); ++i) {
        x = x * 1103515245u + 12345u;
        data[i] = i % 1000 < 600 ? static_cast<std::uint8_t>(x >> 24) : static_cast<std::uint8_t>(i / 7);
    }
    const auto run = [&](std::vector<std::uint8_t>* out) {
        simhost::FastDeflateRun(data.data(), data.size(), 0, true, out);
    };
    std::vector<std::uint8_t> fresh, after;
    std::thread([&] { run(&fresh); }).join();
    bool threw = false;
    std::thread([&] {
        std::vector<std::uint8_t> warm, failed;
        run(&warm);
        t_fail_next = true;
        try {
            run(&failed);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        t_fail_next = false;
        run(&after);
    }).join();
    ASSERT_TRUE(threw) << "the run's hand-over made no allocation";
    EXPECT_EQ(after, fresh);
}

}  // namespace
