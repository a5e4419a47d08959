// The render-time side of simhost: worlds and their callbacks, pixel iteration on a pool of
// threads, parameter check-out, the pre-render and smart-render callbacks, "PF World Suite",
// "PF iterateFloat Suite", "AEGP Composite Suite", and the render driver.
#include "simhost/render.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "simhost/host_call.h"
#include "simhost/images.h"
#include "simhost/row_pool.h"

namespace simhost {
namespace {


// The row offset is counted in bytes, since a row may be longer than its pixels, and the column in
// units of P. With 4-byte pixels, rowbytes 4096, x 3 and y 2 the pixel lies 2 × 4096 + 3 × 4 =
// 8204 bytes in. The caller must have checked the depth, or P steps by the wrong size.
template <typename P>
P* PixelPtr(PF_EffectWorld* w, A_long x, A_long y) {
    return reinterpret_cast<P*>(static_cast<char*>(w->data) + static_cast<std::ptrdiff_t>(y) * w->rowbytes) + x;
}

// Right and bottom are exclusive, so a rectangle may end exactly at the width or height. An empty
// one passes; one whose edges are reversed does not.
bool Inside(const PF_Rect& r, const PF_EffectWorld* w) {
    return r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right <= w->width &&
           r.bottom <= w->height;
}

// Rows of the area go to the host's worker threads in bands (row_pool.h); the first error a
// pixel function reports stops further bands and is the result.
template <typename P, typename Fn>
PF_Err IterateRows(PF_EffectWorld* src, const PF_Rect* area, void* refcon, Fn fn, PF_EffectWorld* dst) {
    if (dst == nullptr || fn == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // No area means the whole destination. The same coordinates index both worlds, so a source
    // smaller than the area is refused along with a destination that is.
    const PF_Rect r = area != nullptr ? *area : PF_Rect{0, 0, dst->width, dst->height};
    // A real host would read or write outside the buffers here; simhost refuses instead.
    if (!Inside(r, dst) || (src != nullptr && !Inside(r, src))) return PF_Err_BAD_CALLBACK_PARAM;
    const int threads = H().threads();
    // The bands are cut over the area's rows, with the address of its first destination pixel and
    // the row stride given along. One band's rows run in order on one thread, but fn is entered
    // from several threads at once with the same refcon.
    const RowBands bands = CutRows(r.top, r.bottom, PixelPtr<P>(dst, r.left, r.top), dst->rowbytes, threads);
    std::atomic<PF_Err> first_error{PF_Err_NONE};
    SharedRowPool().Run(bands.count(), threads, [&](A_long band) {
        for (A_long y = bands.begin(band); y < bands.end(band); ++y) {
            for (A_long x = r.left; x < r.right; ++x) {
                P* in = src != nullptr ? PixelPtr<P>(src, x, y) : nullptr;
                // A null source is allowed: fn then gets a null input pixel and has just the
                // output pixel to work on.
                if (PF_Err err = fn(refcon, x, y, in, PixelPtr<P>(dst, x, y))) {
                    PF_Err none = PF_Err_NONE;
                    // The exchange succeeds only while no error is stored, so a later error from
                    // another band cannot replace the first. A failed exchange overwrites `none`,
                    // which is why it is a fresh local. Bands already running do not look at
                    // first_error and go on to their own end.
                    first_error.compare_exchange_strong(none, err);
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
    // A world of another depth would make PixelPtr step by the wrong pixel size. A null
    // destination slips past these two checks and is refused by IterateRows.
    if (src != nullptr && DepthOf(*src) != kDepth) return PF_Err_BAD_CALLBACK_PARAM;
    if (dst != nullptr && DepthOf(*dst) != kDepth) return PF_Err_BAD_CALLBACK_PARAM;
    return IterateRows<P>(src, area, refcon, fn, dst);
}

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

// Copies the overlap of two rectangles' sizes, converting between depths.
PF_Err CopyPixels(PF_EffectWorld* src, PF_EffectWorld* dst, const PF_Rect* src_r, const PF_Rect* dst_r) {
    // Besides being the `copy` callback's body, this crops the input in PrepareFrame and cuts out
    // the checked-out part in DeliverCheckedOutInput.
    if (src == nullptr || dst == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const PF_Rect s = src_r != nullptr ? *src_r : PF_Rect{0, 0, src->width, src->height};
    const PF_Rect d = dst_r != nullptr ? *dst_r : PF_Rect{0, 0, dst->width, dst->height};
    if (s.left < 0 || s.top < 0 || s.right > src->width || s.bottom > src->height || d.left < 0 || d.top < 0 ||
        d.right > dst->width || d.bottom > dst->height) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    // The copy starts at both top-left corners and never scales: a 100 × 50 source rectangle and a
    // 60 × 80 destination give 60 × 50 pixels, and the rest of the destination keeps what it had.
    // A reversed rectangle gives a negative size, which copies nothing.
    const A_long w = std::min(s.right - s.left, d.right - d.left);
    const A_long h = std::min(s.bottom - s.top, d.bottom - d.top);
    const bool same_depth = DepthOf(*src) == DepthOf(*dst);
    const int bpp = BytesPerPixel(DepthOf(*src));
    for (A_long y = 0; y < h; ++y) {
        if (same_depth) {
            // memmove, because source and destination may be the same world and the two spans of a
            // row may overlap. The width is clamped at 0, as a negative one would turn into a huge
            // size_t.
            std::memmove(static_cast<char*>(dst->data) + static_cast<std::ptrdiff_t>(d.top + y) * dst->rowbytes +
                             static_cast<std::ptrdiff_t>(d.left) * bpp,
                         static_cast<const char*>(src->data) + static_cast<std::ptrdiff_t>(s.top + y) * src->rowbytes +
                             static_cast<std::ptrdiff_t>(s.left) * bpp,
                         static_cast<std::size_t>(std::max<A_long>(w, 0)) * bpp);
        } else {
            // Depths differ, so bytes cannot be copied; each pixel goes through ReadPixel's common
            // form and is written back in the destination's depth.
            for (A_long x = 0; x < w; ++x) WritePixel(*dst, d.left + x, d.top + y, ReadPixel(*src, s.left + x, s.top + y));
        }
    }
    return PF_Err_NONE;
}

PF_Err Copy(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r) {
    SIMHOST_ENTER("copy");
    return CopyPixels(src, dst, src_r, dst_r);
}

// The World lives on the heap and the caller gets a copy of its `def`. The ledger records the
// World's own address, and DisposeWorld finds it again through reserved0, so an effect that alters
// that field can no longer dispose of the world.
PF_Err NewWorld(PF_ProgPtr, A_long width, A_long height, PF_NewWorldFlags flags, PF_EffectWorld* world) {
    SIMHOST_ENTER("new_world", std::to_string(width) + "x" + std::to_string(height));
    if (world == nullptr || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    // The flags choose between 8 and 16 bits per channel; a float world is asked for through
    // WorldSuiteNewWorld, which takes a pixel format.
    auto* w = new World((flags & PF_NewWorldFlag_DEEP_PIXELS) ? Depth::k16 : Depth::k8, width, height);
    // Pixels not asked to be cleared are undefined.
    if ((flags & PF_NewWorldFlag_CLEAR_PIXELS) == 0) {
        // The size is rowbytes × height, so any padding at the end of the rows is poisoned too.
        H().Poison(w->def.data, static_cast<std::size_t>(w->def.rowbytes) * static_cast<std::size_t>(height));
    }
    // This has to come before `def` is copied out, so that the caller's copy carries the poisoned
    // reserved bytes.
    H().PoisonWorldReserved(&w->def);
    H().ledger().Acquire(Resource::kWorld, w, "world " + std::to_string(width) + "x" + std::to_string(height));
    *world = w->def;
    return PF_Err_NONE;
}

// Serves both the `dispose_world` callback and the world suite. An error from EnterRelease does
// not stop the release: the world is still freed and the error returned afterwards, so that
// cleaning up after a failure does not leak.
PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld* world) {
    const A_Err err = H().EnterRelease("dispose_world");
    // The ledger must accept the pointer before it is cast and deleted. A world that was not
    // acquired through the host therefore gets an error instead of reaching the delete.
    if (world == nullptr || world->reserved0 == nullptr ||
        !H().ledger().Release(Resource::kWorld, world->reserved0)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    delete static_cast<World*>(world->reserved0);
    // Clearing the caller's record makes reserved0 null, so a second dispose of the same record
    // stops at the null check above.
    std::memset(world, 0, sizeof(*world));
    return err;
}

PF_Err WorldSuiteNewWorld(PF_ProgPtr, A_long width, A_long height, PF_Boolean clear, PF_PixelFormat format,
                          PF_EffectWorld* world) {
    SIMHOST_ENTER("PF_NewWorld", std::to_string(width) + "x" + std::to_string(height));
    if (world == nullptr || width < 0 || height < 0) return PF_Err_BAD_CALLBACK_PARAM;
    // Either byte order of a code names its format (host/host_types.h).
    Depth depth;
    // Both byte orders have to be accepted because GetPixelFormat may report the reversed one, and
    // an effect may pass that value straight back here.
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
    // The host can be set to report formats with their bytes in memory order; the reversal is
    // applied last, so the cases above need just one spelling.
    if (H().pixel_formats_in_memory_order()) *format = PixelFormatReversed(*format);
    return PF_Err_NONE;
}

// Scales by picking one source pixel for each destination pixel, with no blending between
// neighbours. A missing source rectangle means the whole source; the destination rectangle is
// required.
A_Err CopyBitsHQPremul(PF_EffectWorld* src, A_Rect* src_rect, A_Rect* dst_rect, PF_EffectWorld* dst) {
    SIMHOST_ENTER("AEGP_CopyBits_HQ_Premul",
          dst_rect != nullptr ? std::to_string(dst_rect->top) + "," + std::to_string(dst_rect->left) : "");
    if (src == nullptr || dst == nullptr || dst_rect == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const A_Rect s = src_rect != nullptr ? *src_rect : A_Rect{0, 0, src->width, src->height};
    // A strict host: rectangles beyond either world are refused, not clipped.
    if (!Inside(s, src) || !Inside(*dst_rect, dst)) return PF_Err_BAD_CALLBACK_PARAM;
    const A_Rect& d = *dst_rect;
    const A_long dw = d.right - d.left, dh = d.bottom - d.top, sw = s.right - s.left, sh = s.bottom - s.top;
    // Inside lets empty rectangles through. They have nothing to copy, and stopping here also
    // keeps the divisions by dw and dh below from dividing by zero.
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return PF_Err_NONE;
    for (A_long y = d.top; y < d.bottom; ++y) {
        const A_long sy = s.top + (y - d.top) * sh / dh;
        for (A_long x = d.left; x < d.right; ++x) {
            // Integer division rounds down: 2 source columns spread over 4 give 0, 0, 1, 1, and
            // 100 reduced to 50 give 0, 2, 4 and so on. The largest offset, (dw - 1) × sw / dw,
            // stays below sw, so the read remains inside the source rectangle.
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
    // Parameter 0 is the effect's input layer, which is not handed out here; the valid indices run
    // from 1 to the number of parameters less one.
    if (index < 1 || index >= static_cast<PF_ParamIndex>(inst->params.size())) return PF_Err_INVALID_INDEX;
    const Layer* layer = H().project().FindLayer(inst->layer);
    // The effect asks in its own layer time, while ParamValue is given composition time, so the
    // layer's offset is added back. At scale 2400 a time of 3600 is 1.5 s; with an offset of 0.5 s
    // the value is taken at 2.0 s. PrepareFrame subtracts the same offset.
    double seconds = time_scale != 0 ? static_cast<double>(what_time) / time_scale : 0.0;
    if (layer != nullptr) seconds += Seconds(layer->offset);
    *param = H().ParamValue(*inst, index, seconds);
    // The checkout is recorded under the address of the caller's record, so CheckinParam must be
    // passed that same record and not a copy of it.
    H().ledger().Acquire(Resource::kParamCheckout, param, "checkout of parameter " + std::to_string(index));
    return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr, PF_ParamDef* param) {
    const A_Err err = H().EnterRelease("checkin_param");
    // Succeeds once per recorded checkout address. When the release fails, an error from
    // EnterRelease takes precedence over the bad-parameter one.
    if (param == nullptr || !H().ledger().Release(Resource::kParamCheckout, param)) {
        return err != 0 ? err : PF_Err_BAD_CALLBACK_PARAM;
    }
    return err;
}

// Any empty overlap becomes {0, 0, 0, 0}, so callers can subtract edges without getting negative
// sizes. {-10, 0, 50, 50} with {0, 0, 100, 100} gives {0, 0, 50, 50}; {200, 0, 300, 50} with the
// same gives zeros.
PF_LRect Intersect(const PF_LRect& a, const PF_LRect& b) {
    PF_LRect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
    return r;
}

// Runs during the pre-render and just notes what is wanted: DeliverCheckedOutInput later turns the
// noted rectangle into the input world, which CheckoutLayerPixels hands over. Index 0, the
// effect's input, is the one layer it accepts.
PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long, const PF_RenderRequest* req, A_long, A_long,
                     A_u_long, PF_CheckoutResult* result) {
    SIMHOST_ENTER("checkout_layer", std::to_string(index));
    CallContext* ctx = ContextOf(effect_ref);
    if (ctx == nullptr || ctx->render == nullptr || req == nullptr || result == nullptr || index != 0) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    H().PoisonRecord(result);  // the reserved bytes stay poisoned
    result->result_rect = Intersect(req->rect, ctx->render->layer_rect);
    // Set even when the overlap is empty, so that the smart render can tell "checked out but
    // nothing there", which yields a null world, from "not checked out", which is an error. A
    // further checkout replaces the earlier rectangle.
    ctx->render->input_checked_out = true;
    ctx->render->input_rect = result->result_rect;
    result->max_result_rect = ctx->render->layer_rect;
    result->par = {1, 1};
    result->solid = 0;
    // The right and bottom edges serve as width and height because PrepareFrame makes layer_rect
    // start at 0, 0.
    result->ref_width = ctx->render->layer_rect.right;
    result->ref_height = ctx->render->layer_rect.bottom;
    return PF_Err_NONE;
}

// The world handed over still belongs to the render's Frame, so the pointer is valid until the
// render call returns and the effect must not dispose of it. The checkout id is not looked at,
// there being a single input.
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

// Checking out pixels makes no ledger entry, so there is nothing to release here beyond entering
// the call.
PF_Err CheckinLayerPixels(PF_ProgPtr, A_long) { return H().EnterRelease("checkin_layer_pixels"); }

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
    SIMHOST_ENTER("checkout_output");
    CallContext* ctx = ContextOf(effect_ref);
    // RenderInstance sets state.output just before the smart render, once the pre-render has told
    // the size. Asking for the output during a pre-render or a legacy render is therefore refused.
    if (ctx == nullptr || ctx->render == nullptr || ctx->render->output == nullptr || output == nullptr) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    *output = &ctx->render->output->def;
    H().PoisonWorldReserved(*output);
    return PF_Err_NONE;
}

}  // namespace

// Float iteration has no slot filled here; effects reach it through the iterateFloat suite that
// RegisterRenderSuites sets up.
void FillRenderCallbacks(PF_UtilCallbacks* utils) {
    utils->copy = SIMHOST_WALL(Copy);
    utils->iterate = SIMHOST_WALL(Iterate8);
    utils->iterate16 = SIMHOST_WALL(Iterate16);
    utils->new_world = SIMHOST_WALL(NewWorld);
    utils->dispose_world = SIMHOST_WALL(DisposeWorld);
}

void FillCheckoutCallbacks(PF_InteractCallbacks* inter) {
    inter->checkout_param = SIMHOST_WALL(CheckoutParam);
    inter->checkin_param = SIMHOST_WALL(CheckinParam);
}

// The suite tables are static because the host is given their addresses, which must stay valid
// after this function returns.
void RegisterRenderSuites(Host& host) {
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

// ---- the render driver --------------------------------------------------------------------

std::shared_ptr<World> LayerSourceWorld(Host& host, const Layer& layer, Depth depth, int downsample) {
    // A factor below 1 counts as 1, which also keeps the divisions below from dividing by zero.
    const int ds = std::max(downsample, 1);
    const Item* source = host.project().FindItem(layer.source_item);
    if (source != nullptr && source->source.kind == Source::Kind::kFootage) {
        try {
            // Footage gets the layer's full size and the factor separately, unlike the worlds made
            // below, whose size is divided first.
            return FootageSource(source->source.path, layer.width, layer.height, ds, depth, host.threads());
        } catch (const ImageError& e) {
            // A file damaged beyond its header is found only now: say where the scene named it.
            if (source->source.origin.empty()) throw;
            throw ImageError(source->source.origin + ": " + e.what());
        }
    }
    // The division drops the remainder: a layer 1921 wide at factor 2 gives 960 columns.
    // LayerRectAt must divide in the same way, or requests would not match the world.
    auto world = std::make_shared<World>(depth, layer.width / ds, layer.height / ds);
    if (source == nullptr || source->source.kind == Source::Kind::kNone) return world;  // transparent
    if (source->source.kind == Source::Kind::kSolid) {
        const auto& c = source->source.color;
        // The scene's colour is stored with alpha first and not multiplied; worlds hold
        // premultiplied pixels. Alpha 0.5 with channels 1, 0.5 and 0 becomes 0.5, 0.25 and 0.
        const Argb p = {static_cast<float>(c[0]), static_cast<float>(c[1] * c[0]), static_cast<float>(c[2] * c[0]),
                        static_cast<float>(c[3] * c[0])};
        // A small layer at a large factor can come out with no pixels, and then there is no first
        // pixel to write.
        if (world->width() > 0 && world->height() > 0) {
            // The colour is converted to the target depth once; that pixel is then copied along
            // the first row, and the first row over the others.
            WritePixel(world->def, 0, 0, p);
            const int bpp = BytesPerPixel(depth);
            char* first = world->Row<char>(0);
            for (A_long x = 1; x < world->width(); ++x) std::memcpy(first + x * bpp, first, bpp);
            for (A_long y = 1; y < world->height(); ++y) std::memcpy(world->Row<char>(y), first, world->def.rowbytes);
        }
    }
    return world;
}

namespace {

// What one render call needs besides the command: the instance, its input and the input
// record for the frame.
struct Frame {
    // The instance and effect are borrowed from the project and the host; they must outlive the
    // Frame.
    const EffectInstance* inst = nullptr;
    InstalledEffect* effect = nullptr;
    std::shared_ptr<World> input;  // a footage layer's is shared: it is only read
    std::unique_ptr<World> input_part;  // the part of it a smart render gets, when not all
    // ctx.render points at this member and state.input into one of the worlds above, so a Frame
    // must stay where it is once PrepareFrame has filled it.
    RenderState state;
    CallContext ctx;
    PF_InData in{};
};

// False when the instance, its layer, composition or effect is gone.
bool PrepareFrame(Host& host, int instance_id, const RenderOptions& options, Frame* f) {
    Project& project = host.project();
    f->inst = project.FindEffect(instance_id);
    const Layer* layer = f->inst != nullptr ? project.FindLayer(f->inst->layer) : nullptr;
    const Item* comp = layer != nullptr ? project.FindComp(layer->comp) : nullptr;
    f->effect = f->inst != nullptr ? host.FindInstalledEffect(f->inst->key) : nullptr;
    if (comp == nullptr || f->effect == nullptr) return false;
    const int ds = std::max(options.downsample, 1);
    if (options.input != nullptr) {
        // An input given by the caller, such as an earlier effect's output, replaces the layer's
        // source. It is copied byte for byte, so it must already have options.depth.
        f->input = std::make_unique<World>(options.depth, options.input->width(), options.input->height());
        std::memcpy(f->input->def.data, options.input->def.data,
                    static_cast<std::size_t>(options.input->def.rowbytes) * static_cast<std::size_t>(options.input->height()));
    } else {
        f->input = LayerSourceWorld(host, *layer, options.depth, ds);
    }
    // Taken before the cropping below: the effect is still told of the whole layer while its input
    // world may be smaller.
    f->state.layer_rect = {0, 0, f->input->width(), f->input->height()};
    if (options.input_width > 0 || options.input_height > 0) {
        auto cropped = std::make_unique<World>(options.depth, std::min(f->input->width(), options.input_width),
                                               std::min(f->input->height(), options.input_height));
        // The crop keeps the top-left corner. It goes into a new world, leaving a shared footage
        // world untouched for its other users.
        PF_Rect all = {0, 0, cropped->width(), cropped->height()};
        CopyPixels(&f->input->def, &cropped->def, &all, &all);
        f->input = std::move(cropped);
    }
    // Must follow the cropping, which replaces f->input and would leave an earlier pointer
    // dangling.
    f->state.input = f->input.get();
    f->ctx.effect = f->effect;
    f->ctx.instance = instance_id;
    f->ctx.render = &f->state;
    PF_InData& in = f->in;
    host.BuildInData(f->ctx, &in);
    in.version.major = options.interface_major;
    // Effect time is layer time, on a scale of a hundred ticks per frame.
    const double fps = comp->frame_rate > 0 ? comp->frame_rate : 30.0;
    // At 24 frames a second the scale is 2400 and a frame lasts 100 ticks. A render at 2.0 s of a
    // layer offset by 0.5 s then gets (2.0 - 0.5) × 2400 = 3600, its frame 36. Multiplying by 100
    // keeps rates such as 29.97 whole, as 2997.
    in.time_scale = static_cast<A_u_long>(std::llround(fps * 100));
    in.time_step = 100;
    in.current_time = static_cast<A_long>(std::llround((options.time - Seconds(layer->offset)) * in.time_scale));
    in.total_time = static_cast<A_long>(std::llround(comp->duration * in.time_scale));
    in.downsample_x = {1, static_cast<A_u_long>(ds)};
    in.downsample_y = {1, static_cast<A_u_long>(ds)};
    in.pixel_aspect_ratio = {comp->pixel_aspect.num, comp->pixel_aspect.den};
    // The full size of the layer, not that of the input world: a 1920-wide layer at factor 2
    // reports 1920 with a ratio of 1/2, while its world is 960 wide.
    in.width = layer->width;
    in.height = layer->height;
    return true;
}

// A render request whose reserved and unused bytes are poisoned.
void PoisonedRequest(Host& host, const PF_LRect& rect, PF_RenderRequest* request) {
    host.PoisonRecord(request);
    request->rect = rect;
    request->field = PF_Field_FRAME;
    request->channel_mask = PF_ChannelMask_ARGB;
    request->preserve_rgb_of_zero_alpha = 0;
}

// Shared by PreRenderInstance and RenderInstance. Results come back two ways: the effect fills
// pre_out, and its calls to CheckoutLayer leave the wanted input rectangle in f.state.
PF_Err CallPreRender(Host& host, Frame& f, const RenderOptions& options, const PF_LRect& request, PF_OutData* out,
                     PF_PreRenderOutput* pre_out) {
    PF_PreRenderInput pre_in;
    PoisonedRequest(host, request, &pre_in.output_request);
    pre_in.bitdepth = static_cast<A_short>(options.depth);
    // What the effect is to set in its output is poisoned; the rest has the host's defaults.
    host.Poison(&pre_out->result_rect, sizeof(pre_out->result_rect));
    host.Poison(&pre_out->max_result_rect, sizeof(pre_out->max_result_rect));
    pre_out->solid = 0;
    host.Poison(&pre_out->reserved, sizeof(pre_out->reserved));
    pre_out->flags = 0;
    pre_out->pre_render_data = nullptr;
    pre_out->delete_pre_render_data_func = nullptr;
    PF_PreRenderCallbacks pre_cb{SIMHOST_WALL(CheckoutLayer)};
    PF_PreRenderExtra pre{&pre_in, pre_out, &pre_cb};
    return host.CallEffect(*f.effect, PF_Cmd_SMART_PRE_RENDER, &f.in, out, nullptr, nullptr, &pre);
}

// What the host hands the smart render as its input: no more of the layer than the
// pre-render checked out, where the input has pixels (an input that an earlier effect left
// smaller than the layer may have none of the part: then a world of no pixels); no world at
// all when nothing was checked out. The whole input world itself when that is all of it.
void DeliverCheckedOutInput(Frame& f) {
    RenderState& state = f.state;
    // When nothing was checked out the input is left in place, but CheckoutLayerPixels refuses on
    // the flag, so the effect cannot reach it.
    if (!state.input_checked_out || state.input == nullptr) return;
    const PF_LRect r = state.input_rect;
    if (r.left >= r.right || r.top >= r.bottom) {
        state.input = nullptr;
        return;
    }
    // An input of 100 × 100 with {10, 10, 60, 60} checked out gives a 50 × 50 world whose pixel 0,
    // 0 is the layer's 10, 10. If the input was cropped to 20 × 20 and {50, 50, 80, 80} was asked
    // for, the overlap is empty and the world is 0 × 0.
    const PF_LRect part = Intersect(r, {0, 0, state.input->width(), state.input->height()});
    if (part.left == 0 && part.top == 0 && part.right == state.input->width() &&
        part.bottom == state.input->height()) {
        return;
    }
    f.input_part = std::make_unique<World>(f.input->depth, part.right - part.left, part.bottom - part.top);
    PF_Rect from = part;
    PF_Rect to = {0, 0, f.input_part->width(), f.input_part->height()};
    CopyPixels(&state.input->def, &f.input_part->def, &from, &to);
    // The Frame owns the part, so the pointer holds until the render is over; f.input itself stays
    // alive beside it.
    state.input = f.input_part.get();
}

}  // namespace

// Sends the pre-render command alone. The rectangle comes from `request`; options.region is not
// consulted.
PF_Err PreRenderInstance(Host& host, int instance, const RenderOptions& options, const PF_LRect& request,
                         PF_PreRenderOutput* output) {
    Frame f;
    if (!PrepareFrame(host, instance, options, &f)) return PF_Err_BAD_CALLBACK_PARAM;
    PF_OutData out = host.NewOutData();
    *output = {};
    return CallPreRender(host, f, options, request, &out, output);
}

RenderResult RenderInstance(Host& host, int instance_id, const RenderOptions& options) {
    RenderResult result;
    Frame f;
    if (!PrepareFrame(host, instance_id, options, &f)) {
        result.err = PF_Err_BAD_CALLBACK_PARAM;
        return result;
    }
    const EffectInstance* inst = f.inst;
    InstalledEffect* effect = f.effect;
    RenderState& state = f.state;
    PF_InData& in = f.in;
    std::shared_ptr<World>& input = f.input;
    PF_OutData& out = result.out_data;
    out = host.NewOutData();
    if (!options.legacy) {
        PF_PreRenderOutput pre_out{};
        result.err = CallPreRender(host, f, options, options.region.value_or(state.layer_rect), &out, &pre_out);
        // A failed pre-render returns with no output world. A failing render command further down
        // leaves the world in the result, so callers must look at err before using it.
        if (result.err != PF_Err_NONE) return result;
        // Has to come between the two commands: the pre-render decides which part is wanted, and
        // the smart render's callback hands out whatever state.input then points to.
        DeliverCheckedOutInput(f);
        const PF_LRect r = pre_out.result_rect;
        result.output_rect = r;
        // An empty result (a request beyond the layer) gets an output of no pixels.
        const bool empty = r.left >= r.right || r.top >= r.bottom;
        result.output = std::make_unique<World>(options.depth, empty ? 0 : r.right - r.left, empty ? 0 : r.bottom - r.top);
        state.output = result.output.get();
        // Pixel 0, 0 of the output is this point of the layer, and result.output_rect tells the
        // caller the same.
        in.output_origin_x = r.left;
        in.output_origin_y = r.top;
        PF_SmartRenderInput smart_in;
        host.PoisonRecord(&smart_in);
        PoisonedRequest(host, r, &smart_in.output_request);
        smart_in.pre_render_data = nullptr;
        smart_in.bitdepth = static_cast<A_short>(options.depth);
        PF_SmartRenderCallbacks smart_cb{SIMHOST_WALL(CheckoutLayerPixels), SIMHOST_WALL(CheckinLayerPixels), SIMHOST_WALL(CheckoutOutput)};
        PF_SmartRenderExtra smart{&smart_in, &smart_cb};
        result.err = host.CallEffect(*effect, PF_Cmd_SMART_RENDER, &in, &out, nullptr, nullptr, &smart);
    } else {
        // The output world is the part of the layer asked for, placed by the output origin.
        const PF_LRect part = options.region ? Intersect(*options.region, state.layer_rect) : state.layer_rect;
        result.output = std::make_unique<World>(options.depth, part.right - part.left, part.bottom - part.top);
        in.output_origin_x = part.left;
        in.output_origin_y = part.top;
        result.output_rect = part;
        // A part beside the layer has nothing to render: the host does not ask for it.
        if (options.region && (part.left >= part.right || part.top >= part.bottom)) return result;
        // Both vectors get their full size first, so the pointers taken into `values` stay valid
        // for the call.
        std::vector<PF_ParamDef> values(inst->params.size());
        std::vector<PF_ParamDef*> params(inst->params.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // ParamValue takes composition time, so options.time goes in as it is, matching what
            // CheckoutParam works out from layer time.
            values[i] = i == 0 ? inst->params[0].def : host.ParamValue(*inst, static_cast<PF_ParamIndex>(i), options.time);
            params[i] = &values[i];
        }
        // Parameter 0 carries the input's header by value while the pixels stay with f.input.
        // Poisoning the copy's reserved bytes leaves the header of a possibly shared world alone.
        values[0].u.ld = input->def;
        host.PoisonWorldReserved(&values[0].u.ld);
        host.PoisonWorldReserved(&result.output->def);
        result.err = host.CallEffect(*effect, PF_Cmd_RENDER, &in, &out, params.data(), &result.output->def, nullptr);
    }
    return result;
}

PF_LRect LayerRectAt(Host& host, int instance, int downsample) {
    const EffectInstance* inst = host.project().FindEffect(instance);
    const Layer* layer = inst != nullptr ? host.project().FindLayer(inst->layer) : nullptr;
    // An instance or layer that is gone gives an empty rectangle, not an error.
    if (layer == nullptr) return {0, 0, 0, 0};
    const int ds = std::max(downsample, 1);
    return {0, 0, layer->width / ds, layer->height / ds};  // as the layer's source is made
}

RenderResult RenderTiles(Host& host, int instance, const RenderOptions& options, const PF_LRect& frame, int n) {
    RenderResult result;
    const A_long width = std::max<A_long>(frame.right - frame.left, 0);
    const A_long height = std::max<A_long>(frame.bottom - frame.top, 0);
    // Checked before `cut`, which divides by n.
    if (n < 1) {
        result.err = PF_Err_BAD_CALLBACK_PARAM;
        return result;
    }
    result.output = std::make_unique<World>(options.depth, width, height);
    // Neighbouring tiles compute their common edge with the same k, so they leave no gap and no
    // overlap: 10 columns in 3 parts are cut at 0, 3, 6 and 10. The product is 64-bit, as size × k
    // may exceed 32 bits.
    auto cut = [n](A_long from, A_long size, int k) {
        return static_cast<A_long>(from + static_cast<std::int64_t>(size) * k / n);
    };
    const int bpp = BytesPerPixel(options.depth);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const PF_LRect tile = {cut(frame.left, width, column), cut(frame.top, height, row),
                                   cut(frame.left, width, column + 1), cut(frame.top, height, row + 1)};
            // With more parts than pixels some tiles are empty: 2 columns in 4 parts are cut at 0,
            // 0, 1, 1 and 2.
            if (tile.left >= tile.right || tile.top >= tile.bottom) continue;
            RenderOptions part = options;
            part.region = tile;
            RenderResult r = RenderInstance(host, instance, part);
            // The first tile that asks for a message supplies the out data; later ones do not
            // replace it. This comes before the error check so that a failing tile's message is
            // kept.
            if ((r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) &&
                !(result.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)) {
                result.out_data = r.out_data;
            }
            if (r.err != PF_Err_NONE) {
                result.err = r.err;
                // One failed tile fails the whole frame, and the tiles already placed are dropped
                // with it.
                result.output.reset();
                return result;
            }
            // The tile's output where it lies in the layer, within the frame.
            const PF_LRect placed = Intersect({r.output_rect.left, r.output_rect.top,
                                               r.output_rect.left + r.output->width(),
                                               r.output_rect.top + r.output->height()},
                                              frame);
            // An effect may return a rectangle other than its tile. What lies beyond the frame is
            // cut off, what reaches into an earlier tile overwrites it, and what it leaves out
            // stays as it was. Both worlds have options.depth, so whole row spans can be copied.
            for (A_long y = placed.top; y < placed.bottom; ++y) {
                std::memcpy(result.output->Row<char>(y - frame.top) +
                                static_cast<std::ptrdiff_t>(placed.left - frame.left) * bpp,
                            r.output->Row<char>(y - r.output_rect.top) +
                                static_cast<std::ptrdiff_t>(placed.left - r.output_rect.left) * bpp,
                            static_cast<std::size_t>(placed.right - placed.left) * bpp);
            }
        }
    }
    return result;
}

}  // namespace simhost
