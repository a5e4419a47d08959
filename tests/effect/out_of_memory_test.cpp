// Smart render when the heap runs out while it allocates its parameter slots: every
// parameter checked out so far is checked in, and the render reports out of memory.
//
// This test program's global operator new fails on request: the n-th allocation of one size
// from now throws std::bad_alloc. The effect library takes its operator new from here too.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <new>

#include "tests/support/render_fixture.h"

namespace {

std::atomic<std::size_t> g_fail_size{0};
std::atomic<long> g_fail_after{-1};  // allocations of g_fail_size still allowed; -1: never fail

}  // namespace

// Allocates through the operator new this one replaces (the C++ library's, or a sanitizer's),
// so that every delete finds what it expects.
void* operator new(std::size_t n) {
    using New = void* (*)(std::size_t);
    static const New next = reinterpret_cast<New>(dlsym(RTLD_NEXT, "_Znwm"));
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
        ASSERT_TRUE(failed) << "no allocation of a slot's size was made";
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(HeldBeyondGlobals(), "");
    }
    EXPECT_EQ(Render(instance).err, PF_Err_NONE);
}

}  // namespace
