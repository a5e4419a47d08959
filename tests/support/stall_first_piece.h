// A PieceObserver that holds piece 0 back until the other threads can go no further, counting
// the pieces started and not yet written. Within the writer's window they stop once the
// window's pieces are started and one of them is held; without it they would run on through
// the whole file while the first piece is still being made.
#ifndef AMBRELL_TESTS_SUPPORT_STALL_FIRST_PIECE_H
#define AMBRELL_TESTS_SUPPORT_STALL_FIRST_PIECE_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "simhost/images/ordered_writer.h"

namespace ambrell_test {

class StallFirstPiece : public simhost::PieceObserver {
public:
    void Started(A_long index, A_long window) override {
        std::unique_lock<std::mutex> lock(mutex_);
        window_ = window;
        ++started_;
        most_ = std::max(most_, started_ - written_);
        changed_.notify_all();
        if (index != 0) return;
        released_ = changed_.wait_for(lock, std::chrono::seconds(60),
                                      [&] { return started_ > window_ || (started_ == window_ && held_ > 0); });
    }
    void Held(A_long) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++held_;
        changed_.notify_all();
    }
    void Written(A_long) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++written_;
    }

    A_long window() const { return window_; }
    A_long most() const { return most_; }
    bool released() const { return released_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    A_long window_ = 0, started_ = 0, written_ = 0, held_ = 0, most_ = 0;
    bool released_ = false;
};

}  // namespace ambrell_test

#endif
