#include "simhost/images/parallel_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "simhost/core/row_pool.h"
#include "simhost/images/deflate_decoder.h"
#include "simhost/images/fast_deflate.h"

namespace simhost {
namespace {

using inflate::End;
using inflate::kWindow;

constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// A thread's decoding state and a piece's buffers while the piece waits for its place: kept
// and reused from piece to piece (at most `kAhead` past the threads' count in use at once).
struct Slot {
    inflate::Decoder decoder;
    inflate::SymbolOut scratch;  // for the search of block starts
    inflate::PieceOut out;
};

// The slots of one inflate, handed out and given back by the threads.
class Slots {
public:
    Slot* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) return new Slot;
        Slot* s = free_.back().release();
        free_.pop_back();
        return s;
    }
    void Give(Slot* s) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.emplace_back(s);
    }
    void DropScratch() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& s : free_) s->scratch = inflate::SymbolOut();
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Slot>> free_;
};

// One piece: where it is in the stream, and in the output once the pieces before it are decoded.
struct Piece {
    std::uint64_t start = 0, stop = kNoStop;
    std::uint64_t end_bit = 0;
    std::size_t produced = 0, offset = 0;
    Slot* slot = nullptr;  // its buffers, when it was decoded away from its place
    // The 32 KiB before the piece's first byte, once the piece before it is decoded; the last
    // `window_valid` of them lie in the stream.
    std::vector<std::uint8_t> window;
    std::size_t window_valid = 0;
    std::uint32_t adler = 1;
    bool decoded = false;
};

// Pieces started past the last one in place, beyond the threads' count: each holds its output
// until its place is known, so this bounds the memory in flight.
constexpr std::size_t kAhead = 2;

// The pieces' sizes: so that the pieces out of place hold about kInFlight bytes at most (their
// output as symbols, two bytes each, reckoned at the stream's mean ratio), which makes several
// a thread, but of kLeastPieceBytes of the stream at least, each search for a block start
// taking about a block's decode; at most kMostPieces, at least one a thread.
constexpr std::size_t kInFlight = std::size_t{16} << 20;
constexpr std::size_t kLeastPieceBytes = std::size_t{48} << 10;
constexpr std::size_t kMostPieces = 256;

std::size_t StreamBytesAPiece(std::size_t in_size, std::size_t out_size, int threads) {
    const double out_per_piece = double(kInFlight) / (2.0 * (static_cast<double>(threads) + kAhead));
    const double ratio = double(in_size) / std::max<double>(1.0, double(out_size));
    return std::max(kLeastPieceBytes, static_cast<std::size_t>(out_per_piece * ratio));
}

// A zlib header this inflater takes: deflate with a 32 KiB window, no dictionary, a sound check.
bool PlainZlibHeader(const std::uint8_t* in, std::size_t size) {
    return size >= 7 && in[0] == 0x78 && (in[0] * 256u + in[1]) % 31 == 0 && (in[1] & 0x20) == 0;
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A piece's symbols as bytes, through a table of every symbol's byte (a symbol from 256 up
// is its window's byte). False when one names a window byte before the stream's first.
bool Resolve(const std::uint16_t* symbols, std::size_t n, const Piece& p, std::uint8_t* to) {
    std::uint8_t bytes[256 + kWindow];
    for (unsigned v = 0; v < 256; ++v) bytes[v] = static_cast<std::uint8_t>(v);
    std::memcpy(bytes + 256, p.window.data(), kWindow);
    for (std::size_t k = 0; k < n; ++k) to[k] = bytes[symbols[k]];
    // Only a piece less than 32 KiB into the stream has window bytes before the stream's first.
    const unsigned first_valid = static_cast<unsigned>(256 + kWindow - p.window_valid);
    for (std::size_t k = 0; first_valid > 256 && k < n; ++k)
        if (symbols[k] >= 256 && symbols[k] < first_valid) return false;
    return true;
}

// The bytes of piece p's output from `from` on, `n` of them, into `to`.
bool PieceBytes(const Piece& p, const std::uint8_t* out, std::size_t from, std::size_t n, std::uint8_t* to) {
    if (p.slot == nullptr) {
        std::memcpy(to, out + p.offset + from, n);
        return true;
    }
    const inflate::PieceOut& o = p.slot->out;
    const std::size_t in_head = from < o.head_size() ? std::min(n, o.head_size() - from) : 0;
    if (!Resolve(o.head() + from, in_head, p, to)) return false;
    if (n > in_head) std::memcpy(to + in_head, o.tail() + (from + in_head - o.head_size()), n - in_head);
    return true;
}

// The 32 KiB before piece `next`, from the piece before it (decoded, its offset known) and that
// piece's own window.
bool NextWindow(const Piece& p, const std::uint8_t* out, Piece* next) {
    const std::size_t next_offset = p.offset + p.produced;
    next->window.resize(kWindow);
    next->window_valid = std::min(kWindow, next_offset);
    const std::size_t own = std::min(next->window_valid, p.produced);
    const std::size_t before = next->window_valid - own;  // bytes from p's own window
    std::uint8_t* to = next->window.data() + kWindow - next->window_valid;
    if (before > 0) std::memcpy(to, p.window.data() + kWindow - before, before);
    return PieceBytes(p, out, p.produced - own, own, to + before);
}

// The pieces decoded on the row pool, in order, each exactly once. A piece whose pieces before
// are all in place when it starts is decoded straight into its place; any other into buffers
// of its own (PieceOut), and copied into its place, its window's bytes filled in, once the
// pieces before it are decoded (by whichever thread finds that so). A piece waits to start
// while `kAhead` more than the threads' count are out of place before it.
class Pipeline {
public:
    Pipeline(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
             std::vector<Piece>& pieces, Slots& slots, int threads)
        : in_(in),
          in_size_(in_size),
          out_(out),
          out_size_(out_size),
          pieces_(pieces),
          slots_(slots),
          ahead_(static_cast<std::size_t>(threads) + kAhead) {}

    // True when every piece ended where the next one starts (the last at the final block's end)
    // and all went into place.
    bool Run(int threads, bool* landed) {
        SharedRowPool().Run(static_cast<A_long>(pieces_.size()), threads,
                            [&](A_long band) { return Work(static_cast<std::size_t>(band)); });
        // Slots of pieces not placed (after a failure) go back.
        for (Piece& p : pieces_) {
            if (p.slot != nullptr) slots_.Give(p.slot);
            p.slot = nullptr;
        }
        *landed = decoded_ == pieces_.size();
        return !failed_ && placed_ == pieces_.size();
    }

private:
    bool Work(std::size_t i) {
        Piece& p = pieces_[i];
        bool direct = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            moved_.wait(lock, [&] { return failed_ || i < placed_ + ahead_; });
            if (failed_) return false;
            direct = placed_ == i;
            if (direct) p.offset = chain_offset_;
        }
        Slot* slot = slots_.Take();
        const End want = i + 1 == pieces_.size() ? End::kFinal : End::kLanded;
        End end;
        if (direct) {
            inflate::ByteOut o{out_, out_ + p.offset, out_ + out_size_, nullptr, 0};
            end = slot->decoder.Run(in_, in_size_, p.start, p.stop, &o, &p.end_bit);
            p.produced = static_cast<std::size_t>(o.at - (out_ + p.offset));
            p.adler = FastAdler32(1, out_ + p.offset, p.produced);
        } else {
            // Room for the piece's share of the output, by the stream's mean ratio, to begin with.
            const double share = double(p.stop == kNoStop ? std::uint64_t{in_size_} * 8 - p.start : p.stop - p.start) /
                                 (8.0 * double(in_size_)) * double(out_size_);
            slot->out.Reset(out_size_, static_cast<std::size_t>(share * 1.125) + (std::size_t{1} << 16));
            end = slot->decoder.Run(in_, in_size_, p.start, p.stop, &slot->out, &p.end_bit);
            p.produced = slot->out.produced();
            p.slot = slot;
        }
        if (direct) slots_.Give(slot);
        std::vector<std::size_t> to_place;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (end != want) return Fail();
            p.decoded = true;
            ++decoded_;
            if (!Chain(&to_place)) return Fail();
        }
        for (std::size_t k : to_place)
            if (!Place(k)) return false;
        return true;
    }

    // Under the lock: the pieces decoded in order after the last chained get their offsets and
    // the next piece's window; those decoded away from their place are to be placed.
    bool Chain(std::vector<std::size_t>* to_place) {
        while (chained_ < pieces_.size() && pieces_[chained_].decoded) {
            Piece& p = pieces_[chained_];
            if (p.slot == nullptr) {
                if (p.offset != chain_offset_) return false;
            } else {
                p.offset = chain_offset_;
            }
            if (p.produced > out_size_ - chain_offset_) return false;
            chain_offset_ += p.produced;
            if (chained_ + 1 < pieces_.size() && !NextWindow(p, out_, &pieces_[chained_ + 1])) return false;
            if (p.slot == nullptr) {
                std::vector<std::uint8_t>().swap(p.window);  // read for the last time just now
                ++placed_;
                moved_.notify_all();
            } else {
                to_place->push_back(chained_);
            }
            ++chained_;
        }
        return true;
    }

    // A piece decoded away from its place, into it, and its slot given back.
    bool Place(std::size_t i) {
        Piece& p = pieces_[i];
        const inflate::PieceOut& o = p.slot->out;
        std::uint8_t* to = out_ + p.offset;
        const bool sound = Resolve(o.head(), o.head_size(), p, to);
        if (o.tail_size() > 0) std::memcpy(to + o.head_size(), o.tail(), o.tail_size());
        p.adler = FastAdler32(1, to, p.produced);
        slots_.Give(p.slot);
        std::vector<std::uint8_t>().swap(p.window);
        std::lock_guard<std::mutex> lock(mutex_);
        p.slot = nullptr;
        if (!sound) return Fail();
        ++placed_;
        moved_.notify_all();
        return true;
    }

    bool Fail() {
        failed_ = true;
        moved_.notify_all();
        return false;
    }

    const std::uint8_t* in_;
    std::size_t in_size_;
    std::uint8_t* out_;
    std::size_t out_size_;
    std::vector<Piece>& pieces_;
    Slots& slots_;
    const std::size_t ahead_;
    std::mutex mutex_;  // guards what follows, and each piece's fields once it is decoded
    std::condition_variable moved_;
    std::size_t decoded_ = 0, chained_ = 0, placed_ = 0, chain_offset_ = 0;
    bool failed_ = false;
};

bool Decode(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
            std::vector<Piece>& pieces, Slots& slots, int threads, PieceReport* report) {
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) pieces[i].stop = pieces[i + 1].start;
    pieces.back().stop = kNoStop;
    Pipeline pipeline(in, in_size, out, out_size, pieces, slots, threads);
    bool landed = false;
    const bool placed = pipeline.Run(threads, &landed);
    if (report != nullptr) report->landed = landed;
    if (!placed) return false;
    const std::size_t offset = pieces.back().offset + pieces.back().produced;
    if (offset != out_size) return false;
    // The trailer: the checksum right after the final block's last byte, and then the end.
    const std::uint64_t last_bit = pieces.back().end_bit;
    const std::size_t trailer = static_cast<std::size_t>((last_bit + 7) / 8);
    if (trailer > in_size || in_size - trailer != 4) return false;
    uLong adler = pieces.front().adler;
    for (std::size_t i = 1; i < pieces.size(); ++i)
        adler = adler32_combine(adler, pieces[i].adler, static_cast<z_off_t>(pieces[i].produced));
    if (static_cast<std::uint32_t>(adler) != Be32(in + trailer)) return false;
    if (report != nullptr) report->whole = true;
    return true;
}

std::uint64_t Search(const std::uint8_t* in, std::size_t in_size, std::uint64_t from, std::uint64_t to, Slot* s) {
    return s->decoder.FindBlockStart(in, in_size, from, to, &s->scratch);
}

}  // namespace

std::uint64_t FirstBlockStart(const std::uint8_t* in, std::size_t in_size, std::uint64_t from_bit,
                              std::uint64_t to_bit) {
    Slot s;
    return Search(in, in_size, from_bit, to_bit, &s);
}

bool InflateFromStarts(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size,
                       const std::vector<std::uint64_t>& starts, int threads, PieceReport* report) {
    if (report != nullptr) *report = PieceReport{starts};
    if (!PlainZlibHeader(in, in_size) || starts.empty() || starts.front() != 16) return false;
    for (std::size_t i = 1; i < starts.size(); ++i)
        if (starts[i] <= starts[i - 1]) return false;
    std::vector<Piece> pieces(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) pieces[i].start = starts[i];
    Slots slots;
    return Decode(in, in_size, out, out_size, pieces, slots, threads, report);
}

bool InflateInPieces(const std::uint8_t* in, std::size_t in_size, std::uint8_t* out, std::size_t out_size, int threads,
                     std::size_t least_piece, PieceReport* report) {
    if (report != nullptr) *report = PieceReport{};
    if (!PlainZlibHeader(in, in_size) || threads < 2) return false;
    const std::size_t body = in_size - 6;  // the deflate data between the header and the checksum
    const std::size_t n =
        std::min({body / std::max<std::size_t>(least_piece, 1),
                  std::max(static_cast<std::size_t>(threads), body / StreamBytesAPiece(in_size, out_size, threads)),
                  kMostPieces});
    if (n < 2) return false;
    // Each piece after the first: the first block start from its cut on, before the next cut.
    Slots slots;
    std::vector<std::uint64_t> found(n, kNoStop);
    found[0] = 16;
    SharedRowPool().Run(static_cast<A_long>(n), threads, [&](A_long band) {
        const auto i = static_cast<std::size_t>(band);
        if (i == 0) return true;
        const std::uint64_t from = (2 + std::uint64_t{body} * i / n) * 8,
                            to = (2 + std::uint64_t{body} * (i + 1) / n) * 8;
        Slot* slot = slots.Take();
        const std::uint64_t bit = Search(in, in_size, from, to, slot);
        slots.Give(slot);
        if (bit < to) found[i] = bit;
        return true;
    });
    slots.DropScratch();  // the searches' buffers are not needed while the pieces are decoded
    // Pieces that found no start belong to the piece before them.
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < n; ++i) {
        if (found[i] == kNoStop) continue;
        pieces.emplace_back();
        pieces.back().start = found[i];
    }
    if (report != nullptr)
        for (const auto& p : pieces) report->starts.push_back(p.start);
    if (pieces.size() < 2) return false;
    return Decode(in, in_size, out, out_size, pieces, slots, threads, report);
}

}  // namespace simhost
