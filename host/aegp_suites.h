/* The general plug-in interface: handle types, enumerations and the suites, one table per
 * suite name and version. Every function returns an error code, 0 for none. */
#ifndef AMBRELL_HOST_AEGP_SUITES_H
#define AMBRELL_HOST_AEGP_SUITES_H

#include "host/host_types.h"
#include "host/pf_effect.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- handles and values ---------------------------------------------------------------- */

typedef A_long AEGP_PluginID;
typedef void* AEGP_GlobalRefcon;
typedef void* AEGP_CommandRefcon;
typedef void* AEGP_UpdateMenuRefcon;
typedef void* AEGP_DeathRefcon;
typedef void* AEGP_IdleRefcon;

typedef struct AEGP_LayerRecord* AEGP_LayerH;
typedef struct AEGP_CompRecord* AEGP_CompH;
typedef struct AEGP_ItemRecord* AEGP_ItemH;
typedef struct AEGP_EffectRefRecord* AEGP_EffectRefH;
typedef struct AEGP_StreamRefRecord* AEGP_StreamRefH;
typedef struct AEGP_MemRecord* AEGP_MemHandle;
typedef struct AEGP_CollectionRecord* AEGP_Collection2H;

typedef A_long AEGP_InstalledEffectKey; /* 0 = none */
#define AEGP_InstalledEffectKey_NONE 0

#define AEGP_MAX_EFFECT_NAME_SIZE 64
#define AEGP_MAX_LAYER_NAME_SIZE 64

typedef A_long AEGP_LayerStream;
enum {
    AEGP_LayerStream_ANCHORPOINT = 0,
    AEGP_LayerStream_POSITION = 1,
    AEGP_LayerStream_SCALE = 2,
    AEGP_LayerStream_ROTATION = 3,
    AEGP_LayerStream_OPACITY = 4,
    AEGP_LayerStream_ROTATE_X = 8,
    AEGP_LayerStream_ROTATE_Y = 9,
    AEGP_LayerStream_ORIENTATION = 10,
    AEGP_LayerStream_ZOOM = 11,
    AEGP_LayerStream_INTENSITY = 16,
    AEGP_LayerStream_COLOR = 17,
    AEGP_LayerStream_CONE_ANGLE = 18,
    AEGP_LayerStream_CONE_FEATHER = 19,
    AEGP_LayerStream_ACCEPTS_LIGHTS = 23,
    AEGP_LayerStream_AMBIENT_COEFF = 24,
    AEGP_LayerStream_DIFFUSE_COEFF = 25,
    AEGP_LayerStream_SPECULAR_INTENSITY = 26,
    AEGP_LayerStream_SPECULAR_SHININESS = 27,
    AEGP_LayerStream_METAL = 30
};

typedef A_long AEGP_StreamType;
enum {
    AEGP_StreamType_NO_DATA = 0,
    AEGP_StreamType_ThreeD_SPATIAL = 1,
    AEGP_StreamType_ThreeD = 2,
    AEGP_StreamType_TwoD_SPATIAL = 3,
    AEGP_StreamType_TwoD = 4,
    AEGP_StreamType_OneD = 5,
    AEGP_StreamType_COLOR = 6,
    AEGP_StreamType_ARB = 7
};

typedef union AEGP_StreamVal2 {
    A_FpLong one_d;
    struct { A_FpLong x, y; } two_d;
    struct { A_FpLong x, y, z; } three_d;
    struct { A_FpLong alpha, red, green, blue; } color;
} AEGP_StreamVal2;

typedef struct AEGP_StreamValue2 {
    AEGP_StreamRefH streamH;
    AEGP_StreamVal2 val;
} AEGP_StreamValue2;

typedef A_long AEGP_LTimeMode;
#define AEGP_LTimeMode_LayerTime 0
#define AEGP_LTimeMode_CompTime 1

typedef A_long AEGP_ObjectType;
enum {
    AEGP_ObjectType_NONE = -1,
    AEGP_ObjectType_AV = 0,
    AEGP_ObjectType_LIGHT = 1,
    AEGP_ObjectType_CAMERA = 2,
    AEGP_ObjectType_TEXT = 3,
    AEGP_ObjectType_VECTOR = 4
};

typedef A_long AEGP_LayerFlags;
#define AEGP_LayerFlag_NONE 0x00000000L
#define AEGP_LayerFlag_VIDEO_ACTIVE 0x00000001L
#define AEGP_LayerFlag_AUDIO_ACTIVE 0x00000002L
#define AEGP_LayerFlag_EFFECTS_ACTIVE 0x00000004L
#define AEGP_LayerFlag_ADJUSTMENT_LAYER 0x00000200L
#define AEGP_LayerFlag_LAYER_IS_3D 0x00000800L
#define AEGP_LayerFlag_NULL_LAYER 0x00010000L

typedef A_long AEGP_LightType;
enum {
    AEGP_LightType_NONE = -1,
    AEGP_LightType_PARALLEL = 0,
    AEGP_LightType_SPOT = 1,
    AEGP_LightType_POINT = 2,
    AEGP_LightType_AMBIENT = 3
};

typedef A_long AEGP_DynStreamFlags;
#define AEGP_DynStreamFlag_ACTIVE_EYEBALL 1
#define AEGP_DynStreamFlag_HIDDEN 2
#define AEGP_DynStreamFlag_DISABLED 4

typedef A_short AEGP_ItemType;
enum {
    AEGP_ItemType_NONE = 0,
    AEGP_ItemType_FOLDER = 1,
    AEGP_ItemType_COMP = 2,
    AEGP_ItemType_SOLID_defunct = 3,
    AEGP_ItemType_FOOTAGE = 4
};

/* ---- "AEGP Utility Suite" -------------------------------------------------------------- */

#define kAEGPUtilitySuite "AEGP Utility Suite"

typedef struct AEGP_UtilitySuite7 {
    A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const A_char* info);
    A_Err (*AEGP_StartUndoGroup)(const A_char* undo_name);
    A_Err (*AEGP_EndUndoGroup)(void);
    /* Registers an effect with the general plug-in layer; stores its plug-in id. */
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name,
                                   AEGP_PluginID* plugin_id);
    /* Stores the host's main window handle (a platform window handle) in *main_hwnd. */
    A_Err (*AEGP_GetMainHWND)(void* main_hwnd);
} AEGP_UtilitySuite7;

typedef struct AEGP_UtilitySuite3 {
    A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const A_char* info);
    A_Err (*AEGP_StartUndoGroup)(const A_char* undo_name);
    A_Err (*AEGP_EndUndoGroup)(void);
} AEGP_UtilitySuite3;

/* ---- "AEGP PF Interface Suite" --------------------------------------------------------- */

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"

typedef struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layer);
    /* A new effect reference for the instance being served; dispose it. */
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref,
                                        AEGP_EffectRefH* effect);
    A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time,
                                          A_u_long time_scale, A_Time* comp_time);
    A_Err (*AEGP_GetEffectCamera)(PF_ProgPtr effect_ref, const A_Time* comp_time,
                                  AEGP_LayerH* camera_layer);
    A_Err (*AEGP_GetEffectCameraMatrix)(PF_ProgPtr effect_ref, const A_Time* comp_time,
                                        A_Matrix4* camera_to_world,
                                        A_FpLong* dist_to_image_plane,
                                        A_short* image_plane_width,
                                        A_short* image_plane_height);
} AEGP_PFInterfaceSuite1;

/* ---- "AEGP Layer Suite" ---------------------------------------------------------------- */

#define kAEGPLayerSuite "AEGP Layer Suite"

typedef struct AEGP_LayerSuite8 {
    A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH comp, A_long* num_layers);
    A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH comp, A_long layer_index, AEGP_LayerH* layer);
    /* Both buffers hold AEGP_MAX_LAYER_NAME_SIZE + 1 bytes; either may be null. */
    A_Err (*AEGP_GetLayerName)(AEGP_LayerH layer, A_char* layer_name, A_char* source_name);
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layer, AEGP_CompH* comp);
    A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layer, const A_Time* comp_time,
                                       A_Matrix4* transform);
    A_Err (*AEGP_IsLayer3D)(AEGP_LayerH layer, A_Boolean* is_3d);
    A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layer, AEGP_ObjectType* type);
    A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);
    A_Err (*AEGP_GetLayerCurrentTime)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time);
    A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point);
    A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* duration);
    A_Err (*AEGP_SetLayerOffset)(AEGP_LayerH layer, const A_Time* offset);
    A_Err (*AEGP_SetLayerFlag)(AEGP_LayerH layer, AEGP_LayerFlags single_flag, A_Boolean value);
    A_Err (*AEGP_DeleteLayer)(AEGP_LayerH layer);
} AEGP_LayerSuite8;

typedef struct AEGP_LayerSuite5 {
    A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH comp, A_long layer_index, AEGP_LayerH* layer);
    A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layer, AEGP_ObjectType* type);
    A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);
    A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point);
    A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* duration);
} AEGP_LayerSuite5;

/* ---- "AEGP Comp Suite" ----------------------------------------------------------------- */

#define kAEGPCompSuite "AEGP Comp Suite"

typedef struct AEGP_CompSuite4 {
    A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
} AEGP_CompSuite4;

typedef struct AEGP_CompSuite7 {
    A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
    A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH item, AEGP_CompH* comp);
    A_Err (*AEGP_CreateNullInComp)(const A_char* name, AEGP_CompH comp, const A_Time* duration,
                                   AEGP_LayerH* new_layer);
    A_Err (*AEGP_SetSelection)(AEGP_CompH comp, AEGP_Collection2H collection);
} AEGP_CompSuite7;

/* ---- "AEGP Item Suite" ----------------------------------------------------------------- */

#define kAEGPItemSuite "AEGP Item Suite"

typedef struct AEGP_ItemSuite3 {
    A_Err (*AEGP_GetItemType)(AEGP_ItemH item, AEGP_ItemType* type);
    A_Err (*AEGP_GetItemPixelAspectRatio)(AEGP_ItemH item, A_Ratio* pixel_aspect);
} AEGP_ItemSuite3;

typedef struct AEGP_ItemSuite6 {
    /* A null item when nothing is active. */
    A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* item);
    A_Err (*AEGP_GetItemType)(AEGP_ItemH item, AEGP_ItemType* type);
} AEGP_ItemSuite6;

/* ---- "AEGP Light Suite" ---------------------------------------------------------------- */

#define kAEGPLightSuite "AEGP Light Suite"

typedef struct AEGP_LightSuite2 {
    A_Err (*AEGP_GetLightType)(AEGP_LayerH light_layer, AEGP_LightType* light_type);
} AEGP_LightSuite2;

/* ---- "AEGP Stream Suite" --------------------------------------------------------------- */

#define kAEGPStreamSuite "AEGP Stream Suite"

typedef struct AEGP_StreamSuite7 {
    A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layer,
                                    AEGP_LayerStream which, AEGP_StreamRefH* stream);
    A_Err (*AEGP_GetEffectNumParamStreams)(AEGP_EffectRefH effect, A_long* num_streams);
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect,
                                            PF_ParamIndex index, AEGP_StreamRefH* stream);
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
    A_Err (*AEGP_GetStreamType)(AEGP_StreamRefH stream, AEGP_StreamType* type);
    /* The value at a time, after expressions unless pre_expression is set. */
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream,
                                    AEGP_LTimeMode mode, const A_Time* time,
                                    A_Boolean pre_expression, AEGP_StreamValue2* value);
    A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream,
                                 AEGP_StreamValue2* value);
    A_Err (*AEGP_SetExpressionState)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream,
                                     A_Boolean enabled);
    A_Err (*AEGP_SetExpression)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream,
                                const A_char* expression);
} AEGP_StreamSuite7;
typedef AEGP_StreamSuite7 AEGP_StreamSuite4;

/* ---- "AEGP Dynamic Stream Suite" ------------------------------------------------------- */

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"

typedef struct AEGP_DynamicStreamSuite2 {
    A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags);
    A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag,
                                       A_Boolean undoable, A_Boolean set);
} AEGP_DynamicStreamSuite2;
typedef AEGP_DynamicStreamSuite2 AEGP_DynamicStreamSuite1;

/* ---- "AEGP Effect Suite" --------------------------------------------------------------- */

#define kAEGPEffectSuite "AEGP Effect Suite"

typedef struct AEGP_EffectSuite3 {
    A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layer, A_long* num_effects);
    A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID plugin_id, AEGP_LayerH layer,
                                        A_long index, AEGP_EffectRefH* effect);
    A_Err (*AEGP_GetInstalledKeyFromLayerEffect)(AEGP_EffectRefH effect,
                                                 AEGP_InstalledEffectKey* key);
    /* Releases the reference, not the instance. */
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
    A_Err (*AEGP_ApplyEffect)(AEGP_PluginID plugin_id, AEGP_LayerH layer,
                              AEGP_InstalledEffectKey key, AEGP_EffectRefH* effect);
    A_Err (*AEGP_DeleteLayerEffect)(AEGP_EffectRefH effect);
    A_Err (*AEGP_GetNumInstalledEffects)(A_long* num_effects);
    /* key 0 asks for the first installed effect */
    A_Err (*AEGP_GetNextInstalledEffect)(AEGP_InstalledEffectKey key,
                                         AEGP_InstalledEffectKey* next);
    /* name holds AEGP_MAX_EFFECT_NAME_SIZE + 1 bytes */
    A_Err (*AEGP_GetEffectName)(AEGP_InstalledEffectKey key, A_char* name);
} AEGP_EffectSuite3;
typedef AEGP_EffectSuite3 AEGP_EffectSuite1;

/* ---- "AEGP Composite Suite" ------------------------------------------------------------ */

#define kAEGPCompositeSuite "AEGP Composite Suite"

typedef struct AEGP_CompositeSuite2 {
    /* Copies src_rect of src (the whole of src when null) into dst_rect of dst, converting
     * the pixels to dst's depth. */
    A_Err (*AEGP_CopyBits_HQ_Premul)(PF_EffectWorld* src, const A_Rect* src_rect,
                                     const A_Rect* dst_rect, PF_EffectWorld* dst);
} AEGP_CompositeSuite2;

/* ---- "AEGP Memory Suite" --------------------------------------------------------------- */

#define kAEGPMemorySuite "AEGP Memory Suite"

typedef A_long AEGP_MemFlag;
#define AEGP_MemFlag_NONE 0
#define AEGP_MemFlag_CLEAR 1

typedef struct AEGP_MemorySuite1 {
    A_Err (*AEGP_NewMemHandle)(AEGP_PluginID plugin_id, const A_char* what, A_u_longlong size, AEGP_MemFlag flags,
                               AEGP_MemHandle* mem);
    A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle mem);
    A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle mem, void** address);
    A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle mem);
} AEGP_MemorySuite1;

/* ---- "AEGP Command Suite" -------------------------------------------------------------- */

#define kAEGPCommandSuite "AEGP Command Suite"

typedef A_long AEGP_Command;
typedef A_long AEGP_MenuID;
#define AEGP_Menu_COMPOSITION 4
#define AEGP_MENU_INSERT_AT_BOTTOM (-1)

typedef struct AEGP_CommandSuite1 {
    A_Err (*AEGP_GetUniqueCommand)(AEGP_Command* command);
    A_Err (*AEGP_InsertMenuCommand)(AEGP_Command command, const A_char* name, AEGP_MenuID menu_id, A_long after_item);
    A_Err (*AEGP_EnableCommand)(AEGP_Command command);
    A_Err (*AEGP_DisableCommand)(AEGP_Command command);
    A_Err (*AEGP_DoCommand)(AEGP_Command command);
} AEGP_CommandSuite1;

/* ---- "AEGP Register Suite" and the hooks ----------------------------------------------- */

#define kAEGPRegisterSuite "AEGP Register Suite"

typedef A_long AEGP_HookPriority;
#define AEGP_HP_BeforeAE 1
#define AEGP_HP_AfterAE 2

typedef A_long AEGP_WindowType;

typedef A_Err (*AEGP_CommandHook)(AEGP_GlobalRefcon plugin_refcon, AEGP_CommandRefcon refcon, AEGP_Command command,
                                  AEGP_HookPriority priority, A_Boolean already_handled, A_Boolean* handled);
typedef A_Err (*AEGP_UpdateMenuHook)(AEGP_GlobalRefcon plugin_refcon, AEGP_UpdateMenuRefcon refcon,
                                     AEGP_WindowType active_window);
typedef A_Err (*AEGP_DeathHook)(AEGP_GlobalRefcon plugin_refcon, AEGP_DeathRefcon refcon);
typedef A_Err (*AEGP_IdleHook)(AEGP_GlobalRefcon plugin_refcon, AEGP_IdleRefcon refcon, A_long* max_sleep);

typedef struct AEGP_RegisterSuite6 {
    A_Err (*AEGP_RegisterCommandHook)(AEGP_PluginID plugin_id, AEGP_HookPriority priority, AEGP_Command command,
                                      AEGP_CommandHook hook, AEGP_CommandRefcon refcon);
    A_Err (*AEGP_RegisterUpdateMenuHook)(AEGP_PluginID plugin_id, AEGP_UpdateMenuHook hook,
                                         AEGP_UpdateMenuRefcon refcon);
    A_Err (*AEGP_RegisterDeathHook)(AEGP_PluginID plugin_id, AEGP_DeathHook hook, AEGP_DeathRefcon refcon);
    A_Err (*AEGP_RegisterIdleHook)(AEGP_PluginID plugin_id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon);
} AEGP_RegisterSuite6;

/* ---- "AEGP Collection Suite" ----------------------------------------------------------- */

#define kAEGPCollectionSuite "AEGP Collection Suite"

typedef A_long AEGP_CollectionItemType;
#define AEGP_CollectionItemType_LAYER 1

typedef struct AEGP_CollectionItemV2 {
    AEGP_CollectionItemType type;
    union {
        AEGP_LayerH layer;
    } u;
} AEGP_CollectionItemV2;

typedef struct AEGP_CollectionSuite1 {
    A_Err (*AEGP_NewCollection)(AEGP_PluginID plugin_id, AEGP_Collection2H* collection);
    A_Err (*AEGP_DisposeCollection)(AEGP_Collection2H collection);
    A_Err (*AEGP_CollectionPushBack)(AEGP_Collection2H collection, const AEGP_CollectionItemV2* item);
} AEGP_CollectionSuite1;

/* ---- the general plug-in's entry point ------------------------------------------------- */

typedef A_Err (*AEGP_PluginInitFuncPrototype)(struct SPBasicSuite* basic, A_long major_version, A_long minor_version,
                                              AEGP_PluginID plugin_id, AEGP_GlobalRefcon* global_refcon);

#ifdef __cplusplus
}
#endif

#endif
