#include "tools/phases.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace ambrell_tool {
namespace {

struct Phase {
    const char* name;
    long long nanoseconds;  // the steady clock's reading at its end
};

// Fixed storage: noting a phase allocates nothing and costs a clock reading.
constexpr int kMostPhases = 32;
Phase g_phases[kMostPhases];
int g_count = 0;

// The start's reading from the environment, -1 when the times are not asked for.
long long Start() {
    static const long long start = [] {
        const char* text = std::getenv("AMBRELL_PHASE_TIMES");
        if (text == nullptr || *text == '\0') return -1LL;
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(text, &end, 10);
        // (a number past the range of a reading is none: strtoll gives its largest for it)
        const bool reading = end != nullptr && *end == '\0' && v >= 0 && errno != ERANGE;
        return reading ? v : -1LL;
    }();
    return start;
}

#if defined(__GNUC__)
// The first phase ends as the program's constructors begin (this one is of the first
// priority): the process made, the program and its libraries mapped and relocated.
__attribute__((constructor(101))) void NoteLoaded() { EndPhase("loaded"); }
#endif

}  // namespace

void EndPhase(const char* name) {
    if (Start() < 0) return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // Once the table is full its last entry takes each newer phase: the command's last phase
    // ("end") is always there, and it counts from the last one kept before it.
    Phase& slot = g_phases[g_count < kMostPhases ? g_count++ : kMostPhases - 1];
    slot = {name, std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()};
}

void PrintPhases() {
    const long long start = Start();
    for (int i = 0; i < g_count && start >= 0; ++i) {
        std::fprintf(stderr, "phase %s %.4f\n", g_phases[i].name, (g_phases[i].nanoseconds - start) * 1e-6);
    }
    g_count = 0;
}

}  // namespace ambrell_tool
