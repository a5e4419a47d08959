// Inside simhost: the PNG encoder for the fast compression levels. The rows are filtered (Up
// at level 1, Sub at level 0) and cut into segments of about kPngSegmentBytes that are
// deflated in parallel, each one primed with the 32 KiB of filtered rows before it, and joined
// into one zlib stream (the segments end on byte boundaries with an empty stored block, the
// way parallel gzip joins its pieces). Level 1 deflates with our own encoder (fast_deflate.h),
// level 0 stores the rows through zlib. Each segment is one IDAT chunk. The bytes depend on
// the picture and the level only, never on the number of threads.
#ifndef AMBRELL_SIMHOST_IMAGES_PNG_SEGMENTS_H
#define AMBRELL_SIMHOST_IMAGES_PNG_SEGMENTS_H

#include <cstddef>
#include <cstdio>
#include <string>

#include "simhost/images/ordered_writer.h"
#include "simhost/images/world.h"

namespace simhost {

constexpr std::size_t kPngSegmentBytes = 256 * 1024;

// What a test may watch of the writer's segments (the pieces of OrderedWriter).
using PngSegmentObserver = PieceObserver;

// Writes an 8-bit world as 8-bit RGBA PNG or a 16-bit world as 16-bit RGBA PNG (channels
// scaled to 0..65535) at zlib level 0 or 1, on up to `threads` threads of the host's row pool.
// Returns false with the reason in `error` when writing or compressing fails.
bool WriteSegmentedPng(std::FILE* f, const World& world, int level, int threads, std::string* error,
                       PngSegmentObserver* observer = nullptr);

}  // namespace simhost

#endif
