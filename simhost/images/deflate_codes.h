// Inside simhost: the pieces of the deflate format our encoder (fast_deflate.h) writes with:
// the symbols' tables, a bit writer, the length-limited Huffman codes and a dynamic block's
// header, planned once so that its cost is known before a block's form is chosen.
#ifndef AMBRELL_SIMHOST_IMAGES_DEFLATE_CODES_H
#define AMBRELL_SIMHOST_IMAGES_DEFLATE_CODES_H

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "simhost/images/deflate_format.h"

namespace simhost::deflate {

constexpr std::size_t kWindow = 32768;  // the farthest a match may refer back
constexpr std::size_t kMaxMatch = 258;
constexpr int kMaxBits = 15;       // the longest literal/length and distance code
constexpr int kMaxHeaderBits = 7;  // the longest code of the code lengths' code
constexpr int kLitLenSymbols = 286;
constexpr int kDistanceSymbols = 30;

// Length 3..258 to its symbol less 257.
inline constexpr auto kLengthSymbol = [] {
    std::array<std::uint8_t, kMaxMatch + 1> t{};
    for (int s = 0; s < 29; ++s) {
        const int next = s == 28 ? 259 : kLengthBase[s + 1];
        for (int l = kLengthBase[s]; l < next; ++l) t[static_cast<std::size_t>(l)] = static_cast<std::uint8_t>(s);
    }
    return t;
}();
// Distance d to its symbol: at [d - 1] up to 256, beyond at [256 + (d - 1) / 128] (every
// symbol from 257 on covers whole multiples of 128).
inline constexpr auto kDistanceSymbol = [] {
    std::array<std::uint8_t, 512> t{};
    for (int s = 0; s < 30; ++s) {
        for (int d = kDistanceBase[s]; d < kDistanceBase[s] + (1 << kDistanceExtra[s]); ++d)
            t[static_cast<std::size_t>(d <= 256 ? d - 1 : 256 + ((d - 1) >> 7))] = static_cast<std::uint8_t>(s);
    }
    return t;
}();
// (the index is worked out without a branch: distances near and far come mixed)
inline unsigned DistanceSymbol(std::size_t d) {
    const std::size_t far = static_cast<std::size_t>(d > 256);
    const std::size_t at = (d - 1) >> (7 * far);
    return kDistanceSymbol[at + (far << 8)];
}

// A Huffman code word, its bits in the order they are sent (deflate sends codes from their
// most significant bit on, into a stream filled from each byte's least significant bit).
struct Code {
    std::uint32_t bits = 0;
    std::uint32_t count = 0;
};

// Bits on their way out: whole bytes go to `out` at each Flush, which stores 8 bytes (so the
// buffer needs 8 bytes to spare past the end) and keeps the last 0..7 bits.
struct Bits {
    std::uint8_t* out;
    std::uint64_t buffer;
    unsigned count;

    void Put(std::uint64_t value, unsigned n) {
        buffer |= value << count;
        count += n;
    }
    void Put(const Code& c) { Put(c.bits, c.count); }
    void Flush() {
        Store64(out, buffer);
        out += count >> 3;
        buffer >>= count & ~7u;  // (count is below 64: at most 56 bits are put between flushes)
        count &= 7;
    }
    void AlignToByte() {
        count = (count + 7) & ~7u;
        Flush();
    }
};

// The canonical codes for the lengths (shorter codes first, within a length in symbol order).
void AssignCodes(const std::uint8_t* lengths, int n, Code* codes);

// One code length (or a run of them) of a dynamic block's header.
struct HeaderItem {
    std::uint8_t symbol;  // 0..15 a length, 16 repeat the last 3..6 times, 17 3..10 zeros, 18 11..138 zeros
    std::uint8_t extra;   // the repeat count less its least
};

// A block's codes, planned from its symbols' counts: its own (dynamic) codes with the header
// that sends them, and what the block costs coded so and with the fixed codes.
struct BlockPlan {
    std::uint8_t lengths[kLitLenSymbols + kDistanceSymbols];  // hlit literal/length lengths, then hdist distance ones
    int hlit = 0, hdist = 0, hclen = 0;
    std::uint8_t header_lengths[19];
    HeaderItem items[kLitLenSymbols + kDistanceSymbols];
    int item_count = 0;
    std::uint64_t header_bits = 0;   // a dynamic block's header (its first 3 bits included)
    std::uint64_t dynamic_bits = 0;  // the whole block, dynamic
    std::uint64_t fixed_bits = 0;    // and with the fixed codes
};

// Plans the codes for the counts (the end of block, symbol 256, counted once among them).
void PlanBlock(const std::uint32_t* litlen_freq, const std::uint32_t* dist_freq, BlockPlan* plan);

// Starts a block of the plan's dynamic codes (its header bits and code lengths) and gives the
// codes; or, with `fixed`, one of the fixed codes.
void StartBlock(const BlockPlan& plan, bool fixed, bool final, Bits* b, Code* litlen, Code* dist);

// The lengths a Huffman code of the `n` symbols counted in `freq` (at least two counted) gives
// them, none longer than `limit`, with a Kraft sum of exactly one. Symbols counted 0 get 0.
void BuildLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths);

}  // namespace simhost::deflate

#endif
