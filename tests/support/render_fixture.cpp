/*
 * Compares two rendered worlds byte for byte, stopping at the first row that differs.
 */
#include "tests/support/render_fixture.h"

#include <cstring>

namespace ambrell_test {

::testing::AssertionResult SamePixels(const simhost::World& a, const simhost::World& b) {
    // The row loop sizes its reads from `a` alone, so `b` must match first.
    if (a.depth != b.depth || a.width() != b.width() || a.height() != b.height()) {
        return ::testing::AssertionFailure() << "different sizes or depths";
    }
    // Counts pixel bytes only, so any row padding is ignored.
    const std::size_t row = static_cast<std::size_t>(a.width()) * simhost::BytesPerPixel(a.depth);
    for (A_long y = 0; y < a.height(); ++y) {
        if (std::memcmp(a.Row<char>(y), b.Row<char>(y), row) != 0) {
            return ::testing::AssertionFailure() << "rows " << y << " differ";
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ambrell_test
