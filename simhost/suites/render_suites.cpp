// The render-time suites and callbacks: worlds and their callbacks, pixel iteration on a
// pool of threads, parameter check-out, the pre-render and smart-render callbacks, "PF World
// Suite", "PF iterateFloat Suite" and "AEGP Composite Suite".

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "simhost/core/row_pool.h"
#include "simhost/images/images.h"
#include "simhost/model/expressions.h"
#include "simhost/suites/host_call.h"

namespace simhost {
namespace {

// Finds a pixel by its byte offset. Rows are rowbytes apart, which may be more than width times
// pixel size, so the row step is done on a char pointer and the column step on P. With 4-byte
// pixels and a rowbytes of 64, pixel (3, 2) lies at 2 * 64 + 3 * 4 = 140 bytes. Nothing is
// range-checked here; callers test the area with Inside first, and P must match the world's depth.
template <typename P>
P* PixelPtr(PF_EffectWorld* w, A_long x, A_long y) {
    return reinterpret_cast<P*>(static_cast<char*>(w->data) + static_cast<std::ptrdiff_t>(y) * w->rowbytes) + x;
}

// Rectangles are half-open: right and bottom are one past the last pixel, so for a world 10 wide a
// right of 10 passes and 11 fails. An empty rectangle within the bounds passes too, so callers
// that divide by its size must test for that themselves.
bool Inside(const PF_Rect& r, const PF_EffectWorld* w) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= w->width &&
           r.bottom <= w->height;
}

// Rows of the area go to the host's worker threads in bands (row_pool.h); the first error a
// pixel function reports stops further bands and is the result.
template <typename P, typename Fn>
PF_Err IterateRows(PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn, PF_EffectWorld* dst) {
    // The source may be null, in which case the pixel function gets a null input pixel; the
    // destination and the function are required.
    if (dst == nullptr || fn == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // A null area means the whole destination, so a source smaller than the destination is then
    // refused by the check below.
    const PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, dst->width, dst->height};
    // A real host would read or write outside the buffers here; simhost refuses instead.
    if (!Inside(r, dst) || (src != nullptr && !Inside(r, src))) return PF_Err_BAD_CALLBACK_PARAM;
    const int threads = H().threads();
    const RowBands bands = CutRows(r.top, r.bottom, PixelPtr<P>(dst, r.left, r.top), dst->rowbytes, threads);
    // Shared by all bands. It is atomic because pixel functions on different threads may fail at
    // the same moment.
    std::atomic<PF_Err> first_error{PF_Err_NONE};
    // The lambda holds the locals of this call by reference, so it relies on Run not returning
    // before the last band has ended. The pixel function can be entered from several threads at
    // once with the same refcon, and the order of pixels is fixed only within a band.
    SharedRowPool().Run(bands.count(), threads, [&](A_long band) {
        for (A_long y = bands.begin(band); y < bands.end(band); ++y) {
            for (A_long x = r.left; x < r.right; ++x) {
                P* in = src != nullptr ? PixelPtr<P>(src, x, y) : nullptr;
                if (PF_Err err = fn(refcon, x, y, in, PixelPtr<P>(dst, x, y))) {
                    // A failed exchange overwrites its expected value, so a fresh PF_Err_NONE is
                    // made for each attempt. The exchange succeeds only while no error is stored:
                    // the error kept is the first to arrive in time, not the one from the topmost
                    // row.
                    PF_Err none = PF_Err_NONE;
                    first_error.compare_exchange_strong(none, err);
                    // Ends this band at once. A band already running elsewhere does not look at
                    // first_error and goes on to its own end, so pixels after the failing one may
                    // still be written.
                    return false;
                }
            }
        }
        return true;
    });
    return first_error.load();
}

// The three iterators differ only in the pixel type, its depth and their name in the log.
template <typename P, Depth kDepth, typename Fn>
PF_Err IterateDepth(const char* name, PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn,
                    PF_EffectWorld* dst) {
    SIMHOST_ENTER(name);
    // The depth must be settled before IterateRows casts the data to P, since a wrong pixel size
    // would give wrong addresses. Null worlds pass these two tests: a null source is allowed and a
    // null destination is refused by IterateRows.
    if (src != nullptr && DepthOf(*src) != kDepth) return PF_Err_BAD_CALLBACK_PARAM;
    if (dst != nullptr && DepthOf(*dst) != kDepth) return PF_Err_BAD_CALLBACK_PARAM;
    return IterateRows<P>(src, area, refcon, fn, dst);
}

// The unnamed arguments are ignored, so no progress is reported from this call.
PF_Err Iterate8(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                PF_IteratePixel8Func fn, PF_EffectWorld* dst) {
    return IterateDepth<PF_Pixel8, Depth::k8>("iterate", src, area, refcon, fn, dst);
}
PF_Err Iterate16(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                 PF_IteratePixel16Func fn, PF_EffectWorld* dst) {
    return IterateDepth<PF_Pixel16, Depth::k16>("iterate16", src, area, refcon, fn, dst);
}
PF_Err IterateFloat(PF_InData*, A_long, A_long, PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                    PF_IteratePixelFloatFunc fn, PF_EffectWorld* dst) {
    return IterateDepth<PF_PixelFloat, Depth::k32>("iterateFloat", src, area, refcon, fn, dst);
}

// ---- worlds -------------------------------------------------------------------------------

PF_Err Copy(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r) {
    SIMHOST_ENTER("copy");
    return CopyPixels(src, dst, src_r, dst_r);
}

// Makes 8-bit or, with the deep flag, 16-bit worlds; 32-bit ones come from WorldSuiteNewWorld. The
// caller gets a copy of the world's record while the World object stays on the heap, held by the
// ledger until DisposeWorld. A width or height of zero is accepted.
PF_Err NewWorld(PF_ProgPtr, A_long width, A_long height, PF_NewWorldFlags flags, PF_EffectWorld* world) {
    SIMHOST_ENTER("new_world", std::to_string(width) + "x" + std::to_string(height));
    if (world == nullptr || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    auto* w = new World((flags & PF_NewWorldFlag_DEEP_PIXELS) ? Depth::k16 : Depth::k8, width, height);
    // Pixels not asked to be cleared are undefined.
    if ((flags & PF_NewWorldFlag_CLEAR_PIXELS) == 0) {
        // Both factors are widened before multiplying so that a large world does not overflow a
        // 32-bit product. The size covers whole rows, with whatever padding rowbytes includes.
        H().Poison(w->def.data, static_cast<std::size_t>(w->def.rowbytes) * static_cast<std::size_t>(height));
    }
    H().PoisonWorldReserved(&w->def);
    H().ledger().Acquire(Resource::kWorld, w, "world " + std::to_string(width) + "x" + std::to_string(height));
    *world = w->def;
    return PF_Err_NONE;
}

// Serves worlds from both NewWorld and WorldSuiteNewWorld, as both enter the World's address in
// the ledger under the same kind. That address is found again through reserved0, so a plug-in must
// leave this field as it got it.
PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld* world) {
    // An error from EnterRelease is kept but does not stop the release; the world is still freed
    // and the error is returned at the end.
    const A_Err err = H().EnterRelease("dispose_world");
    // The ledger is asked before the delete, so a pointer it does not hold is never freed.
    if (world == nullptr || world->reserved0 == nullptr || !H().ledger().Release(Resource::kWorld, world->reserved0)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete static_cast<World*>(world->reserved0);
    // Clearing the record makes reserved0 null, so a second dispose through the same record is
    // refused above.
    std::memset(world, 0, sizeof(*world));
    return err;
}

PF_Err WorldSuiteNewWorld(PF_ProgPtr, A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                          PF_EffectWorld* world) {
    SIMHOST_ENTER("PF_NewWorld", std::to_string(width) + "x" + std::to_string(height));
    if (world == nullptr || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    // Either byte order of a code names its format (host/host_types.h).
    Depth depth;
    // Every branch either sets depth or returns, so the World below is never built from an unset
    // value.
    if (PixelFormatIs(format, PF_PixelFormat_ARGB32)) {
        depth = Depth::k8;
    } else if (PixelFormatIs(format, PF_PixelFormat_ARGB64)) {
        depth = Depth::k16;
    } else if (PixelFormatIs(format, PF_PixelFormat_ARGB128)) {
        depth = Depth::k32;
    } else {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    auto* w = new World(depth, width, height);
    if (!clear) H().Poison(w->def.data, static_cast<std::size_t>(w->def.rowbytes) * static_cast<std::size_t>(height));
    H().PoisonWorldReserved(&w->def);
    H().ledger().Acquire(Resource::kWorld, w, "world " + std::to_string(width) + "x" + std::to_string(height));
    *world = w->def;
    return PF_Err_NONE;
}

PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
    SIMHOST_ENTER("PF_GetPixelFormat");
    if (world == nullptr || format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    switch (DepthOf(*world)) {
        case Depth::k8: *format = PF_PixelFormat_ARGB32; break;
        case Depth::k16: *format = PF_PixelFormat_ARGB64; break;
        case Depth::k32: *format = PF_PixelFormat_ARGB128; break;
    }
    // The reversed code is still accepted by WorldSuiteNewWorld, so a plug-in can pass the format
    // it reads here straight on to a new world.
    if (H().pixel_formats_in_memory_order()) *format = PixelFormatReversed(*format);
    return PF_Err_NONE;
}

// Scales the source rectangle to the destination rectangle by taking one source pixel for each
// destination pixel, without blending. ReadPixel and WritePixel go by the world, so this function
// needs no pixel type of its own.
A_Err CopyBitsHQPremul(PF_EffectWorld* src, A_Rect* src_rect, A_Rect* dst_rect, PF_EffectWorld* dst) {
    SIMHOST_ENTER("AEGP_CopyBits_HQ_Premul",
                  dst_rect != nullptr ? std::to_string(dst_rect->top) + "," + std::to_string(dst_rect->left) : "");
    if (src == nullptr || dst == nullptr || dst_rect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const A_Rect s = src_rect != nullptr ? *src_rect : A_Rect{0, 0, src->width, src->height};
    // A strict host: rectangles beyond either world are refused, not clipped.
    if (!Inside(s, src) || !Inside(*dst_rect, dst)) return PF_Err_BAD_CALLBACK_PARAM;
    const A_Rect& d = *dst_rect;
    const A_long dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
    // Empty rectangles count as success with nothing drawn. This test must come before the loops,
    // which divide by dw and dh.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return PF_Err_NONE;
    for (A_long y = d.top; y < d.bottom; ++y) {
        const A_long sy = s.top + (y - d.top) * sh / dh;
        for (A_long x = d.left; x < d.right; ++x) {
            // Multiplying before dividing keeps the ratio in whole numbers. With sw = 4 and dw =
            // 8, offset 5 reads source column 5 * 4 / 8 = 2. The largest offset, dw - 1, still
            // gives less than sw, so the read stays inside s.
            const A_long sx = s.left + (x - d.left) * sw / dw;
            WritePixel(*dst, x, y, ReadPixel(*src, sx, sy));
        }
    }
    return PF_Err_NONE;
}

// ---- parameters ---------------------------------------------------------------------------

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long, A_u_long time_scale,
                     PF_ParamDef* param) {
    SIMHOST_ENTER("checkout_param", std::to_string(index));
    CallContext* ctx = ContextOf(effect_ref);
    EffectInstance* inst = ctx != nullptr ? H().project().FindEffect(ctx->instance) : nullptr;
    if (inst == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Index 0 is refused here; the input layer's pixels are reached through CheckoutLayer instead.
    if (index < 1 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    const Layer* layer = H().project().FindLayer(inst->layer);
    // The cast comes first so that fractions survive the division: a time of 45 at scale 30 is 1.5
    // seconds. A scale of zero gives second 0 instead of dividing by it.
    double seconds = time_scale != 0 ? static_cast<double>(what_time) / time_scale : 0.0;
    // Moves the time from the layer's own clock by its offset: 1.5 seconds on a layer with an
    // offset of 2 is evaluated at 3.5.
    if (layer != nullptr) seconds += Seconds(layer->offset);
    *param = ParamValue(H(), *inst, index, seconds);
    // The checkout is keyed by the address of the caller's record, so CheckinParam must be given
    // that same record, not a copy of it.
    H().ledger().Acquire(Resource::kParamCheckout, param, "checkout of parameter " + std::to_string(index));
    return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr, PF_ParamDef* param) {
    const A_Err err = H().EnterRelease("checkin_param");
    if (param == nullptr || !H().ledger().Release(Resource::kParamCheckout, param)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    return err;
}

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, const PF_RenderRequest* req, A_long, A_long,
                     A_u_long, PF_CheckoutResult* result) {
    SIMHOST_ENTER("checkout_layer", std::to_string(index));
    CallContext* ctx = ContextOf(effect_ref);
    // Only index 0, the input layer, can be checked out, and only while the context has a render
    // attached.
    if (ctx == nullptr || ctx->render == nullptr || req == nullptr || result == nullptr || index != 0) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    H().PoisonRecord(result);  // the reserved bytes stay poisoned
    // The plug-in gets no more than the layer has: a request 200 wide and 50 high from the origin
    // on a 100 by 100 layer yields 100 by 50.
    result->result_rect = Intersect(req->rect, ctx->render->layer_rect);
    // CheckoutLayerPixels tests this flag, so the pre-render must come through here before smart
    // render can get the input.
    ctx->render->input_checked_out = true;
    ctx->render->input_rect = result->result_rect;
    result->max_result_rect = ctx->render->layer_rect;
    result->par = {1, 1};
    result->solid = 0;
    result->ref_width = ctx->render->layer_rect.right;
    result->ref_height = ctx->render->layer_rect.bottom;
    return PF_Err_NONE;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long, PF_EffectWorld** pixels) {
    SIMHOST_ENTER("checkout_layer_pixels");
    CallContext* ctx = ContextOf(effect_ref);
    if (ctx == nullptr || ctx->render == nullptr || pixels == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Only a layer the pre-render checked out has pixels to give.
    if (!ctx->render->input_checked_out) return PF_Err_BAD_CALLBACK_PARAM;
    *pixels = ctx->render->input != nullptr ? &ctx->render->input->def : nullptr;
    H().PoisonWorldReserved(*pixels);
    return PF_Err_NONE;
}

// Leaves input_checked_out set, so the pixels can be checked out again in the same render.
PF_Err CheckinLayerPixels(PF_ProgPtr, A_long) { return H().EnterRelease("checkin_layer_pixels"); }

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    SIMHOST_ENTER("checkout_output");
    CallContext* ctx = ContextOf(effect_ref);
    if (ctx == nullptr || ctx->render == nullptr || ctx->render->output == nullptr || output == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *output = &ctx->render->output->def;
    // The world belongs to the render and is not entered in the ledger, so it is not the plug-in's
    // to dispose.
    H().PoisonWorldReserved(*output);
    return PF_Err_NONE;
}

}  // namespace

// Sets these five slots and leaves the rest of the table as the caller prepared it.
void FillRenderCallbacks(PF_UtilCallbacks* utils) {
    utils->copy = SIMHOST_WALL(Copy);
    utils->iterate = SIMHOST_WALL(Iterate8);
    utils->iterate16 = SIMHOST_WALL(Iterate16);
    utils->new_world = SIMHOST_WALL(NewWorld);
    utils->dispose_world = SIMHOST_WALL(DisposeWorld);
}

void FillPreRenderCallbacks(PF_PreRenderCallbacks* callbacks) {
    callbacks->checkout_layer = SIMHOST_WALL(CheckoutLayer);
}

void FillSmartRenderCallbacks(PF_SmartRenderCallbacks* callbacks) {
    callbacks->checkout_layer_pixels = SIMHOST_WALL(CheckoutLayerPixels);
    callbacks->checkin_layer_pixels = SIMHOST_WALL(CheckinLayerPixels);
    callbacks->checkout_output = SIMHOST_WALL(CheckoutOutput);
}

void FillCheckoutCallbacks(PF_InteractCallbacks* inter) {
    inter->checkout_param = SIMHOST_WALL(CheckoutParam);
    inter->checkin_param = SIMHOST_WALL(CheckinParam);
}

void RegisterRenderSuites(Host& host) {
    // The suite tables are static because the host is given their addresses, which must stay valid
    // after this function returns.
    static const PF_WorldSuite2 world2 = {
        .PF_NewWorld = SIMHOST_WALL(WorldSuiteNewWorld),
        .PF_DisposeWorld = SIMHOST_WALL(DisposeWorld),
        .PF_GetPixelFormat = SIMHOST_WALL(GetPixelFormat),
    };
    host.RegisterSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &world2);
    static const PF_iterateFloatSuite1 iterate_float1 = {.iterate = SIMHOST_WALL(IterateFloat)};
    host.RegisterSuite(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &iterate_float1);
    static const AEGP_CompositeSuite2 composite2 = {.AEGP_CopyBits_HQ_Premul = SIMHOST_WALL(CopyBitsHQPremul)};
    host.RegisterSuite(kAEGPCompositeSuite, kAEGPCompositeSuiteVersion2, &composite2);
}

}  // namespace simhost
