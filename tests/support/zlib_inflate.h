// zlib's own whole-stream inflate, the reference the tests and the fuzz target hold our
// inflate to.
#ifndef AMBRELL_TESTS_SUPPORT_ZLIB_INFLATE_H
#define AMBRELL_TESTS_SUPPORT_ZLIB_INFLATE_H

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ambrell_test {

// Inflates the zlib stream into at most `limit` bytes (*out holds what came out); false when
// zlib refuses it, or the stream does not end where the data ends.
inline bool ZlibInflate(const std::vector<std::uint8_t>& stream, std::size_t limit, std::vector<std::uint8_t>* out) {
    out->assign(limit, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int ret = inflate(&z, Z_FINISH);
    const bool ok = ret == Z_STREAM_END && z.avail_in == 0;
    out->resize(z.total_out);
    inflateEnd(&z);
    return ok;
}

}  // namespace ambrell_test

#endif
