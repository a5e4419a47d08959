// Inside simhost: the deflate decoder's own parts (deflate_decoder.h), shared by its files: the
// decoding tables, the bit reader, where blocks write, and the blocks' decoding.
#ifndef AMBRELL_SIMHOST_IMAGES_DEFLATE_BLOCKS_H
#define AMBRELL_SIMHOST_IMAGES_DEFLATE_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simhost/images/deflate_decoder.h"
#include "simhost/images/deflate_format.h"

namespace simhost {
namespace inflate {

// Decoding tables: a first level indexed by the next kLitBits (kDistBits) bits of the stream,
// whose entries for longer codes name a second-level table indexed by the bits after those.
// An entry holds the bits its code takes at its level, the count of extra bits that follow
// the code, what the code is, and its value (the byte, the base length or distance, or where
// the second-level table starts; for a second-level link the extra count is that table's bits).
// Where the first level's bits hold two literals' codes whole, its entry is both (the first
// byte in the value's low half), so that runs of literals take half the lookups.
constexpr unsigned kLitBits = 11, kDistBits = 8, kCodeLengthBits = 7;
// Enough for every code: the first level, and for each of at most 286 (30) symbols a
// second-level table of at most 2^(15 - first level's bits) entries.
constexpr std::size_t kLitSize = (1u << kLitBits) + 286 * (1u << (15 - kLitBits)), kDistSize = 768;

// The two kinds of literal entries come first: a literal is a kind below kCopy.
enum Kind : std::uint32_t { kLiteral = 0, kTwoLiterals = 1, kCopy = 2, kEndOfBlock = 3, kLink = 4, kNoCode = 5 };

constexpr std::uint32_t Entry(unsigned bits, unsigned extra, Kind kind, unsigned value) {
    return bits | (extra << 5) | (static_cast<std::uint32_t>(kind) << 9) | (value << 16);
}
inline unsigned CodeBits(std::uint32_t e) { return e & 31u; }
inline unsigned ExtraBits(std::uint32_t e) { return (e >> 5) & 15u; }
inline unsigned KindOf(std::uint32_t e) { return (e >> 9) & 7u; }
inline unsigned ValueOf(std::uint32_t e) { return e >> 16; }
inline std::uint64_t Mask(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

enum class Code { kLiterals, kDistances, kCodeLengths };

inline std::uint32_t SymbolEntry(Code code, unsigned symbol, unsigned bits) {
    switch (code) {
        case Code::kLiterals:
            if (symbol < 256) return Entry(bits, 0, kLiteral, symbol);
            if (symbol == 256) return Entry(bits, 0, kEndOfBlock, 0);
            if (symbol < 286) return Entry(bits, kLengthExtra[symbol - 257], kCopy, kLengthBase[symbol - 257]);
            return Entry(bits, 0, kNoCode, 0);  // 286 and 287 have fixed codes but stand for nothing
        case Code::kDistances:
            if (symbol < 30) return Entry(bits, kDistanceExtra[symbol], kCopy, kDistanceBase[symbol]);
            return Entry(bits, 0, kNoCode, 0);
        case Code::kCodeLengths: break;
    }
    return Entry(bits, 0, kLiteral, symbol);
}

// The stream's bits, lowest first, through a 64-bit buffer. Past the data's end it reads
// zeros; Refill says false once bits beyond the end have been taken.
struct Reader {
    const std::uint8_t* in;
    std::size_t size;
    std::size_t pos = 0;  // next byte to load
    std::uint64_t buf = 0;
    unsigned count = 0;  // bits in buf

    Reader(const std::uint8_t* data, std::size_t n) : in(data), size(n) {}
    std::uint64_t bit() const { return std::uint64_t{pos} * 8 - count; }
    bool Seek(std::uint64_t at) {
        if (at > std::uint64_t{size} * 8) return false;
        pos = static_cast<std::size_t>(at >> 3);
        buf = 0;
        count = 0;
        Refill();
        Drop(static_cast<unsigned>(at & 7));
        return true;
    }
    // At least 56 bits in the buffer.
    bool Refill() {
        if (pos <= size && size - pos >= 8) {
            buf |= Load64(in + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
            return true;
        }
        while (count <= 56) {
            buf |= std::uint64_t{pos < size ? in[pos] : 0u} << count;
            ++pos;
            count += 8;
        }
        return bit() <= std::uint64_t{size} * 8;
    }
    void Drop(unsigned n) {
        buf >>= n;
        count -= n;
    }
    unsigned Take(unsigned n) {
        const auto v = static_cast<unsigned>(buf & Mask(n));
        Drop(n);
        return v;
    }
    // To the next byte boundary; the byte there, with nothing left in the buffer.
    std::size_t AlignedByte() {
        Drop(count & 7);
        const std::size_t at = pos - count / 8;
        pos = at;
        buf = 0;
        count = 0;
        return at;
    }
};

// Writes bytes into [begin, limit); a match reaching before `begin` reads the window.
struct ByteSink {
    using Sym = std::uint8_t;
    std::uint8_t *begin, *at, *limit;
    const std::uint8_t* window;
    std::size_t window_valid;
    bool Room(std::size_t n) { return static_cast<std::size_t>(limit - at) >= n; }
    // A match of `len` from `d` back whose source starts before `begin`, exactly.
    bool FromWindow(std::size_t d, std::size_t len) {
        if (d - static_cast<std::size_t>(at - begin) > window_valid || !Room(len)) return false;
        for (std::size_t k = 0; k < len; ++k) {
            const std::ptrdiff_t from = (at - begin) + static_cast<std::ptrdiff_t>(k) - static_cast<std::ptrdiff_t>(d);
            at[k] = from >= 0 ? begin[from] : window[static_cast<std::ptrdiff_t>(kWindow) + from];
        }
        at += len;
        return true;
    }
};

// Writes symbols into a SymbolOut's buffer, sliding it back when it is full.
struct SymbolSink {
    using Sym = std::uint16_t;
    SymbolOut* out;
    std::uint16_t *begin, *at, *limit;
    explicit SymbolSink(SymbolOut* o)
        : out(o), begin(o->buffer_.data()), at(o->at_), limit(o->buffer_.data() + o->buffer_.size()) {}
    bool Room(std::size_t n) {
        if (static_cast<std::size_t>(limit - at) >= n) return true;
        std::memmove(begin, at - kWindow, kWindow * sizeof(std::uint16_t));
        out->slid_ += static_cast<std::size_t>(at - kWindow - begin);
        at = begin + kWindow;
        return static_cast<std::size_t>(limit - at) >= n;
    }
    bool FromWindow(std::size_t, std::size_t) { return false; }  // the buffer holds the window
    void Done() { out->at_ = at; }
};

// A match's copy, `d` back, `len` long, with room for `len` and 16 bytes more: in 16-byte
// pieces where the distance is at least that, else in 8-byte ones, each read wholly before it
// is written (for distances under 8 bytes, from the pattern's repeat at least a piece back).
template <typename Sym>
inline void CopyMatch(Sym* at, std::size_t d, std::size_t len) {
    constexpr std::size_t kPiece = 8 / sizeof(Sym);
    const Sym* from = at - d;
    if (d >= 2 * kPiece) {
        for (std::size_t k = 0; k < len; k += 2 * kPiece) std::memcpy(at + k, from + k, 16);
        return;
    }
    if (d >= kPiece) {
        for (std::size_t k = 0; k < len; k += kPiece) std::memcpy(at + k, from + k, 8);
        return;
    }
    for (std::size_t k = 0; k < kPiece; ++k) at[k] = from[k];
    const std::size_t step = (kPiece + d - 1) / d * d;
    for (std::size_t k = kPiece; k < len; k += kPiece) std::memcpy(at + k, at + k - step, 8);
}

// Room for three entries of literals and the longest match with its copy's spare 16 bytes.
constexpr std::size_t kFastRoom = 6 + 258 + 16;

// A Huffman-coded block's symbols up to its end. The reader's and the sink's positions are
// held in locals while it runs (stores of output bytes could otherwise alias them).
template <typename Sink>
bool HuffmanBlock(Reader& r, const std::uint32_t* lit, const std::uint32_t* dist, Sink& s) {
    using Sym = typename Sink::Sym;
    const std::uint8_t* const in = r.in;
    const std::size_t size = r.size;
    std::uint64_t buf = r.buf;
    unsigned count = r.count;
    std::size_t pos = r.pos;
    Sym* at = s.at;
    bool ended = false;
    auto room = [&](std::size_t n) {
        if (static_cast<std::size_t>(s.limit - at) >= n) return true;
        s.at = at;
        const bool enough = s.Room(n);
        at = s.at;
        return enough;
    };
    auto refill = [&] {
        buf |= Load64(in + pos) << count;
        pos += (63 - count) >> 3;
        count |= 56;
    };
    auto literals = [&](std::uint32_t e) {
        at[0] = static_cast<Sym>(ValueOf(e) & 0xFFu);
        at[1] = static_cast<Sym>(ValueOf(e) >> 8);
        at += 1 + (KindOf(e) == kTwoLiterals);
        buf >>= CodeBits(e);
        count -= CodeBits(e);
    };
    for (;;) {
        // While 16 bytes of the stream follow and there is room for three entries of literals
        // and the longest match's copy: no checks of either. Up to three first-level entries of
        // literals (11 bits each at most) from one refill, and a refill before a length and its
        // distance (48 bits at most); whatever else is left to the careful path below, unread.
        while (pos <= size && size - pos >= 16 && static_cast<std::size_t>(s.limit - at) >= kFastRoom) {
            refill();
            std::uint32_t e = lit[buf & Mask(kLitBits)];
            if (KindOf(e) < kCopy) {
                literals(e);
                e = lit[buf & Mask(kLitBits)];
                if (KindOf(e) < kCopy) {
                    literals(e);
                    e = lit[buf & Mask(kLitBits)];
                    if (KindOf(e) < kCopy) {
                        literals(e);
                        continue;
                    }
                }
                refill();
            }
            if (KindOf(e) == kLink) {
                buf >>= kLitBits;
                count -= kLitBits;
                e = lit[ValueOf(e) + (buf & Mask(ExtraBits(e)))];
                if (KindOf(e) == kLiteral) {
                    literals(e);
                    continue;
                }
                if (KindOf(e) != kCopy) {  // the end (taken here: the first level's bits are gone)
                    buf >>= CodeBits(e);
                    count -= CodeBits(e);
                    ended = KindOf(e) == kEndOfBlock;
                    goto done;
                }
            }
            if (KindOf(e) != kCopy) break;
            const std::size_t len = ValueOf(e) + ((buf >> CodeBits(e)) & Mask(ExtraBits(e)));
            buf >>= CodeBits(e) + ExtraBits(e);
            count -= CodeBits(e) + ExtraBits(e);
            e = dist[buf & Mask(kDistBits)];
            if (KindOf(e) == kLink) {
                buf >>= kDistBits;
                count -= kDistBits;
                e = dist[ValueOf(e) + (buf & Mask(ExtraBits(e)))];
            }
            if (KindOf(e) != kCopy) goto done;
            const std::size_t d = ValueOf(e) + ((buf >> CodeBits(e)) & Mask(ExtraBits(e)));
            buf >>= CodeBits(e) + ExtraBits(e);
            count -= CodeBits(e) + ExtraBits(e);
            if (d > static_cast<std::size_t>(at - s.begin)) {
                s.at = at;
                if (!s.FromWindow(d, len)) goto done;
                at = s.at;
                continue;
            }
            CopyMatch(at, d, len);
            at += len;
        }
        if (pos <= size && size - pos >= 8) {
            refill();
        } else {
            while (count <= 56) {
                buf |= std::uint64_t{pos < size ? in[pos] : 0u} << count;
                ++pos;
                count += 8;
            }
            if (std::uint64_t{pos} * 8 - count > std::uint64_t{size} * 8) break;
        }
        std::uint32_t e = lit[buf & Mask(kLitBits)];
        if (KindOf(e) == kLink) {
            buf >>= kLitBits;
            count -= kLitBits;
            e = lit[ValueOf(e) + (buf & Mask(ExtraBits(e)))];
        }
        unsigned kind = KindOf(e);
        if (kind < kCopy) {
            // Literals, one or two an entry, follow each other while the buffer holds a whole
            // code. Both of an entry's bytes are stored where there is room for two.
            for (;;) {
                const bool two = KindOf(e) == kTwoLiterals;
                if (static_cast<std::size_t>(s.limit - at) < 2) {
                    if (!room(1u + two)) goto done;
                    if (static_cast<std::size_t>(s.limit - at) < 2) {  // the last place, one literal
                        *at++ = static_cast<Sym>(ValueOf(e));
                        buf >>= CodeBits(e);
                        count -= CodeBits(e);
                        break;
                    }
                }
                at[0] = static_cast<Sym>(ValueOf(e) & 0xFFu);
                at[1] = static_cast<Sym>(ValueOf(e) >> 8);
                at += 1 + two;
                buf >>= CodeBits(e);
                count -= CodeBits(e);
                if (count < 15) break;
                e = lit[buf & Mask(kLitBits)];
                if (KindOf(e) >= kCopy) break;
            }
            if (count < 15 || KindOf(e) < kCopy || KindOf(e) == kLink) continue;
            kind = KindOf(e);
            if (count < 48) continue;  // a length and its distance need up to 48 bits
        }
        if (kind == kEndOfBlock) {
            buf >>= CodeBits(e);
            count -= CodeBits(e);
            ended = true;
            break;
        }
        if (kind != kCopy) break;
        const std::size_t len = ValueOf(e) + ((buf >> CodeBits(e)) & Mask(ExtraBits(e)));
        buf >>= CodeBits(e) + ExtraBits(e);
        count -= CodeBits(e) + ExtraBits(e);
        // At most 20 bits taken since the refill: the distance's 28 are there.
        e = dist[buf & Mask(kDistBits)];
        if (KindOf(e) == kLink) {
            buf >>= kDistBits;
            count -= kDistBits;
            e = dist[ValueOf(e) + (buf & Mask(ExtraBits(e)))];
        }
        if (KindOf(e) != kCopy) break;
        const std::size_t d = ValueOf(e) + ((buf >> CodeBits(e)) & Mask(ExtraBits(e)));
        buf >>= CodeBits(e) + ExtraBits(e);
        count -= CodeBits(e) + ExtraBits(e);
        const bool spare = room(len + 16);
        if (!spare && !room(len)) break;
        if (d > static_cast<std::size_t>(at - s.begin)) {
            s.at = at;
            if (!s.FromWindow(d, len)) break;
            at = s.at;
            continue;
        }
        if (spare) {
            CopyMatch(at, d, len);
        } else {
            const Sym* from = at - d;
            for (std::size_t k = 0; k < len; ++k) at[k] = from[k];
        }
        at += len;
    }
done:
    r.buf = buf;
    r.count = count;
    r.pos = pos;
    s.at = at;
    return ended;
}

template <typename Sink>
bool StoredBlock(Reader& r, Sink& s) {
    using Sym = typename Sink::Sym;
    std::size_t at = r.AlignedByte();
    if (at > r.size || r.size - at < 4) return false;
    const unsigned len = r.in[at] | (unsigned{r.in[at + 1]} << 8);
    const unsigned nlen = r.in[at + 2] | (unsigned{r.in[at + 3]} << 8);
    if (len != (~nlen & 0xFFFFu)) return false;
    at += 4;
    if (r.size - at < len || !s.Room(len)) return false;
    for (unsigned k = 0; k < len; ++k) s.at[k] = static_cast<Sym>(r.in[at + k]);
    s.at += len;
    r.pos = at + len;
    return true;
}

// The canonical code of the lengths as a table (deflate_decoder.cpp). False when the lengths
// over-subscribe the code or leave part of it unused, except for a distance code of a single
// one-bit code (the format's way of coding one distance), whose other half decodes to no code.
bool BuildTable(const std::uint8_t* lengths, unsigned n, Code code, std::uint32_t* table, std::size_t capacity);

// The fixed codes' tables.
const Tables& FixedTables();

struct Tables {
    std::uint32_t lit[kLitSize];
    std::uint32_t dist[kDistSize];
};

// A dynamic block's header: the code-length code, then the literal/length and distance codes.
bool ReadDynamicHeader(Reader& r, Tables* t);

// One block from the reader's position, its 3 header bits included. *final says whether it
// was the stream's last.
template <typename Sink>
bool Block(Reader& r, Tables* dynamic, Sink& s, bool* final) {
    if (!r.Refill()) return false;
    *final = r.Take(1) != 0;
    switch (r.Take(2)) {
        case 0: return StoredBlock(r, s);
        case 1: return HuffmanBlock(r, FixedTables().lit, FixedTables().dist, s);
        case 2: return ReadDynamicHeader(r, dynamic) && HuffmanBlock(r, dynamic->lit, dynamic->dist, s);
        default: return false;
    }
}

// The three bits from `bit` (zeros past the end).
inline unsigned ThreeBits(const std::uint8_t* in, std::size_t size, std::uint64_t bit) {
    const std::size_t at = static_cast<std::size_t>(bit >> 3);
    const unsigned two = (at < size ? in[at] : 0u) | ((at + 1 < size ? in[at + 1] : 0u) << 8);
    return (two >> (bit & 7)) & 7u;
}

// Whether block starts at `a` and `b`, a few bits apart, are one stored block: both headers
// say "stored, not final" and lead to the same byte boundary, so either decodes alike.
inline bool SameStoredBlock(const std::uint8_t* in, std::size_t size, std::uint64_t a, std::uint64_t b) {
    return (a < b ? b - a : a - b) < 8 && ThreeBits(in, size, a) == 0 && ThreeBits(in, size, b) == 0 &&
           (a + 3 + 7) / 8 == (b + 3 + 7) / 8;
}

// Blocks from `start_bit` until one starts at or past `stop_bit` (or the final one ends), each
// decoded by block(reader, &final).
template <typename BlockFn>
End Blocks(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit, BlockFn&& block,
           std::uint64_t* end_bit) {
    Reader r(in, size);
    if (!r.Seek(start_bit)) return End::kError;
    for (;;) {
        const std::uint64_t b = r.bit();
        *end_bit = b;
        if (SameStoredBlock(in, size, b, stop_bit)) return End::kLanded;
        if (b >= stop_bit) return b == stop_bit ? End::kLanded : End::kPassed;
        bool final = false;
        if (!block(r, &final) || r.bit() > std::uint64_t{size} * 8) return End::kError;
        if (final) {
            *end_bit = r.bit();
            return End::kFinal;
        }
    }
}

}  // namespace inflate
}  // namespace simhost

#endif
