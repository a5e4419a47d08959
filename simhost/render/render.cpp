// The render driver: builds a frame's records for an effect instance and drives the
// pre-render and render commands (smart and legacy), whole, by region or in tiles.
#include "simhost/render/render.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "simhost/core/row_pool.h"
#include "simhost/images/images.h"
#include "simhost/model/expressions.h"

namespace simhost {

// ---- the render driver --------------------------------------------------------------------

std::shared_ptr<World> LayerSourceWorld(Host& host, const Layer& layer, Depth depth, int downsample) {
    const int ds = std::max(downsample, 1);
    const Item* source = host.project().FindItem(layer.source_item);
    if (source != nullptr && source->source.kind == Source::Kind::kFootage) {
        try {
            return FootageSource(source->source.path, layer.width, layer.height, ds, depth, host.threads());
        } catch (const ImageError& e) {
            // A file damaged beyond its header is found only now: say where the scene named it.
            if (source->source.origin.empty()) throw;
            throw ImageError(source->source.origin + ": " + e.what());
        }
    }
    if (source == nullptr || source->source.kind != Source::Kind::kSolid) {
        return std::make_shared<World>(depth, layer.width / ds, layer.height / ds);  // transparent
    }
    // Every pixel the solid's colour: the rows follow one another without a gap, so the
    // pixels are one run of bytes, written on the row pool in parts of CutPages (as an output
    // world is poisoned, and not by the calling thread alone), each by doubling a run of the
    // first pixel.
    auto world = std::make_shared<World>(depth, layer.width / ds, layer.height / ds, World::Init::kUndefined);
    if (world->width() <= 0 || world->height() <= 0) return world;
    const auto& c = source->source.color;
    const Argb p = {static_cast<float>(c[0]), static_cast<float>(c[1] * c[0]), static_cast<float>(c[2] * c[0]),
                    static_cast<float>(c[3] * c[0])};
    WritePixel(world->def, 0, 0, p);
    const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(depth));
    char pixel[16];
    std::memcpy(pixel, world->Row<char>(0), bpp);
    RunPageParts(world->Row<char>(0), static_cast<std::size_t>(world->def.rowbytes) * world->height(), host.threads(),
                 [&](char* from, std::size_t size) {
                     // (a part starts on a pixel: a row starts a 64-byte line, and so does every
                     // part after the first)
                     std::memcpy(from, pixel, bpp);
                     for (std::size_t done = bpp; done < size; done *= 2)
                         std::memcpy(from + done, from, std::min(done, size - done));
                 });
    return world;
}

namespace {

// What one render call needs besides the command: the instance, its input and the input
// record for the frame.
struct Frame {
    const EffectInstance* inst = nullptr;
    InstalledEffect* effect = nullptr;
    std::shared_ptr<World> input;       // a footage layer's is shared: it is only read
    std::unique_ptr<World> input_part;  // the part of it a smart render gets, when not all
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
        // The caller's world itself, not a copy: a render only reads its input, as it reads a
        // footage layer's shared source.
        f->input = std::shared_ptr<World>(std::shared_ptr<World>(), const_cast<World*>(options.input));
    } else {
        f->input = LayerSourceWorld(host, *layer, options.depth, ds);
    }
    f->state.layer_rect = {0, 0, f->input->width(), f->input->height()};
    if (options.input_width > 0 || options.input_height > 0) {
        auto cropped = std::make_unique<World>(options.depth, std::min(f->input->width(), options.input_width),
                                               std::min(f->input->height(), options.input_height),
                                               World::Init::kUndefined);  // all of it copied below
        PF_Rect all = {0, 0, cropped->width(), cropped->height()};
        CopyPixels(&f->input->def, &cropped->def, &all, &all);
        f->input = std::move(cropped);
    }
    f->state.input = f->input.get();
    f->ctx.effect = f->effect;
    f->ctx.instance = instance_id;
    f->ctx.render = &f->state;
    PF_InData& in = f->in;
    host.BuildInData(f->ctx, &in);
    in.version.major = options.interface_major;
    // Effect time is layer time, on a scale of a hundred ticks per frame.
    const double fps = comp->frame_rate > 0 ? comp->frame_rate : 30.0;
    in.time_scale = static_cast<A_u_long>(std::llround(fps * 100));
    in.time_step = 100;
    in.current_time = static_cast<A_long>(std::llround((options.time - Seconds(layer->offset)) * in.time_scale));
    in.total_time = static_cast<A_long>(std::llround(comp->duration * in.time_scale));
    in.downsample_x = {1, static_cast<A_u_long>(ds)};
    in.downsample_y = {1, static_cast<A_u_long>(ds)};
    in.pixel_aspect_ratio = {comp->pixel_aspect.num, comp->pixel_aspect.den};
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
    PF_PreRenderCallbacks pre_cb{};
    FillPreRenderCallbacks(&pre_cb);
    PF_PreRenderExtra pre{&pre_in, pre_out, &pre_cb};
    return host.CallEffect(*f.effect, PF_Cmd_SMART_PRE_RENDER, &f.in, out, nullptr, nullptr, &pre);
}

// What the host hands the smart render as its input: no more of the layer than the
// pre-render checked out, where the input has pixels (an input that an earlier effect left
// smaller than the layer may have none of the part: then a world of no pixels); no world at
// all when nothing was checked out. The whole input world itself when that is all of it.
void DeliverCheckedOutInput(Frame& f) {
    RenderState& state = f.state;
    if (!state.input_checked_out || state.input == nullptr) return;
    const PF_LRect r = state.input_rect;
    if (r.left >= r.right || r.top >= r.bottom) {
        state.input = nullptr;
        return;
    }
    const PF_LRect part = Intersect(r, {0, 0, state.input->width(), state.input->height()});
    if (part.left == 0 && part.top == 0 && part.right == state.input->width() && part.bottom == state.input->height()) {
        return;
    }
    f.input_part = std::make_unique<World>(f.input->depth, part.right - part.left, part.bottom - part.top,
                                           World::Init::kUndefined);  // all of it copied below
    PF_Rect from = part;
    PF_Rect to = {0, 0, f.input_part->width(), f.input_part->height()};
    CopyPixels(&state.input->def, &f.input_part->def, &from, &to);
    state.input = f.input_part.get();
}

}  // namespace

std::unique_ptr<World> NewOutputWorld(Host& host, Depth depth, A_long width, A_long height) {
    // The pixels are the host's to leave undefined, so they are poisoned rather than handed
    // out clear; on the row pool in parts of CutPages, so a new world's pages are first
    // touched by several threads at a time, each in a contiguous part of a page-table page
    // (in bands of a few rows, all fifteen threads faulted pages in within the same 2 MiB at
    // once, and queued on its lock for 13 % of the built-in demo's samples).
    auto world = std::make_unique<World>(depth, width, height, World::Init::kUndefined);
    if (world->width() <= 0 || world->height() <= 0) return world;
    RunPageParts(world->Row<char>(0), static_cast<std::size_t>(world->def.rowbytes) * world->height(), host.threads(),
                 [&](char* from, std::size_t size) { host.Poison(from, size); });
    return world;
}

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
        if (result.err != PF_Err_NONE) return result;
        DeliverCheckedOutInput(f);
        const PF_LRect r = pre_out.result_rect;
        result.output_rect = r;
        // An empty result (a request beyond the layer) gets an output of no pixels.
        const bool empty = r.left >= r.right || r.top >= r.bottom;
        result.output = NewOutputWorld(host, options.depth, empty ? 0 : r.right - r.left, empty ? 0 : r.bottom - r.top);
        state.output = result.output.get();
        in.output_origin_x = r.left;
        in.output_origin_y = r.top;
        PF_SmartRenderInput smart_in;
        host.PoisonRecord(&smart_in);
        PoisonedRequest(host, r, &smart_in.output_request);
        smart_in.pre_render_data = nullptr;
        smart_in.bitdepth = static_cast<A_short>(options.depth);
        PF_SmartRenderCallbacks smart_cb{};
        FillSmartRenderCallbacks(&smart_cb);
        PF_SmartRenderExtra smart{&smart_in, &smart_cb};
        result.err = host.CallEffect(*effect, PF_Cmd_SMART_RENDER, &in, &out, nullptr, nullptr, &smart);
    } else {
        // The output world is the part of the layer asked for, placed by the output origin.
        const PF_LRect part = options.region ? Intersect(*options.region, state.layer_rect) : state.layer_rect;
        result.output = NewOutputWorld(host, options.depth, part.right - part.left, part.bottom - part.top);
        in.output_origin_x = part.left;
        in.output_origin_y = part.top;
        result.output_rect = part;
        // A part beside the layer has nothing to render: the host does not ask for it.
        if (options.region && (part.left >= part.right || part.top >= part.bottom)) return result;
        std::vector<PF_ParamDef> values(inst->params.size());
        std::vector<PF_ParamDef*> params(inst->params.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] =
                i == 0 ? inst->params[0].def : ParamValue(host, *inst, static_cast<PF_ParamIndex>(i), options.time);
            params[i] = &values[i];
        }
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
    if (layer == nullptr) return {0, 0, 0, 0};
    const int ds = std::max(downsample, 1);
    return {0, 0, layer->width / ds, layer->height / ds};  // as the layer's source is made
}

RenderResult RenderTiles(Host& host, int instance, const RenderOptions& options, const PF_LRect& frame, int n) {
    RenderResult result;
    const A_long width = std::max<A_long>(frame.right - frame.left, 0);
    const A_long height = std::max<A_long>(frame.bottom - frame.top, 0);
    if (n < 1) {
        result.err = PF_Err_BAD_CALLBACK_PARAM;
        return result;
    }
    result.output = std::make_unique<World>(options.depth, width, height);
    auto cut = [n](A_long from, A_long size, int k) {
        return static_cast<A_long>(from + static_cast<std::int64_t>(size) * k / n);
    };
    const int bpp = BytesPerPixel(options.depth);
    for (int row = 0; row < n; ++row) {
        for (int column = 0; column < n; ++column) {
            const PF_LRect tile = {cut(frame.left, width, column), cut(frame.top, height, row),
                                   cut(frame.left, width, column + 1), cut(frame.top, height, row + 1)};
            if (tile.left >= tile.right || tile.top >= tile.bottom) continue;
            RenderOptions part = options;
            part.region = tile;
            RenderResult r = RenderInstance(host, instance, part);
            if ((r.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) &&
                !(result.out_data.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE)) {
                result.out_data = r.out_data;
            }
            if (r.err != PF_Err_NONE) {
                result.err = r.err;
                result.output.reset();
                return result;
            }
            // The tile's output where it lies in the layer, within the frame.
            const PF_LRect placed =
                Intersect({r.output_rect.left, r.output_rect.top, r.output_rect.left + r.output->width(),
                           r.output_rect.top + r.output->height()},
                          frame);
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
