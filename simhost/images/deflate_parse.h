// Inside simhost: the parse of our deflate encoder (fast_deflate.h): the lanes that run side
// by side over a piece of the input, each finding matches greedily with a hash table of its own,
// and what they leave for the block writer (each block's sequences and literals). The 16-bit
// rows have a parse of their own (kPixels below).
#ifndef AMBRELL_SIMHOST_IMAGES_DEFLATE_PARSE_H
#define AMBRELL_SIMHOST_IMAGES_DEFLATE_PARSE_H

#include <cstddef>
#include <cstdint>

#include "simhost/images/deflate_codes.h"

namespace simhost::deflate {

// Matches shorter than this are not taken: in filtered picture rows a short match mostly
// stands for small differences that literals code in a bit or two each (and fewer, longer
// matches are quicker to find: 8 bytes against 6 made 8-bit frames 0 to 7 % smaller and 16-bit
// ones up to 5 % larger or smaller, and the encoder 5 to 17 % faster). At most 8.
constexpr std::size_t kMinMatch = 8;
constexpr std::uint64_t kMinMask = ~std::uint64_t{0} >> (64 - 8 * kMinMatch);  // the bytes that must match
constexpr int kHashBits = 14;  // 16K positions of 2 bytes: the table stays in the level 1 cache
// Where matches are scarce, the parse passes over positions faster and faster: after each
// 2^kSkipShift positions without a match it moves one more at a time, up to kMaxStep.
constexpr unsigned kSkipShift = 3;
constexpr unsigned kMaxStep = 16;
static_assert(kMaxStep <= 16, "a stride's literals are kept with two 8-byte stores");
constexpr std::size_t kLookAhead = 16;  // the bytes a step loads from its position on

// Two parses run side by side, over the two halves of each piece of the input: a step's loads
// (the hash table, the candidate, the comparison) follow one another, and where the processor
// cannot run on past them (at each match or miss it did not foresee) the other lane's step
// fills the wait: 8-bit frames parsed 6 % faster so, 16-bit ones 2 %. Each lane has a table
// of its own (the second's primed with part of the window before it, below), and a piece is
// halved only when long enough for the second's cold start to matter little; a piece of 512
// KiB holds a whole OpenEXR chunk, whose halves are its two byte planes (one piece, not two of
// 256 KiB: 9 % faster, 0.3 % smaller).
constexpr std::size_t kLaneBytes = 256 * 1024;      // the most one lane parses of a piece
constexpr std::size_t kLeastLaneBytes = 16 * 1024;  // a piece shorter than two of these is one lane
// The input a block covers, about (it may end up to a match, or a stride, later): a whole
// lane, one code for it (blocks of 64 KiB, each with a code of its own, made the bench's 16-bit
// frame 0.1 % smaller, its OpenEXR file 0.04 % larger, and took 2 to 5 % longer). A block best
// stored goes as stored blocks of 65535 bytes.
constexpr std::size_t kBlockBytes = kLaneBytes;
constexpr std::size_t kLaneBlocks = kLaneBytes / kBlockBytes + 2;  // the most blocks a lane's bytes make

// A match and the literals before it, as parsed.
struct Sequence {
    std::uint32_t literals;  // bytes sent as literals before the match
    std::uint16_t length;    // of the match; 0 for none (the block's last literals)
    std::uint16_t distance;
};

// A block as parsed: its input, its sequences and literals.
struct ParsedBlock {
    const std::uint8_t* start;
    const std::uint8_t* stop;
    const Sequence* sequences;
    std::size_t sequence_count;
    const std::uint8_t* literals;
    std::size_t literal_count;
};

// One parse under way, over [ip, end): the block it is in and where it writes.
struct Lane {
    const std::uint8_t* ip;
    const std::uint8_t* anchor;     // the first byte not yet in a sequence
    const std::uint8_t* limit;      // where the block stops looking for matches
    const std::uint8_t* match_end;  // one past the last position a match may start at (kLookAhead bytes load there)
    const std::uint8_t* end;
    std::uint16_t* table;
    std::uint32_t rep;  // the last match's distance (0: none yet)
    unsigned misses;
    Sequence* seq;  // the block's sequences, n of them so far
    std::size_t n;
    std::uint8_t* lits;  // the block's literals, ln of them so far
    std::size_t ln;
    ParsedBlock* block;   // the block under way
    ParsedBlock* blocks;  // the lane's blocks, block_count of them so far
    std::size_t block_count;
};

// Steps both lanes to their blocks' limits, side by side until the first gets there, or one
// lane alone (`base`: the first byte of the window, where positions count from). kPixels: the
// parse of rows of 16-bit pixels.
template <bool kPixels>
void StepLanes(Lane* a, Lane* b, const std::uint8_t* base);
template <bool kPixels>
void StepLane(Lane* a, const std::uint8_t* base);

}  // namespace simhost::deflate

#endif
