// The ordered writer on its own: pieces made on the row pool in whatever order the threads
// finish them go to the file in their order, one write at a time; the buffers of pieces
// written are handed out again, within a file and from one file to the next; a failed write, or a piece that fails, ends the run with its
// reason and nothing after it is written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "simhost/core/row_pool.h"
#include "simhost/images/ordered_writer.h"

namespace {

using simhost::OrderedWriter;

// Piece i's bytes: its index's low byte, i % 7 + 1 times (pieces differ in size and content).
std::vector<std::uint8_t> PieceBytes(A_long i) {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(i % 7 + 1), static_cast<std::uint8_t>(i));
}

// Makes `count` pieces on `threads` threads through a writer with `window`, each thread
// dawdling a different while on each piece, so they finish out of order. The writer's calls
// are recorded; `fail_write` (when >= 0) is a piece whose write fails, `fail_piece` one whose
// making fails.
struct Made {
    std::vector<A_long> written;  // the pieces' indices as the write calls came
    std::vector<std::uint8_t> bytes;
    bool overlapped = false;  // two write calls at once
    A_long reused = 0;        // pieces begun with a buffer that had held an earlier piece
    bool complete = false;
    std::string error;
};
Made MakePieces(A_long count, A_long window, int threads, A_long fail_write = -1, A_long fail_piece = -1) {
    Made run;
    std::atomic<bool> inside{false};
    OrderedWriter writer(nullptr, count, window,
                         [&](A_long index, const std::vector<std::uint8_t>& data, std::string* why) {
                             if (inside.exchange(true)) run.overlapped = true;
                             run.written.push_back(index);
                             run.bytes.insert(run.bytes.end(), data.begin(), data.end());
                             std::this_thread::yield();
                             inside = false;
                             if (index != fail_write) return true;
                             *why = "the disk is gone";
                             return false;
                         });
    std::atomic<A_long> reused{0};
    simhost::SharedRowPool().Run(count, threads, [&](A_long index) {
        std::vector<std::uint8_t> buffer;
        if (!writer.Begin(index, &buffer)) return false;
        EXPECT_TRUE(buffer.empty());
        if (buffer.capacity() > 0) ++reused;
        for (A_long k = 0; k < (index * 37) % 11; ++k) std::this_thread::yield();
        if (index == fail_piece) {
            writer.Fail("the piece could not be made");
            return false;
        }
        const std::vector<std::uint8_t> bytes = PieceBytes(index);
        buffer.insert(buffer.end(), bytes.begin(), bytes.end());
        return writer.Finish(index, &buffer);
    });
    run.reused = reused;
    run.complete = writer.Complete(&run.error);
    return run;
}

TEST(OrderedWriter, PiecesGoOutInOrderOneAtATime) {
    const struct {
        A_long count, window;
        int threads;
    } kCases[] = {{1, 1, 1}, {9, 2, 1}, {7, 1, 3}, {40, 2, 4}, {64, 16, 8}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.count) + " pieces, window " + std::to_string(c.window) + ", " +
                     std::to_string(c.threads) + " threads");
        const Made run = MakePieces(c.count, c.window, c.threads);
        EXPECT_TRUE(run.complete) << run.error;
        EXPECT_FALSE(run.overlapped);
        std::vector<A_long> order;
        std::vector<std::uint8_t> bytes;
        for (A_long i = 0; i < c.count; ++i) {
            order.push_back(i);
            const std::vector<std::uint8_t> b = PieceBytes(i);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        EXPECT_EQ(run.written, order);
        EXPECT_EQ(run.bytes, bytes);
        // On one thread every piece after the first is made in the buffer of the one before.
        if (c.threads == 1) {
            EXPECT_GE(run.reused, c.count - 1);
        }
    }
}

// The buffers of one file's pieces are kept for the next file's: its first piece too is made
// in memory already used.
TEST(OrderedWriter, BuffersAreKeptFromOneFileToTheNext) {
    EXPECT_TRUE(MakePieces(3, 1, 1).complete);
    const Made next = MakePieces(3, 1, 1);
    EXPECT_TRUE(next.complete);
    EXPECT_EQ(next.reused, 3);
}

TEST(OrderedWriter, AFailureEndsTheRunWithItsReason) {
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        const Made write = MakePieces(30, 4, threads, /*fail_write=*/3);
        EXPECT_FALSE(write.complete);
        EXPECT_EQ(write.error, "the disk is gone");
        EXPECT_EQ(write.written, (std::vector<A_long>{0, 1, 2, 3}));

        const Made piece = MakePieces(30, 4, threads, -1, /*fail_piece=*/5);
        EXPECT_FALSE(piece.complete);
        EXPECT_EQ(piece.error, "the piece could not be made");
        ASSERT_LE(piece.written.size(), 5u) << "a piece after the failed one was written";
        for (std::size_t i = 0; i < piece.written.size(); ++i) EXPECT_EQ(piece.written[i], static_cast<A_long>(i));
    }
}

}  // namespace
