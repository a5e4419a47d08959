// A zlib stream inflated in pieces against zlib's whole-stream inflate: the input's bytes are
// deflated by zlib (the level, strategy and block size taken from its first bytes, small
// blocks so that there are block starts to cut at), then one byte may be damaged; the input
// itself is also tried as a stream, and pieces claimed to start at bits the input names. Each
// time the inflate in pieces takes a stream, zlib must take it too, and give the same bytes.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simhost/images/parallel_inflate.h"
#include "tests/fuzz/fuzz_host.h"
#include "tests/support/zlib_inflate.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using ambrell_test::ZlibInflate;

void Compare(const Bytes& stream, std::size_t limit, int threads, const std::vector<std::uint64_t>* starts) {
    Bytes expected;
    const bool zlib_takes = ZlibInflate(stream, limit, &expected);
    // The size asked for: zlib's when it took the stream, and one byte more and less.
    for (std::size_t size : {expected.size(), expected.size() + 1, expected.size() - 1}) {
        if (size > limit) continue;
        Bytes out(size + 1, 0x5A);
        const bool taken =
            starts == nullptr
                ? simhost::InflateInPieces(stream.data(), stream.size(), out.data(), size, threads, 64)
                : simhost::InflateFromStarts(stream.data(), stream.size(), out.data(), size, *starts, threads);
        if (!taken) continue;
        if (!zlib_takes || size != expected.size()) ambrell_fuzz::Broken("a stream zlib refuses was taken");
        if (std::memcmp(out.data(), expected.data(), size) != 0) ambrell_fuzz::Broken("the bytes are not zlib's");
        if (out[size] != 0x5A) ambrell_fuzz::Broken("a byte past the output was written");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int level = data[0] % 10;
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const int strategy = strategies[data[1] % 5];
    const int threads = 2 + data[2] % 7;
    const Bytes input(data + 4, data + size);

    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 1, strategy) != Z_OK) return 0;
    Bytes stream(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    const int ret = deflate(&z, Z_FINISH);
    stream.resize(z.total_out);
    deflateEnd(&z);
    if (ret != Z_STREAM_END) return 0;
    const std::size_t limit = input.size() + 1;
    Compare(stream, limit, threads, nullptr);
    // One byte damaged, where the input's fourth byte says.
    if (data[3] != 0 && !stream.empty()) {
        Bytes damaged = stream;
        damaged[(data[3] * 7919u) % damaged.size()] ^= static_cast<std::uint8_t>(data[3]);
        Compare(damaged, limit, threads, nullptr);
    }
    // The input as a stream of its own, and pieces claimed at bits it names.
    Compare(input, 4 * input.size() + 64, threads, nullptr);
    std::vector<std::uint64_t> starts = {16};
    for (std::size_t k = 0; k + 1 < input.size() && starts.size() < 6; k += 2) {
        const std::uint64_t bit = starts.back() + 1 + ((std::uint64_t{input[k]} << 8 | input[k + 1]) % 4096);
        if (bit >= stream.size() * 8) break;
        starts.push_back(bit);
    }
    Compare(stream, limit, threads, &starts);
    return 0;
}
