#include "simhost/images/fast_deflate.h"

#include "simhost/images/deflate_format.h"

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

namespace simhost {
namespace {

constexpr std::size_t kWindow = 32768;  // the farthest a match may refer back
constexpr std::size_t kMaxMatch = 258;
// Matches shorter than this are not taken: in filtered picture rows a short match mostly
// stands for small differences that literals code in a bit or two each (and fewer, longer
// matches are quicker to find: 8 bytes against 6 made 8-bit frames 0 to 7 % smaller and 16-bit
// ones up to 5 % larger or smaller, and the encoder 5 to 17 % faster). At most 8.
constexpr std::size_t kMinMatch = 8;
constexpr std::uint64_t kMinMask = ~std::uint64_t{0} >> (64 - 8 * kMinMatch);  // the bytes that must match
constexpr int kHashBits = 14;  // 16K positions of 2 bytes: the table stays in the level 1 cache
// The input a block covers, about: it may end up to a match (or a stride) later, and then
// still fits one stored block (65535 bytes) when stored.
constexpr std::size_t kBlockBytes = 65535 - kMaxMatch - 8;
// Where matches are scarce, the parse passes over positions faster and faster: after each
// 2^kSkipShift positions without a match it moves one more at a time, up to kMaxStep.
constexpr unsigned kSkipShift = 3;
constexpr unsigned kMaxStep = 8;
constexpr int kMaxBits = 15;       // the longest literal/length and distance code
constexpr int kMaxHeaderBits = 7;  // the longest code of the code lengths' code

// Length 3..258 to its symbol less 257.
constexpr auto kLengthSymbol = [] {
    std::array<std::uint8_t, kMaxMatch + 1> t{};
    for (int s = 0; s < 29; ++s) {
        const int next = s == 28 ? 259 : kLengthBase[s + 1];
        for (int l = kLengthBase[s]; l < next; ++l) t[static_cast<std::size_t>(l)] = static_cast<std::uint8_t>(s);
    }
    return t;
}();
// Distance d to its symbol: at [d - 1] up to 256, beyond at [256 + (d - 1) / 128] (every
// symbol from 257 on covers whole multiples of 128).
constexpr auto kDistanceSymbol = [] {
    std::array<std::uint8_t, 512> t{};
    for (int s = 0; s < 30; ++s) {
        for (int d = kDistanceBase[s]; d < kDistanceBase[s] + (1 << kDistanceExtra[s]); ++d)
            t[static_cast<std::size_t>(d <= 256 ? d - 1 : 256 + ((d - 1) >> 7))] = static_cast<std::uint8_t>(s);
    }
    return t;
}();
inline unsigned DistanceSymbol(std::size_t d) { return kDistanceSymbol[d <= 256 ? d - 1 : 256 + ((d - 1) >> 7)]; }

// Loads and stores in little-endian order whatever the machine's, so the hashes, and with
// them the matches found, are the same everywhere.
inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) v |= std::uint64_t{p[i]} << (8 * i);
    }
    return v;
}
inline void Store64(std::uint8_t* p, std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// The hash of the kMinMatch bytes a 64-bit little-endian load begins with.
inline std::uint32_t Hash(std::uint64_t v) {
    return static_cast<std::uint32_t>(((v & kMinMask) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

// How many of the first `most` bytes at `a` and `b` are equal.
inline std::size_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::size_t most) {
    std::size_t n = 0;
    while (n + 8 <= most) {
        const std::uint64_t x = Load64(a + n) ^ Load64(b + n);
        if (x != 0) return n + static_cast<std::size_t>(std::countr_zero(x) >> 3);
        n += 8;
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

// A Huffman code word, its bits in the order they are sent (deflate sends codes from their
// most significant bit on, into a stream filled from each byte's least significant bit).
struct Code {
    std::uint32_t bits = 0;
    std::uint32_t count = 0;
};

// Lengths for a Huffman code of the `n` symbols counted in `freq`, none longer than `limit`,
// whose Kraft sum is exactly one: zlib's decoder refuses an incomplete code (other than a
// single one-bit code), so every code sent is complete. Symbols counted 0 get no code (length
// 0). At least two symbols must be counted.
void BuildLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
    constexpr int kMost = 288;
    int order[kMost];  // the counted symbols, least frequent first (ties by symbol)
    int m = 0;
    for (int s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) order[m++] = s;
    }
    std::sort(order, order + m, [&](int a, int b) { return freq[a] != freq[b] ? freq[a] < freq[b] : a < b; });
    // The tree: leaves 0..m-1 in that order, then the inner nodes as they are made, which come
    // in order of weight; each step joins the two lightest of the leaves and inner nodes left.
    std::uint64_t weight[2 * kMost];
    int parent[2 * kMost];
    for (int i = 0; i < m; ++i) weight[i] = freq[order[i]];
    int leaf = 0, inner = m;
    for (int node = m; node < 2 * m - 1; ++node) {
        int pick[2];
        for (int& p : pick) p = leaf < m && (inner == node || weight[leaf] <= weight[inner]) ? leaf++ : inner++;
        weight[node] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = parent[pick[1]] = node;
    }
    int length[2 * kMost];
    length[2 * m - 2] = 0;
    for (int i = 2 * m - 3; i >= 0; --i) length[i] = length[parent[i]] + 1;

    // Codes past the limit are cut to it, which makes the Kraft sum (in units of 2^-limit)
    // too large; lengthening the longest codes still short of the limit brings it down to at
    // most one, and shortening the most frequent codes the remainder allows brings it back up
    // to exactly one (the longest codes always fit the remainder, which is a multiple of what
    // shortening one of them adds).
    const std::uint32_t whole = 1u << limit;
    std::uint32_t kraft = 0;
    for (int i = 0; i < m; ++i) {
        length[i] = std::min(length[i], limit);
        kraft += 1u << (limit - length[i]);
    }
    while (kraft > whole) {
        int best = -1;
        for (int i = 0; i < m; ++i) {
            if (length[i] < limit && (best < 0 || length[i] > length[best])) best = i;
        }
        kraft -= 1u << (limit - length[best] - 1);
        ++length[best];
    }
    while (kraft < whole) {
        for (int i = m - 1; i >= 0; --i) {
            const std::uint32_t gain = 1u << (limit - length[i]);
            if (length[i] > 1 && gain <= whole - kraft) {
                kraft += gain;
                --length[i];
                break;
            }
        }
    }
    for (int i = 0; i < m; ++i) lengths[order[i]] = static_cast<std::uint8_t>(length[i]);
}

// The canonical codes for the lengths (shorter codes first, within a length in symbol order).
void AssignCodes(const std::uint8_t* lengths, int n, Code* codes) {
    int count[kMaxBits + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    std::uint32_t next[kMaxBits + 1] = {};
    std::uint32_t code = 0;
    for (int b = 1; b <= kMaxBits; ++b) {
        code = (code + static_cast<std::uint32_t>(count[b - 1])) << 1;
        next[b] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        codes[s] = {};
        if (len == 0) continue;
        const std::uint32_t c = next[len]++;
        std::uint32_t reversed = 0;
        for (int i = 0; i < len; ++i) reversed |= ((c >> i) & 1u) << (len - 1 - i);
        codes[s] = {reversed, static_cast<std::uint32_t>(len)};
    }
}

// Gives a code at least two symbols (a decoder needs a complete code; one of one symbol is
// not), counting unused ones once.
void AtLeastTwo(std::uint32_t* freq, int n) {
    int used = 0;
    for (int s = 0; s < n; ++s) used += freq[s] != 0;
    for (int s = 0; used < 2 && s < n; ++s) {
        if (freq[s] == 0) {
            freq[s] = 1;
            ++used;
        }
    }
}

// Bits on their way out: whole bytes go to `out` at each Flush, which stores 8 bytes (so the
// buffer needs 8 bytes to spare past the end) and keeps the last 0..7 bits.
struct Bits {
    std::uint8_t* out;
    std::uint64_t buffer;
    unsigned count;

    void Put(std::uint64_t value, unsigned n) {
        buffer |= value << count;
        count += n;
    }
    void Put(const Code& c) { Put(c.bits, c.count); }
    void Flush() {
        Store64(out, buffer);
        out += count >> 3;
        buffer >>= count & ~7u;  // (count is below 64: at most 56 bits are put between flushes)
        count &= 7;
    }
    void AlignToByte() {
        count = (count + 7) & ~7u;
        Flush();
    }
};

// A match and the literals before it, as parsed.
struct Sequence {
    std::uint32_t literals;  // bytes sent as literals before the match
    std::uint16_t length;    // of the match; 0 for none (the block's last literals)
    std::uint16_t distance;
};

// One code length (or a run of them) of a dynamic block's header.
struct HeaderItem {
    std::uint8_t symbol;  // 0..15 a length, 16 repeat the last 3..6 times, 17 3..10 zeros, 18 11..138 zeros
    std::uint8_t extra;   // the repeat count less its least
};
constexpr unsigned kHeaderExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// The run-length coded code lengths of a dynamic block, counting the symbols into `freq`.
int CodeLengthItems(const std::uint8_t* lengths, int n, HeaderItem* items, std::uint32_t* freq) {
    int k = 0;
    for (int i = 0; i < n;) {
        const std::uint8_t v = lengths[i];
        int run = 1;
        while (i + run < n && lengths[i + run] == v) ++run;
        i += run;
        if (v == 0) {
            for (; run >= 11; run -= std::min(run, 138))
                items[k++] = {18, static_cast<std::uint8_t>(std::min(run, 138) - 11)};
            if (run >= 3) {
                items[k++] = {17, static_cast<std::uint8_t>(run - 3)};
                run = 0;
            }
        } else {
            items[k++] = {v, 0};
            for (--run; run >= 3; run -= std::min(run, 6))
                items[k++] = {16, static_cast<std::uint8_t>(std::min(run, 6) - 3)};
        }
        for (; run > 0; --run) items[k++] = {v, 0};
    }
    for (int j = 0; j < k; ++j) ++freq[items[j].symbol];
    return k;
}

// The fixed codes' lengths (literal/length codes 0..287, distances 0..29).
constexpr auto kFixedLengths = [] {
    std::array<std::uint8_t, 288 + 30> t{};
    for (int s = 0; s < 288; ++s) t[static_cast<std::size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < 30; ++s) t[288 + static_cast<std::size_t>(s)] = 5;
    return t;
}();

class Encoder {
public:
    // The buffers are made once per encoder without being cleared (all but the hash table
    // are written before they are read).
    Encoder()
        : table_(std::size_t{1} << kHashBits),
          // (matches start at least kMinMatch apart within kBlockBytes, and one more is
          // written past the last and the block's last literals after it)
          sequences_(std::make_unique_for_overwrite<Sequence[]>(kBlockBytes / kMinMatch + 4)),
          literals_(std::make_unique_for_overwrite<std::uint8_t[]>(kBlockBytes + kMaxMatch + 64)) {}

    // Deflates `size` bytes at `data`, with `history` bytes before them in the stream.
    void Run(const std::uint8_t* data, std::size_t size, std::size_t history, bool last);

private:
    const std::uint8_t* Parse(const std::uint8_t* ip, const std::uint8_t* base, const std::uint8_t* end);
    void WriteBlock(const std::uint8_t* start, const std::uint8_t* stop, bool final);
    void WriteStored(const std::uint8_t* start, std::size_t size, bool final);
    void WriteSequences(Bits* b, const std::uint8_t* p, const Code* litlen, const Code* dist) const;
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

public:
    // Hands the bytes written over (appended to `out`), and starts afresh.
    void AppendTo(std::vector<std::uint8_t>* out) {
        out->insert(out->end(), buffer_.get(), buffer_.get() + used_);
        used_ = 0;
    }

private:
    std::unique_ptr<std::uint8_t[]> buffer_;  // the output, the first used_ bytes written
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    std::uint64_t bits_ = 0;  // the bits not yet written out, and how many
    unsigned count_ = 0;
    std::vector<std::uint16_t> table_;       // hash of kMinMatch bytes to the last position they were at (mod 2^16)
    std::unique_ptr<Sequence[]> sequences_;  // the block's parse, the first sequence_count_
    std::size_t sequence_count_ = 0;
    std::unique_ptr<std::uint8_t[]> literals_;  // the block's literals in order, the first literal_count_
    std::size_t literal_count_ = 0;
    std::uint32_t rep_ = 0;  // the last match's distance (0: none yet)
    std::uint32_t litlen_freq_[286] = {};
    std::uint32_t dist_freq_[30] = {};
};

// Parses from `ip` on, greedily: at each position the last match's distance and the last
// position whose first kMinMatch bytes hashed alike are tried; if either gives a match of
// kMinMatch bytes or more (the last distance preferred), the match is taken, otherwise the
// position is passed over as a literal. Stops at the block's end (or the input's), returning
// where the block ends.
const std::uint8_t* Encoder::Parse(const std::uint8_t* ip, const std::uint8_t* base, const std::uint8_t* end) {
    std::fill(std::begin(litlen_freq_), std::end(litlen_freq_), 0u);
    std::fill(std::begin(dist_freq_), std::end(dist_freq_), 0u);
    Sequence* const seq = sequences_.get();
    std::size_t n = 0;
    std::uint8_t* const lits = literals_.get();
    std::size_t ln = 0;
    const std::uint8_t* anchor = ip;
    // Matches start where 16 bytes can be loaded; the block stops looking at `limit`.
    const std::uint8_t* const match_end = end - ip >= 16 ? end - 15 : ip;
    const std::uint8_t* const limit =
        static_cast<std::size_t>(match_end - ip) > kBlockBytes ? ip + kBlockBytes : match_end;
    std::uint16_t* const table = table_.data();
    std::uint32_t rep = rep_;
    unsigned misses = 0;
    // Each position is looked at without a branch on what is found there (where the matches
    // begin and end cannot be foreseen, and a branch mispredicted costs more than the whole
    // step): a match is written whether or not there is one, and counted only if there is.
    while (ip < limit) {
        const std::uint64_t v = Load64(ip);
        const std::uint32_t h = Hash(v);
        // The table holds positions modulo 2^16 (half the size, so it stays in the cache):
        // the distance it gives is that of the last position with the hash, or of one 2^16 or
        // more before it, which the window and the comparison then refuse. It never points
        // before `base` (the positions only grow, from `base` on).
        const auto pos = static_cast<std::uint16_t>(ip - base);
        const std::size_t hdist = static_cast<std::uint16_t>(pos - table[h]);
        table[h] = pos;
        const std::uint64_t xr = v ^ Load64(ip - rep);
        const std::uint64_t xh = v ^ Load64(ip - hdist);
        const bool by_rep = (rep != 0) & ((xr & kMinMask) == 0);
        const bool by_hash = (hdist - 1 < kWindow) & ((xh & kMinMask) == 0);
        const bool hit = by_rep | by_hash;
        const std::size_t step = 1 + std::min(misses >> kSkipShift, kMaxStep - 1);
        const std::size_t dist = by_rep ? rep : hit ? hdist : 1;
        // The match's length from the first 16 bytes; a longer one is followed on.
        const std::uint64_t x1 = by_rep ? xr : xh;
        const std::uint64_t x2 = Load64(ip + 8) ^ Load64(ip + 8 - dist);
        const auto l1 = static_cast<std::size_t>(std::countr_zero(x1) >> 3);
        std::size_t len = l1 < 8 ? l1 : 8 + static_cast<std::size_t>(std::countr_zero(x2) >> 3);
        if (hit & (len == 16)) {
            const std::size_t most = std::min(kMaxMatch, static_cast<std::size_t>(end - ip));
            len = 16 + CommonLength(ip + 16, ip + 16 - dist, most - 16);
        }
        seq[n] = {static_cast<std::uint32_t>(ip - anchor), static_cast<std::uint16_t>(len),
                  static_cast<std::uint16_t>(dist)};
        // The bytes passed over go to the literals (8 stored, `step` of them kept).
        Store64(lits + ln, v);
        ln += hit ? 0 : step;
        n += hit;
        litlen_freq_[257 + kLengthSymbol[len]] += hit;
        dist_freq_[DistanceSymbol(dist)] += hit;
        rep = hit ? static_cast<std::uint32_t>(dist) : rep;
        misses = hit ? 0 : misses + 1;
        ip += hit ? len : step;
        anchor = hit ? ip : anchor;
    }
    rep_ = rep;
    // The last few bytes, too short for a match, are literals; so are those a last stride
    // passed over.
    if (ip > end) {
        ln -= static_cast<std::size_t>(ip - end);
        ip = end;
    }
    if (limit == match_end && ip < end) {  // (an empty input may have no buffer at all)
        std::memcpy(lits + ln, ip, static_cast<std::size_t>(end - ip));
        ln += static_cast<std::size_t>(end - ip);
        ip = end;
    }
    seq[n++] = {static_cast<std::uint32_t>(ip - anchor), 0, 0};
    literal_count_ = ln;
    sequence_count_ = n;
    return ip;
}

void Encoder::WriteSequences(Bits* bits, const std::uint8_t* p, const Code* litlen, const Code* dist) const {
    Bits b = *bits;
    Code lengths[kMaxMatch + 1];  // each length's symbol and extra bits together
    for (std::size_t l = 3; l <= kMaxMatch; ++l) {
        const unsigned s = kLengthSymbol[l];
        const Code& c = litlen[257 + s];
        lengths[l] = {c.bits | static_cast<std::uint32_t>(l - kLengthBase[s]) << c.count, c.count + kLengthExtra[s]};
    }
    for (const Sequence& s : std::span(sequences_.get(), sequence_count_)) {
        std::uint32_t n = s.literals;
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
            b.Put(lengths[s.length]);
            const unsigned ds = DistanceSymbol(s.distance);
            const Code& c = dist[ds];
            b.Put(c.bits | static_cast<std::uint64_t>(s.distance - kDistanceBase[ds]) << c.count,
                  c.count + kDistanceExtra[ds]);
        }
        b.Flush();
    }
    b.Put(litlen[256]);
    b.Flush();
    *bits = b;
}

void Encoder::WriteStored(const std::uint8_t* start, std::size_t size, bool final) {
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

// Writes the block parsed from `start` to `stop` in whichever form is shortest: with codes of
// its own, with the fixed codes, or stored.
void Encoder::WriteBlock(const std::uint8_t* start, const std::uint8_t* stop, bool final) {
    // The literals' counts, four tables in turn so that repeated bytes do not wait on each other.
    std::uint32_t hist[4][256] = {};
    const std::uint8_t* const lits = literals_.get();
    std::size_t i = 0;
    for (; i + 4 <= literal_count_; i += 4) {
        ++hist[0][lits[i]];
        ++hist[1][lits[i + 1]];
        ++hist[2][lits[i + 2]];
        ++hist[3][lits[i + 3]];
    }
    for (; i < literal_count_; ++i) ++hist[0][lits[i]];
    for (int c = 0; c < 256; ++c) litlen_freq_[c] = hist[0][c] + hist[1][c] + hist[2][c] + hist[3][c];
    litlen_freq_[256] = 1;

    std::uint64_t extra = 0;  // the lengths' and distances' extra bits, whatever the codes
    for (int s = 0; s < 29; ++s) extra += std::uint64_t{litlen_freq_[257 + s]} * kLengthExtra[s];
    for (int s = 0; s < 30; ++s) extra += std::uint64_t{dist_freq_[s]} * kDistanceExtra[s];

    // This block's own codes (every code given two symbols at least).
    std::uint32_t litlen_freq[286], dist_freq[30];
    std::copy(std::begin(litlen_freq_), std::end(litlen_freq_), litlen_freq);
    std::copy(std::begin(dist_freq_), std::end(dist_freq_), dist_freq);
    AtLeastTwo(litlen_freq, 286);
    AtLeastTwo(dist_freq, 30);
    std::uint8_t lengths[286 + 30];
    BuildLengths(litlen_freq, 286, kMaxBits, lengths);
    BuildLengths(dist_freq, 30, kMaxBits, lengths + 286);
    int hlit = 286, hdist = 30;
    while (lengths[hlit - 1] == 0) --hlit;
    while (lengths[286 + hdist - 1] == 0) --hdist;
    std::memmove(lengths + hlit, lengths + 286, static_cast<std::size_t>(hdist));
    HeaderItem items[286 + 30];
    std::uint32_t header_freq[19] = {};
    const int item_count = CodeLengthItems(lengths, hlit + hdist, items, header_freq);
    AtLeastTwo(header_freq, 19);
    std::uint8_t header_lengths[19];
    BuildLengths(header_freq, 19, kMaxHeaderBits, header_lengths);
    int hclen = 19;
    while (hclen > 4 && header_lengths[kHeaderOrder[hclen - 1]] == 0) --hclen;

    std::uint64_t dynamic_bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen) + extra;
    for (int j = 0; j < item_count; ++j)
        dynamic_bits += header_lengths[items[j].symbol] + kHeaderExtraBits[items[j].symbol];
    std::uint64_t fixed_bits = 3 + extra;
    for (int s = 0; s < 286; ++s) {
        const std::uint64_t f = litlen_freq_[s];
        dynamic_bits += f * (s < hlit ? lengths[s] : 0);
        fixed_bits += f * kFixedLengths[static_cast<std::size_t>(s)];
    }
    for (int s = 0; s < 30; ++s) {
        const std::uint64_t f = dist_freq_[s];
        dynamic_bits += f * (s < hdist ? lengths[hlit + s] : 0);
        fixed_bits += f * 5;
    }
    const auto size = static_cast<std::size_t>(stop - start);
    const std::uint64_t stored_bits = 8 * static_cast<std::uint64_t>(size) + 42 * (size / 65535 + 1);

    if (stored_bits <= dynamic_bits && stored_bits <= fixed_bits) {
        WriteStored(start, size, final);
        return;
    }
    Code litlen[288], dist[30];
    Bits b = Open(static_cast<std::size_t>(std::min(dynamic_bits, fixed_bits) / 8) + 16);
    if (dynamic_bits <= fixed_bits) {
        b.Put(final ? 1 : 0, 1);
        b.Put(2, 2);
        b.Put(static_cast<unsigned>(hlit - 257), 5);
        b.Put(static_cast<unsigned>(hdist - 1), 5);
        b.Put(static_cast<unsigned>(hclen - 4), 4);
        b.Flush();
        for (int i = 0; i < hclen; ++i) {
            b.Put(header_lengths[kHeaderOrder[i]], 3);
            b.Flush();
        }
        Code header[19];
        AssignCodes(header_lengths, 19, header);
        for (int j = 0; j < item_count; ++j) {
            b.Put(header[items[j].symbol]);
            b.Put(items[j].extra, kHeaderExtraBits[items[j].symbol]);
            b.Flush();
        }
        AssignCodes(lengths, hlit, litlen);
        AssignCodes(lengths + hlit, hdist, dist);
    } else {
        b.Put(final ? 1 : 0, 1);
        b.Put(1, 2);
        AssignCodes(kFixedLengths.data(), 288, litlen);  // (all 288: 286 and 287 shape the 9-bit codes)
        AssignCodes(kFixedLengths.data() + 288, 30, dist);
    }
    WriteSequences(&b, literals_.get(), litlen, dist);
    Close(b);
}

void Encoder::Run(const std::uint8_t* data, std::size_t size, std::size_t history, bool last) {
    // No block is longer than it would be stored: its bytes and 5 more; 16 spare for a flush.
    const std::size_t most = used_ + size + 16 * (size / kBlockBytes + 2) + 64;
    if (most > capacity_) Grow(most);
    const std::size_t back = std::min(history, kWindow);
    const std::uint8_t* const base = data - back;
    const std::uint8_t* const end = data + size;
    std::fill(table_.begin(), table_.end(), 0u);
    // The bytes before are in the table, so the first matches may refer into them.
    for (const std::uint8_t* p = base; p < data && end - p >= 8; ++p)
        table_[Hash(Load64(p))] = static_cast<std::uint16_t>(p - base);
    rep_ = 0;
    const std::uint8_t* ip = data;
    do {
        const std::uint8_t* start = ip;
        ip = Parse(ip, base, end);
        const bool final = last && ip == end;
        if (ip != start || final) WriteBlock(start, ip, final);
    } while (ip < end);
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
                    std::vector<std::uint8_t>* out) {
    Encoder encoder;
    // Positions are kept in 32 bits: a longer input goes as several runs.
    constexpr std::size_t kMostPerRun = std::size_t{1} << 30;
    do {
        const std::size_t n = std::min(size, kMostPerRun);
        encoder.Run(data, n, history, last && n == size);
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
