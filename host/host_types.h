/* Value types, handles and error codes shared by every part of the host boundary.
 *
 * Plain C declarations: both plug-ins and the stand-in host include them. They are laid out
 * as the host lays them out (default packing; `double` 8-aligned on i686 and x86-64), so
 * the plug-in libraries are binary compatible with it; host/layout_check.h holds the sizes
 * and offsets. Every host call returns an error code (0 for none); handles are opaque
 * pointers to host-owned records. */
#ifndef AMBRELL_HOST_HOST_TYPES_H
#define AMBRELL_HOST_HOST_TYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef char A_char;
typedef uint8_t A_u_char;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int64_t A_longlong;
typedef uint64_t A_u_longlong;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef uint16_t A_UTF16Char;

typedef A_long A_Err;
typedef A_long PF_Err;
typedef uint8_t PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_long PF_Fixed; /* 16.16 fixed point */

/* Sizes of host memory blocks: 64-bit on current hosts. */
typedef A_u_longlong A_HandleSize;

/* Error codes. The plug-ins produce 4, 512 and 516 themselves; every other code comes from the
 * host and is passed on unchanged. */
enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516
};
#define A_Err_NONE 0
#define A_Err_GENERIC 1

/* A time: a signed value over an unsigned scale (value / scale seconds). */
typedef struct A_Time {
    A_long value;
    A_u_long scale;
} A_Time;

/* A ratio: signed numerator over unsigned denominator. */
typedef struct A_Ratio {
    A_long num;
    A_u_long den;
} A_Ratio;

/* A downsample factor or pixel aspect (the same layout as A_Ratio). */
typedef struct PF_RationalScale {
    A_long num;
    A_u_long den;
} PF_RationalScale;

/* 4 x 4 doubles, row-major. A point is a row vector multiplied on the left; row 3 holds the
 * translation. */
typedef struct A_Matrix4 {
    A_FpLong mat[4][4];
} A_Matrix4;

/* 32-bit rectangle in the order left, top, right, bottom; empty when left >= right or
 * top >= bottom. The general plug-in interface's A_Rect is the same record. */
typedef struct PF_LRect {
    A_long left;
    A_long top;
    A_long right;
    A_long bottom;
} PF_LRect;
typedef PF_LRect PF_Rect;
typedef PF_LRect PF_UnionableRect;
typedef PF_LRect A_LRect;
typedef PF_LRect A_Rect;

typedef struct PF_Point {
    A_long h, v;
} PF_Point;

typedef struct A_FloatPoint3 {
    A_FpLong x, y, z;
} A_FloatPoint3;

/* Opaque host handles. */
typedef struct PF_HandleRecord* PF_Handle;    /* host memory handle of the effect side */
typedef struct PF_ProgressRecord* PF_ProgPtr; /* the effect instance being served */

/* Pixels: alpha, red, green, blue. 16-bit channels run 0..32768, float channels 0..1. */
typedef struct PF_Pixel {
    A_u_char alpha, red, green, blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;

typedef struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
} PF_Pixel16;

typedef struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
} PF_PixelFloat;
typedef PF_PixelFloat PF_Pixel32;

#define PF_MAX_CHAN8 255
#define PF_MAX_CHAN16 32768

/* Pixel format codes, a 32-bit enumeration. The host writes them as C four-character
 * constants, so 'ae32' is the value 0x61653332; the same four characters read in memory order
 * give 0x32336561. Which of the two the host's own enumeration holds is not established, so
 * a format is recognised by either value (PixelFormatIs), and a plug-in that names a format
 * to the host passes the value the host itself reported where it has one, else the
 * constant's value below. */
typedef A_u_long PF_PixelFormat;
#define PF_PixelFormat_ARGB32 0x61726762u  /* 'argb' */
#define PF_PixelFormat_ARGB64 0x61653136u  /* 'ae16' */
#define PF_PixelFormat_ARGB128 0x61653332u /* 'ae32' */

/* The code with its four characters the other way round. */
static inline PF_PixelFormat PixelFormatReversed(PF_PixelFormat code) {
    return (code >> 24) | ((code >> 8) & 0xFF00u) | ((code << 8) & 0xFF0000u) | (code << 24);
}
/* Whether `value` is the format `code` (one of the constants above), in either order. */
static inline int PixelFormatIs(PF_PixelFormat value, PF_PixelFormat code) {
    return value == code || value == PixelFormatReversed(code);
}

/* World flags. */
typedef A_long PF_WorldFlags;
#define PF_WorldFlag_DEEP 1

typedef void* PF_PixelPtr;

/* An image buffer. `rowbytes` is the distance between rows in bytes. The reserved fields
 * belong to the host; a plug-in never touches them. */
typedef struct PF_LayerDef {
    void* reserved0;
    void* reserved1;
    PF_WorldFlags world_flags;
    PF_PixelPtr data;
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_UnionableRect extent_hint;
    void* platform_ref;
    A_long reserved_long1;
    void* reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void* reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
    A_long dephault; /* layer parameters only */
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

/* Sound buffers: part of the input and output records, unused by the plug-ins. */
typedef struct PF_SoundFormatInfo {
    PF_FpLong rateF;
    A_short num_channels;
    A_short format;
    A_short sample_size;
} PF_SoundFormatInfo;

typedef struct PF_SoundWorld {
    PF_SoundFormatInfo fi;
    A_long num_samples;
    void* dataP;
} PF_SoundWorld;

#ifdef __cplusplus
}
#endif

#endif
