// Image buffers of simhost: worlds of 8-bit, 16-bit (0..32768) or float ARGB pixels.
#ifndef AMBRELL_SIMHOST_IMAGES_WORLD_H
#define AMBRELL_SIMHOST_IMAGES_WORLD_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <memory>

#include "host/host.h"

namespace simhost {

enum class Depth { k8 = 8, k16 = 16, k32 = 32 };

int BytesPerPixel(Depth d);

// A world owns its pixels; `def` is the description handed to plug-ins, whose reserved0 (a
// field that belongs to the host) points back at the record.
struct World {
    // What the pixels hold when the world is made: zeros (transparent black), or nothing
    // defined, for a world whose every pixel is written before it is read (footage sampled
    // into it, a copy, an output the host poisons).
    enum class Init { kZeros, kUndefined };
    World(Depth depth, A_long width, A_long height, Init init = Init::kZeros);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Pixel rows start on a cache line, so the row pool's bands, cut where a row starts a
    // line, never share one between threads.
    static constexpr std::size_t kAlignment = 64;
    struct Free {
        std::size_t bytes;  // as asked for: the block's size is known from it
        void operator()(void* p) const;
    };

    Depth depth;
    // A block of core/blocks.h: a large one is reused from an earlier world or buffer of the
    // same size where one was given back (its pixels then cleared, for Init::kZeros, on the
    // calling thread), else freshly mapped, whose zero pages are touched first by whoever
    // writes the pixels (the row pool's threads, for a render), not cleared once on the
    // calling thread. The rows start at the block's first 64-byte boundary.
    std::unique_ptr<void, Free> storage;
    PF_EffectWorld def{};

    A_long width() const { return def.width; }
    A_long height() const { return def.height; }
    template <typename P>
    P* Row(A_long y) {
        return reinterpret_cast<P*>(static_cast<char*>(def.data) + static_cast<std::ptrdiff_t>(y) * def.rowbytes);
    }
    template <typename P>
    const P* Row(A_long y) const {
        return reinterpret_cast<const P*>(static_cast<const char*>(def.data) +
                                          static_cast<std::ptrdiff_t>(y) * def.rowbytes);
    }
};

// The depth of a plug-in's world description (through the record its reserved0 points at).
Depth DepthOf(const PF_EffectWorld& w);
const World* RecordOf(const PF_EffectWorld& w);

// A pixel as four floats (alpha, red, green, blue) in 0..1, and back, per depth.
struct Argb {
    float a, r, g, b;
};
Argb ReadPixel(const PF_EffectWorld& w, A_long x, A_long y);
// Copies the overlap of two rectangles' sizes (null: the whole world), converting between
// depths; PF_Err_BAD_CALLBACK_PARAM for a rectangle outside its world.
PF_Err CopyPixels(PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r, const PF_Rect* dst_r);
// The overlap of two rectangles; all zeros when they do not overlap.
PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b);
void WritePixel(PF_EffectWorld& w, A_long x, A_long y, const Argb& p);

// A pixel of a world's type from channels of 0..1, as WritePixel stores it: 8- and 16-bit
// channels clamped, scaled to 255 or 32768 and rounded; float channels as they are.
template <typename P>
P MakePixel(const Argb& p);
// A channel of 0..1 clamped, scaled and rounded half away from zero, as lround is defined
// to round (and glibc's does), without its call into the maths library (which made 8- and
// 16-bit worlds slower to fill than float ones): the fraction of a non-negative float below
// 2^23 is exact, so comparing it with one half is the rounding. NaN becomes 0, as glibc's
// lround result did once cut to the channel's width. (MinGW's lroundf rounds 0.49999997f
// up; this gives both builds the same pixels.)
inline int RoundChannel(float v, float scale) {
    const float s = v > 0.0f ? std::min(v, 1.0f) * scale : 0.0f;
    const int whole = static_cast<int>(s);
    return whole + (s - static_cast<float>(whole) >= 0.5f ? 1 : 0);
}
template <>
inline PF_Pixel8 MakePixel<PF_Pixel8>(const Argb& p) {
    auto q = [](float v) { return static_cast<A_u_char>(RoundChannel(v, 255.0f)); };
    return {q(p.a), q(p.r), q(p.g), q(p.b)};
}
template <>
inline PF_Pixel16 MakePixel<PF_Pixel16>(const Argb& p) {
    auto q = [](float v) { return static_cast<A_u_short>(RoundChannel(v, 32768.0f)); };
    return {q(p.a), q(p.r), q(p.g), q(p.b)};
}
template <>
inline PF_PixelFloat MakePixel<PF_PixelFloat>(const Argb& p) {
    return {p.a, p.r, p.g, p.b};
}

}  // namespace simhost

#endif
