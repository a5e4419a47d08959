// The Windows test programs' own small checker: counts, prints failures, and closes with the
// "N passed, N failed" line.
#ifndef AMBRELL_TESTS_WINDOWS_CHECK_H
#define AMBRELL_TESTS_WINDOWS_CHECK_H

#include <cstdio>
#include <string>

namespace ambrell_test {

struct Checker {
    int passed = 0;
    int failed = 0;
    void operator()(bool ok, const std::string& what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAILED: %s\n", what.c_str());
        }
    }
    int Finish(const char* name) const {
        std::printf("%s: %d passed, %d failed\n", name, passed, failed);
        return failed == 0 ? 0 : 1;
    }
};

}  // namespace ambrell_test

#endif
