/* The effect-side suites of the host: parameter interface updates, world queries and the
 * float pixel iterator. */
#ifndef AMBRELL_HOST_PF_SUITES_H
#define AMBRELL_HOST_PF_SUITES_H

#include "host/pf_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Version numbers passed to AcquireSuite: see host/aegp_suites.h. */
#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion1 1

typedef struct PF_ParamUtilsSuite1 {
    /* Applies the definition's interface flags to the parameter's control. */
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def);
} PF_ParamUtilsSuite1;

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

typedef struct PF_WorldSuite2 {
    /* A new world of any pixel format, cleared when asked; dispose it with PF_DisposeWorld. */
    PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long width, A_long height, PF_Boolean clear_pixels,
                          PF_PixelFormat format, PF_EffectWorld* world);
    PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* world);
    PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* world, PF_PixelFormat* format);
} PF_WorldSuite2;

#define kPFIterateFloatSuite "PF iterateFloat Suite"
#define kPFIterateFloatSuiteVersion1 1

typedef struct PF_iterateFloatSuite1 {
    PF_Err (*iterate)(PF_InData* in_data, A_long progress_base, A_long progress_final, PF_EffectWorld* src,
                      const PF_Rect* area, void* refcon, PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld* dst);
    PF_UnusedSlot iterate_origin;
    PF_UnusedSlot iterate_origin_non_clip_src;
} PF_iterateFloatSuite1;

#ifdef __cplusplus
}
#endif

#endif
