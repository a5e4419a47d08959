#include "simhost/images/deflate_decoder.h"

#include "simhost/images/deflate_format.h"

#include <algorithm>
#include <cstring>

namespace simhost {
namespace inflate {
namespace {

// Decoding tables: a first level indexed by the next kLitBits (kDistBits) bits of the stream,
// whose entries for longer codes name a second-level table indexed by the bits after those.
// An entry holds the bits its code takes at its level, the count of extra bits that follow
// the code, what the code is, and its value (the byte, the base length or distance, or where
// the second-level table starts; for a second-level link the extra count is that table's bits).
constexpr unsigned kLitBits = 10, kDistBits = 8, kCodeLengthBits = 7;
// Enough for every complete code: at most 286 (30) symbols, codes of at most 15 bits.
constexpr std::size_t kLitSize = 2560, kDistSize = 768;

enum Kind : std::uint32_t { kLiteral = 0, kCopy = 1, kEndOfBlock = 2, kLink = 3, kNoCode = 4 };

constexpr std::uint32_t Entry(unsigned bits, unsigned extra, Kind kind, unsigned value) {
    return bits | (extra << 5) | (static_cast<std::uint32_t>(kind) << 9) | (value << 16);
}
inline unsigned CodeBits(std::uint32_t e) { return e & 31u; }
inline unsigned ExtraBits(std::uint32_t e) { return (e >> 5) & 15u; }
inline unsigned KindOf(std::uint32_t e) { return (e >> 9) & 7u; }
inline unsigned ValueOf(std::uint32_t e) { return e >> 16; }
inline std::uint64_t Mask(unsigned bits) { return (std::uint64_t{1} << bits) - 1; }

enum class Code { kLiterals, kDistances, kCodeLengths };

std::uint32_t SymbolEntry(Code code, unsigned symbol, unsigned bits) {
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

// The canonical code of the lengths as a table. False when the lengths over-subscribe the
// code or leave part of it unused, except for a distance code of a single one-bit code (the
// format's way of coding one distance), whose other half decodes to no code.
bool BuildTable(const std::uint8_t* lengths, unsigned n, Code code, std::uint32_t* table, std::size_t capacity) {
    const unsigned root = code == Code::kLiterals ? kLitBits : code == Code::kDistances ? kDistBits : kCodeLengthBits;
    unsigned count[16] = {};
    for (unsigned s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len < 16; ++len) {
        left = 2 * left - static_cast<int>(count[len]);
        if (left < 0) return false;
    }
    unsigned used_codes = 0;
    for (unsigned len = 1; len < 16; ++len) used_codes += count[len];
    const bool gaps = left > 0;
    if (gaps && !(code == Code::kDistances && used_codes == 1 && count[1] == 1)) return false;
    unsigned next[16] = {};
    for (unsigned len = 1, c = 0; len < 16; ++len) {
        c = (c + count[len - 1]) << 1;
        next[len] = c;
    }
    std::uint16_t reversed[288];
    const unsigned root_mask = (1u << root) - 1;
    std::uint8_t longest[1u << kLitBits];
    std::fill(longest, longest + root_mask + 1, std::uint8_t{0});
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const unsigned c = next[len]++;
        unsigned r = 0;
        for (unsigned b = 0; b < len; ++b) r |= ((c >> b) & 1u) << (len - 1 - b);
        reversed[s] = static_cast<std::uint16_t>(r);
        if (len > root)
            longest[r & root_mask] = static_cast<std::uint8_t>(std::max<unsigned>(longest[r & root_mask], len));
    }
    std::size_t size = std::size_t{1} << root;
    if (gaps) std::fill(table, table + size, Entry(1, 0, kNoCode, 0));
    for (unsigned p = 0; p <= root_mask; ++p) {
        if (longest[p] == 0) continue;
        const unsigned bits = longest[p] - root;
        if (size + (std::size_t{1} << bits) > capacity) return false;
        table[p] = Entry(root, bits, kLink, static_cast<unsigned>(size));
        size += std::size_t{1} << bits;
    }
    for (unsigned s = 0; s < n; ++s) {
        const unsigned len = lengths[s];
        if (len == 0) continue;
        const unsigned r = reversed[s];
        if (len <= root) {
            const std::uint32_t e = SymbolEntry(code, s, len);
            for (unsigned i = r; i <= root_mask; i += 1u << len) table[i] = e;
        } else {
            const std::uint32_t link = table[r & root_mask];
            const std::uint32_t e = SymbolEntry(code, s, len - root);
            for (unsigned i = r >> root; i < (1u << ExtraBits(link)); i += 1u << (len - root))
                table[ValueOf(link) + i] = e;
        }
    }
    return true;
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

}  // namespace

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

namespace {

// A match's copy, `d` back, `len` long, with room for `len` and 8 bytes more: in 8-byte
// pieces, each read wholly before it is written (for distances under a piece, from the
// pattern's repeat at least a piece back).
template <typename Sym>
inline void CopyMatch(Sym* at, std::size_t d, std::size_t len) {
    constexpr std::size_t kPiece = 8 / sizeof(Sym);
    const Sym* from = at - d;
    if (d >= kPiece) {
        for (std::size_t k = 0; k < len; k += kPiece) std::memcpy(at + k, from + k, 8);
        return;
    }
    for (std::size_t k = 0; k < kPiece; ++k) at[k] = from[k];
    const std::size_t step = (kPiece + d - 1) / d * d;
    for (std::size_t k = kPiece; k < len; k += kPiece) std::memcpy(at + k, at + k - step, 8);
}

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
    for (;;) {
        if (pos <= size && size - pos >= 8) {
            buf |= Load64(in + pos) << count;
            pos += (63 - count) >> 3;
            count |= 56;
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
        if (kind == kLiteral) {
            // Literals follow each other while the buffer holds a whole code.
            for (;;) {
                if (at == s.limit && !room(1)) goto done;
                *at++ = static_cast<Sym>(ValueOf(e));
                buf >>= CodeBits(e);
                count -= CodeBits(e);
                if (count < 15) break;
                e = lit[buf & Mask(kLitBits)];
                if (KindOf(e) != kLiteral) break;
            }
            if (count < 15 || KindOf(e) == kLink) continue;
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
        const bool spare = room(len + 8);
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

const Tables& FixedTables();

}  // namespace

struct Tables {
    std::uint32_t lit[kLitSize];
    std::uint32_t dist[kDistSize];
};

namespace {

const Tables& FixedTables() {
    static const Tables fixed = [] {
        Tables t{};
        std::uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        BuildTable(lengths, 288, Code::kLiterals, t.lit, kLitSize);
        std::fill(lengths, lengths + 32, 5);
        BuildTable(lengths, 32, Code::kDistances, t.dist, kDistSize);
        return t;
    }();
    return fixed;
}

// A dynamic block's header: the code-length code, then the literal/length and distance codes.
bool ReadDynamicHeader(Reader& r, Tables* t) {
    if (!r.Refill()) return false;
    const unsigned hlit = r.Take(5) + 257, hdist = r.Take(5) + 1, hclen = r.Take(4) + 4;
    if (hlit > 286 || hdist > 30) return false;
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) {
        if (r.count < 3 && !r.Refill()) return false;
        code_lengths[kHeaderOrder[i]] = static_cast<std::uint8_t>(r.Take(3));
    }
    std::uint32_t table[1u << kCodeLengthBits];
    if (!BuildTable(code_lengths, 19, Code::kCodeLengths, table, 1u << kCodeLengthBits)) return false;
    std::uint8_t lengths[286 + 30] = {};
    const unsigned n = hlit + hdist;
    for (unsigned i = 0; i < n;) {
        if (r.count < 14 && !r.Refill()) return false;
        const std::uint32_t e = table[r.buf & Mask(kCodeLengthBits)];
        r.Drop(CodeBits(e));
        const unsigned sym = ValueOf(e);
        if (sym < 16) {
            lengths[i++] = static_cast<std::uint8_t>(sym);
            continue;
        }
        unsigned repeat = 0;
        std::uint8_t value = 0;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + r.Take(2);
        } else if (sym == 17) {
            repeat = 3 + r.Take(3);
        } else {
            repeat = 11 + r.Take(7);
        }
        if (repeat > n - i) return false;
        std::fill(lengths + i, lengths + i + repeat, value);
        i += repeat;
    }
    if (lengths[256] == 0) return false;  // no end to the block
    return BuildTable(lengths, hlit, Code::kLiterals, t->lit, kLitSize) &&
           BuildTable(lengths + hlit, hdist, Code::kDistances, t->dist, kDistSize) && r.Refill();
}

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
unsigned ThreeBits(const std::uint8_t* in, std::size_t size, std::uint64_t bit) {
    const std::size_t at = static_cast<std::size_t>(bit >> 3);
    const unsigned two = (at < size ? in[at] : 0u) | ((at + 1 < size ? in[at + 1] : 0u) << 8);
    return (two >> (bit & 7)) & 7u;
}

// Whether block starts at `a` and `b`, a few bits apart, are one stored block: both headers
// say "stored, not final" and lead to the same byte boundary, so either decodes alike.
bool SameStoredBlock(const std::uint8_t* in, std::size_t size, std::uint64_t a, std::uint64_t b) {
    return (a < b ? b - a : a - b) < 8 && ThreeBits(in, size, a) == 0 && ThreeBits(in, size, b) == 0 &&
           (a + 3 + 7) / 8 == (b + 3 + 7) / 8;
}

template <typename Sink>
End Blocks(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit, Tables* t,
           Sink& s, std::uint64_t* end_bit) {
    Reader r(in, size);
    if (!r.Seek(start_bit)) return End::kError;
    for (;;) {
        const std::uint64_t b = r.bit();
        *end_bit = b;
        if (SameStoredBlock(in, size, b, stop_bit)) return End::kLanded;
        if (b >= stop_bit) return b == stop_bit ? End::kLanded : End::kPassed;
        bool final = false;
        if (!Block(r, t, s, &final) || r.bit() > std::uint64_t{size} * 8) return End::kError;
        if (final) {
            *end_bit = r.bit();
            return End::kFinal;
        }
    }
}

}  // namespace

SymbolOut::SymbolOut() = default;

void SymbolOut::Reset() {
    if (buffer_.empty()) buffer_.resize(kWindow + (std::size_t{1} << 17));  // slid back every 128 Ki symbols
    for (std::size_t k = 0; k < kWindow; ++k) buffer_[k] = static_cast<std::uint16_t>(256 + k);
    at_ = buffer_.data() + kWindow;
    slid_ = 0;
}

std::size_t SymbolOut::produced() const { return slid_ + static_cast<std::size_t>(at_ - (buffer_.data() + kWindow)); }

Decoder::Decoder() : tables_(new Tables) {}
Decoder::~Decoder() { delete tables_; }

End Decoder::Run(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit,
                 ByteOut* out, std::uint64_t* end_bit) {
    ByteSink s{out->begin, out->at, out->limit, out->window, out->window_valid};
    const End end = Blocks(in, size, start_bit, stop_bit, tables_, s, end_bit);
    out->at = s.at;
    return end;
}

End Decoder::Run(const std::uint8_t* in, std::size_t size, std::uint64_t start_bit, std::uint64_t stop_bit,
                 SymbolOut* out, std::uint64_t* end_bit) {
    SymbolSink s(out);
    const End end = Blocks(in, size, start_bit, stop_bit, tables_, s, end_bit);
    s.Done();
    return end;
}

namespace {

// 57 bits of the stream from `bit` (which needs 8 bytes from its byte on).
std::uint64_t Peek57(const std::uint8_t* in, std::uint64_t bit) { return Load64(in + (bit >> 3)) >> (bit & 7); }

// The Kraft sums (in 128ths) of four 3-bit code lengths, a length of 0 counting nothing.
const std::uint16_t* FourLengthSums() {
    static const auto sums = [] {
        std::vector<std::uint16_t> t(4096);
        for (unsigned v = 0; v < 4096; ++v) {
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned len = (v >> (3 * k)) & 7u;
                if (len != 0) t[v] = static_cast<std::uint16_t>(t[v] + (128u >> len));
            }
        }
        return t;
    }();
    return sums.data();
}

// What most bit positions fail on, looked at without decoding: a dynamic block's header
// counts in range and a complete code-length code, or a stored block's zero bits and length.
bool CouldStartBlock(const std::uint8_t* in, std::size_t size, std::uint64_t bit) {
    if ((bit >> 3) + 16 > size) return true;  // near the end: the full check only
    const std::uint64_t w = Peek57(in, bit);
    switch ((w >> 1) & 3u) {
        case 2: {
            if (((w >> 3) & 31u) > 29 || ((w >> 8) & 31u) > 29) return false;
            const unsigned hclen = static_cast<unsigned>((w >> 13) & 15u) + 4;
            std::uint64_t lengths = Peek57(in, bit + 17) & Mask(3 * hclen);
            const std::uint16_t* sums = FourLengthSums();
            unsigned kraft = 0;
            for (unsigned k = 0; k < 5; ++k, lengths >>= 12) kraft += sums[lengths & 4095u];
            return kraft == 128;
        }
        case 0: {
            const unsigned pad = (8 - static_cast<unsigned>((bit + 3) & 7)) & 7u;
            if (((w >> 3) & Mask(pad)) != 0) return false;
            const std::uint8_t* at = in + ((bit + 3 + 7) >> 3);
            return (at[0] ^ at[2]) == 0xFF && (at[1] ^ at[3]) == 0xFF;
        }
        default: return false;
    }
}

}  // namespace

bool Decoder::BlockStartsAt(const std::uint8_t* in, std::size_t size, std::uint64_t bit, SymbolOut* scratch) {
    if (!CouldStartBlock(in, size, bit)) return false;
    Reader r(in, size);
    if (!r.Seek(bit) || !r.Refill()) return false;
    const bool final = r.Take(1) != 0;
    const unsigned type = r.Take(2);
    // Most bit positions fail on the block type, the header's counts or its code-length code.
    if (type == 2) {
        if (!ReadDynamicHeader(r, tables_)) return false;
    } else if (type == 0) {
        // Encoders fill the bits up to the byte boundary with zeros.
        Reader peek = r;
        if ((peek.buf & Mask(peek.count & 7)) != 0) return false;
        const std::size_t at = peek.AlignedByte();
        if (at > size || size - at < 4 || (in[at] ^ in[at + 2]) != 0xFF || (in[at + 1] ^ in[at + 3]) != 0xFF)
            return false;
    } else {
        return false;
    }
    scratch->Reset();
    SymbolSink s(scratch);
    const bool sound = (type == 2 ? HuffmanBlock(r, tables_->lit, tables_->dist, s) : StoredBlock(r, s)) &&
                       r.bit() <= std::uint64_t{size} * 8;
    s.Done();
    if (!sound) return false;
    if (final) {
        const std::size_t at = r.AlignedByte();
        return at <= size && size - at == 4;
    }
    // A fixed-code block after it would say little: its header is any three bits.
    if (!r.Refill()) return false;
    r.Drop(1);
    switch (r.Take(2)) {
        case 0: {
            if ((r.buf & Mask(r.count & 7)) != 0) return false;
            const std::size_t at = r.AlignedByte();
            return at <= size && size - at >= 4 && (in[at] ^ in[at + 2]) == 0xFF && (in[at + 1] ^ in[at + 3]) == 0xFF;
        }
        case 2: return ReadDynamicHeader(r, tables_);
        default: return false;
    }
}

}  // namespace inflate
}  // namespace simhost
