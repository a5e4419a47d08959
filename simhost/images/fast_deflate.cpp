#include "simhost/images/fast_deflate.h"

#if defined(AMBRELL_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#endif
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

#include "simhost/images/deflate_codes.h"
#include "simhost/images/deflate_parse.h"

namespace simhost {
namespace {

using deflate::Bits;
using deflate::Code;
using deflate::kBlockBytes;
using deflate::kHashBits;
using deflate::kLaneBlocks;
using deflate::kLaneBytes;
using deflate::kLeastLaneBytes;
using deflate::kLookAhead;
using deflate::kMaxMatch;
using deflate::kMinMask;
using deflate::kMinMatch;
using deflate::kWindow;
using deflate::Lane;
using deflate::ParsedBlock;
using deflate::Sequence;

class Encoder {
public:
    // The buffers are made once per encoder without being cleared (all but the hash tables
    // are written before they are read).
    Encoder() {
        for (auto& t : tables_) t = std::make_unique_for_overwrite<std::uint16_t[]>(std::size_t{1} << kHashBits);
        for (auto& s : sequences_) s = std::make_unique_for_overwrite<Sequence[]>(kSequencesPerLane);
        for (auto& l : literals_) l = std::make_unique_for_overwrite<std::uint8_t[]>(kLaneBytes + 64);
    }

    // Deflates `size` bytes at `data`, with `history` bytes before them in the stream.
    // `pixels`: as FastDeflateRun's.
    void Run(const std::uint8_t* data, std::size_t size, std::size_t history, bool last, bool pixels);

    // Drops whatever a run left behind: a run that ended with an exception (out of memory in
    // the middle of it, or in its hand-over) leaves its bytes, and the thread's next run must
    // not follow on from them.
    void Restart() {
        used_ = 0;
        bits_ = 0;
        count_ = 0;
    }

    // Hands the bytes written over (appended to `out`), and starts afresh.
    void AppendTo(std::vector<std::uint8_t>* out) {
        out->insert(out->end(), buffer_.get(), buffer_.get() + used_);
        Restart();
        // (an encoder kept for the next stream keeps no more than a picture chunk's worth)
        if (capacity_ > kKeptBytes) {
            buffer_.reset();
            capacity_ = 0;
        }
    }

private:
    // Matches start at least kMinMatch apart, and each block adds a sequence for its last
    // literals and writes one more past them.
    static constexpr std::size_t kSequencesPerLane = kLaneBytes / kMinMatch + 2 * kLaneBlocks + 4;
    static constexpr std::size_t kKeptBytes = std::size_t{4} << 20;

    void ParsePiece(const std::uint8_t* base, const std::uint8_t* from, const std::uint8_t* mid,
                    const std::uint8_t* to);
    bool StartLane(Lane* lane, int index, const std::uint8_t* from, const std::uint8_t* to);
    void NextBlock(Lane* lane);
    bool EndBlock(Lane* lane);
    bool PlanBlock(const ParsedBlock* block, deflate::BlockPlan* plan);
    void WriteCoded(const ParsedBlock& block, const deflate::BlockPlan& plan, bool final);
    void WriteStored(const std::uint8_t* start, std::size_t size, bool final);
    // Room for `bytes` more (and the 8 a flush stores); the buffer is sized for the worst
    // case up front, so this grows it only if that was wrong.
    Bits Open(std::size_t bytes) {
        if (used_ + bytes + 16 > capacity_) Grow(used_ + bytes + 16);
        return Bits{buffer_.get() + used_, bits_, count_};
    }
    void Grow(std::size_t least) {
        const std::size_t capacity = std::max(least, capacity_ * 2);
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (used_ > 0) std::memcpy(bigger.get(), buffer_.get(), used_);
        buffer_ = std::move(bigger);
        capacity_ = capacity;
    }
    void Close(const Bits& b) {
        used_ = static_cast<std::size_t>(b.out - buffer_.get());
        bits_ = b.buffer;
        count_ = b.count;
    }

    std::unique_ptr<std::uint8_t[]> buffer_;  // the output, the first used_ bytes written
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::uint64_t bits_ = 0;  // the bits not yet written out, and how many
    unsigned count_ = 0;
    // Per lane: a hash of kMinMatch bytes to the last position they were at (mod 2^16), the
    // sequences and the literals of its blocks.
    std::unique_ptr<std::uint16_t[]> tables_[2];
    std::unique_ptr<Sequence[]> sequences_[2];
    std::unique_ptr<std::uint8_t[]> literals_[2];
    int warm_ = 0;                        // the table the parse of the bytes just before the next piece filled
    std::uint32_t rep_ = 0;               // the last match's distance there (0: none yet)
    bool pixels_ = false;                 // the parse for rows of 16-bit pixels (Step<true>)
    ParsedBlock blocks_[2][kLaneBlocks];  // the piece's blocks, each lane's in order
    std::size_t lane_blocks_[2] = {};     // how many of them each lane made
};

// Sets the lane up over [from, to) with its buffers; false if it has no bytes.
bool Encoder::StartLane(Lane* lane, int index, const std::uint8_t* from, const std::uint8_t* to) {
    lane->ip = from;
    lane->anchor = from;
    lane->end = to;
    lane->table = tables_[index == 0 ? warm_ : 1 - warm_].get();
    lane->rep = index == 0 ? rep_ : 0;
    lane->seq = sequences_[index].get();
    lane->lits = literals_[index].get();
    lane->blocks = blocks_[index];
    lane->block_count = 0;
    if (from == to) return false;
    NextBlock(lane);
    return true;
}

// Starts the lane's next block at its position.
void Encoder::NextBlock(Lane* lane) {
    const std::uint8_t* const ip = lane->ip;
    // Matches start where kLookAhead bytes can be loaded; the block stops looking at `limit`.
    lane->match_end = static_cast<std::size_t>(lane->end - ip) >= kLookAhead ? lane->end - (kLookAhead - 1) : ip;
    lane->limit = static_cast<std::size_t>(lane->match_end - ip) > kBlockBytes ? ip + kBlockBytes : lane->match_end;
    lane->misses = 0;
    lane->n = 0;
    lane->ln = 0;
    ParsedBlock* const b = &lane->blocks[lane->block_count++];
    b->start = ip;
    b->sequences = lane->seq;
    b->literals = lane->lits;
    lane->block = b;
}

// Ends the lane's block where its parse stopped (the last few bytes, too short for a match,
// as literals) and starts the next; false if that was the lane's last.
bool Encoder::EndBlock(Lane* lane) {
    const std::uint8_t* ip = lane->ip;
    if (lane->limit == lane->match_end && ip < lane->end) {
        std::memcpy(lane->lits + lane->ln, ip, static_cast<std::size_t>(lane->end - ip));
        lane->ln += static_cast<std::size_t>(lane->end - ip);
        ip = lane->end;
    }
    lane->seq[lane->n++] = {static_cast<std::uint32_t>(ip - lane->anchor), 0, 0};
    ParsedBlock* const b = lane->block;
    b->stop = ip;
    b->sequence_count = lane->n;
    b->literal_count = lane->ln;
    lane->seq += lane->n;
    lane->lits += lane->ln;
    lane->ip = ip;
    lane->anchor = ip;
    if (ip == lane->end) return false;
    NextBlock(lane);
    return true;
}

// Parses [from, mid) and [mid, to) side by side, each lane into its blocks.
void Encoder::ParsePiece(const std::uint8_t* base, const std::uint8_t* from, const std::uint8_t* mid,
                         const std::uint8_t* to) {
    Lane a{}, b{};
    bool a_on = StartLane(&a, 0, from, mid);
    bool b_on = StartLane(&b, 1, mid, to);
    if (b_on) {
        // The second lane's table starts with every fourth position of the window before its
        // half (those a multiple of 4 back), so its first rows find the rows above them: the
        // 16-bit example renders came out 0.4 to 1.1 % smaller so, for 1 % more time. For rows
        // of 16-bit pixels, every eighth (a pixel's worth; with the first lane's priming below,
        // the bench's 1080p frame 0.08 % larger and its encode 1.5 % faster).
        const std::uint8_t* const from_window = mid - std::min(static_cast<std::size_t>(mid - base), kWindow);
        const std::size_t every = pixels_ ? 8 : 4;
        for (const std::uint8_t* p = from_window + ((mid - from_window) % every); p < mid; p += every) {
            const std::uint64_t v = Load64(p);
            b.table[((v & kMinMask) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits)] =
                static_cast<std::uint16_t>(p - base);
        }
    }
    while (a_on && b_on) {
        pixels_ ? deflate::StepLanes<true>(&a, &b, base) : deflate::StepLanes<false>(&a, &b, base);
        if (a.ip >= a.limit) a_on = EndBlock(&a);
        if (b.ip >= b.limit) b_on = EndBlock(&b);
    }
    for (; a_on; a_on = EndBlock(&a)) pixels_ ? deflate::StepLane<true>(&a, base) : deflate::StepLane<false>(&a, base);
    for (; b_on; b_on = EndBlock(&b)) pixels_ ? deflate::StepLane<true>(&b, base) : deflate::StepLane<false>(&b, base);
    lane_blocks_[0] = a.block_count;
    lane_blocks_[1] = b.block_count;
    // The next piece follows on from the last lane's bytes, with its table and distance.
    if (b.block_count > 0) {
        rep_ = b.rep;
        warm_ = 1 - warm_;
    } else if (a.block_count > 0) {
        rep_ = a.rep;
    }
}

// A block's codes as the writer puts them.
struct Coder {
    Code litlen[288];
    Code dist[deflate::kDistanceSymbols];
    Code lengths[kMaxMatch + 1];  // each length's symbol and extra bits together
    bool four;                    // no literal's code is longer than 14 bits

    void Prepare() {
        for (std::size_t l = 3; l <= kMaxMatch; ++l) {
            const unsigned s = deflate::kLengthSymbol[l];
            const Code& c = litlen[257 + s];
            lengths[l] = {c.bits | static_cast<std::uint32_t>(l - kLengthBase[s]) << c.count,
                          c.count + kLengthExtra[s]};
        }
        unsigned longest = 0;
        for (int c = 0; c < 256; ++c) longest = std::max(longest, litlen[c].count);
        four = longest <= 14;
    }
};

// Puts the sequences' literals (from `p` on; returned past them) and matches.
const std::uint8_t* WriteSequences(Bits* bits, std::span<const Sequence> sequences, const std::uint8_t* p,
                                   const Coder& coder) {
    Bits b = *bits;
    const Code* const litlen = coder.litlen;
    for (const Sequence& s : sequences) {
        std::uint32_t n = s.literals;
        // Literals go four to a flush when no code of theirs is longer than 14 bits (56 bits
        // put at most), three otherwise.
        if (coder.four) {
            for (; n >= 4; n -= 4, p += 4) {
                b.Put(litlen[p[0]]);
                b.Put(litlen[p[1]]);
                b.Put(litlen[p[2]]);
                b.Put(litlen[p[3]]);
                b.Flush();
            }
        }
        for (; n >= 3; n -= 3, p += 3) {
            b.Put(litlen[p[0]]);
            b.Put(litlen[p[1]]);
            b.Put(litlen[p[2]]);
            b.Flush();
        }
        if (n > 0) {
            for (; n > 0; --n) b.Put(litlen[*p++]);
            b.Flush();
        }
        if (s.length != 0) {
            b.Put(coder.lengths[s.length]);
            const unsigned ds = deflate::DistanceSymbol(s.distance);
            const Code& c = coder.dist[ds];
            b.Put(c.bits | static_cast<std::uint64_t>(s.distance - kDistanceBase[ds]) << c.count,
                  c.count + kDistanceExtra[ds]);
        }
        b.Flush();
    }
    *bits = b;
    return p;
}

// Stores the bytes (nothing if there are none, unless `final`).
void Encoder::WriteStored(const std::uint8_t* start, std::size_t size, bool final) {
    if (size == 0 && !final) return;
    do {
        const std::size_t n = std::min<std::size_t>(size, 65535);
        Bits b = Open(n + 16);
        b.Put(final && n == size ? 1 : 0, 3);  // BFINAL, then BTYPE 00
        b.AlignToByte();
        b.Put(n | ((n ^ 0xFFFFu) << 16), 32);
        b.Flush();
        if (n > 0) std::memcpy(b.out, start, n);
        b.out += n;
        Close(b);
        start += n;
        size -= n;
    } while (size > 0);
}

// Counts the block's symbols and plans its codes; true if it is shortest stored (otherwise it
// is coded with the codes of its own or the fixed ones, whichever is shorter).
bool Encoder::PlanBlock(const ParsedBlock* block, deflate::BlockPlan* plan) {
    // The literals' counts, four tables in turn so that repeated bytes do not wait on each other.
    std::uint32_t hist[4][256] = {};
    const std::uint8_t* const lits = block->literals;
    const std::size_t count = block->literal_count;
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const std::uint64_t v = Load64(lits + i);  // (one load for eight)
        ++hist[0][v & 255];
        ++hist[1][(v >> 8) & 255];
        ++hist[2][(v >> 16) & 255];
        ++hist[3][(v >> 24) & 255];
        ++hist[0][(v >> 32) & 255];
        ++hist[1][(v >> 40) & 255];
        ++hist[2][(v >> 48) & 255];
        ++hist[3][v >> 56];
    }
    for (; i < count; ++i) ++hist[0][lits[i]];
    std::uint32_t litlen_freq[deflate::kLitLenSymbols], dist_freq[deflate::kDistanceSymbols];
    for (int c = 0; c < 256; ++c) litlen_freq[c] = hist[0][c] + hist[1][c] + hist[2][c] + hist[3][c];
    litlen_freq[256] = 1;
    // The matches' lengths and distances (the block's last sequence has none), in two tables
    // in turn as well: runs of matches alike are common.
    std::uint32_t lengths[2][29] = {}, distances[2][deflate::kDistanceSymbols] = {};
    const std::size_t matches = block->sequence_count - 1;
    for (std::size_t k = 0; k < matches; ++k) {
        const Sequence& s = block->sequences[k];
        ++lengths[k & 1][deflate::kLengthSymbol[s.length]];
        ++distances[k & 1][deflate::DistanceSymbol(s.distance)];
    }
    for (int c = 0; c < 29; ++c) litlen_freq[257 + c] = lengths[0][c] + lengths[1][c];
    for (int c = 0; c < deflate::kDistanceSymbols; ++c) dist_freq[c] = distances[0][c] + distances[1][c];

    deflate::PlanBlock(litlen_freq, dist_freq, plan);
    const auto size = static_cast<std::size_t>(block->stop - block->start);
    const std::uint64_t stored_bits = 8 * static_cast<std::uint64_t>(size) + 42 * (size / 65535 + 1);
    return stored_bits <= plan->dynamic_bits && stored_bits <= plan->fixed_bits;
}

void Encoder::WriteCoded(const ParsedBlock& block, const deflate::BlockPlan& plan, bool final) {
    Coder coder;
    Bits b = Open(static_cast<std::size_t>(std::min(plan.dynamic_bits, plan.fixed_bits) / 8) + 16);
    deflate::StartBlock(plan, plan.fixed_bits < plan.dynamic_bits, final, &b, coder.litlen, coder.dist);
    coder.Prepare();
    WriteSequences(&b, std::span(block.sequences, block.sequence_count), block.literals, coder);
    b.Put(coder.litlen[256]);
    b.Flush();
    Close(b);
}

void Encoder::Run(const std::uint8_t* data, std::size_t size, std::size_t history, bool last, bool pixels) {
    pixels_ = pixels;
    // No block is longer than it would be stored: its bytes and 5 more; 16 spare for a flush.
    // (Each lane's last block may be short.)
    const std::size_t blocks = size / kBlockBytes + 2 * (size / kLaneBytes + 2);
    const std::size_t most = used_ + size + 16 * blocks + 64;
    if (most > capacity_) Grow(most);
    const std::size_t back = std::min(history, kWindow);
    const std::uint8_t* const base = data - back;
    const std::uint8_t* const end = data + size;
    for (auto& t : tables_) std::fill(t.get(), t.get() + (std::size_t{1} << kHashBits), std::uint16_t{0});
    warm_ = 0;
    rep_ = 0;
    // The bytes before are in the first lane's table, so its first matches may refer into them:
    // every other one, those an even distance back (the bench's frames came out within 0.1 % of
    // their size with every one, in half the time); for rows of 16-bit pixels every fourth.
    std::uint16_t* const table = tables_[0].get();
    const std::size_t every = pixels ? 4 : 2;
    for (const std::uint8_t* p = base + (back % every); p < data && end - p >= 8; p += every) {
        const std::uint64_t v = Load64(p);
        table[((v & kMinMask) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits)] = static_cast<std::uint16_t>(p - base);
    }
    if (size == 0 && last) {
        // Nothing but a final block: the fixed codes' end of block alone.
        Bits b = Open(8);
        b.Put(1, 1);
        b.Put(1, 2);
        b.Put(0, 7);
        Close(b);
    }
    // The bytes best stored and not yet written.
    const std::uint8_t* stored_start = data;
    const std::uint8_t* stored_stop = data;
    for (const std::uint8_t* at = data; at < end;) {
        // Pieces of one size, as few as the lanes allow (no short piece left over at the end).
        const auto left = static_cast<std::size_t>(end - at);
        const std::size_t pieces = (left + 2 * kLaneBytes - 1) / (2 * kLaneBytes);
        const std::size_t piece = (left + pieces - 1) / pieces;
        const std::uint8_t* const mid = piece >= 2 * kLeastLaneBytes ? at + piece / 2 : at + piece;
        ParsePiece(base, at, mid, at + piece);
        at += piece;
        // Blocks best stored that follow each other are stored together, in as few stored
        // blocks as their bytes need.
        for (int lane = 0; lane < 2; ++lane) {
            for (std::size_t i = 0; i < lane_blocks_[lane]; ++i) {
                ParsedBlock* const block = &blocks_[lane][i];
                const bool final = last && block->stop == end;
                deflate::BlockPlan plan;
                if (PlanBlock(block, &plan)) {
                    if (stored_stop != block->start) {
                        WriteStored(stored_start, static_cast<std::size_t>(stored_stop - stored_start), false);
                        stored_start = block->start;
                    }
                    stored_stop = block->stop;
                    if (final) {
                        WriteStored(stored_start, static_cast<std::size_t>(stored_stop - stored_start), true);
                        stored_start = stored_stop;
                    }
                    continue;
                }
                WriteStored(stored_start, static_cast<std::size_t>(stored_stop - stored_start), false);
                stored_start = stored_stop = block->stop;
                WriteCoded(*block, plan, final);
            }
        }
    }
    WriteStored(stored_start, static_cast<std::size_t>(stored_stop - stored_start), false);
    Bits b = Open(8);
    if (!last) {
        // An empty stored block: the run ends on a byte boundary, not final.
        b.Put(0, 3);
        b.AlignToByte();
        b.Put(0xFFFF0000u, 32);
        b.Flush();
    } else {
        b.AlignToByte();
    }
    Close(b);
}

}  // namespace

void FastDeflateRun(const std::uint8_t* data, std::size_t size, std::size_t history, bool last,
                    std::vector<std::uint8_t>* out, bool pixels) {
    // Each thread keeps its encoder (its tables and buffers) for the next run it compresses:
    // a run starts it afresh, so its bytes are those a new encoder would write.
    thread_local Encoder encoder;
    encoder.Restart();
    // Positions are kept in 32 bits: a longer input goes as several runs.
    constexpr std::size_t kMostPerRun = std::size_t{1} << 30;
    do {
        const std::size_t n = std::min(size, kMostPerRun);
        encoder.Run(data, n, history, last && n == size, pixels);
        data += n;
        history += n;
        size -= n;
    } while (size > 0);
    encoder.AppendTo(out);
}

std::uint32_t FastAdler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return adler;
#if defined(AMBRELL_HAVE_LIBDEFLATE)
    return libdeflate_adler32(adler, data, size);
#else
    uLong a = adler;
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(size, std::size_t{1} << 30);
        a = adler32(a, data, static_cast<uInt>(n));
        data += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(a);
#endif
}

std::uint32_t FastCrc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return crc;  // (zlib would restart at a null buffer)
#if defined(AMBRELL_HAVE_LIBDEFLATE)
    return libdeflate_crc32(crc, data, size);
#else
    uLong c = crc;
    while (size > 0) {
        const std::size_t n = std::min<std::size_t>(size, std::size_t{1} << 30);
        c = crc32(c, data, static_cast<uInt>(n));
        data += n;
        size -= n;
    }
    return static_cast<std::uint32_t>(c);
#endif
}

void FastZlibCompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* out) {
    out->clear();
    out->reserve(size / 2 + 64);
    // Deflate with a 32 KiB window, the fastest kind of compression, no dictionary: (0x78 × 256
    // + 0x01) is a multiple of 31, as the header's check requires.
    out->push_back(0x78);
    out->push_back(0x01);
    FastDeflateRun(data, size, 0, true, out);
    const std::uint32_t adler = FastAdler32(1, data, size);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(adler >> shift));
}

}  // namespace simhost
