// Whether this test program runs under AddressSanitizer or ThreadSanitizer (gcc says so with
// its own macros, clang through __has_feature): such a build's runtime must come first among the
// libraries a program loads, and its bookkeeping grows with a run.
#ifndef AMBRELL_TESTS_SUPPORT_SANITIZED_H
#define AMBRELL_TESTS_SUPPORT_SANITIZED_H

namespace ambrell_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

}  // namespace ambrell_test

#endif
