// Inside simhost: the OpenEXR writer for float worlds, with no OpenEXR library behind it. A
// single-part scanline file: the header (the attributes OpenEXR itself writes for a picture
// whose data and display windows are the whole frame: channels A, B, G, R as 32-bit floats,
// ZIP compression, increasing lines, square pixels, the default screen window), the table of
// chunk offsets, then one chunk per 16 lines. A chunk's lines hold each channel's run of
// floats in turn (alphabetical order), little-endian; for ZIP that block's bytes are split
// into its even and odd bytes, one half after the other, each byte replaced by its difference
// from the one before plus 128, and deflated as one zlib stream. A chunk that does not come
// out smaller is stored as it was. The chunks are compressed in parallel on the host's row
// pool and written in order, so the bytes depend on the picture only, never on the number of
// threads or the platform.
#ifndef AMBRELL_SIMHOST_IMAGES_EXR_WRITER_H
#define AMBRELL_SIMHOST_IMAGES_EXR_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "simhost/images/ordered_writer.h"
#include "simhost/images/world.h"

namespace simhost {

constexpr A_long kExrLinesPerChunk = 16;  // ZIP's block of lines

// The zlib stream one chunk's prepared bytes are compressed to, in *out (cleared first).
// Returns false, with *out empty, when the stream would not be smaller than the input: the
// chunk is then stored as it is, as OpenEXR's readers expect of any chunk whose size is that
// of its lines.
bool CompressExrChunk(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out);

// Writes a float world as OpenEXR to `f`, which must be at the start of an empty file opened
// for reading and writing or writing only (the offset table is filled in last, by seeking
// back). Up to `threads` threads of the row pool compress chunks (0: one per usable
// processor). Returns false with the reason in `error` (for a failed write, strerror's words
// for errno) when the world is not a float one, is too large for the format's chunk sizes, or
// writing fails. `observer` watches the chunks as they are made and written.
bool WriteExrFile(std::FILE* f, const World& world, int threads, std::string* error, PieceObserver* observer = nullptr);

}  // namespace simhost

#endif
