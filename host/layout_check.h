/* The host's record layouts and suite slot positions, held at compile time.
 *
 * Every record field and table slot that a plug-in reads, writes or calls is checked
 * against the host's published layout: the offsets below are the host's numbers for 32-bit
 * (i686) and 64-bit (x86-64) Windows, written out by hand, never computed from these
 * declarations. Both plug-ins and simhost include this through host/host.h, so the
 * i686 and x86-64 cross builds and the native build each stop here if anything moves. */
#ifndef AMBRELL_HOST_LAYOUT_CHECK_H
#define AMBRELL_HOST_LAYOUT_CHECK_H

#include <stddef.h>
#include <stdint.h>

#include "host/aegp_suites.h"
#include "host/pf_effect.h"
#include "host/pf_suites.h"
#include "host/sp_basic.h"

#ifdef __cplusplus
/* C++ and C11 spell the compile-time assertion differently, and this header is included from both.
   Either form takes a constant condition and a string literal, stops the build when the condition
   is false, and adds no code or data when it holds. */
#define AMBRELL_STATIC_ASSERT(cond, what) static_assert(cond, what)
#else
#define AMBRELL_STATIC_ASSERT(cond, what) _Static_assert(cond, what)
#endif

#if UINTPTR_MAX == 0xFFFFFFFFu
/* AMBRELL_HOST_64 picks which of the two hand-written numbers a check uses, and AMBRELL_POINTER
   turns a slot index into bytes. Both stay defined after this header, while the three check macros
   are undefined at its end. */
#define AMBRELL_HOST_64 0
#define AMBRELL_POINTER 4
#else
#define AMBRELL_HOST_64 1
#define AMBRELL_POINTER 8
#endif

/* The #else branch above takes every target that is not 32-bit as 64-bit. This line confirms that
   choice against the real pointer size, so a target with another width stops here instead of being
   measured against the wrong column. */
AMBRELL_STATIC_ASSERT(sizeof(void*) == AMBRELL_POINTER, "pointer size of the target");

/* Record field at byte offset i686 / x86-64. */
#define AMBRELL_AT(type, field, at32, at64) \
    AMBRELL_STATIC_ASSERT(offsetof(type, field) == (AMBRELL_HOST_64 ? (at64) : (at32)), #type "." #field)
/* Record size i686 / x86-64. */
#define AMBRELL_SIZE(type, size32, size64) \
    AMBRELL_STATIC_ASSERT(sizeof(type) == (AMBRELL_HOST_64 ? (size64) : (size32)), "sizeof " #type)
/* Function slot by its index in the host's table. */
#define AMBRELL_SLOT(type, slot, index) \
    AMBRELL_STATIC_ASSERT(offsetof(type, slot) == (index)*AMBRELL_POINTER, #type "." #slot)

/* ---- scalars and small records -------------------------------------------------------- */

AMBRELL_SIZE(A_long, 4, 4);
AMBRELL_SIZE(A_Boolean, 1, 1);
AMBRELL_SIZE(PF_Boolean, 1, 1);
/* Stays 8 bytes on i686 as well, where size_t has 4, so size_t cannot stand in for it in a host
   declaration. */
AMBRELL_SIZE(A_HandleSize, 8, 8);
AMBRELL_SIZE(A_Time, 8, 8);
AMBRELL_SIZE(A_Ratio, 8, 8);
AMBRELL_SIZE(PF_RationalScale, 8, 8);
AMBRELL_SIZE(A_Matrix4, 128, 128);
AMBRELL_SIZE(A_Rect, 16, 16);
/* The size of 16 would survive a swap of two edges, so the order left, top, right, bottom is held
   by the four offsets. A_Rect and PF_LRect name the same record, so these lines cover both. */
AMBRELL_AT(A_Rect, left, 0, 0);
AMBRELL_AT(A_Rect, top, 4, 4);
AMBRELL_AT(A_Rect, right, 8, 8);
AMBRELL_AT(A_Rect, bottom, 12, 12);
AMBRELL_SIZE(PF_LRect, 16, 16);
AMBRELL_SIZE(PF_Point, 8, 8);
AMBRELL_SIZE(PF_SpecVersion, 4, 4);
AMBRELL_SIZE(PF_Pixel8, 4, 4);
AMBRELL_SIZE(PF_Pixel16, 8, 8);
AMBRELL_SIZE(PF_PixelFloat, 16, 16);
/* The format code is a fixed 32-bit integer type and not a C enum, whose width the compiler may
   choose. */
AMBRELL_SIZE(PF_PixelFormat, 4, 4);
/* The double and three 16-bit fields end at 14; the 8-byte alignment of the double rounds the
   record up to 16. */
AMBRELL_SIZE(PF_SoundFormatInfo, 16, 16);
/* On i686 this is 16 + 4 + 4 = 24. On x86-64 num_samples ends at 20, the pointer moves up to 24,
   and the record ends at 32. */
AMBRELL_SIZE(PF_SoundWorld, 24, 32);

/* ---- PF_LayerDef ---------------------------------------------------------------------- */

AMBRELL_AT(PF_LayerDef, world_flags, 8, 16);
/* Two pointers and the 4-byte flags come first. They end at 12 on i686, where data follows
   directly, and at 20 on x86-64, where 4 bytes of padding bring data to 24. */
AMBRELL_AT(PF_LayerDef, data, 12, 24);
AMBRELL_AT(PF_LayerDef, rowbytes, 16, 32);
AMBRELL_AT(PF_LayerDef, width, 20, 36);
AMBRELL_AT(PF_LayerDef, height, 24, 40);
AMBRELL_AT(PF_LayerDef, extent_hint, 28, 44);
/* extent_hint ends at 44 and 60. A pointer fits at 44 on i686, but x86-64 skips to 64. The
   reserved fields around this one have no check of their own; a change in their size shows up at
   pix_aspect_ratio or origin_x. */
AMBRELL_AT(PF_LayerDef, platform_ref, 44, 64);
AMBRELL_AT(PF_LayerDef, pix_aspect_ratio, 56, 88);
AMBRELL_AT(PF_LayerDef, origin_x, 68, 104);
AMBRELL_AT(PF_LayerDef, origin_y, 72, 108);
AMBRELL_AT(PF_LayerDef, dephault, 80, 116);
AMBRELL_SIZE(PF_LayerDef, 84, 120);

/* ---- PF_ParamDef and the union members used ------------------------------------------- */

AMBRELL_AT(PF_ParamDef, uu, 0, 0);
AMBRELL_AT(PF_ParamDef, ui_flags, 4, 4);
AMBRELL_AT(PF_ParamDef, ui_width, 8, 8);
AMBRELL_AT(PF_ParamDef, ui_height, 10, 10);
AMBRELL_AT(PF_ParamDef, param_type, 12, 12);
/* The next checked field, flags, starts at 48, so name has 32 bytes, terminator included. A longer
   string would run into flags. */
AMBRELL_AT(PF_ParamDef, name, 16, 16);
AMBRELL_AT(PF_ParamDef, flags, 48, 48);
AMBRELL_AT(PF_ParamDef, u, 56, 56);
/* The union sets the size of the whole parameter record: u starts at 56 on both targets, giving 56
   + 96 = 152 and 56 + 120 = 176. A union member that outgrows these sizes changes the stride of
   any parameter array. */
AMBRELL_SIZE(PF_ParamDefUnion, 96, 120);
AMBRELL_SIZE(PF_ParamDef, 152, 176);
AMBRELL_SIZE(PF_FloatSliderDef, 88, 88);
AMBRELL_AT(PF_FloatSliderDef, value, 0, 0);
AMBRELL_AT(PF_FloatSliderDef, value_desc, 16, 16);
AMBRELL_AT(PF_FloatSliderDef, valid_min, 48, 48);
AMBRELL_AT(PF_FloatSliderDef, valid_max, 52, 52);
AMBRELL_AT(PF_FloatSliderDef, slider_min, 56, 56);
AMBRELL_AT(PF_FloatSliderDef, slider_max, 60, 60);
AMBRELL_AT(PF_FloatSliderDef, dephault, 64, 64);
/* precision and display_flags are 16-bit neighbours that share the 4 bytes from 68 to 72. Widening
   either one would move fs_flags and everything after it. */
AMBRELL_AT(PF_FloatSliderDef, precision, 68, 68);
AMBRELL_AT(PF_FloatSliderDef, display_flags, 70, 70);
AMBRELL_AT(PF_FloatSliderDef, fs_flags, 72, 72);
AMBRELL_AT(PF_FloatSliderDef, curve_tolerance, 76, 76);
AMBRELL_AT(PF_FloatSliderDef, useExponent, 80, 80);
AMBRELL_AT(PF_FloatSliderDef, exponent, 84, 84);
AMBRELL_SIZE(PF_Point3DDef, 64, 64);
AMBRELL_SIZE(PF_FixedSliderDef, 92, 92);
AMBRELL_AT(PF_CheckBoxDef, value, 0, 0);
AMBRELL_AT(PF_CheckBoxDef, dephault, 4, 4);
AMBRELL_AT(PF_CheckBoxDef, u, 8, 8);
AMBRELL_AT(PF_PopupDef, value, 0, 0);
/* num_choices and dephault are 2 bytes apart, so the default sits at 6 here, whereas in
   PF_CheckBoxDef it sits at 4. The two records are not interchangeable beyond value. */
AMBRELL_AT(PF_PopupDef, num_choices, 4, 4);
AMBRELL_AT(PF_PopupDef, dephault, 6, 6);
AMBRELL_AT(PF_PopupDef, u, 8, 8);
AMBRELL_AT(PF_AngleDef, value, 0, 0);
AMBRELL_AT(PF_AngleDef, dephault, 4, 4);
AMBRELL_SIZE(PF_AngleDef, 16, 16);

/* ---- callbacks ------------------------------------------------------------------------- */

AMBRELL_SLOT(PF_InteractCallbacks, checkout_param, 0);
/* A slot index times the pointer size gives the byte offset: slot 1 is byte 4 on i686 and byte 8
   on x86-64. Position is all that is compared, so a slot with a changed argument list or return
   type still passes and has to be checked by eye. */
AMBRELL_SLOT(PF_InteractCallbacks, checkin_param, 1);
AMBRELL_SLOT(PF_InteractCallbacks, add_param, 2);
/* 88 / 4 and 176 / 8 both give 22 pointer-sized entries. The total matters because PF_InData holds
   this table at its start, which puts utils at 88 and 176. */
AMBRELL_SIZE(PF_InteractCallbacks, 88, 176);

AMBRELL_SLOT(PF_ANSICallbacks, cos, 3);
AMBRELL_SLOT(PF_ANSICallbacks, exp, 4);
AMBRELL_SLOT(PF_ANSICallbacks, pow, 11);
AMBRELL_SLOT(PF_ANSICallbacks, sqrt, 13);
AMBRELL_SLOT(PF_ANSICallbacks, sprintf, 15);
AMBRELL_SLOT(PF_ANSICallbacks, strcpy, 16);
/* The same place as slot 15 above, written as bytes: 15 * 4 = 60 and 15 * 8 = 120. */
AMBRELL_AT(PF_ANSICallbacks, sprintf, 60, 120);
AMBRELL_SIZE(PF_ANSICallbacks, 80, 160);

AMBRELL_SLOT(PF_UtilCallbacks, copy, 8);
AMBRELL_SLOT(PF_UtilCallbacks, iterate, 11);
AMBRELL_SLOT(PF_UtilCallbacks, new_world, 14);
AMBRELL_SLOT(PF_UtilCallbacks, dispose_world, 15);
AMBRELL_SLOT(PF_UtilCallbacks, host_new_handle, 20);
AMBRELL_SLOT(PF_UtilCallbacks, host_lock_handle, 21);
AMBRELL_SLOT(PF_UtilCallbacks, host_unlock_handle, 22);
AMBRELL_SLOT(PF_UtilCallbacks, host_dispose_handle, 23);
AMBRELL_AT(PF_UtilCallbacks, ansi, 104, 208);
/* The ANSI table lies inside this one by value, so colorCB begins where it ends: 104 + 80 = 184
   and 208 + 160 = 368. An entry added to PF_ANSICallbacks would shift every later callback here. */
AMBRELL_AT(PF_UtilCallbacks, colorCB, 184, 368);
AMBRELL_AT(PF_UtilCallbacks, get_platform_data, 216, 432);
AMBRELL_AT(PF_UtilCallbacks, host_get_handle_size, 220, 440);
AMBRELL_AT(PF_UtilCallbacks, iterate16, 252, 504);

/* ---- PF_InData and PF_OutData ---------------------------------------------------------- */

AMBRELL_AT(PF_InData, inter, 0, 0);
AMBRELL_AT(PF_InData, utils, 88, 176);
AMBRELL_AT(PF_InData, effect_ref, 92, 184);
AMBRELL_AT(PF_InData, quality, 96, 192);
AMBRELL_AT(PF_InData, version, 100, 196);
AMBRELL_AT(PF_InData, num_params, 112, 208);
AMBRELL_AT(PF_InData, reserved, 116, 212);
AMBRELL_AT(PF_InData, current_time, 128, 224);
AMBRELL_AT(PF_InData, time_step, 132, 228);
AMBRELL_AT(PF_InData, total_time, 136, 232);
/* time_scale comes 8 bytes after total_time, not 4, so an entry without its own check lies between
   them. Such gaps are still guarded, since the next listed offset fixes their total width. */
AMBRELL_AT(PF_InData, time_scale, 144, 240);
AMBRELL_AT(PF_InData, field, 148, 244);
AMBRELL_AT(PF_InData, width, 156, 252);
AMBRELL_AT(PF_InData, height, 160, 256);
AMBRELL_AT(PF_InData, extent_hint, 164, 260);
AMBRELL_AT(PF_InData, output_origin_x, 180, 276);
AMBRELL_AT(PF_InData, output_origin_y, 184, 280);
AMBRELL_AT(PF_InData, downsample_x, 188, 284);
AMBRELL_AT(PF_InData, downsample_y, 196, 292);
AMBRELL_AT(PF_InData, pixel_aspect_ratio, 204, 300);
AMBRELL_AT(PF_InData, in_flags, 212, 308);
AMBRELL_AT(PF_InData, global_data, 216, 312);
AMBRELL_AT(PF_InData, sequence_data, 220, 320);
AMBRELL_AT(PF_InData, frame_data, 224, 328);
AMBRELL_AT(PF_InData, src_snd, 240, 352);
/* The sound record before it is embedded by value: 240 + 24 = 264 and 352 + 32 = 384.
   PF_SoundWorld therefore has to keep its exact size even though the plug-ins make no use of
   sound. */
AMBRELL_AT(PF_InData, pica_basicP, 264, 384);
AMBRELL_AT(PF_InData, pre_effect_source_origin_x, 268, 392);
AMBRELL_AT(PF_InData, pre_effect_source_origin_y, 272, 396);
AMBRELL_AT(PF_InData, shutter_phase, 276, 400);
/* shutter_phase ends at 280 on i686, already a multiple of 8. On x86-64 it ends at 404, and 4
   bytes of tail padding make 408. */
AMBRELL_SIZE(PF_InData, 280, 408);

AMBRELL_AT(PF_OutData, my_version, 0, 0);
AMBRELL_AT(PF_OutData, name, 4, 4);
/* The 32 bytes of name end at 36. i686 places the pointer there, while x86-64 pads to 40. */
AMBRELL_AT(PF_OutData, global_data, 36, 40);
AMBRELL_AT(PF_OutData, num_params, 40, 48);
AMBRELL_AT(PF_OutData, sequence_data, 44, 56);
AMBRELL_AT(PF_OutData, flat_sdata_size, 48, 64);
AMBRELL_AT(PF_OutData, frame_data, 52, 72);
AMBRELL_AT(PF_OutData, width, 56, 80);
AMBRELL_AT(PF_OutData, height, 60, 84);
AMBRELL_AT(PF_OutData, origin, 64, 88);
AMBRELL_AT(PF_OutData, out_flags, 72, 96);
/* start_sampL follows 256 bytes later on both targets (332 - 76 and 356 - 100), so a message with
   its terminator must fit in 256 bytes or it overwrites the fields behind it. */
AMBRELL_AT(PF_OutData, return_msg, 76, 100);
AMBRELL_AT(PF_OutData, start_sampL, 332, 356);
AMBRELL_AT(PF_OutData, dur_sampL, 336, 360);
/* dur_sampL ends at 340 and 364, and the double inside the sound record pushes this field to 344
   and 368. An i686 compiler that aligns double to 4 within records, as the System V ABI does,
   would place it at 340 and stop here. */
AMBRELL_AT(PF_OutData, dest_snd, 344, 368);
AMBRELL_AT(PF_OutData, out_flags2, 368, 400);
AMBRELL_SIZE(PF_OutData, 376, 408);

/* ---- smart pre-render and smart render ------------------------------------------------ */

AMBRELL_AT(PF_RenderRequest, rect, 0, 0);
AMBRELL_AT(PF_RenderRequest, field, 16, 16);
AMBRELL_AT(PF_RenderRequest, channel_mask, 20, 20);
AMBRELL_AT(PF_RenderRequest, preserve_rgb_of_zero_alpha, 24, 24);
AMBRELL_SIZE(PF_RenderRequest, 44, 44);
/* The 44 bytes of PF_RenderRequest come first, so bitdepth starts right at its end. Growing the
   request would move it here and in PF_SmartRenderInput alike. */
AMBRELL_AT(PF_PreRenderInput, bitdepth, 44, 44);
AMBRELL_AT(PF_PreRenderOutput, result_rect, 0, 0);
AMBRELL_AT(PF_PreRenderOutput, max_result_rect, 16, 16);
AMBRELL_AT(PF_PreRenderOutput, solid, 32, 32);
AMBRELL_AT(PF_PreRenderOutput, flags, 34, 34);
/* flags ends at 36; x86-64 pads to 40 for the pointer. In PF_SmartRenderInput the field of the
   same name is at 48 on both targets, since 48 already suits either pointer size. */
AMBRELL_AT(PF_PreRenderOutput, pre_render_data, 36, 40);
AMBRELL_AT(PF_PreRenderOutput, delete_pre_render_data_func, 40, 48);
AMBRELL_SIZE(PF_PreRenderOutput, 44, 56);
AMBRELL_AT(PF_CheckoutResult, result_rect, 0, 0);
AMBRELL_AT(PF_CheckoutResult, max_result_rect, 16, 16);
AMBRELL_AT(PF_CheckoutResult, par, 32, 32);
AMBRELL_AT(PF_CheckoutResult, solid, 40, 40);
AMBRELL_AT(PF_CheckoutResult, ref_width, 48, 48);
AMBRELL_AT(PF_CheckoutResult, ref_height, 52, 52);
AMBRELL_SIZE(PF_CheckoutResult, 56, 56);
AMBRELL_SLOT(PF_PreRenderCallbacks, checkout_layer, 0);
AMBRELL_AT(PF_PreRenderExtra, input, 0, 0);
AMBRELL_AT(PF_PreRenderExtra, output, 4, 8);
AMBRELL_AT(PF_PreRenderExtra, cb, 8, 16);
AMBRELL_AT(PF_SmartRenderInput, output_request, 0, 0);
AMBRELL_AT(PF_SmartRenderInput, bitdepth, 44, 44);
AMBRELL_AT(PF_SmartRenderInput, pre_render_data, 48, 48);
AMBRELL_SLOT(PF_SmartRenderCallbacks, checkout_layer_pixels, 0);
AMBRELL_SLOT(PF_SmartRenderCallbacks, checkin_layer_pixels, 1);
AMBRELL_SLOT(PF_SmartRenderCallbacks, checkout_output, 2);
AMBRELL_AT(PF_SmartRenderExtra, input, 0, 0);
AMBRELL_AT(PF_SmartRenderExtra, cb, 4, 8);

/* ---- general plug-in values ------------------------------------------------------------ */

AMBRELL_SIZE(AEGP_StreamVal2, 32, 32);
AMBRELL_AT(AEGP_StreamValue2, streamH, 0, 0);
/* The handle takes 4 bytes on i686, yet val still starts at 8 because its contents need 8-byte
   alignment. That is why the whole record is 8 + 32 = 40 on both targets. */
AMBRELL_AT(AEGP_StreamValue2, val, 8, 8);
AMBRELL_SIZE(AEGP_StreamValue2, 40, 40);
AMBRELL_SIZE(AEGP_ColorVal, 32, 32);
AMBRELL_AT(AEGP_CollectionItemV2, type, 0, 0);
AMBRELL_AT(AEGP_CollectionItemV2, u, 4, 8);

/* ---- suites ---------------------------------------------------------------------------- */

AMBRELL_SLOT(SPBasicSuite, AcquireSuite, 0);
AMBRELL_SLOT(SPBasicSuite, ReleaseSuite, 1);
/* Seven entries: 28 / 4 and 56 / 8. */
AMBRELL_SIZE(SPBasicSuite, 28, 56);

AMBRELL_SLOT(AEGP_UtilitySuite7, AEGP_ReportInfo, 0);
AMBRELL_SLOT(AEGP_UtilitySuite7, AEGP_StartUndoGroup, 7);
AMBRELL_SLOT(AEGP_UtilitySuite7, AEGP_EndUndoGroup, 8);
AMBRELL_SLOT(AEGP_UtilitySuite7, AEGP_RegisterWithAEGP, 9);
AMBRELL_SLOT(AEGP_UtilitySuite7, AEGP_GetMainHWND, 10);
AMBRELL_SLOT(AEGP_UtilitySuite3, AEGP_ReportInfo, 0);
/* The undo slots sit one lower than in AEGP_UtilitySuite7. Calling a version 3 table through the
   version 7 declaration would make AEGP_StartUndoGroup land on slot 7, which is AEGP_EndUndoGroup
   here, so a table must be used with the declaration of the version acquired. */
AMBRELL_SLOT(AEGP_UtilitySuite3, AEGP_StartUndoGroup, 6);
AMBRELL_SLOT(AEGP_UtilitySuite3, AEGP_EndUndoGroup, 7);

AMBRELL_SLOT(AEGP_PFInterfaceSuite1, AEGP_GetEffectLayer, 0);
AMBRELL_SLOT(AEGP_PFInterfaceSuite1, AEGP_GetNewEffectForEffect, 1);
AMBRELL_SLOT(AEGP_PFInterfaceSuite1, AEGP_ConvertEffectToCompTime, 2);
AMBRELL_SLOT(AEGP_PFInterfaceSuite1, AEGP_GetEffectCamera, 3);
AMBRELL_SLOT(AEGP_PFInterfaceSuite1, AEGP_GetEffectCameraMatrix, 4);

AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetCompNumLayers, 0);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetCompLayerByIndex, 1);
/* Slots 2 to 5 are not named in these checks, but their number is: dropping one would bring this
   entry down to 5 and fail. Entries a plug-in never calls must therefore stay in the declaration
   as placeholders. */
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerParentComp, 6);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerName, 7);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerFlags, 10);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_SetLayerFlag, 11);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerCurrentTime, 14);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerInPoint, 15);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerDuration, 16);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_SetLayerOffset, 19);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerObjectType, 28);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_IsLayer3D, 29);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_GetLayerToWorldXform, 38);
AMBRELL_SLOT(AEGP_LayerSuite8, AEGP_DeleteLayer, 43);

AMBRELL_SLOT(AEGP_CompSuite7, AEGP_GetCompFromItem, 0);
AMBRELL_SLOT(AEGP_CompSuite7, AEGP_GetItemFromComp, 1);
AMBRELL_SLOT(AEGP_CompSuite7, AEGP_SetSelection, 27);
AMBRELL_SLOT(AEGP_CompSuite7, AEGP_CreateNullInComp, 31);

AMBRELL_SLOT(AEGP_ItemSuite6, AEGP_GetActiveItem, 2);
AMBRELL_SLOT(AEGP_ItemSuite6, AEGP_GetItemType, 5);
AMBRELL_SLOT(AEGP_ItemSuite6, AEGP_GetItemPixelAspectRatio, 17);

AMBRELL_SLOT(AEGP_LightSuite2, AEGP_GetLightType, 0);

AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_GetNewLayerStream, 3);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_GetEffectNumParamStreams, 4);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_GetNewEffectStreamByIndex, 5);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_DisposeStream, 7);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_GetStreamType, 13);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_GetNewStreamValue, 14);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_DisposeStreamValue, 15);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_SetStreamValue, 16);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_SetExpressionState, 19);
AMBRELL_SLOT(AEGP_StreamSuite4, AEGP_SetExpression, 21);
/* The seven functions checked for both stream suites have the same indices in each.
   AEGP_SetStreamValue and the two expression setters are checked for version 4 alone, so calling
   them through version 7 would first need checks of their own. */
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_IsStreamLegal, 0);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_GetNewLayerStream, 3);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_GetEffectNumParamStreams, 4);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_GetNewEffectStreamByIndex, 5);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_DisposeStream, 7);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_GetStreamType, 13);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_GetNewStreamValue, 14);
AMBRELL_SLOT(AEGP_StreamSuite7, AEGP_DisposeStreamValue, 15);

AMBRELL_SLOT(AEGP_DynamicStreamSuite2, AEGP_GetDynamicStreamFlags, 4);
AMBRELL_SLOT(AEGP_DynamicStreamSuite2, AEGP_SetDynamicStreamFlag, 5);

AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_GetLayerNumEffects, 0);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_GetLayerEffectByIndex, 1);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_GetInstalledKeyFromLayerEffect, 2);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_DisposeEffect, 8);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_ApplyEffect, 9);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_DeleteLayerEffect, 10);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_GetNumInstalledEffects, 11);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_GetNextInstalledEffect, 12);
AMBRELL_SLOT(AEGP_EffectSuite3, AEGP_GetEffectName, 13);

AMBRELL_SLOT(AEGP_CompositeSuite2, AEGP_CopyBits_HQ_Premul, 5);

AMBRELL_SLOT(AEGP_MemorySuite1, AEGP_NewMemHandle, 0);
AMBRELL_SLOT(AEGP_MemorySuite1, AEGP_FreeMemHandle, 1);
AMBRELL_SLOT(AEGP_MemorySuite1, AEGP_LockMemHandle, 2);
AMBRELL_SLOT(AEGP_MemorySuite1, AEGP_UnlockMemHandle, 3);

AMBRELL_SLOT(AEGP_CommandSuite1, AEGP_GetUniqueCommand, 0);
AMBRELL_SLOT(AEGP_CommandSuite1, AEGP_InsertMenuCommand, 1);
AMBRELL_SLOT(AEGP_CommandSuite1, AEGP_EnableCommand, 4);
AMBRELL_SLOT(AEGP_CommandSuite1, AEGP_DisableCommand, 5);
AMBRELL_SLOT(AEGP_CommandSuite1, AEGP_DoCommand, 7);

AMBRELL_SLOT(AEGP_RegisterSuite6, AEGP_RegisterCommandHook, 0);
AMBRELL_SLOT(AEGP_RegisterSuite6, AEGP_RegisterUpdateMenuHook, 1);
AMBRELL_SLOT(AEGP_RegisterSuite6, AEGP_RegisterDeathHook, 2);
AMBRELL_SLOT(AEGP_RegisterSuite6, AEGP_RegisterIdleHook, 8);

AMBRELL_SLOT(AEGP_CollectionSuite1, AEGP_NewCollection, 0);
AMBRELL_SLOT(AEGP_CollectionSuite1, AEGP_DisposeCollection, 1);
AMBRELL_SLOT(AEGP_CollectionSuite1, AEGP_CollectionPushBack, 4);

AMBRELL_SLOT(PF_ParamUtilsSuite1, PF_UpdateParamUI, 0);
AMBRELL_SLOT(PF_WorldSuite2, PF_NewWorld, 0);
AMBRELL_SLOT(PF_WorldSuite2, PF_DisposeWorld, 1);
AMBRELL_SLOT(PF_WorldSuite2, PF_GetPixelFormat, 2);
/* Index 0 shows that nothing precedes this entry; it says nothing about what follows. A newly used
   slot needs its own line with the index taken from the host's table, not counted from the
   declaration being checked. */
AMBRELL_SLOT(PF_iterateFloatSuite1, iterate, 0);

#undef AMBRELL_AT
#undef AMBRELL_SIZE
#undef AMBRELL_SLOT

#endif
