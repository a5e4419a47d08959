// What the processor can run, asked when a caller first needs it rather than when a library
// loads. The compiler's __builtin_cpu_supports brings in the C runtime's processor probe, a
// constructor that runs at every load of each program and plug-in that uses it and executes
// the cpuid instruction about a dozen times; in a virtual machine each one traps to the
// hypervisor (a few microseconds each on the benchmark machine, some 40 microseconds a probe),
// paid by every command whether it draws a pixel with those paths or not.
#ifndef AMBRELL_HOST_PROCESSOR_H
#define AMBRELL_HOST_PROCESSOR_H

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace ambrell {

namespace processor_detail {

// The test __builtin_cpu_supports("avx2") makes: cpuid leaf 7 reports AVX2, and the
// operating system saves the SSE and 256-bit register state (OSXSAVE set, XCR0 bits 1 and 2).
inline bool ProbeAvx2() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, eax, ebx, ecx, edx);
    if ((ecx & bit_OSXSAVE) == 0) return false;
    unsigned xcr0 = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    if ((xcr0 & 0x6u) != 0x6u) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & bit_AVX2) != 0;
#else
    return false;
#endif
}

}  // namespace processor_detail

// Whether AVX2 code can run here; probed on the first call, then kept. Called only from code
// compiled for the base instruction set (a file built with -mavx2 must not carry a copy).
inline bool ProcessorHasAvx2() {
    static const bool has = processor_detail::ProbeAvx2();
    return has;
}

}  // namespace ambrell

#endif
