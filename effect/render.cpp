#include "effect/render.h"

#include <algorithm>
#include <cstdint>

#include "effect/globals.h"
#include "effect/guards.h"
#include "effect/params.h"
#include "host/pf_suites.h"
#include "host/resource_guards.h"
#include "host/scoped_suite.h"
#include "overlay/corner_depths.h"
#include "scene/layer_frame.h"
#include "scene/lights.h"
#include "shading/kernels.h"
#include "shading/lighting.h"

namespace ambrell {
namespace {

bool IsEmpty(const PF_LRect& r) { return r.left >= r.right || r.top >= r.bottom; }

enum class Kernel { k8, k16, kFloat };

// The host iterates the kernel over column 0 of every row (one call per row): the area is one
// pixel wide and as tall as the output. The host's area is a 32-bit rectangle, so any output
// height fits in one iteration.
PF_Err IterateRows(CommandContext& ctx, Kernel kernel, const ShadingContext& shading, PF_EffectWorld* src,
                   PF_EffectWorld* dst) {
    PF_InData* in_data = ctx.in_data;
    const PF_iterateFloatSuite1* float_suite =
        kernel == Kernel::kFloat
            ? ctx.suites.Get<PF_iterateFloatSuite1>(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1)
            : nullptr;
    const A_long height = dst->height;
    const PF_Rect area = {0, 0, 1, height};
    void* refcon = const_cast<ShadingContext*>(&shading);
    switch (kernel) {
        case Kernel::k16: return in_data->utils->iterate16(in_data, 0, height, src, &area, refcon, ShadeRow16, dst);
        case Kernel::kFloat: return float_suite->iterate(in_data, 0, height, src, &area, refcon, ShadeRowFloat, dst);
        case Kernel::k8: return in_data->utils->iterate(in_data, 0, height, src, &area, refcon, ShadeRow8, dst);
    }
    return PF_Err_NONE;
}

// The part of the input that lies under the output: the output's top-left is pixel `at` of
// the input world. Cut to the input; empty when the output lies beyond it.
PF_Rect InputUnderOutput(const PF_EffectWorld* input, const PF_Point& at, const PF_EffectWorld* output) {
    const A_long left = std::clamp<A_long>(at.h, 0, input->width);
    const A_long top = std::clamp<A_long>(at.v, 0, input->height);
    const A_long right =
        static_cast<A_long>(std::clamp<std::int64_t>(std::int64_t{at.h} + output->width, left, input->width));
    const A_long bottom =
        static_cast<A_long>(std::clamp<std::int64_t>(std::int64_t{at.v} + output->height, top, input->height));
    return {left, top, right, bottom};
}

// The kernels read `row_width` pixels of each input row for the rows of the output, row y
// of the input for row y of the output. When the input world does not start where the
// output does (the legacy render of a tile: the input is the whole layer) or is smaller
// than the output in either direction, the kernels read a transparent world of the
// output's size that holds, at its top-left, a copy of the input under the output. The
// padded area is lit like any transparent pixel.
PF_Err ShadeFromInput(CommandContext& ctx, Kernel kernel, PF_PixelFormat format, const ShadingContext& shading,
                      PF_EffectWorld* input, const PF_Point& at, PF_EffectWorld* output) {
    if (at.h == 0 && at.v == 0 && input->width >= output->width && input->height >= output->height) {
        return IterateRows(ctx, kernel, shading, input, output);
    }
    // A world of the output's size and pixel format; only "PF World Suite" makes float worlds.
    const auto* worlds = ctx.suites.Get<PF_WorldSuite2>(kPFWorldSuite, kPFWorldSuiteVersion2);
    PF_ProgPtr ref = ctx.in_data->effect_ref;
    PF_EffectWorld padded = {};
    if (PF_Err err = worlds->PF_NewWorld(ref, output->width, output->height, 1, format, &padded)) return err;
    ScopeExit dispose([&] { worlds->PF_DisposeWorld(ref, &padded); });
    PF_Rect from = InputUnderOutput(input, at, output);
    PF_Rect to = {0, 0, from.right - from.left, from.bottom - from.top};
    PF_Err err = PF_Err_NONE;
    if (from.left < from.right && from.top < from.bottom)
        err = ctx.in_data->utils->copy(ref, input, &padded, &from, &to);
    if (err == PF_Err_NONE) err = IterateRows(ctx, kernel, shading, &padded, output);
    dispose.dismiss();
    const PF_Err dispose_err = worlds->PF_DisposeWorld(ref, &padded);
    return err != PF_Err_NONE ? err : dispose_err;
}

// The kernel for the output world, and the output's pixel format as the host names it (for
// a world of the same format): the code the host reported when it was asked and is one of the
// known formats in either byte order, else the format's constant.
Kernel ChooseKernel(CommandContext& ctx, const PF_EffectWorld* output, PF_PixelFormat* format) {
    if (output->world_flags & PF_WorldFlag_DEEP) {
        *format = PF_PixelFormat_ARGB64;
        return Kernel::k16;
    }
    const PF_PixelFormat reported = QueryPixelFormat(ctx.in_data, ctx.out_data, output);
    if (PixelFormatIs(reported, PF_PixelFormat_ARGB128)) {
        *format = reported;
        return Kernel::kFloat;
    }
    *format = PixelFormatIs(reported, PF_PixelFormat_ARGB32) ? reported : PF_PixelFormat_ARGB32;
    return Kernel::k8;
}

}  // namespace

void UnionRect(const PF_LRect& src, PF_LRect* dst) {
    if (IsEmpty(*dst)) {
        *dst = src;
    } else if (!IsEmpty(src)) {
        dst->left = std::min(dst->left, src.left);
        dst->top = std::min(dst->top, src.top);
        dst->right = std::max(dst->right, src.right);
        dst->bottom = std::max(dst->bottom, src.bottom);
    }
}

PF_PixelFormat QueryPixelFormat(PF_InData* in_data, PF_OutData* out_data, const PF_EffectWorld* world) {
    const bool deep = (world->world_flags & PF_WorldFlag_DEEP) != 0;
    if (in_data->version.major < 12) return deep ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
    const ScopedSuite<PF_WorldSuite2> worlds(in_data->pica_basicP, kPFWorldSuite, kPFWorldSuiteVersion2);
    if (!worlds) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        in_data->utils->ansi.sprintf(out_data->return_msg, "Couldn't load kPFWorldSuite.");
        return PF_PixelFormat_ARGB32;
    }
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    worlds->PF_GetPixelFormat(world, &format);
    return format;
}

PF_Err RenderFrame(CommandContext& ctx, PF_ParamDef** params, PF_EffectWorld* output, InputPlacement placement) {
    PF_InData* in_data = ctx.in_data;
    PF_UtilCallbacks* utils = in_data->utils;
    PluginIdLock plugin_id(in_data);

    FrameSource source = {};
    LayerFrame frame = {};
    LayerMaterial material = {};
    if (PF_Err err = BuildLayerFrame(ctx.suites, in_data, plugin_id.id(), &source, &frame, &material)) return err;

    A_long layer_width = 0, layer_height = 0;
    LayerBufferSize(in_data, &layer_width, &layer_height);
    double normal[3];
    ComputeLayerNormal(frame.layer_to_world, layer_width, layer_height, frame.pixel_aspect, normal);
    const FalloffSettings falloff = {params[kParamFalloffType]->u.pd.value, params[kParamConstant]->u.fs_d.value,
                                     params[kParamDistanceScale]->u.fs_d.value};
    const RasterPlacement raster = {in_data->downsample_x,
                                    in_data->downsample_y,
                                    in_data->pre_effect_source_origin_x,
                                    in_data->pre_effect_source_origin_y,
                                    in_data->output_origin_x,
                                    in_data->output_origin_y,
                                    static_cast<A_u_long>(output->width)};
    ShadingContext shading = BuildShadingContext(frame, normal, material, falloff, raster, utils->ansi.exp);

    PF_EffectWorld* input = &params[kParamInput]->u.ld;
    // Where the output's top-left lies in the input world.
    const PF_Point at = placement == InputPlacement::kWholeLayer
                            ? PF_Point{in_data->output_origin_x, in_data->output_origin_y}
                            : PF_Point{0, 0};
    PF_Err err = PF_Err_NONE;
    HandleGuard power_table(utils, utils->host_new_handle(kPowerTableSize * sizeof(double)));
    HandleGuard light_list(utils, nullptr);
    if (power_table.get() == nullptr) {
        err = PF_Err_OUT_OF_MEMORY;
    } else {
        auto* table = static_cast<double*>(utils->host_lock_handle(power_table.get()));
        BuildPowerTable(material.shininess, table, utils->ansi.pow);
        shading.power_table = table;
        PF_Handle list = nullptr;
        err = GatherLights(ctx.suites, in_data, plugin_id.id(), source.layer, source.comp_time, frame.pixel_aspect,
                           &list, &shading.light_count);
        light_list.adopt(list);
    }

    if (shading.light_count == 0) {
        // The input under the output, to the output's top-left (whole worlds when they start
        // at the same place).
        PF_Err copy_err = PF_Err_NONE;
        if (at.h == 0 && at.v == 0) {
            copy_err = utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
        } else {
            PF_Rect from = InputUnderOutput(input, at, output);
            PF_Rect to = {0, 0, from.right - from.left, from.bottom - from.top};
            if (from.left < from.right && from.top < from.bottom) {
                copy_err = utils->copy(in_data->effect_ref, input, output, &from, &to);
            }
        }
        if (err == PF_Err_NONE) err = copy_err;
    } else {
        if (err == PF_Err_NONE && light_list.get() != nullptr) {
            shading.lights = static_cast<const LightSource*>(utils->host_lock_handle(light_list.get()));
            PF_PixelFormat format = PF_PixelFormat_ARGB32;
            const Kernel kernel = ChooseKernel(ctx, output, &format);
            err = ShadeFromInput(ctx, kernel, format, shading, input, at, output);
            shading.lights = nullptr;
        }
        light_list.reset();
    }
    if (power_table.get() != nullptr) {
        shading.power_table = nullptr;
        power_table.reset();
    }

    if (err == PF_Err_NONE && params[kParamCornerDepths]->u.bd.value != 0) {
        const float camera[3] = {static_cast<float>(frame.camera_position[0]),
                                 static_cast<float>(frame.camera_position[1]),
                                 static_cast<float>(frame.camera_position[2])};
        err = DrawCornerDepths(ctx.suites, in_data, ctx.out_data, params, output, camera, frame.layer_to_world.mat,
                               static_cast<float>(frame.pixel_aspect));
    }
    return err;
}

PF_Err Render(CommandContext& ctx) { return RenderFrame(ctx, ctx.params, ctx.output, InputPlacement::kWholeLayer); }

PF_Err SmartPreRender(CommandContext& ctx) {
    PF_InData* in_data = ctx.in_data;
    auto* extra = static_cast<PF_PreRenderExtra*>(ctx.extra);
    PF_RenderRequest request = extra->input->output_request;
    request.field = PF_Field_FRAME;
    request.preserve_rgb_of_zero_alpha = 1;
    PF_CheckoutResult checkout = {};
    const PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, kParamInput, 0, &request, in_data->current_time,
                                                 in_data->time_step, in_data->time_scale, &checkout);
    PF_LRect full = {0, 0, 0, 0};
    LayerBufferSize(in_data, &full.right, &full.bottom);
    PF_LRect result = full;
    UnionRect(checkout.result_rect, &result);
    const PF_LRect& req = extra->input->output_request.rect;
    result.left = std::max(result.left, req.left);
    result.top = std::max(result.top, req.top);
    result.right = std::min(result.right, req.right);
    result.bottom = std::min(result.bottom, req.bottom);
    PF_LRect max = full;
    UnionRect(checkout.max_result_rect, &max);
    extra->output->result_rect = result;
    extra->output->max_result_rect = max;
    return err;
}

PF_Err SmartRender(CommandContext& ctx) {
    PF_InData* in_data = ctx.in_data;
    auto* extra = static_cast<PF_SmartRenderExtra*>(ctx.extra);
    // Checked in again on every path, a missing suite raised inside the render included.
    ParamCheckouts<kParamCount> params(in_data);
    if (PF_Err err = params.CheckOut()) return params.CheckIn(err);
    PF_ParamDef** table = params.table();

    PF_EffectWorld* input = nullptr;
    PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, kParamInput, &input);
    if (err == PF_Err_NONE && input != nullptr) {
        table[kParamInput]->u.ld = *input;
        PF_EffectWorld* output = nullptr;
        err = extra->cb->checkout_output(in_data->effect_ref, &output);
        // The input was checked out for the output's own request, so the two start at the
        // same place of the layer.
        if (err == PF_Err_NONE) err = RenderFrame(ctx, table, output, InputPlacement::kAtOutput);
    }
    return params.CheckIn(err);
}

}  // namespace ambrell
