// Inside simhost: the pieces of a picture file (PNG's segments, OpenEXR's chunks) made in
// parallel on the host's row pool and written to the file in their order. Whichever thread
// finishes the piece next in line writes it, and the finished ones after it, outside the lock,
// while the other threads go on making pieces; a piece is started only within a window past
// the next one to be written, so finished pieces cannot pile up behind a thread the system has
// descheduled. Pieces' buffers go round: a piece is made in the buffer of one already written.
// The file's writeback is started every megabyte as the pieces go out (by a thread other than
// the one writing, where one comes by), so the sync before the file is renamed into place
// waits only for its tail.
#ifndef AMBRELL_SIMHOST_IMAGES_ORDERED_WRITER_H
#define AMBRELL_SIMHOST_IMAGES_ORDERED_WRITER_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/host.h"

namespace simhost {

// What a test may watch of the pieces. Started is called on the piece's thread once it may
// begin (outside the writer's lock, so it may stall that piece); Held, under the writer's lock,
// when a thread must wait before it may start piece `index`; Written, under the lock, as each
// piece has gone to the file, in order. `window` is the most pieces started and not yet written
// at any time.
class PieceObserver {
public:
    virtual ~PieceObserver() = default;
    virtual void Started(A_long index, A_long window) = 0;
    virtual void Held(A_long index) = 0;
    virtual void Written(A_long index) = 0;
};

// Pieces written between starts of the file's writeback (StartWriteback): about a megabyte, so
// the disk works while the rest is made, yet few calls.
constexpr std::size_t kWritebackBytes = std::size_t{1} << 20;

// Buffers for pieces and their making, kept from one piece to the next and from one file to the
// next (up to kKeptBytes of them; beyond, a buffer given back is freed), so a run of frames
// does not map, fault in and unmap its buffers anew for every piece. TakeBuffer gives an empty
// buffer, one whose memory holds at least `at_least` bytes where there is one.
constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
std::vector<std::uint8_t> TakeBuffer(std::size_t at_least = 0);
void KeepBuffer(std::vector<std::uint8_t>&& buffer);

class OrderedWriter {
public:
    // Writes piece `index` (its bytes) to `file`: called for every piece in order, one at a time,
    // outside the lock. Returns false with the reason in *why when writing fails.
    using WritePiece = std::function<bool(A_long index, const std::vector<std::uint8_t>& bytes, std::string* why)>;

    OrderedWriter(std::FILE* file, A_long count, A_long window, WritePiece write, PieceObserver* observer = nullptr);
    ~OrderedWriter();
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // Waits until piece `index` may be started: within the window past the next one to be
    // written (the next one itself always may). Then *bytes is an empty buffer for the piece
    // (TakeBuffer's, of at least `expected` bytes where there is one). False once the writing
    // has failed.
    bool Begin(A_long index, std::vector<std::uint8_t>* bytes, std::size_t expected = 0);
    // Takes piece `index`'s bytes (*bytes is left empty) and writes whatever is next in line if
    // no other thread is writing. False once the writing has failed.
    bool Finish(A_long index, std::vector<std::uint8_t>* bytes);
    // Ends the writing with a failure; the first reason is kept.
    void Fail(const std::string& why);

    // After the run: true when every piece was written; else false with the reason.
    bool Complete(std::string* why) const;

private:
    // Writes the finished pieces from `next_` on, in order, as long as the next is finished.
    // Called and returning with the lock held; writes without it.
    void WriteReady(std::unique_lock<std::mutex>& lock);
    void FailLocked(const std::string& why);

    const int descriptor_;  // the file's, for its writeback
    const A_long count_, window_;
    const WritePiece write_;
    PieceObserver* const observer_;

    mutable std::mutex mutex_;                       // guards everything below
    std::condition_variable moved_;                  // raised as next_ moves on, and on failure
    std::vector<std::vector<std::uint8_t>> pieces_;  // finished and waiting (written: given back)
    std::vector<bool> done_;
    A_long next_ = 0;     // the first piece not yet written
    A_long waiting_ = 0;  // threads waiting in Begin
    bool writing_ = false;
    bool writeback_due_ = false;  // a megabyte more written since the writeback was last started
    bool failed_ = false;
    std::string error_;
    std::size_t unsynced_ = 0;  // bytes written since the writeback was last started (the writer's)
};

}  // namespace simhost

#endif
