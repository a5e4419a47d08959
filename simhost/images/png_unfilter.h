// Inside simhost: PNG's row filters undone, for the footage decoder, on the row pool for any
// mix of filters.
//
// Each row's filter needs the row above (Up, Average, Paeth) and the pixel to its left (Sub,
// Average, Paeth), so the rows are cut into tiles of a few rows by a column strip, and a tile
// is undone once the tile to its left (same rows) and the one above it (same strip) are: the
// strips follow each other down the picture a tile apart. The tiles are handed out by
// anti-diagonals, so everything a tile waits for was handed out before it, and a thread never
// waits for a tile that no thread has taken. Rows of None and Up only need no pixel to their
// left: their strips go down side by side, each tile waiting only for the one above it and for
// the filtered rows its samples are written over to have been read; or they are handed on,
// undone, without being written back (UnfilterVerticalRowsTo).
#ifndef AMBRELL_SIMHOST_IMAGES_PNG_UNFILTER_H
#define AMBRELL_SIMHOST_IMAGES_PNG_UNFILTER_H

#include <cstddef>
#include <cstdint>
#include <functional>

namespace simhost {

// The bytes to leave between the unfiltered rows and the filtered ones for UnfilterRows to cut
// `h` rows of `n` bytes (pixels of `bpp` bytes) into tiles on `threads` threads: all of `room`
// in whole filtered rows (the tiles are cut to fit it, so that a tile's samples are never
// written over filtered rows not yet read; strips of None and Up rows get the more slack). 0
// when the rows would be done in order.
std::size_t UnfilterGap(std::size_t n, std::size_t h, std::size_t bpp, int threads, std::size_t room);

// Undoes the filters of `h` rows of `n` bytes, pixels of `bpp` bytes: row y's filter byte and
// filtered bytes lie at base + gap + y × (n + 1), its samples go to base + y × n. In tiles on the
// row pool as the gap allows (UnfilterGap), else in order (a gap of 0 included). False, before
// anything is written, when a filter byte is none of PNG's five.
bool UnfilterRows(std::uint8_t* base, std::size_t gap, std::size_t n, std::size_t h, std::size_t bpp, int threads);

// Where rows undone by UnfilterVerticalRowsTo go: bytes [x0, x1) of row y's samples, samples[0]
// being byte x0; each segment once, from any thread of the row pool, the segments of one row in
// any order.
using SampleSegments = std::function<void(std::size_t y, std::size_t x0, std::size_t x1, const std::uint8_t* samples)>;

// Rows of None and Up only, undone without writing them back: `h` filtered rows of `n` bytes (each
// after its filter byte, row y at filtered + y × (n + 1)), in column strips on the row pool,
// each strip's latest row kept in a buffer of its own and handed to `segments` row by row. False,
// with nothing handed on, when a row has another filter.
bool UnfilterVerticalRowsTo(const std::uint8_t* filtered, std::size_t n, std::size_t h, int threads,
                            const SampleSegments& segments);

}  // namespace simhost

#endif
