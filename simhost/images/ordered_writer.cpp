/*
 * Keeps finished pieces in slots by index and lets one thread at a time drain them to the file in
 * order. A piece's thread calls Begin for a buffer, fills it and hands it to Finish, whose call to
 * WriteReady writes the run of finished pieces starting at next_. Each write moves next_ on, which
 * opens the window for threads held in Begin. Buffers circulate through a process-wide store with
 * its own mutex, so several writers can share them. A failure is sticky: it wakes the waiting
 * threads, and later calls to Begin and Finish return false.
 */
#include "simhost/images/ordered_writer.h"

#include <new>
#include <utility>

#include "simhost/core/platform.h"

namespace simhost {
namespace {

std::mutex g_kept_mutex;
std::vector<std::vector<std::uint8_t>> g_kept;  // guarded by g_kept_mutex
std::size_t g_kept_bytes = 0;                   // their capacities' sum

}  // namespace

std::vector<std::uint8_t> TakeBuffer(std::size_t at_least) {
    std::vector<std::uint8_t> buffer;
    std::lock_guard<std::mutex> lock(g_kept_mutex);
    // The first large enough, else the largest (which grows the least).
    std::size_t best = g_kept.size();
    // With capacities 100, 300 and 200, a request for 150 stops at the 300; a request for 400 runs
    // to the end and also takes the 300, which the caller then has to grow.
    for (std::size_t i = 0; i < g_kept.size(); ++i) {
        if (best == g_kept.size() || g_kept[i].capacity() > g_kept[best].capacity()) best = i;
        if (g_kept[i].capacity() >= at_least) {
            best = i;
            break;
        }
    }
    if (best == g_kept.size()) return buffer;
    buffer.swap(g_kept[best]);
    // The slot is empty after the swap above, so the last buffer fills it and the removal shifts
    // nothing; the store's order is not kept.
    g_kept[best].swap(g_kept.back());
    g_kept.pop_back();
    g_kept_bytes -= buffer.capacity();
    return buffer;
}

void KeepBuffer(std::vector<std::uint8_t>&& buffer) {
    buffer.clear();
    std::vector<std::uint8_t> dropped;  // freed outside the lock
    {
        std::lock_guard<std::mutex> lock(g_kept_mutex);
        if (buffer.capacity() > 0 && g_kept_bytes + buffer.capacity() <= kKeptBytes) {
            try {
                // If growing the list throws, push_back leaves the buffer untouched, so it falls
                // through to be dropped and the byte count stays right.
                g_kept.push_back(std::move(buffer));
                g_kept_bytes += g_kept.back().capacity();
                return;
            } catch (const std::bad_alloc&) {}
        }
        dropped.swap(buffer);
    }
}

OrderedWriter::OrderedWriter(std::FILE* file, A_long count, A_long window, WritePiece write, PieceObserver* observer)
    : descriptor_(FileDescriptor(file)),
      count_(count),
      window_(window),
      write_(std::move(write)),
      observer_(observer),
      pieces_(static_cast<std::size_t>(count)),
      done_(static_cast<std::size_t>(count), false) {}

OrderedWriter::~OrderedWriter() {
    // After a failure, finished pieces may still sit here unwritten; slots already written have no
    // capacity left and are ignored.
    for (std::vector<std::uint8_t>& piece : pieces_) KeepBuffer(std::move(piece));
}

bool OrderedWriter::Begin(A_long index, std::vector<std::uint8_t>* bytes, std::size_t expected) {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // With a window of 4 and next_ at 10, pieces 10 to 13 may start and 14 waits until 10 is
        // written.
        const auto may_start = [&] { return failed_ || index < next_ + window_; };
        if (!may_start()) {
            if (observer_ != nullptr) observer_->Held(index);
            ++waiting_;
            moved_.wait(lock, may_start);
            --waiting_;
        }
        if (failed_) return false;
    }
    *bytes = TakeBuffer(expected);
    if (observer_ != nullptr) observer_->Started(index, window_);
    return true;
}

bool OrderedWriter::Finish(A_long index, std::vector<std::uint8_t>* bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_) return false;
    const auto at = static_cast<std::size_t>(index);
    pieces_[at].swap(*bytes);
    done_[at] = true;
    bytes->clear();
    WriteReady(lock);
    // The writeback is started by whichever thread gets here first once it is due, most often
    // not the one writing, which goes on with the next pieces meanwhile.
    if (writeback_due_ && !failed_) {
        writeback_due_ = false;
        lock.unlock();
        StartWriteback(descriptor_);
        lock.lock();
    }
    return !failed_;
}

void OrderedWriter::WriteReady(std::unique_lock<std::mutex>& lock) {
    // A piece finished while another thread writes is left to that thread, which looks again
    // after each piece it has written.
    if (writing_) return;
    writing_ = true;
    while (!failed_ && next_ < count_ && done_[static_cast<std::size_t>(next_)]) {
        // The reference stays good without the lock because pieces_ is never resized after
        // construction.
        std::vector<std::uint8_t>& piece = pieces_[static_cast<std::size_t>(next_)];
        lock.unlock();
        // Only the thread writing touches the file and the bytes since the last writeback.
        std::string why;
        bool ok = false;
        try {
            ok = write_(next_, piece, &why);
        } catch (const std::bad_alloc&) {
            why = "out of memory";
        }
        // Counted before KeepBuffer empties the piece.
        unsynced_ += piece.size();
        KeepBuffer(std::move(piece));
        const bool due = unsynced_ >= kWritebackBytes;
        if (due) unsynced_ = 0;
        lock.lock();
        if (due) writeback_due_ = true;
        if (!ok) {
            FailLocked(why);
            break;
        }
        if (observer_ != nullptr) observer_->Written(next_);
        ++next_;
        if (waiting_ > 0) moved_.notify_all();
    }
    writing_ = false;
}

void OrderedWriter::FailLocked(const std::string& why) {
    if (failed_) return;
    failed_ = true;
    error_ = why;
    moved_.notify_all();
}

void OrderedWriter::Fail(const std::string& why) {
    std::lock_guard<std::mutex> lock(mutex_);
    FailLocked(why);
}

bool OrderedWriter::Complete(std::string* why) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Pieces never finished also leave next_ short of count_, with no reason recorded, hence the
    // general message below.
    if (!failed_ && next_ == count_) return true;
    *why = error_.empty() ? "write failed" : error_;
    return false;
}

}  // namespace simhost
