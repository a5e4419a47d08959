// Inside simhost: PNG's row filters undone, for the footage decoder, on the row pool for any
// mix of filters.
//
// Each row's filter needs the row above (Up, Average, Paeth) and the pixel to its left (Sub,
// Average, Paeth), so the rows are cut into tiles of a few rows by a column strip, and a tile
// is undone once the tile to its left (same rows) and the one above it (same strip) are: the
// strips follow each other down the picture a tile apart. The tiles are handed out by
// anti-diagonals, so everything a tile waits for was handed out before it, and a thread never
// waits for a tile that no thread has taken.
#ifndef AMBRELL_SIMHOST_IMAGES_PNG_UNFILTER_H
#define AMBRELL_SIMHOST_IMAGES_PNG_UNFILTER_H

#include <cstddef>
#include <cstdint>

namespace simhost {

// The bytes to leave between the unfiltered rows and the filtered ones for UnfilterRows to cut
// `h` rows of `n` bytes (pixels of `bpp` bytes) into tiles on `threads` threads, at most `room`:
// enough that a tile's samples are never written over filtered rows not yet read (tiles of
// fewer rows fit a smaller gap). 0 when the rows would be done in order.
std::size_t UnfilterGap(std::size_t n, std::size_t h, std::size_t bpp, int threads, std::size_t room);

// Undoes the filters of `h` rows of `n` bytes, pixels of `bpp` bytes: row y's filter byte and
// filtered bytes lie at base + gap + y × (n + 1), its samples go to base + y × n. In tiles on the
// row pool as the gap allows (UnfilterGap), else in order (a gap of 0 included). False, before
// anything is written, when a filter byte is none of PNG's five.
bool UnfilterRows(std::uint8_t* base, std::size_t gap, std::size_t n, std::size_t h, std::size_t bpp, int threads);

}  // namespace simhost

#endif
