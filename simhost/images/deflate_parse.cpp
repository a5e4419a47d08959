#include "simhost/images/deflate_parse.h"

#include <algorithm>
#include <bit>

#include "simhost/images/deflate_format.h"

namespace simhost::deflate {
namespace {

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

// One position of a lane's parse, greedily: the last match's distance and the last position
// whose first kMinMatch bytes hashed alike are tried; if either gives a match of kMinMatch
// bytes or more (the last distance preferred), the match is taken, otherwise the position is
// passed over as a literal (with those after it in a stride). One branch, on whether there is
// a match, with all of a match's work on one side and a literal's on the other: where it is
// foreseen (in runs of literals, or of matches) the processor runs on to the next position
// before this one's loads are in, as the next position is known (a stride on) without them.
// (The step had been written without a branch, a match written whether or not there was one;
// the compiler made branches of several of its choices all the same, and the 16-bit parse
// with this one branch takes 0.86 of its time, with the same output; wholly without branches,
// each position waiting for the last one's loads, 1.3 of it.)
//
// For rows of 16-bit pixels (kPixels) a position without a match passes 8 bytes over, a
// pixel's worth: their low bytes are mostly noise, and a parse that looked at every position
// of them cost more than the rest of the encoding. A match found is then extended back over
// the literals before it (up to 8 of them), where it would have begun had that position been
// looked at, and the hash table gets the position 4 bytes on as well. On the bench's 1080p
// frame: 1.37x zlib's level 6 against 1.32x, the encode 1.2x faster, the 16-bit example renders
// 1 to 4 % larger; without the position 4 bytes on, 1.40x (the examples up to 10 % larger);
// without the extension back either, 1.45x; passing 6 or 5 bytes over, 1.48x (out of step with
// the pixels); 16, 1.48x; the hash left out, and only the pixel before, two before and the row
// above tried, 1.73x, hardly smaller than literals alone.
template <bool kPixels>
[[gnu::always_inline]] inline void Step(Lane& L, const std::uint8_t* base) {
    const std::uint8_t* const ip = L.ip;
    const std::uint64_t v = Load64(ip);
    const std::uint32_t h = static_cast<std::uint32_t>(((v & kMinMask) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
    // The table holds positions modulo 2^16 (half the size, so it stays in the cache): the
    // distance it gives is that of the last position with the hash, or of one 2^16 or more
    // before it, which the window and the comparison then refuse. It never points before
    // `base` (the positions only grow, from `base` on).
    const auto pos = static_cast<std::uint16_t>(ip - base);
    const std::size_t hdist = static_cast<std::uint16_t>(pos - L.table[h]);
    L.table[h] = pos;
    if constexpr (kPixels) {
        // (and the position 4 bytes on, so that bytes met again out of step with the first
        // meeting by half a pixel are found too)
        const std::uint64_t v4 = Load64(ip + 4);
        L.table[((v4 & kMinMask) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits)] = static_cast<std::uint16_t>(pos + 4);
    }
    const std::uint32_t rep = L.rep;
    const std::uint64_t xr = v ^ Load64(ip - rep);
    const std::uint64_t xh = v ^ Load64(ip - hdist);
    const bool by_rep = (rep != 0) & ((xr & kMinMask) == 0);
    const bool by_hash = (hdist - 1 < kWindow) & ((xh & kMinMask) == 0);
    if (!(by_rep | by_hash)) {
        // The bytes passed over go to the literals (16 stored, `step` of them kept).
        const std::size_t step = kPixels ? 8 : 1 + std::min(L.misses >> kSkipShift, kMaxStep - 1);
        Store64(L.lits + L.ln, v);
        Store64(L.lits + L.ln + 8, Load64(ip + 8));
        L.ln += step;
        L.misses += 1;
        L.ip = ip + step;
        return;
    }
    const std::size_t dist = by_rep ? rep : hdist;
    // The match's length from the first 16 bytes; a longer one is followed on.
    const std::uint64_t x1 = by_rep ? xr : xh;
    const std::uint64_t x2 = Load64(ip + 8) ^ Load64(ip + 8 - dist);
    const auto l1 = static_cast<std::size_t>(std::countr_zero(x1) >> 3);
    std::size_t len = l1 < 8 ? l1 : 8 + static_cast<std::size_t>(std::countr_zero(x2) >> 3);
    if (len == 16) {
        const std::size_t most = std::min(kMaxMatch, static_cast<std::size_t>(L.end - ip));
        len = 16 + CommonLength(ip + 16, ip + 16 - dist, most - 16);
    }
    std::size_t back = 0;  // the literals before the match that it takes in
    if constexpr (kPixels) {
        // As many of the 8 bytes before `ip` as match those `dist` before them (counted from
        // `ip` back), but none before the anchor, nor before the window, nor past the longest
        // match.
        const auto behind = static_cast<std::size_t>(ip - base);
        const std::size_t room =
            behind >= dist + 8 ? std::min(static_cast<std::size_t>(ip - L.anchor), kMaxMatch - std::min(len, kMaxMatch))
                               : 0;
        const std::uint8_t* const at = room != 0 ? ip - 8 : ip;  // (never a load before the window)
        const std::uint64_t xb = Load64(at) ^ Load64(at - (room != 0 ? dist : 0));
        const std::size_t equal = xb == 0 ? 8 : static_cast<std::size_t>(std::countl_zero(xb) >> 3);
        back = std::min(equal, room);
    }
    L.seq[L.n++] = {static_cast<std::uint32_t>(ip - L.anchor - back), static_cast<std::uint16_t>(len + back),
                    static_cast<std::uint16_t>(dist)};
    L.ln -= back;
    L.rep = static_cast<std::uint32_t>(dist);
    L.misses = 0;
    L.ip = ip + len;
    L.anchor = L.ip;
}

}  // namespace

// Steps both lanes to their blocks' limits, side by side until the first gets there, or one
// lane alone. The lanes are copied in and out: locals whose address is never taken stay in
// registers, where the literals' byte stores (which may alias anything in memory) do not reach.
template <bool kPixels>
void StepLanes(Lane* a, Lane* b, const std::uint8_t* base) {
    Lane x = *a, y = *b;
    while ((x.ip < x.limit) & (y.ip < y.limit)) {
        Step<kPixels>(x, base);
        Step<kPixels>(y, base);
    }
    *a = x;
    *b = y;
}
template <bool kPixels>
void StepLane(Lane* a, const std::uint8_t* base) {
    Lane x = *a;
    while (x.ip < x.limit) Step<kPixels>(x, base);
    *a = x;
}

template void StepLanes<false>(Lane*, Lane*, const std::uint8_t*);
template void StepLanes<true>(Lane*, Lane*, const std::uint8_t*);
template void StepLane<false>(Lane*, const std::uint8_t*);
template void StepLane<true>(Lane*, const std::uint8_t*);

}  // namespace simhost::deflate
