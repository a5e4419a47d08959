/* The effect interface: commands, flags, parameter definitions, the input and output records,
 * the callbacks the host passes in PF_InData, and the extra records of the commands. */
#ifndef AMBRELL_HOST_PF_EFFECT_H
#define AMBRELL_HOST_PF_EFFECT_H

#include "host/host_types.h"
#include "host/sp_basic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- commands -------------------------------------------------------------------------- */

typedef A_long PF_Cmd;
/* The values cross the host boundary as plain numbers, so each one is written out. PF_Cmd_UNUSED_0
   keeps number 2 occupied; renumbering an entry would make the entry point answer the wrong
   command. */
enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
    PF_Cmd_COMPLETELY_GENERAL = 17,
    PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
    PF_Cmd_AUDIO_RENDER = 19,
    PF_Cmd_AUDIO_SETUP = 20,
    PF_Cmd_AUDIO_SETDOWN = 21,
    PF_Cmd_ARBITRARY_CALLBACK = 22,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24
};

/* ---- flags ----------------------------------------------------------------------------- */

typedef A_long PF_OutFlags;
/* Single bits, to be OR-ed together: PIX_INDEPENDENT with DEEP_COLOR_AWARE is 0x400 | 0x2000000 =
   0x2000400. The positions skipped are simply not named here. */
#define PF_OutFlag_KEEP_RESOURCE_OPEN (1L << 0)
#define PF_OutFlag_NON_PARAM_VARY (1L << 2)
#define PF_OutFlag_DISPLAY_ERROR_MESSAGE (1L << 8)
#define PF_OutFlag_PIX_INDEPENDENT (1L << 10)
#define PF_OutFlag_DEEP_COLOR_AWARE (1L << 25)
#define PF_OutFlag_SEND_UPDATE_PARAMS_UI (1L << 26)

/* A second, separate word for out_flags2. The same bit means something else in each word: bit 10
   is SUPPORTS_SMART_RENDER here but PIX_INDEPENDENT in out_flags. Both types are A_long, so the
   compiler does not notice a flag put in the wrong word. */
typedef A_long PF_OutFlags2;
#define PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS (1L << 0)
#define PF_OutFlag2_I_USE_3D_CAMERA (1L << 1)
#define PF_OutFlag2_I_USE_3D_LIGHTS (1L << 2)
#define PF_OutFlag2_SUPPORTS_SMART_RENDER (1L << 10)
#define PF_OutFlag2_FLOAT_COLOR_AWARE (1L << 12)

/* Version word layout: version bits 19-21, subversion 15-18, patch 11-14, stage 9-10,
 * build 0-8. */
#define PF_Stage_DEVELOP 0
#define PF_Stage_ALPHA 1
#define PF_Stage_BETA 2
#define PF_Stage_RELEASE 3
/* Each part is masked to its field, so a value too large wraps silently: subversion 16 becomes 0,
   as does build 512. PF_VERSION(1, 2, 0, PF_Stage_RELEASE, 5) is 524288 + 65536 + 0 + 1536 + 5 =
   591365. The more significant part sits in the higher bits, so comparing two words as integers
   orders them by version first and build last. */
#define PF_VERSION(vers, subvers, patch, stage, build)                                                            \
    ((A_u_long)((((vers)&7UL) << 19) | (((subvers)&15UL) << 15) | (((patch)&15UL) << 11) | (((stage)&3UL) << 9) | \
                ((build)&511UL)))

/* ---- parameters ------------------------------------------------------------------------ */

typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
/* The type says which member of PF_ParamDefUnion holds the data: CHECKBOX goes with bd, POPUP with
   pd, ANGLE with ad, FLOAT_SLIDER with fs_d, POINT_3D with point3d_d. Nothing checks this at run
   time, so test param_type before reading a member. */
enum {
    PF_Param_RESERVED = -1,
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_CUSTOM = 8,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_ARBITRARY_DATA = 11,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
    PF_Param_RESERVED2 = 16,
    PF_Param_RESERVED3 = 17,
    PF_Param_POINT_3D = 18
};

typedef A_long PF_ParamFlags;
#define PF_ParamFlag_START_COLLAPSED (1L << 4)
/* Asks the host to send PF_Cmd_USER_CHANGED_PARAM when the user edits this parameter. */
#define PF_ParamFlag_SUPERVISE (1L << 6)

typedef A_long PF_ParamUIFlags;
/* Belongs in ui_flags, not in flags, where bit 5 would be read as a different setting. */
#define PF_PUI_DISABLED (1L << 5)

typedef A_long PF_ChangeFlags;
#define PF_ChangeFlag_CHANGED_VALUE 1

/* The state is an A_long while the default is a PF_Boolean, so the two must be set separately. The
   reserved fields hold the places between them and the text pointer. */
typedef struct PF_CheckBoxDef {
    A_long value;
    PF_Boolean dephault;
    A_char reserved;
    A_short reserved1;
    union {
        const A_char* nameptr; /* the text beside the box */
    } u;
} PF_CheckBoxDef;

/* The valid range limits what may be entered, while the slider range only sets the span of the
   drag control. The value is a PF_FpLong but the limits and default are PF_FpShort, so a default
   such as 0.1 loses digits and need not equal the same constant held in double precision. */
typedef struct PF_FloatSliderDef {
    PF_FpLong value;
    PF_FpLong phase;
    A_char value_desc[32];
    PF_FpShort valid_min;
    PF_FpShort valid_max;
    PF_FpShort slider_min;
    PF_FpShort slider_max;
    PF_FpShort dephault;
    A_short precision;
    A_short display_flags;
    A_long fs_flags;
    PF_FpShort curve_tolerance;
    PF_Boolean useExponent;
    PF_FpShort exponent;
} PF_FloatSliderDef;

/* Choices count from 1, not 0. With the text "Low|Mid|High", num_choices must be 3 and value runs
   from 1 to 3, so subtract 1 before indexing an array. */
typedef struct PF_PopupDef {
    A_long value;
    A_short num_choices;
    A_short dephault;
    union {
        const A_char* namesptr; /* choices separated by '|' */
    } u;
} PF_PopupDef;

typedef struct PF_AngleDef {
    /* The whole degrees are in the upper 16 bits: 45.5 degrees is 45.5 * 65536 = 2981888. Divide
       by 65536.0 rather than shifting if the fraction matters. */
    PF_Fixed value; /* degrees, 16.16 */
    PF_Fixed dephault;
    PF_Fixed valid_min;
    PF_Fixed valid_max;
} PF_AngleDef;

typedef struct PF_Point3DDef {
    PF_FpLong x_value, y_value, z_value;
    PF_FpLong x_dephault, y_dephault, z_dephault;
    /* Counts towards the record's size: six 8-byte values and these 16 bytes make 64, still below
       the 92 of PF_FixedSliderDef. */
    char reserved[16];
} PF_Point3DDef;

/* The fixed-point slider: no plug-in here uses it, but at 92 bytes it is the largest member
 * on i686 and so sets the union's size there. Its fields are left opaque. */
typedef struct PF_FixedSliderDef {
    /* 23 fields of 4 bytes give the 92 bytes. */
    A_long reserved_fields[23];
} PF_FixedSliderDef;

/* The members the plug-ins use, and those that decide the union's size; the others (slider,
 * colour, point, arbitrary data, path, button) are smaller and not declared. */
typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_FixedSliderDef fd;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_PopupDef pd;
    PF_FloatSliderDef fs_d;
    PF_Point3DDef point3d_d;
} PF_ParamDefUnion;

#define PF_MAX_EFFECT_PARAM_NAME_LEN 31

/* The host fills a whole record through checkout_param into storage the plug-in supplies, as
   ParamCheckouts does with its slots. If this declaration were smaller than the host's, that write
   would run past the end of the slot. */
typedef struct PF_ParamDef {
    union {
        A_long id;
        /* Shares its storage with id, so writing change_flags overwrites the id held there. */
        PF_ChangeFlags change_flags;
    } uu;
    PF_ParamUIFlags ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    /* Room for 31 characters and the terminating zero; a longer name has to be cut before it is
       copied in. */
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long unused;
    PF_ParamDefUnion u;
} PF_ParamDef;
typedef PF_ParamDef* PF_ParamList;

/* ---- pixel iteration ------------------------------------------------------------------- */

typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel8* in, PF_Pixel8* out);
typedef PF_Err (*PF_IteratePixel16Func)(void* refcon, A_long x, A_long y, PF_Pixel16* in, PF_Pixel16* out);
/* No slot of PF_UtilCallbacks takes this type; float pixels go through the iterate function of
   PF_iterateFloatSuite1. */
typedef PF_Err (*PF_IteratePixelFloatFunc)(void* refcon, A_long x, A_long y, PF_PixelFloat* in, PF_PixelFloat* out);

/* ---- callbacks ------------------------------------------------------------------------- */

struct PF_InData;

/* A slot of a host table that no plug-in here calls: declared so that every later slot sits
 * where the host puts it. */
typedef void (*PF_UnusedSlot)(void);

/* Embedded by value in PF_UtilCallbacks, so adding, removing or reordering an entry shifts each
   slot after it there. The order is the host's: asin and acos come after strcpy, apart from the
   other trigonometric functions. */
typedef struct PF_ANSICallbacks {
    A_FpLong (*atan)(A_FpLong x);
    A_FpLong (*atan2)(A_FpLong y, A_FpLong x);
    A_FpLong (*ceil)(A_FpLong x);
    A_FpLong (*cos)(A_FpLong x);
    A_FpLong (*exp)(A_FpLong x);
    A_FpLong (*fabs)(A_FpLong x);
    A_FpLong (*floor)(A_FpLong x);
    A_FpLong (*fmod)(A_FpLong x, A_FpLong y);
    A_FpLong (*hypot)(A_FpLong x, A_FpLong y);
    A_FpLong (*log)(A_FpLong x);
    A_FpLong (*log10)(A_FpLong x);
    A_FpLong (*pow)(A_FpLong x, A_FpLong y);
    A_FpLong (*sin)(A_FpLong x);
    A_FpLong (*sqrt)(A_FpLong x);
    A_FpLong (*tan)(A_FpLong x);
    int (*sprintf)(A_char* buffer, const A_char* format, ...);
    A_char* (*strcpy)(A_char* dest, const A_char* src);
    A_FpLong (*asin)(A_FpLong x);
    A_FpLong (*acos)(A_FpLong x);
    A_long ansi_procs[1];
} PF_ANSICallbacks;

/* Colour-space conversions, embedded in PF_UtilCallbacks; none is used here. */
typedef struct PF_ColorCallbacks {
    PF_UnusedSlot RGBtoHLS;
    PF_UnusedSlot HLStoRGB;
    PF_UnusedSlot RGBtoYIQ;
    PF_UnusedSlot YIQtoRGB;
    PF_UnusedSlot Luminance;
    PF_UnusedSlot Hue;
    PF_UnusedSlot Lightness;
    PF_UnusedSlot Saturation;
} PF_ColorCallbacks;

typedef A_long PF_PlatDataID;
#define PF_PlatData_MAIN_WND 0

typedef A_long PF_NewWorldFlags;
/* Without CLEAR_PIXELS the new world's contents are undefined, so every pixel must be written
   before it is read. There is no flag for float pixels; PF_NewWorld of the world suite takes a
   pixel format instead. */
#define PF_NewWorldFlag_CLEAR_PIXELS 1
#define PF_NewWorldFlag_DEEP_PIXELS 2

typedef struct PF_UtilCallbacks {
    PF_UnusedSlot begin_sampling;
    PF_UnusedSlot subpixel_sample;
    PF_UnusedSlot area_sample;
    void* get_batch_func_is_deprecated;
    PF_UnusedSlot end_sampling;
    PF_UnusedSlot composite_rect;
    PF_UnusedSlot blend;
    PF_UnusedSlot convolve;
    /* Whole-world copy when both rectangles are null. */
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* src_r, PF_Rect* dst_r);
    PF_UnusedSlot fill;
    PF_UnusedSlot gaussian_kernel;
    /* Calls pix_fn for every pixel of `area` (in output coordinates). */
    PF_Err (*iterate)(struct PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
    PF_UnusedSlot premultiply;
    PF_UnusedSlot premultiply_color;
    /* Fills a record the caller owns; the pixels belong to the host until dispose_world is called
       with the same record. WorldGuard pairs the two and counts the world as held only when this
       returns PF_Err_NONE. */
    PF_Err (*new_world)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_NewWorldFlags flags,
                        PF_EffectWorld* world);
    PF_Err (*dispose_world)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
    PF_UnusedSlot iterate_origin;
    PF_UnusedSlot iterate_lut;
    PF_UnusedSlot transfer_rect;
    PF_UnusedSlot transform_world;
    /* Memory handles: a null handle when memory is short. */
    PF_Handle (*host_new_handle)(A_HandleSize size);
    /* Test the handle for null before locking it. The pointer is for use between lock and unlock;
       dispose the handle once, after the last unlock. */
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_unlock_handle)(PF_Handle handle);
    void (*host_dispose_handle)(PF_Handle handle);
    PF_UnusedSlot get_callback_addr;
    void* app;
    PF_ANSICallbacks ansi;
    PF_ColorCallbacks colorCB;
    PF_Err (*get_platform_data)(PF_ProgPtr effect_ref, PF_PlatDataID which, void* data);
    A_HandleSize (*host_get_handle_size)(PF_Handle handle);
    PF_UnusedSlot iterate_origin_non_clip_src;
    PF_UnusedSlot iterate_generic;
    PF_UnusedSlot host_resize_handle;
    PF_UnusedSlot subpixel_sample16;
    PF_UnusedSlot area_sample16;
    PF_UnusedSlot fill16;
    PF_UnusedSlot premultiply_color16;
    /* Same contract as iterate but for 16-bit channels. The worlds must really have that depth,
       since the pixel function receives typed pointers into them. */
    PF_Err (*iterate16)(struct PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                        const PF_Rect* area, void* refcon, PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst);
    PF_UnusedSlot iterate_origin16;
    PF_UnusedSlot iterate_origin_non_clip_src16;
    PF_UnusedSlot get_pixel_data8;
    PF_UnusedSlot get_pixel_data16;
    A_long reserved[1];
} PF_UtilCallbacks;

typedef struct PF_InteractCallbacks {
    /* The time is what_time / time_scale seconds: 36 at a scale of 24 is 1.5 s. Each successful
       check-out needs a checkin_param with the same record, also on error paths. */
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    /* index -1 appends */
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
    /* Returns an error once the user has cancelled; pass it on as the command's result so that the
       host sees the interruption. The same goes for progress. */
    PF_Err (*abort)(PF_ProgPtr effect_ref);
    PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
    PF_UnusedSlot register_ui;
    PF_UnusedSlot checkout_layer_audio;
    PF_UnusedSlot checkin_layer_audio;
    PF_UnusedSlot get_audio_data;
    /* The lengths of the two reserved blocks (3 and 10) are recalled, not confirmed; every
     * PF_InData field after this record depends on them. */
    void* reserved_str[3];
    void* reserved[10];
} PF_InteractCallbacks;

/* ---- input and output records ---------------------------------------------------------- */

typedef struct PF_SpecVersion {
    A_short major;
    A_short minor;
} PF_SpecVersion;

typedef A_long PF_Field;
#define PF_Field_FRAME 0

typedef A_long PF_Quality;
typedef A_long PF_InFlags;

typedef struct PF_InData {
    /* Held by value, unlike utils below, so the size of this table decides the offset of each
       later field. */
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    PF_SpecVersion version;
    A_long serial_num;
    A_long appl_id;
    A_long num_params;
    A_long reserved;
    A_long what_cpu;
    A_long what_fpu;
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    /* Unsigned, unlike the times it divides. With 32-bit integers -24 / 24 comes out as 178956969
       instead of -1, so convert to floating point or a signed type before dividing. */
    A_u_long time_scale;
    PF_Field field;
    PF_Fixed shutter_angle;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    /* A fraction of full resolution. Scale distances given in full-size pixels by it: 100 pixels
       at 1/2 become 50 in the worlds being rendered. */
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    PF_InFlags in_flags;
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    A_long start_sampL;
    A_long dur_sampL;
    A_long total_sampL;
    PF_SoundWorld src_snd;
    /* The way to the suites: each suite acquired through it must be released again. */
    SPBasicSuite* pica_basicP;
    A_long pre_effect_source_origin_x;
    A_long pre_effect_source_origin_y;
    PF_Fixed shutter_phase;
} PF_InData;

typedef struct PF_OutData {
    A_u_long my_version;
    A_char name[32];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width;
    A_long height;
    PF_Point origin;
    PF_OutFlags out_flags;
    /* Holds at most 255 characters and the terminating zero. */
    A_char return_msg[256];
    A_long start_sampL;
    A_long dur_sampL;
    PF_SoundWorld dest_snd;
    PF_OutFlags2 out_flags2;
} PF_OutData;

/* ---- extra records --------------------------------------------------------------------- */

typedef struct PF_UserChangedParamExtra {
    PF_ParamIndex param_index;
} PF_UserChangedParamExtra;

typedef A_long PF_ChannelMask;
#define PF_ChannelMask_ARGB 15

typedef struct PF_RenderRequest {
    PF_LRect rect;
    PF_Field field;
    PF_ChannelMask channel_mask;
    PF_Boolean preserve_rgb_of_zero_alpha;
    A_char unused[3];
    A_long reserved[4];
} PF_RenderRequest;

typedef struct PF_CheckoutResult {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_RationalScale par;
    /* An A_long here but a PF_Boolean in PF_PreRenderOutput, so the results have to be carried
       over field by field. */
    A_long solid;
    PF_Boolean reservedB[3];
    A_long ref_width;
    A_long ref_height;
} PF_CheckoutResult;

/* Newer hosts append graphics-processor fields; the plug-ins read only these two. */
typedef struct PF_PreRenderInput {
    PF_RenderRequest output_request;
    /* Bits per channel: 8, 16 or 32. It decides between iterate, iterate16 and the float suite's
       iterator. */
    A_short bitdepth;
} PF_PreRenderInput;

typedef A_short PF_RenderOutputFlags;

typedef void (*PF_DeletePreRenderDataFunc)(void* pre_render_data);

typedef struct PF_PreRenderOutput {
    /* Must lie within max_result_rect. */
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_Boolean solid;
    PF_Boolean reserved;
    PF_RenderOutputFlags flags;
    /* Comes back as pre_render_data in PF_SmartRenderInput. The host frees it through the function
       below, so it must outlive the pre-render call and must not point to a local variable. */
    void* pre_render_data;
    PF_DeletePreRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

/* Newer hosts have further slots after checkout_layer. */
typedef struct PF_PreRenderCallbacks {
    /* The plug-in chooses checkout_id and later uses it to fetch the pixels, so it must be unique
       within one pre-render. The same layer at two times needs two ids, for example 1 and 2 with
       one index. */
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_id,
                             const PF_RenderRequest* req, A_long what_time, A_long time_step, A_u_long time_scale,
                             PF_CheckoutResult* result);
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
    PF_PreRenderInput* input;
    PF_PreRenderOutput* output;
    PF_PreRenderCallbacks* cb;
} PF_PreRenderExtra;

typedef struct PF_SmartRenderCallbacks {
    /* The host lends the world; do not use the pointer after checkin_layer_pixels with the same
       id. */
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id, PF_EffectWorld** pixels);
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_id);
    /* Has no check-in counterpart in this table. */
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld** output);
} PF_SmartRenderCallbacks;

/* Newer hosts append graphics-processor fields after pre_render_data. */
typedef struct PF_SmartRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    void* pre_render_data;
} PF_SmartRenderInput;

typedef struct PF_SmartRenderExtra {
    /* Reached by casting the entry point's untyped extra argument, which is right only under
       PF_Cmd_SMART_RENDER; the command number is the sole guide to the record's type. */
    PF_SmartRenderInput* input;
    PF_SmartRenderCallbacks* cb;
} PF_SmartRenderExtra;

/* The effect's entry point. */
typedef PF_Err (*PF_EffectEntryFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                     PF_LayerDef* output, void* extra);

#ifdef __cplusplus
}
#endif

#endif
