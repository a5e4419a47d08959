// Inside simhost: a fast deflate encoder (the zlib stream format and its deflate blocks), made
// for filtered image rows and the chunks of picture files. Greedy matching with two candidates
// per position (the last match's distance, and the last position whose next 8 bytes hashed
// alike), two such parses side by side over the halves of each piece of up to 512 KiB, and a
// Huffman code built for each block from its own counts (or the fixed codes, or the bytes
// stored as they are, whichever is shortest; blocks stored one after another are stored
// together). Each thread keeps its encoder's tables and buffers from one call to the next.
// The output depends on the input bytes only: the same on every platform and build, whatever
// the processor or the thread.
#ifndef AMBRELL_SIMHOST_IMAGES_FAST_DEFLATE_H
#define AMBRELL_SIMHOST_IMAGES_FAST_DEFLATE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simhost {

// Compresses the `size` bytes at `data` (none when 0) as one complete zlib stream: the
// two-byte header, the deflate blocks, the last one final, and the Adler-32 of the bytes.
// Replaces the contents of `out`. Throws std::bad_alloc when memory runs out.
void FastZlibCompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out);

// Deflates the `size` bytes at `data` as a run of blocks of a longer raw deflate stream and
// appends them to `out`. `history` is how many bytes before `data` the stream has already
// carried (the caller's buffer holds them): matches may refer up to 32 KiB back into them.
// Unless `last`, the run's blocks are not final and it ends on a byte boundary (with an empty
// stored block), so the next run's blocks can follow it directly; the last run ends with a
// final block. A run's bytes depend only on its input and those 32 KiB before it, so runs can
// be compressed in parallel and joined. With `pixels`, the bytes are filtered rows of 16-bit
// RGBA pixels (8 bytes each), and the parse passes over unmatched bytes 8 at a time: faster,
// and a little larger. Throws std::bad_alloc when memory runs out.
void FastDeflateRun(const std::uint8_t* data, std::size_t size, std::size_t history, bool last,
                    std::vector<std::uint8_t>* out, bool pixels = false);

// The Adler-32 of the bytes, continued from `adler` (1 for none yet), as the zlib stream ends.
std::uint32_t FastAdler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

// The CRC-32 of the bytes (PNG's chunk checksum), continued from `crc` (0 for none yet).
std::uint32_t FastCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace simhost

#endif
