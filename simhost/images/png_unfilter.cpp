#include "simhost/images/png_unfilter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "simhost/core/row_pool.h"

namespace simhost {
namespace {

// The Up filter undone on bytes [0, n): each byte plus the byte above it, modulo 256, into
// `row`, which lies at or before `from` (a row moved down as it is undone; `up` lies wholly
// before `row`), or is `up` itself (a row kept apart). With SSE2, 16 bytes at once (the same
// sums): each block is read before it is stored, and a store reaches no byte of `from` past the
// block just read.
void UnfilterUp(const std::uint8_t* from, const std::uint8_t* up, std::uint8_t* row, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i sum = _mm_add_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), sum);
    }
#endif
    for (; i < n; ++i) row[i] = static_cast<std::uint8_t>(from[i] + up[i]);
}

#if defined(__SSE2__)
// A pixel of 4 or 8 bytes, widened to 16-bit lanes, and back.
__m128i LoadPixel(const std::uint8_t* p, std::size_t bpp) {
    __m128i v;
    if (bpp == 4) {
        std::int32_t w;
        std::memcpy(&w, p, 4);
        v = _mm_cvtsi32_si128(w);
    } else {
        v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
void StorePixel(std::uint8_t* p, __m128i v, std::size_t bpp) {
    const __m128i bytes = _mm_packus_epi16(v, v);
    if (bpp == 4) {
        const std::int32_t w = _mm_cvtsi128_si32(bytes);
        std::memcpy(p, &w, 4);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), bytes);
    }
}
__m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }
__m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// One pixel of a Sub (1), Average (3) or Paeth (4) row from its filtered bytes f and the
// pixels left (a), up (b) and up-left (c), a byte in each 16-bit lane: the same sums and
// choices as bytewise.
__m128i UndoPixel(int filter, __m128i f, __m128i a, __m128i b, __m128i c) {
    __m128i predicted = a;
    if (filter == 3) {
        predicted = _mm_srli_epi16(_mm_add_epi16(a, b), 1);
    } else if (filter == 4) {
        const __m128i pa = Abs16(_mm_sub_epi16(b, c)), pb = Abs16(_mm_sub_epi16(a, c));
        const __m128i pc = Abs16(_mm_sub_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, c)));
        const __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
        predicted = Select(not_a, Select(_mm_cmpgt_epi16(pb, pc), c, b), a);
    }
    return _mm_and_si128(_mm_add_epi16(f, predicted), _mm_set1_epi16(0xFF));
}

// Sub, Average or Paeth on bytes [xs, xe) of a row of pixels of 4 or 8 bytes, a pixel at a time.
void UnfilterPixels(int filter, const std::uint8_t* from, const std::uint8_t* up, std::uint8_t* row, std::size_t xs,
                    std::size_t xe, std::size_t bpp) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = xs >= bpp ? LoadPixel(row + xs - bpp, bpp) : zero;
    __m128i c = xs >= bpp && up != nullptr ? LoadPixel(up + xs - bpp, bpp) : zero;
    for (std::size_t x = xs; x < xe; x += bpp) {
        const __m128i b = up != nullptr ? LoadPixel(up + x, bpp) : zero;
        a = UndoPixel(filter, LoadPixel(from + x, bpp), a, b, c);
        StorePixel(row + x, a, bpp);
        c = b;
    }
}

// Two rows of Sub, Average or Paeth at once, bytes [xs, xe) of each (pixels of 4 or 8 bytes):
// row 0 (filter f0, filtered bytes from0, the row above up0 or null) and below it row 1 (f1,
// from1), whose pixel x - 1 is undone with pixel x of row 0, once its pixel above is known. Each
// pixel waits for the one before it in its row: two such chains side by side keep the processor
// busier than one. Row 0's filtered bytes from `split` on are read from `tail0` (tail0[0] is
// byte `split`), where row 1's samples reach them before row 0 has read them.
void UnfilterPixelPair(int f0, int f1, const std::uint8_t* from0, const std::uint8_t* from1, const std::uint8_t* up0,
                       std::uint8_t* row0, std::uint8_t* row1, std::size_t xs, std::size_t xe, std::size_t bpp,
                       const std::uint8_t* tail0, std::size_t split) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a0 = xs >= bpp ? LoadPixel(row0 + xs - bpp, bpp) : zero;
    __m128i c0 = xs >= bpp && up0 != nullptr ? LoadPixel(up0 + xs - bpp, bpp) : zero;
    __m128i a1 = xs >= bpp ? LoadPixel(row1 + xs - bpp, bpp) : zero;
    __m128i c1 = a0;  // row 1's up-left is row 0's left
    for (std::size_t x = xs; x < xe; x += bpp) {
        const __m128i b0 = up0 != nullptr ? LoadPixel(up0 + x, bpp) : zero;
        const __m128i left0 = a0;  // row 0's pixel x - 1: above row 1's pixel x - 1
        a0 = UndoPixel(f0, LoadPixel(x < split ? from0 + x : tail0 + (x - split), bpp), a0, b0, c0);
        StorePixel(row0 + x, a0, bpp);
        c0 = b0;
        if (x > xs) {
            a1 = UndoPixel(f1, LoadPixel(from1 + x - bpp, bpp), a1, left0, c1);
            StorePixel(row1 + x - bpp, a1, bpp);
            c1 = left0;
        }
    }
    a1 = UndoPixel(f1, LoadPixel(from1 + xe - bpp, bpp), a1, a0, c1);
    StorePixel(row1 + xe - bpp, a1, bpp);
}
#endif

// Bytes [xs, xe) of one row undone: `from` its filtered bytes (after the filter byte), `up` the
// row above's samples or null for the first row, `row` where its samples go (at or before
// `from`, or apart from it). The bytes before xs are done.
void UnfilterSegment(int filter, const std::uint8_t* from, const std::uint8_t* up, std::uint8_t* row, std::size_t xs,
                     std::size_t xe, std::size_t bpp) {
    if (up == nullptr && filter == 2) filter = 0;  // Up on the first row: nothing above
    if (filter == 0) {
        std::memmove(row + xs, from + xs, xe - xs);
        return;
    }
    if (filter == 2) {
        UnfilterUp(from + xs, up + xs, row + xs, xe - xs);
        return;
    }
#if defined(__SSE2__)
    if (bpp == 4 || bpp == 8) {
        UnfilterPixels(filter, from, up, row, xs, xe, bpp);
        return;
    }
#endif
    for (std::size_t i = xs; i < xe; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0, b = up != nullptr ? up[i] : 0;
        int predicted = a;
        if (filter == 3) {
            predicted = (a + b) >> 1;
        } else if (filter == 4) {
            const int c = i >= bpp && up != nullptr ? up[i - bpp] : 0;
            const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
            predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        row[i] = static_cast<std::uint8_t>(from[i] + predicted);
    }
}

// Rows [y0, y1) undone in order, bytes [xs, xe) of each (from row y0's left and above, done).
// Two rows go at once where both need their pixels to the left (UnfilterPixelPair; a 4K
// picture's Paeth rows on one thread in 20 ms instead of 40, Average 8 instead of 15). The lower
// row's samples lie over the last gap + y + 1 filtered bytes of the upper row y, which the
// upper row reads only at its end: unless the gap is a row or more, they are read from a copy
// taken first (a pair only where that copy is within a strip and well short of the row).
void UnfilterBand(std::uint8_t* base, std::size_t gap, std::size_t n, std::size_t y0, std::size_t y1, std::size_t xs,
                  std::size_t xe, std::size_t bpp) {
    const std::uint8_t* filtered = base + gap;
#if defined(__SSE2__)
    std::uint8_t tail[4096];
#endif
    for (std::size_t y = y0; y < y1;) {
        const std::uint8_t* from = filtered + y * (n + 1);
        const std::uint8_t* up = y > 0 ? base + (y - 1) * n : nullptr;
#if defined(__SSE2__)
        auto chained = [](int filter) { return filter == 1 || filter == 3 || filter == 4; };
        if (y + 1 < y1 && (bpp == 4 || bpp == 8) && chained(from[0]) && chained(from[n + 1])) {
            // Row y's filtered bytes from `split` on, as whole pixels, copied when row y + 1's
            // samples would reach them.
            std::size_t split = xe;
            if (gap < n) {
                const std::size_t reach = (gap + y + 1 + bpp - 1) / bpp * bpp + bpp;
                split = reach < sizeof(tail) && reach * 4 <= n && n - reach >= xs ? n - reach : 0;
                if (split != 0) std::memcpy(tail, from + 1 + split, xe - split);
            }
            if (split != 0) {
                UnfilterPixelPair(from[0], from[n + 1], from + 1, from + n + 2, up, base + y * n, base + (y + 1) * n,
                                  xs, xe, bpp, tail, split);
                y += 2;
                continue;
            }
        }
#endif
        UnfilterSegment(from[0], from + 1, up, base + y * n, xs, xe, bpp);
        ++y;
    }
}

// How the rows are cut: `strips` column strips of `strip` bytes (the last one shorter), bands
// of `rows` rows.
struct Tiling {
    std::size_t strips = 1, strip = 0, rows = 1;
};

// Strips of whole pixels and cache lines, 2 KiB at least, and bands of rows for tiles of about
// 16 KiB but 4 rows at least, as many as fit `room` (a band's tiles wait until every tile
// `strips` bands up is done, its filtered rows read: the samples written meanwhile reach at most
// strips × rows rows into filtered rows still unread). Tiles of 2 rows on two strips of a 4K
// picture whose every fourth row is Paeth took longer than one thread (13.5 ms against 11.5),
// of 4 rows 7 ms.
Tiling Plan(std::size_t n, std::size_t h, std::size_t bpp, int threads, std::size_t room) {
    Tiling t;
    const std::size_t unit = 64 * bpp;
    const std::size_t wanted = std::min({static_cast<std::size_t>(std::max(threads, 1)), n / 2048, room / (n + 1)});
    if (wanted < 2 || h < 2) return t;
    t.strip = (n / wanted + unit - 1) / unit * unit;
    t.strips = (n + t.strip - 1) / t.strip;
    if (t.strips < 2) return Tiling{};
    const std::size_t most = room / (t.strips * (n + 1));  // at least 1: strips <= wanted
    if (most == 0) return Tiling{};
    t.rows = std::min(std::max<std::size_t>(4, (std::size_t{16} << 10) / t.strip), most);
    return t;
}

}  // namespace

std::size_t UnfilterGap(std::size_t n, std::size_t h, std::size_t bpp, int threads, std::size_t room) {
    const Tiling t = Plan(n, h, bpp, threads, room);
    // All the room, in whole filtered rows: the tiles of a mix of filters need strips × rows of
    // them (Plan), rows of Up and None take as many as there are for their strips' slack.
    return t.strips < 2 ? 0 : room / (n + 1) * (n + 1);
}

namespace {

// The bands a strip has done, on a cache line of its own.
struct alignas(64) BandCount {
    std::atomic<std::size_t> bands{0};
};

// A wait is mostly shorter than a tile: spun a little, then the processor is given up (a
// thread that spins for long starves, on a busy machine, the very thread it waits for: the
// strips' waits are one chain down the picture).
void WaitForBands(const BandCount& count, std::size_t at_least) {
    for (int spins = 0; count.bands.load(std::memory_order_acquire) < at_least; ++spins) {
        if (spins < 64) {
#if defined(__SSE2__)
            _mm_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

// Rows of None and Up only: no byte needs the one to its left, so the strips need not follow
// each other down the picture (as the tiles of UnfilterRows do, a tile behind the strip to
// their left); they go down side by side, in tiles of `rows` rows handed out row of tiles by
// row of tiles. A tile waits for the one above it and for every strip to have read the
// filtered rows its samples are written over: the gap holds `lag` whole filtered rows, and the
// samples of row y end before filtered row y - lag + 1 starts.
void UnfilterVertical(std::uint8_t* base, std::size_t gap, std::size_t n, std::size_t h, const Tiling& t, int threads) {
    const std::uint8_t* filtered = base + gap;
    const std::size_t lag = gap / (n + 1);
    const std::size_t rows = std::max<std::size_t>(1, lag / 3);
    const std::size_t bands = (h + rows - 1) / rows;
    const std::size_t ahead = lag / rows;  // at least 3: bands a strip may be ahead of the last
    std::unique_ptr<BandCount[]> done(new BandCount[t.strips]);
    auto wait_for = [&](std::size_t k, std::size_t at_least) { WaitForBands(done[k], at_least); };
    const int workers = static_cast<int>(std::min<std::size_t>(t.strips, static_cast<std::size_t>(threads)));
    SharedRowPool().Run(static_cast<A_long>(bands * t.strips), workers, [&](A_long tile) {
        const std::size_t band = static_cast<std::size_t>(tile) / t.strips,
                          k = static_cast<std::size_t>(tile) % t.strips;
        wait_for(k, band);  // the tile above
        // The last of its rows, band × rows + rows - 1, may be written once every strip has read
        // the filtered rows before band × rows + rows - lag: `band + 1 - ahead` bands.
        if (band + 1 > ahead)
            for (std::size_t j = 0; j < t.strips; ++j) wait_for(j, band + 1 - ahead);
        const std::size_t xs = k * t.strip, xe = std::min(n, xs + t.strip);
        for (std::size_t y = band * rows; y < std::min(h, (band + 1) * rows); ++y) {
            const std::uint8_t* from = filtered + y * (n + 1);
            UnfilterSegment(from[0], from + 1, y > 0 ? base + (y - 1) * n : nullptr, base + y * n, xs, xe, 1);
        }
        done[k].bands.store(band + 1, std::memory_order_release);
        return true;
    });
}

}  // namespace

bool UnfilterRows(std::uint8_t* base, std::size_t gap, std::size_t n, std::size_t h, std::size_t bpp, int threads) {
    const std::uint8_t* filtered = base + gap;
    bool vertical = true;  // None and Up only
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t filter = filtered[y * (n + 1)];
        if (filter > 4) return false;
        vertical = vertical && (filter == 0 || filter == 2);
    }
    // Rows of None and Up on fewer than four strips are undone in order: two strips went no
    // faster than one thread (a 4K picture's rows in 2.1 ms either way; on eight threads 1.45 ms
    // in strips side by side, 1.7 in tiles that follow each other, 3.0 in order, the rows
    // inflated by the threads into their caches).
    const Tiling t = Plan(n, h, bpp, threads, gap);
    if (vertical && t.strips >= 4 && gap / (n + 1) >= 3) {
        UnfilterVertical(base, gap, n, h, t, threads);
        return true;
    }
    if (t.strips < 2 || vertical) {
        UnfilterBand(base, gap, n, 0, h, 0, n, bpp);
        return true;
    }
    const std::size_t bands = (h + t.rows - 1) / t.rows;
    // The tiles by anti-diagonals (band + strip), each diagonal from its first strip.
    std::vector<std::pair<std::size_t, std::size_t>> order;
    order.reserve(bands * t.strips);
    for (std::size_t d = 0; d + 1 < bands + t.strips; ++d) {
        for (std::size_t k = d + 1 > bands ? d + 1 - bands : 0; k <= std::min(d, t.strips - 1); ++k)
            order.emplace_back(d - k, k);
    }
    std::unique_ptr<BandCount[]> done(new BandCount[t.strips]);
    auto wait_for = [&](std::size_t k, std::size_t at_least) { WaitForBands(done[k], at_least); };
    // No more threads than strips: a diagonal has no more tiles, and more threads would only wait.
    const int workers = static_cast<int>(std::min<std::size_t>(t.strips, static_cast<std::size_t>(threads)));
    SharedRowPool().Run(static_cast<A_long>(order.size()), workers, [&](A_long tile) {
        const auto [band, k] = order[static_cast<std::size_t>(tile)];
        if (k > 0) wait_for(k - 1, band + 1);                               // the tile to the left
        wait_for(k, band);                                                  // the tile above
        if (band >= t.strips) wait_for(t.strips - 1, band - t.strips + 1);  // filtered rows read
        const std::size_t xs = k * t.strip, xe = std::min(n, xs + t.strip);
        UnfilterBand(base, gap, n, band * t.rows, std::min(h, (band + 1) * t.rows), xs, xe, bpp);
        done[k].bands.store(band + 1, std::memory_order_release);
        return true;
    });
    return true;
}

bool UnfilterVerticalRowsTo(const std::uint8_t* filtered, std::size_t n, std::size_t h, int threads,
                            const SampleSegments& segments) {
    for (std::size_t y = 0; y < h; ++y)
        if (filtered[y * (n + 1)] != 0 && filtered[y * (n + 1)] != 2) return false;
    // A strip a thread, of whole cache lines (so of whole pixels of 4 or 8 bytes), 512 bytes at
    // least: each strip goes down every row, a page of its own in each (4 strips a thread made a
    // 4K picture's pass 1.9 to 2.2 ms on eight threads, 1 strip 1.6). One thread takes whole rows.
    const std::size_t wanted = threads > 1 ? std::min(static_cast<std::size_t>(threads), n / 512) : 1;
    const std::size_t strip = (n / std::max<std::size_t>(wanted, 1) + 63) / 64 * 64;
    const std::size_t strips = (n + strip - 1) / strip;
    // Every strip's latest row, side by side (a strip is whole cache lines), made before the run:
    // a body's allocation failing on one of the pool's threads could only end the program.
    std::vector<std::uint8_t> latest(strips * strip + 64);
    std::uint8_t* lines = latest.data() + (64 - reinterpret_cast<std::uintptr_t>(latest.data()) % 64) % 64;
    SharedRowPool().Run(static_cast<A_long>(strips), threads, [&](A_long k) {
        const std::size_t xs = static_cast<std::size_t>(k) * strip, xe = std::min(n, xs + strip);
        std::uint8_t* row = lines + xs;
        for (std::size_t y = 0; y < h; ++y) {
            const std::uint8_t* from = filtered + y * (n + 1);
            if (from[0] == 2 && y > 0)
                UnfilterUp(from + 1 + xs, row, row, xe - xs);
            else
                std::memcpy(row, from + 1 + xs, xe - xs);
            segments(y, xs, xe, row);
        }
        return true;
    });
    return true;
}

}  // namespace simhost
