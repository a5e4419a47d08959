// Inside simhost: one zlib stream inflated in pieces on the row pool, for any stream (one
// written without flush points, by any tool, as well as one cut at byte boundaries).
//
// The compressed bytes are cut into one piece a thread. Each piece after the first looks from
// its cut for the first bit where a block starts (deflate_decoder.h: a dynamic header of
// complete codes or a stored block of sound length, which decodes and is followed by another
// block's header); each piece is then decoded up to the next piece's start, the first straight
// into the output, the others as symbols that stand for the unknown 32 KiB before them, which
// gives each piece's length and its last 32 KiB. In order, each piece's window follows from the
// piece before, and the pieces after the first are decoded again, now into their place in the
// output. A piece is taken only when the piece before it ended exactly at its start, and the
// whole only when its Adler-32 is the stream's and its size the one asked for, so what comes
// out is exactly what a whole-stream inflater gives; anything else reports false, and the
// caller inflates the stream as a whole (which also says what is wrong with a damaged one).
#ifndef AMBRELL_SIMHOST_IMAGES_PARALLEL_INFLATE_H
#define AMBRELL_SIMHOST_IMAGES_PARALLEL_INFLATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simhost {

// What an inflate in pieces did.
struct PieceReport {
    std::vector<std::uint64_t> starts;  // each piece's first bit in the stream (the first piece's: 16)
    bool landed = false;                // every piece ended where the next one starts
    bool whole = false;                 // and the output was the stream's, whole
};

// The least compressed bytes of a piece: below twice as many a stream is not cut. Small,
// since a picture of large flat or repeating parts inflates to a hundred times its bytes (the
// caller decides from the output's size whether to cut at all).
constexpr std::size_t kLeastPiece = std::size_t{4} << 10;

// Inflates the whole zlib stream of `in_size` bytes into exactly `out_size` bytes at `out`, in
// up to `threads` pieces of at least `least_piece` bytes each. True when it did, the stream
// being whole, ending where `in` ends, with the right checksum. False when it did not (a damaged
// stream, a header other than deflate's with a 32 KiB window and no dictionary, too few bytes to
// cut, or a cut that did not hold); `out` then holds anything.
bool InflateInPieces(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size, int threads,
                     std::size_t least_piece = kLeastPiece, PieceReport* report = nullptr);

// The same from pieces that start at the given bits (the first at 16, increasing), as found
// or as a caller claims: a claim that is not a block start of the stream makes it false.
bool InflateFromStarts(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
                       const std::vector<std::uint64_t>& starts, int threads, PieceReport* report = nullptr);

// The first bit in [from_bit, to_bit) where a block of the zlib stream looks to start, as a
// piece's search finds it (not a fixed-code block: too many bit strings pass for one); to_bit
// when there is none.
std::uint64_t FirstBlockStart(const std::uint8_t* in, std::size_t in_size, std::uint64_t from_bit,
                              std::uint64_t to_bit);

}  // namespace simhost

#endif
