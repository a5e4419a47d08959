// Bytes through our deflate encoder: as one zlib stream, and as two runs cut where the first
// byte says, compressed apart and joined as the PNG writer joins its segments; and, made long
// enough for the encoder to halve it between its two parses, the bytes again and again (each
// copy with one byte changed). The two runs go through the parse for rows of 16-bit pixels
// too (the last byte's lowest bit picks it). zlib must inflate every stream back to its input
// exactly and find each stream's checksum right.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simhost/images/fast_deflate.h"
#include "tests/fuzz/fuzz_host.h"

namespace {

void ExpectInflatesTo(const std::vector<std::uint8_t>& stream, const std::uint8_t* data, std::size_t size,
                      const char* what) {
    std::vector<std::uint8_t> back(size + 1);
    uLongf got = static_cast<uLongf>(back.size());
    if (uncompress(back.data(), &got, stream.data(), static_cast<uLong>(stream.size())) != Z_OK || got != size ||
        (size > 0 && std::memcmp(back.data(), data, size) != 0)) {
        ambrell_fuzz::Broken(what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> stream;
    simhost::FastZlibCompress(data, size, &stream);
    ExpectInflatesTo(stream, data, size, "a whole stream did not inflate to its input");

    const std::size_t cut = size == 0 ? 0 : size * data[0] / 255;
    const bool pixels = size > 0 && (data[size - 1] & 1) != 0;
    std::vector<std::uint8_t> joined = {0x78, 0x01};
    simhost::FastDeflateRun(data, cut, 0, false, &joined, pixels);
    simhost::FastDeflateRun(data + cut, size - cut, cut, true, &joined, pixels);
    const std::uint32_t adler = simhost::FastAdler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8) joined.push_back(static_cast<std::uint8_t>(adler >> shift));
    ExpectInflatesTo(joined, data, size, "two runs joined did not inflate to the input");

    if (size > 0) {
        std::vector<std::uint8_t> tiled;
        for (std::size_t copy = 0; tiled.size() < 40000; ++copy) {
            tiled.insert(tiled.end(), data, data + size);
            tiled[tiled.size() - 1 - copy % size] ^= static_cast<std::uint8_t>(copy + 1);
        }
        simhost::FastZlibCompress(tiled.data(), tiled.size(), &stream);
        ExpectInflatesTo(stream, tiled.data(), tiled.size(), "the bytes tiled did not inflate back");
    }
    return 0;
}
