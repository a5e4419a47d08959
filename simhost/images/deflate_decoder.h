// Inside simhost: a deflate decoder of our own, for inflating one stream in pieces on several
// threads (parallel_inflate.h). It decodes from any bit position where a block starts and stops
// at the first block start at or past a given bit, into bytes (with the 32 KiB before the
// piece's first byte given as a window) or into 16-bit symbols whose values from 256 up stand
// for bytes of a window not known yet. It is stricter than zlib and libdeflate (a code that is
// not complete is refused unless it is a single distance code of one bit), so what it accepts
// they accept, and to the same bytes.
#ifndef AMBRELL_SIMHOST_IMAGES_DEFLATE_DECODER_H
#define AMBRELL_SIMHOST_IMAGES_DEFLATE_DECODER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simhost {
namespace inflate {

constexpr std::size_t kWindow = 32768;

// How a run of blocks ended.
enum class End {
    kLanded,  // at a block start exactly at the stop bit (or a stored block's start a few bits
              // from it whose header, read from the stop bit, gives the same block)
    kPassed,  // at a block start past it (the stop bit was no block start of this stream)
    kFinal,   // after the stream's final block, before reaching the stop bit
    kError,   // the data is not deflate (or is more than this decoder accepts), or the output is full
};

// Where a run of blocks writes bytes: [begin, limit), from `at`. A match may reach `window_valid`
// bytes before `begin` into `window`, whose last byte is the one just before `begin`.
struct ByteOut {
    std::uint8_t* begin = nullptr;
    std::uint8_t* at = nullptr;
    std::uint8_t* limit = nullptr;
    const std::uint8_t* window = nullptr;  // kWindow bytes
    std::size_t window_valid = 0;
};

// Where a run of blocks writes symbols: a buffer whose first kWindow symbols stand for the
// unknown window (symbol 256 + k for its byte k), then the output, slid back as it fills so
// that only the last kWindow symbols and the count are kept.
class SymbolOut {
public:
    SymbolOut();
    void Reset();                  // the window's symbols only, nothing produced (call before use)
    std::size_t produced() const;  // symbols written since Reset
    // The last kWindow symbols (window symbols first while fewer have been produced).
    const std::uint16_t* tail() const { return at_ - kWindow; }

private:
    friend struct SymbolSink;
    std::vector<std::uint16_t> buffer_;
    std::uint16_t* at_ = nullptr;
    std::size_t slid_ = 0;  // symbols dropped from the front by sliding
};

struct Tables;

// Decoding state of one thread: its tables and its reading position.
class Decoder {
public:
    Decoder();
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Blocks from `start_bit` of the `size` bytes at `in` (bit 0 the lowest bit of in[0]) until
    // a block start at or past `stop_bit`, or the final block's end. *end_bit is where it stopped.
    End Run(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit, ByteOut* out,
            std::uint64_t* end_bit);
    End Run(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit, SymbolOut* out,
            std::uint64_t* end_bit);

    // Whether a block that is not the first of the stream looks to start at `bit`: a
    // dynamic-Huffman header whose codes are complete, or a stored block (zeros up to the byte
    // boundary) whose length and complement agree; the block decodes without error; and what
    // follows it is such a header again, or, after a final block, the four bytes of the checksum
    // and the end of the data. `scratch` is overwritten.
    bool BlockStartsAt(const std::uint8_t* in, std::size_t size, std::uint64_t bit, SymbolOut* scratch);
    // The first bit in [from_bit, to_bit) where BlockStartsAt holds; to_bit when there is none.
    std::uint64_t FindBlockStart(const std::uint8_t* in, std::size_t size, std::uint64_t from_bit, std::uint64_t to_bit,
                                 SymbolOut* scratch);

private:
    Tables* tables_;
};

}  // namespace inflate
}  // namespace simhost

#endif
