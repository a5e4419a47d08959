// The tests' stream of pseudo-random numbers: a linear congruential generator over 32 bits,
// its top 24 bits returned (the low bits of such a generator repeat soon).
#ifndef AMBRELL_TESTS_SUPPORT_LCG_H
#define AMBRELL_TESTS_SUPPORT_LCG_H

#include <cstdint>

namespace ambrell_test {

inline std::uint32_t Lcg(std::uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

}  // namespace ambrell_test

#endif
