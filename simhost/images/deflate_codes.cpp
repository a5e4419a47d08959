#include "simhost/images/deflate_codes.h"

#include <algorithm>
#include <iterator>

namespace simhost::deflate {
namespace {

// The extra bits of the code lengths' code's symbols (16, 17 and 18 have them); the order the
// lengths are sent in is kHeaderOrder (deflate_format.h).
constexpr unsigned kHeaderExtraBits[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// The fixed codes' lengths (literal/length codes 0..287, distances 0..29).
constexpr auto kFixedLengths = [] {
    std::array<std::uint8_t, 288 + 30> t{};
    for (int s = 0; s < 288; ++s) t[static_cast<std::size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (int s = 0; s < 30; ++s) t[288 + static_cast<std::size_t>(s)] = 5;
    return t;
}();

// Each byte with its bits in the opposite order.
constexpr auto kReversed = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t v = 0; v < 256; ++v) {
        for (int i = 0; i < 8; ++i) t[v] |= ((v >> i) & 1u) << (7 - i);
    }
    return t;
}();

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

}  // namespace

// Lengths for a Huffman code whose Kraft sum is exactly one: zlib's decoder refuses an
// incomplete code (other than a single one-bit code), so every code sent is complete.
void BuildLengths(const std::uint32_t* freq, int n, int limit, std::uint8_t* lengths) {
    constexpr int kMost = 288;
    // The counted symbols, least frequent first (ties by symbol): sorted on their counts'
    // low and then high 9 bits by two passes that keep the order of ties (a block's counts
    // stay below 2^18; larger ones go through a comparison sort to the same order).
    int symbols[kMost], order[kMost];
    int m = 0;
    std::uint32_t most = 0;
    for (int s = 0; s < n; ++s) {
        lengths[s] = 0;
        if (freq[s] != 0) symbols[m++] = s;
        most = std::max(most, freq[s]);
    }
    if (most < (1u << 18)) {
        for (int shift = 0; shift < 18; shift += 9) {
            int start[513] = {};
            for (int i = 0; i < m; ++i) ++start[((freq[symbols[i]] >> shift) & 511) + 1];
            for (int k = 0; k < 512; ++k) start[k + 1] += start[k];
            for (int i = 0; i < m; ++i) order[start[(freq[symbols[i]] >> shift) & 511]++] = symbols[i];
            std::copy(order, order + m, symbols);
        }
    } else {
        std::stable_sort(symbols, symbols + m, [&](int a, int b) { return freq[a] < freq[b]; });
        std::copy(symbols, symbols + m, order);
    }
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
        const std::uint32_t reversed = (kReversed[c & 255] << 8 | kReversed[(c >> 8) & 255]) >> (16 - len);
        codes[s] = {reversed, static_cast<std::uint32_t>(len)};
    }
}

void PlanBlock(const std::uint32_t* litlen_freq, const std::uint32_t* dist_freq, BlockPlan* plan) {
    std::uint64_t extra = 0;  // the lengths' and distances' extra bits, whatever the codes
    for (int s = 0; s < 29; ++s) extra += std::uint64_t{litlen_freq[257 + s]} * kLengthExtra[s];
    for (int s = 0; s < kDistanceSymbols; ++s) extra += std::uint64_t{dist_freq[s]} * kDistanceExtra[s];

    // This block's own codes (every code given two symbols at least).
    std::uint32_t ll[kLitLenSymbols], dd[kDistanceSymbols];
    std::copy(litlen_freq, litlen_freq + kLitLenSymbols, ll);
    std::copy(dist_freq, dist_freq + kDistanceSymbols, dd);
    AtLeastTwo(ll, kLitLenSymbols);
    AtLeastTwo(dd, kDistanceSymbols);
    std::uint8_t* const lengths = plan->lengths;
    BuildLengths(ll, kLitLenSymbols, kMaxBits, lengths);
    BuildLengths(dd, kDistanceSymbols, kMaxBits, lengths + kLitLenSymbols);
    int hlit = kLitLenSymbols, hdist = kDistanceSymbols;
    while (lengths[hlit - 1] == 0) --hlit;
    while (lengths[kLitLenSymbols + hdist - 1] == 0) --hdist;
    std::memmove(lengths + hlit, lengths + kLitLenSymbols, static_cast<std::size_t>(hdist));
    std::uint32_t header_freq[19] = {};
    plan->item_count = CodeLengthItems(lengths, hlit + hdist, plan->items, header_freq);
    AtLeastTwo(header_freq, 19);
    BuildLengths(header_freq, 19, kMaxHeaderBits, plan->header_lengths);
    int hclen = 19;
    while (hclen > 4 && plan->header_lengths[kHeaderOrder[hclen - 1]] == 0) --hclen;
    plan->hlit = hlit;
    plan->hdist = hdist;
    plan->hclen = hclen;

    std::uint64_t header_bits = 3 + 5 + 5 + 4 + 3 * static_cast<std::uint64_t>(hclen);
    for (int j = 0; j < plan->item_count; ++j)
        header_bits += plan->header_lengths[plan->items[j].symbol] + kHeaderExtraBits[plan->items[j].symbol];
    plan->header_bits = header_bits;
    std::uint64_t dynamic_bits = header_bits + extra;
    std::uint64_t fixed_bits = 3 + extra;
    for (int s = 0; s < kLitLenSymbols; ++s) {
        const std::uint64_t f = litlen_freq[s];
        dynamic_bits += f * (s < hlit ? lengths[s] : 0);
        fixed_bits += f * kFixedLengths[static_cast<std::size_t>(s)];
    }
    for (int s = 0; s < kDistanceSymbols; ++s) {
        const std::uint64_t f = dist_freq[s];
        dynamic_bits += f * (s < hdist ? lengths[hlit + s] : 0);
        fixed_bits += f * 5;
    }
    plan->dynamic_bits = dynamic_bits;
    plan->fixed_bits = fixed_bits;
}

void StartBlock(const BlockPlan& plan, bool fixed, bool final, Bits* bits, Code* litlen, Code* dist) {
    Bits b = *bits;
    b.Put(final ? 1 : 0, 1);
    if (fixed) {
        b.Put(1, 2);
        AssignCodes(kFixedLengths.data(), 288, litlen);  // (all 288: 286 and 287 shape the 9-bit codes)
        AssignCodes(kFixedLengths.data() + 288, kDistanceSymbols, dist);
        *bits = b;
        return;
    }
    b.Put(2, 2);
    b.Put(static_cast<unsigned>(plan.hlit - 257), 5);
    b.Put(static_cast<unsigned>(plan.hdist - 1), 5);
    b.Put(static_cast<unsigned>(plan.hclen - 4), 4);
    b.Flush();
    for (int i = 0; i < plan.hclen; ++i) {
        b.Put(plan.header_lengths[kHeaderOrder[i]], 3);
        b.Flush();
    }
    Code header[19];
    AssignCodes(plan.header_lengths, 19, header);
    for (int j = 0; j < plan.item_count; ++j) {
        b.Put(header[plan.items[j].symbol]);
        b.Put(plan.items[j].extra, kHeaderExtraBits[plan.items[j].symbol]);
        b.Flush();
    }
    AssignCodes(plan.lengths, plan.hlit, litlen);
    AssignCodes(plan.lengths + plan.hlit, plan.hdist, dist);
    *bits = b;
}

}  // namespace simhost::deflate
