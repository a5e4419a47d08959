/*
 * Allocates pixel buffers of 8-bit, 16-bit or float ARGB and reads, writes and copies their
 * pixels. A world takes its block from core/blocks.h, aligns the rows inside it and fills in the
 * description that plug-ins see, with a pointer back to its record. The pixel functions work from
 * that description alone: they ask DepthOf for the format and step between rows by rowbytes.
 * Copies between depths pass through Argb, one pixel at a time.
 */
#include "simhost/images/world.h"

#include "simhost/core/blocks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace simhost {

// Four channels of 1, 2 or 4 bytes each.
int BytesPerPixel(Depth d) { return d == Depth::k8 ? 4 : d == Depth::k16 ? 8 : 16; }

// The block goes back with the size it was taken with, alignment line included, so `bytes` must
// stay what the constructor asked for.
void World::Free::operator()(void* p) const { GiveBackBlock(p, bytes); }

World::World(Depth d, A_long width, A_long height, Init init) : depth(d) {
    const std::size_t rowbytes = static_cast<std::size_t>(std::max<A_long>(width, 0)) * BytesPerPixel(d);
    // A line more than the pixels, for the alignment (and so a world of no pixels still has
    // an address of its own).
    const std::size_t bytes = rowbytes * static_cast<std::size_t>(std::max<A_long>(height, 0)) + kAlignment;
    bool zeroed = false;
    storage = std::unique_ptr<void, Free>(TakeBlock(bytes, &zeroed), Free{bytes});
    // A block reported as already zero is not cleared again, which leaves its pages untouched
    // until the pixels are written.
    if (init == Init::kZeros && !zeroed) std::memset(storage.get(), 0, bytes);
    const auto raw = reinterpret_cast<std::uintptr_t>(storage.get());
    // The flag tells 16-bit from the rest only; a float world looks like an 8-bit one here and is
    // known by its record.
    def.world_flags = d == Depth::k16 ? PF_WorldFlag_DEEP : 0;
    // Rounds up to the next multiple of 64: address 4112 becomes 4160. The shift is at most 63
    // bytes, so the extra line in `bytes` always covers it.
    def.data = reinterpret_cast<void*>((raw + kAlignment - 1) / kAlignment * kAlignment);
    def.rowbytes = static_cast<A_long>(rowbytes);
    def.width = width;
    def.height = height;
    def.extent_hint = {0, 0, width, height};
    def.pix_aspect_ratio = {1, 1};
    def.reserved0 = this;  // the host's own field: plug-ins never touch it
}

const World* RecordOf(const PF_EffectWorld& w) { return static_cast<const World*>(w.reserved0); }

// Without a record only the flag is left to go by, so the answer is then never k32.
Depth DepthOf(const PF_EffectWorld& w) {
    if (const World* r = RecordOf(w)) return r->depth;
    return (w.world_flags & PF_WorldFlag_DEEP) ? Depth::k16 : Depth::k8;
}

Argb ReadPixel(const PF_EffectWorld& w, A_long x, A_long y) {
    // Widened before the multiplication, so the offset of a far row is not computed in 32 bits.
    const char* row = static_cast<const char*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes;
    switch (DepthOf(w)) {
        case Depth::k8: {
            const auto& p = reinterpret_cast<const PF_Pixel8*>(row)[x];
            return {p.alpha / 255.0f, p.red / 255.0f, p.green / 255.0f, p.blue / 255.0f};
        }
        case Depth::k16: {
            const auto& p = reinterpret_cast<const PF_Pixel16*>(row)[x];
            return {p.alpha / 32768.0f, p.red / 32768.0f, p.green / 32768.0f, p.blue / 32768.0f};
        }
        case Depth::k32: {
            const auto& p = reinterpret_cast<const PF_PixelFloat*>(row)[x];
            return {p.alpha, p.red, p.green, p.blue};
        }
    }
    return {};
}

void WritePixel(PF_EffectWorld& w, A_long x, A_long y, const Argb& p) {
    char* row = static_cast<char*>(w.data) + static_cast<std::ptrdiff_t>(y) * w.rowbytes;
    switch (DepthOf(w)) {
        case Depth::k8: reinterpret_cast<PF_Pixel8*>(row)[x] = MakePixel<PF_Pixel8>(p); break;
        case Depth::k16: reinterpret_cast<PF_Pixel16*>(row)[x] = MakePixel<PF_Pixel16>(p); break;
        case Depth::k32: reinterpret_cast<PF_PixelFloat*>(row)[x] = MakePixel<PF_PixelFloat>(p); break;
    }
}

// Copies the overlap of two rectangles' sizes, converting between depths.
PF_Err CopyPixels(PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r, const PF_Rect* dst_r) {
    if (src == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect s = src_r != nullptr ? *src_r : PF_Rect{0, 0, src->width, src->height};
    const PF_Rect d = dst_r != nullptr ? *dst_r : PF_Rect{0, 0, dst->width, dst->height};
    if (s.left < 0 || s.top < 0 || s.right > src->width || s.bottom > src->height || d.left < 0 || d.top < 0 ||
        d.right > dst->width || d.bottom > dst->height) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The smaller size wins, with no scaling. An inverted rectangle can pass the check above and
    // makes these negative: the loops then do nothing, and the clamp below keeps the byte count
    // from wrapping to a huge size_t.
    const A_long w = std::min(s.right - s.left, d.right - d.left);
    const A_long h = std::min(s.bottom - s.top, d.bottom - d.top);
    const bool same_depth = DepthOf(*src) == DepthOf(*dst);
    const int bpp = BytesPerPixel(DepthOf(*src));
    for (A_long y = 0; y < h; ++y) {
        if (same_depth) {
            std::memmove(static_cast<char*>(dst->data) + static_cast<std::ptrdiff_t>(d.top + y) * dst->rowbytes +
                             static_cast<std::ptrdiff_t>(d.left) * bpp,
                         static_cast<const char*>(src->data) + static_cast<std::ptrdiff_t>(s.top + y) * src->rowbytes +
                             static_cast<std::ptrdiff_t>(s.left) * bpp,
                         static_cast<std::size_t>(std::max<A_long>(w, 0)) * bpp);
        } else {
            // An 8-bit 128 becomes 128 / 255 = 0.50196, then 16448 in 16 bits.
            for (A_long x = 0; x < w; ++x)
                WritePixel(*dst, d.left + x, d.top + y, ReadPixel(*src, s.left + x, s.top + y));
        }
    }
    return PF_Err_NONE;
}

// The overlap of two rectangles; all zeros when they do not overlap.
PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
    PF_LRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    // Rectangles that merely touch count as apart: spans 0..10 and 10..20 give left 10 and right
    // 10.
    if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
    return r;
}

}  // namespace simhost
