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
typedef A_long AEGP_EffectIndex;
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
typedef struct AEGP_MaskRecord* AEGP_MaskRefH;

typedef A_long AEGP_InstalledEffectKey; /* 0 = none */
#define AEGP_InstalledEffectKey_NONE 0

/* Name buffers hold the size + 1 bytes, and the host writes up to its size + 1 bytes into
 * them. The host's own values are not established; these must not be smaller than the
 * host's, so every name buffer holds 256 bytes, more than any name limit the host shows. */
#define AEGP_MAX_EFFECT_NAME_SIZE 255
#define AEGP_MAX_LAYER_NAME_SIZE 255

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

typedef struct AEGP_ColorVal {
    A_FpLong alpha, red, green, blue;
} AEGP_ColorVal;
typedef struct AEGP_TwoDVal {
    A_FpLong x, y;
} AEGP_TwoDVal;
typedef struct AEGP_ThreeDVal {
    A_FpLong x, y, z;
} AEGP_ThreeDVal;
typedef A_FpLong AEGP_OneDVal;
typedef struct AEGP_FourDVal {
    A_FpLong v[4];
} AEGP_FourDVal;

typedef struct AEGP_ArbRecord* AEGP_ArbBlockH;
typedef struct AEGP_MarkerRecord* AEGP_MarkerValP;
typedef struct AEGP_MaskOutlineRecord* AEGP_MaskOutlineValH;
typedef struct AEGP_TextDocumentRecord* AEGP_TextDocumentH;

typedef union AEGP_StreamVal2 {
    AEGP_FourDVal four_d;
    AEGP_ThreeDVal three_d;
    AEGP_TwoDVal two_d;
    AEGP_OneDVal one_d;
    AEGP_ColorVal color;
    AEGP_ArbBlockH arbH;
    AEGP_MarkerValP markerP;
    A_long layer_id;
    A_long mask_id;
    AEGP_MaskOutlineValH mask;
    AEGP_TextDocumentH text_documentH;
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

/* Declared 32-bit: whether the host writes 16 or 32 bits here is not established, and a
 * zero-initialised 32-bit variable reads right either way on a little-endian host. */
typedef A_long AEGP_ItemType;
enum {
    AEGP_ItemType_NONE = 0,
    AEGP_ItemType_FOLDER = 1,
    AEGP_ItemType_COMP = 2,
    AEGP_ItemType_SOLID_defunct = 3,
    AEGP_ItemType_FOOTAGE = 4
};

/* A slot of a host suite that no plug-in here calls: declared so that every later slot sits
 * where the host puts it. */
typedef void (*AEGP_UnusedSlot)(void);

/* Each suite's name is followed by the version numbers passed to AcquireSuite for the tables
 * declared here (k...SuiteVersionN). The host's own integer constants for its tables are not
 * established (only the Comp Suite's version-8 table is known to be 18, and nothing here asks
 * for it): each is taken as the number of the table's type name. The plug-ins and simhost
 * both use these, so a different number from the host's interface is changed here alone. */

/* ---- "AEGP Utility Suite" -------------------------------------------------------------- */

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion7 7
#define kAEGPUtilitySuiteVersion6 6
#define kAEGPUtilitySuiteVersion3 3

/* Version 7 (the effect's) is laid out as version 6, the newest table documented. */
typedef struct AEGP_UtilitySuite7 {
    A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const A_char* info);
    AEGP_UnusedSlot AEGP_ReportInfoUnicode;
    AEGP_UnusedSlot AEGP_GetDriverPluginInitFuncVersion;
    AEGP_UnusedSlot AEGP_GetDriverImplementationVersion;
    AEGP_UnusedSlot AEGP_StartQuietErrors;
    AEGP_UnusedSlot AEGP_EndQuietErrors;
    AEGP_UnusedSlot AEGP_GetLastErrorMessage;
    A_Err (*AEGP_StartUndoGroup)(const A_char* undo_name);
    A_Err (*AEGP_EndUndoGroup)(void);
    /* Registers an effect with the general plug-in layer; stores its plug-in id. */
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name,
                                   AEGP_PluginID* plugin_id);
    /* Stores the host's main window handle (a platform window handle) in *main_hwnd. */
    A_Err (*AEGP_GetMainHWND)(void* main_hwnd);
} AEGP_UtilitySuite7;
/* No version-7 table is published: the effect asks for version 7 and, only when the host
 * refuses it, for version 6, the newest published table, whose slots it uses sit here. */
typedef AEGP_UtilitySuite7 AEGP_UtilitySuite6;

/* Version 3 (the helper's) is not documented: laid out as version 4, which has
 * AEGP_GetLastErrorMessage at slot 5 (version 1 lacks it). */
typedef struct AEGP_UtilitySuite3 {
    A_Err (*AEGP_ReportInfo)(AEGP_PluginID plugin_id, const A_char* info);
    AEGP_UnusedSlot AEGP_GetDriverPluginInitFuncVersion;
    AEGP_UnusedSlot AEGP_GetDriverImplementationVersion;
    AEGP_UnusedSlot AEGP_StartQuietErrors;
    AEGP_UnusedSlot AEGP_EndQuietErrors;
    AEGP_UnusedSlot AEGP_GetLastErrorMessage;
    A_Err (*AEGP_StartUndoGroup)(const A_char* undo_name);
    A_Err (*AEGP_EndUndoGroup)(void);
} AEGP_UtilitySuite3;

/* ---- "AEGP PF Interface Suite" --------------------------------------------------------- */

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1

typedef struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layer);
    /* A new effect reference for the instance being served; dispose it. */
    A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect);
    A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_time, A_u_long time_scale,
                                          A_Time* comp_time);
    A_Err (*AEGP_GetEffectCamera)(PF_ProgPtr effect_ref, const A_Time* comp_time, AEGP_LayerH* camera_layer);
    A_Err (*AEGP_GetEffectCameraMatrix)(PF_ProgPtr effect_ref, const A_Time* comp_time, A_Matrix4* camera_to_world,
                                        A_FpLong* dist_to_image_plane, A_short* image_plane_width,
                                        A_short* image_plane_height);
} AEGP_PFInterfaceSuite1;

/* ---- "AEGP Layer Suite" ---------------------------------------------------------------- */

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion8 8
#define kAEGPLayerSuiteVersion5 5

/* Version 8 is laid out as the newest documented table (version 9) with the older text
 * form of AEGP_GetLayerName; which slots versions 5 and 8 carry beyond slot 4 is not
 * established. */
typedef struct AEGP_LayerSuite8 {
    A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH comp, A_long* num_layers);
    A_Err (*AEGP_GetCompLayerByIndex)(AEGP_CompH comp, A_long layer_index, AEGP_LayerH* layer);
    AEGP_UnusedSlot AEGP_GetActiveLayer;
    AEGP_UnusedSlot AEGP_GetLayerIndex;
    AEGP_UnusedSlot AEGP_GetLayerSourceItem;
    AEGP_UnusedSlot AEGP_GetLayerSourceItemID;
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layer, AEGP_CompH* comp);
    /* Both buffers hold AEGP_MAX_LAYER_NAME_SIZE + 1 bytes; either may be null. */
    A_Err (*AEGP_GetLayerName)(AEGP_LayerH layer, A_char* layer_name, A_char* source_name);
    AEGP_UnusedSlot AEGP_GetLayerQuality;
    AEGP_UnusedSlot AEGP_SetLayerQuality;
    A_Err (*AEGP_GetLayerFlags)(AEGP_LayerH layer, AEGP_LayerFlags* flags);
    A_Err (*AEGP_SetLayerFlag)(AEGP_LayerH layer, AEGP_LayerFlags single_flag, A_Boolean value);
    AEGP_UnusedSlot AEGP_IsLayerVideoReallyOn;
    AEGP_UnusedSlot AEGP_IsLayerAudioReallyOn;
    A_Err (*AEGP_GetLayerCurrentTime)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* time);
    A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* in_point);
    A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layer, AEGP_LTimeMode mode, A_Time* duration);
    AEGP_UnusedSlot AEGP_SetLayerInPointAndDuration;
    AEGP_UnusedSlot AEGP_GetLayerOffset;
    A_Err (*AEGP_SetLayerOffset)(AEGP_LayerH layer, const A_Time* offset);
    AEGP_UnusedSlot AEGP_GetLayerStretch;
    AEGP_UnusedSlot AEGP_SetLayerStretch;
    AEGP_UnusedSlot AEGP_GetLayerTransferMode;
    AEGP_UnusedSlot AEGP_SetLayerTransferMode;
    AEGP_UnusedSlot AEGP_IsAddLayerValid;
    AEGP_UnusedSlot AEGP_AddLayer;
    AEGP_UnusedSlot AEGP_ReorderLayer;
    AEGP_UnusedSlot AEGP_GetLayerMaskedBounds;
    A_Err (*AEGP_GetLayerObjectType)(AEGP_LayerH layer, AEGP_ObjectType* type);
    A_Err (*AEGP_IsLayer3D)(AEGP_LayerH layer, A_Boolean* is_3d);
    AEGP_UnusedSlot AEGP_IsLayer2D;
    AEGP_UnusedSlot AEGP_IsVideoActive;
    AEGP_UnusedSlot AEGP_IsLayerUsedAsTrackMatte;
    AEGP_UnusedSlot AEGP_DoesLayerHaveTrackMatte;
    AEGP_UnusedSlot AEGP_ConvertCompToLayerTime;
    AEGP_UnusedSlot AEGP_ConvertLayerToCompTime;
    AEGP_UnusedSlot AEGP_GetLayerDancingRandValue;
    AEGP_UnusedSlot AEGP_GetLayerID;
    A_Err (*AEGP_GetLayerToWorldXform)(AEGP_LayerH layer, const A_Time* comp_time, A_Matrix4* transform);
    AEGP_UnusedSlot AEGP_GetLayerToWorldXformFromView;
    AEGP_UnusedSlot AEGP_SetLayerName;
    AEGP_UnusedSlot AEGP_GetLayerParent;
    AEGP_UnusedSlot AEGP_SetLayerParent;
    A_Err (*AEGP_DeleteLayer)(AEGP_LayerH layer);
} AEGP_LayerSuite8;

/* Version 5 is taken to have version 8's slots up to AEGP_GetLayerObjectType, the last one
 * called through it. */
typedef AEGP_LayerSuite8 AEGP_LayerSuite5;

/* ---- "AEGP Comp Suite" ----------------------------------------------------------------- */

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion7 7
#define kAEGPCompSuiteVersion4 4

/* Version 7 is laid out as the newest documented table (version 11); the positions of
 * AEGP_SetSelection and AEGP_CreateNullInComp in it, and whether the null's name is 8-bit
 * text (taken here, as in the other suites of its age) or UTF-16, are not established. */
typedef struct AEGP_CompSuite7 {
    A_Err (*AEGP_GetCompFromItem)(AEGP_ItemH item, AEGP_CompH* comp);
    A_Err (*AEGP_GetItemFromComp)(AEGP_CompH comp, AEGP_ItemH* item);
    AEGP_UnusedSlot AEGP_GetCompDownsampleFactor;
    AEGP_UnusedSlot AEGP_SetCompDownsampleFactor;
    AEGP_UnusedSlot AEGP_GetCompBGColor;
    AEGP_UnusedSlot AEGP_SetCompBGColor;
    AEGP_UnusedSlot AEGP_GetCompFlags;
    AEGP_UnusedSlot AEGP_GetShowLayerNameOrSourceName;
    AEGP_UnusedSlot AEGP_SetShowLayerNameOrSourceName;
    AEGP_UnusedSlot AEGP_GetShowBlendModes;
    AEGP_UnusedSlot AEGP_SetShowBlendModes;
    AEGP_UnusedSlot AEGP_GetCompFramerate;
    AEGP_UnusedSlot AEGP_SetCompFramerate;
    AEGP_UnusedSlot AEGP_GetCompShutterAnglePhase;
    AEGP_UnusedSlot AEGP_GetCompShutterFrameRange;
    AEGP_UnusedSlot AEGP_GetCompSuggestedMotionBlurSamples;
    AEGP_UnusedSlot AEGP_SetCompSuggestedMotionBlurSamples;
    AEGP_UnusedSlot AEGP_GetCompMotionBlurAdaptiveSampleLimit;
    AEGP_UnusedSlot AEGP_SetCompMotionBlurAdaptiveSampleLimit;
    AEGP_UnusedSlot AEGP_GetCompWorkAreaStart;
    AEGP_UnusedSlot AEGP_GetCompWorkAreaDuration;
    AEGP_UnusedSlot AEGP_SetCompWorkAreaStartAndDuration;
    AEGP_UnusedSlot AEGP_CreateSolidInComp;
    AEGP_UnusedSlot AEGP_CreateCameraInComp;
    AEGP_UnusedSlot AEGP_CreateLightInComp;
    AEGP_UnusedSlot AEGP_CreateComp;
    AEGP_UnusedSlot AEGP_GetNewCollectionFromCompSelection;
    A_Err (*AEGP_SetSelection)(AEGP_CompH comp, AEGP_Collection2H collection);
    AEGP_UnusedSlot AEGP_GetCompDisplayStartTime;
    AEGP_UnusedSlot AEGP_SetCompDisplayStartTime;
    AEGP_UnusedSlot AEGP_SetCompDuration;
    A_Err (*AEGP_CreateNullInComp)(const A_char* name, AEGP_CompH comp, const A_Time* duration, AEGP_LayerH* new_layer);
} AEGP_CompSuite7;

/* Slots 0 and 1 are the same in every documented table; version 4 is called only there. */
typedef AEGP_CompSuite7 AEGP_CompSuite4;

/* ---- "AEGP Item Suite" ----------------------------------------------------------------- */

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion6 6
#define kAEGPItemSuiteVersion3 3

/* Versions 3 and 6 are laid out as the newest documented table (version 9), which puts
 * AEGP_GetItemPixelAspectRatio at slot 17; its version-3 position is not established. */
typedef struct AEGP_ItemSuite6 {
    AEGP_UnusedSlot AEGP_GetFirstProjItem;
    AEGP_UnusedSlot AEGP_GetNextProjItem;
    /* A null item when nothing is active. */
    A_Err (*AEGP_GetActiveItem)(AEGP_ItemH* item);
    AEGP_UnusedSlot AEGP_IsItemSelected;
    AEGP_UnusedSlot AEGP_SelectItem;
    A_Err (*AEGP_GetItemType)(AEGP_ItemH item, AEGP_ItemType* type);
    AEGP_UnusedSlot AEGP_GetTypeName;
    AEGP_UnusedSlot AEGP_GetItemName;
    AEGP_UnusedSlot AEGP_SetItemName;
    AEGP_UnusedSlot AEGP_GetItemID;
    AEGP_UnusedSlot AEGP_GetItemFlags;
    AEGP_UnusedSlot AEGP_SetItemUseProxy;
    AEGP_UnusedSlot AEGP_GetItemParentFolder;
    AEGP_UnusedSlot AEGP_SetItemParentFolder;
    AEGP_UnusedSlot AEGP_GetItemDuration;
    AEGP_UnusedSlot AEGP_GetItemCurrentTime;
    AEGP_UnusedSlot AEGP_GetItemDimensions;
    A_Err (*AEGP_GetItemPixelAspectRatio)(AEGP_ItemH item, A_Ratio* pixel_aspect);
} AEGP_ItemSuite6;
typedef AEGP_ItemSuite6 AEGP_ItemSuite3;

/* ---- "AEGP Light Suite" ---------------------------------------------------------------- */

#define kAEGPLightSuite "AEGP Light Suite"
#define kAEGPLightSuiteVersion2 2

typedef struct AEGP_LightSuite2 {
    A_Err (*AEGP_GetLightType)(AEGP_LayerH light_layer, AEGP_LightType* light_type);
    A_Err (*AEGP_SetLightType)(AEGP_LayerH light_layer, AEGP_LightType light_type);
} AEGP_LightSuite2;

/* ---- "AEGP Stream Suite" --------------------------------------------------------------- */

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion7 7
#define kAEGPStreamSuiteVersion4 4

/* Versions 4 and 7 are laid out as the newest published table, which has
 * AEGP_GetNewMaskOpacity after AEGP_DisposeStream (the version-2 table does not; whether
 * these versions carry it is not established). Version 4 keeps the 8-bit texts the host
 * replaced by UTF-16 from version 5 on. */
typedef struct AEGP_StreamSuite4 {
    AEGP_UnusedSlot AEGP_IsStreamLegal;
    AEGP_UnusedSlot AEGP_CanVaryOverTime;
    AEGP_UnusedSlot AEGP_GetValidInterpolations;
    A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layer, AEGP_LayerStream which,
                                    AEGP_StreamRefH* stream);
    A_Err (*AEGP_GetEffectNumParamStreams)(AEGP_EffectRefH effect, A_long* num_streams);
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                            AEGP_StreamRefH* stream);
    AEGP_UnusedSlot AEGP_GetNewMaskStream;
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
    AEGP_UnusedSlot AEGP_GetNewMaskOpacity;
    AEGP_UnusedSlot AEGP_GetStreamName;
    AEGP_UnusedSlot AEGP_GetStreamUnitsText;
    AEGP_UnusedSlot AEGP_GetStreamProperties;
    AEGP_UnusedSlot AEGP_IsStreamTimevarying;
    A_Err (*AEGP_GetStreamType)(AEGP_StreamRefH stream, AEGP_StreamType* type);
    /* The value at a time, after expressions unless pre_expression is set. */
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                                    const A_Time* time, A_Boolean pre_expression, AEGP_StreamValue2* value);
    /* Gives back a value taken with AEGP_GetNewStreamValue (the host may allocate one per
     * value). */
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* value);
    A_Err (*AEGP_SetStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_StreamValue2* value);
    AEGP_UnusedSlot AEGP_GetLayerStreamValue;
    AEGP_UnusedSlot AEGP_GetExpressionState;
    A_Err (*AEGP_SetExpressionState)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, A_Boolean enabled);
    AEGP_UnusedSlot AEGP_GetExpression;
    A_Err (*AEGP_SetExpression)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, const A_char* expression);
} AEGP_StreamSuite4;

/* Version 7 differs from version 4 only in the text type of AEGP_SetExpression, which the
 * effect does not call; the effect's table ends at the last slot it calls. */
typedef struct AEGP_StreamSuite7 {
    /* Whether the layer has the stream at all (a light has only the streams of its type). */
    A_Err (*AEGP_IsStreamLegal)(AEGP_LayerH layer, AEGP_LayerStream which, A_Boolean* is_legal);
    AEGP_UnusedSlot AEGP_CanVaryOverTime;
    AEGP_UnusedSlot AEGP_GetValidInterpolations;
    A_Err (*AEGP_GetNewLayerStream)(AEGP_PluginID plugin_id, AEGP_LayerH layer, AEGP_LayerStream which,
                                    AEGP_StreamRefH* stream);
    A_Err (*AEGP_GetEffectNumParamStreams)(AEGP_EffectRefH effect, A_long* num_streams);
    A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID plugin_id, AEGP_EffectRefH effect, PF_ParamIndex index,
                                            AEGP_StreamRefH* stream);
    AEGP_UnusedSlot AEGP_GetNewMaskStream;
    A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH stream);
    AEGP_UnusedSlot AEGP_GetNewMaskOpacity;
    AEGP_UnusedSlot AEGP_GetStreamName;
    AEGP_UnusedSlot AEGP_GetStreamUnitsText;
    AEGP_UnusedSlot AEGP_GetStreamProperties;
    AEGP_UnusedSlot AEGP_IsStreamTimevarying;
    A_Err (*AEGP_GetStreamType)(AEGP_StreamRefH stream, AEGP_StreamType* type);
    A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID plugin_id, AEGP_StreamRefH stream, AEGP_LTimeMode mode,
                                    const A_Time* time, A_Boolean pre_expression, AEGP_StreamValue2* value);
    A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2* value);
} AEGP_StreamSuite7;

/* ---- "AEGP Dynamic Stream Suite" ------------------------------------------------------- */

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion2 2
#define kAEGPDynamicStreamSuiteVersion1 1

typedef struct AEGP_DynamicStreamSuite2 {
    AEGP_UnusedSlot AEGP_GetNewStreamRefForLayer;
    AEGP_UnusedSlot AEGP_GetStreamDepth;
    AEGP_UnusedSlot AEGP_GetStreamGroupingType;
    AEGP_UnusedSlot AEGP_GetNumStreamsInGroup;
    A_Err (*AEGP_GetDynamicStreamFlags)(AEGP_StreamRefH stream, AEGP_DynStreamFlags* flags);
    A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH stream, AEGP_DynStreamFlags one_flag, A_Boolean undoable,
                                       A_Boolean set);
} AEGP_DynamicStreamSuite2;
/* The version-1 table has the same first six slots. */
typedef AEGP_DynamicStreamSuite2 AEGP_DynamicStreamSuite1;

/* ---- "AEGP Effect Suite" --------------------------------------------------------------- */

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion3 3
#define kAEGPEffectSuiteVersion1 1

typedef struct AEGP_EffectSuite3 {
    A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layer, A_long* num_effects);
    A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID plugin_id, AEGP_LayerH layer, AEGP_EffectIndex index,
                                        AEGP_EffectRefH* effect);
    A_Err (*AEGP_GetInstalledKeyFromLayerEffect)(AEGP_EffectRefH effect, AEGP_InstalledEffectKey* key);
    AEGP_UnusedSlot AEGP_GetEffectParamUnionByIndex;
    AEGP_UnusedSlot AEGP_GetEffectFlags;
    AEGP_UnusedSlot AEGP_SetEffectFlags;
    AEGP_UnusedSlot AEGP_ReorderEffect;
    AEGP_UnusedSlot AEGP_EffectCallGeneric;
    /* Releases the reference, not the instance. */
    A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effect);
    A_Err (*AEGP_ApplyEffect)(AEGP_PluginID plugin_id, AEGP_LayerH layer, AEGP_InstalledEffectKey key,
                              AEGP_EffectRefH* effect);
    A_Err (*AEGP_DeleteLayerEffect)(AEGP_EffectRefH effect);
    A_Err (*AEGP_GetNumInstalledEffects)(A_long* num_effects);
    /* key 0 asks for the first installed effect */
    A_Err (*AEGP_GetNextInstalledEffect)(AEGP_InstalledEffectKey key, AEGP_InstalledEffectKey* next);
    /* name holds AEGP_MAX_EFFECT_NAME_SIZE + 1 bytes */
    A_Err (*AEGP_GetEffectName)(AEGP_InstalledEffectKey key, A_char* name);
} AEGP_EffectSuite3;
/* The version-1 table has the same order as far as the helper calls it. */
typedef AEGP_EffectSuite3 AEGP_EffectSuite1;

/* ---- "AEGP Composite Suite" ------------------------------------------------------------ */

#define kAEGPCompositeSuite "AEGP Composite Suite"
#define kAEGPCompositeSuiteVersion2 2

typedef struct AEGP_CompositeSuite2 {
    AEGP_UnusedSlot AEGP_ClearAlphaExceptRect;
    AEGP_UnusedSlot AEGP_PrepTrackMatte;
    AEGP_UnusedSlot AEGP_TransferRect;
    AEGP_UnusedSlot AEGP_CopyBits_LQ;
    AEGP_UnusedSlot AEGP_CopyBits_HQ_Straight;
    /* Copies src_rect of src (the whole of src when null) into dst_rect of dst, converting
     * the pixels to dst's depth. */
    A_Err (*AEGP_CopyBits_HQ_Premul)(PF_EffectWorld* src, A_Rect* src_rect, A_Rect* dst_rect, PF_EffectWorld* dst);
} AEGP_CompositeSuite2;

/* ---- "AEGP Memory Suite" --------------------------------------------------------------- */

#define kAEGPMemorySuite "AEGP Memory Suite"
#define kAEGPMemorySuiteVersion1 1

typedef A_long AEGP_MemFlag;
#define AEGP_MemFlag_NONE 0
#define AEGP_MemFlag_CLEAR 1
typedef A_u_longlong AEGP_MemSize;

typedef struct AEGP_MemorySuite1 {
    A_Err (*AEGP_NewMemHandle)(AEGP_PluginID plugin_id, const A_char* what, AEGP_MemSize size, AEGP_MemFlag flags,
                               AEGP_MemHandle* mem);
    A_Err (*AEGP_FreeMemHandle)(AEGP_MemHandle mem);
    A_Err (*AEGP_LockMemHandle)(AEGP_MemHandle mem, void** address);
    A_Err (*AEGP_UnlockMemHandle)(AEGP_MemHandle mem);
} AEGP_MemorySuite1;

/* ---- "AEGP Command Suite" -------------------------------------------------------------- */

#define kAEGPCommandSuite "AEGP Command Suite"
#define kAEGPCommandSuiteVersion1 1

typedef A_long AEGP_Command;
typedef A_long AEGP_MenuID;
/* Neither value is established; 4 names the Composition menu here. */
#define AEGP_Menu_COMPOSITION 4
#define AEGP_MENU_INSERT_AT_BOTTOM (-1)

typedef struct AEGP_CommandSuite1 {
    A_Err (*AEGP_GetUniqueCommand)(AEGP_Command* command);
    A_Err (*AEGP_InsertMenuCommand)(AEGP_Command command, const A_char* name, AEGP_MenuID menu_id, A_long after_item);
    AEGP_UnusedSlot AEGP_RemoveMenuCommand;
    AEGP_UnusedSlot AEGP_SetMenuCommandName;
    A_Err (*AEGP_EnableCommand)(AEGP_Command command);
    A_Err (*AEGP_DisableCommand)(AEGP_Command command);
    AEGP_UnusedSlot AEGP_CheckMarkMenuCommand;
    A_Err (*AEGP_DoCommand)(AEGP_Command command);
} AEGP_CommandSuite1;

/* ---- "AEGP Register Suite" and the hooks ----------------------------------------------- */

#define kAEGPRegisterSuite "AEGP Register Suite"
#define kAEGPRegisterSuiteVersion6 6
#define kAEGPRegisterSuiteVersion5 5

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

/* Version 6 is laid out as version 5, the newest table documented. */
typedef struct AEGP_RegisterSuite6 {
    A_Err (*AEGP_RegisterCommandHook)(AEGP_PluginID plugin_id, AEGP_HookPriority priority, AEGP_Command command,
                                      AEGP_CommandHook hook, AEGP_CommandRefcon refcon);
    A_Err (*AEGP_RegisterUpdateMenuHook)(AEGP_PluginID plugin_id, AEGP_UpdateMenuHook hook,
                                         AEGP_UpdateMenuRefcon refcon);
    A_Err (*AEGP_RegisterDeathHook)(AEGP_PluginID plugin_id, AEGP_DeathHook hook, AEGP_DeathRefcon refcon);
    AEGP_UnusedSlot AEGP_RegisterVersionHook;
    AEGP_UnusedSlot AEGP_RegisterAboutStringHook;
    AEGP_UnusedSlot AEGP_RegisterAboutHook;
    AEGP_UnusedSlot AEGP_RegisterArtisan;
    AEGP_UnusedSlot AEGP_RegisterIO;
    A_Err (*AEGP_RegisterIdleHook)(AEGP_PluginID plugin_id, AEGP_IdleHook hook, AEGP_IdleRefcon refcon);
} AEGP_RegisterSuite6;
/* The newest published table: asked for only when the host refuses version 6. */
typedef AEGP_RegisterSuite6 AEGP_RegisterSuite5;

/* ---- "AEGP Collection Suite" ----------------------------------------------------------- */

#define kAEGPCollectionSuite "AEGP Collection Suite"
#define kAEGPCollectionSuiteVersion1 1

typedef A_long AEGP_CollectionItemType;
/* Not established; 1 names a layer item here. */
#define AEGP_CollectionItemType_LAYER 1

typedef struct AEGP_LayerCollectionItem {
    AEGP_LayerH layerH;
} AEGP_LayerCollectionItem;
typedef struct AEGP_MaskCollectionItem {
    AEGP_LayerH layerH;
    AEGP_MaskRefH mask_refH;
} AEGP_MaskCollectionItem;
typedef struct AEGP_EffectCollectionItem {
    AEGP_LayerH layerH;
    AEGP_EffectRefH effect_refH;
} AEGP_EffectCollectionItem;
typedef struct AEGP_MaskVertexCollectionItem {
    AEGP_LayerH layerH;
    AEGP_MaskRefH mask_refH;
    A_long vertex_index;
} AEGP_MaskVertexCollectionItem;

/* An item of a collection. Its exact size is not established: the union is declared with the
 * item kinds whose members are known, and a caller clears the whole record before filling
 * the one member it uses. */
typedef struct AEGP_CollectionItemV2 {
    AEGP_CollectionItemType type;
    union {
        AEGP_LayerCollectionItem layer;
        AEGP_MaskCollectionItem mask;
        AEGP_EffectCollectionItem effect;
        AEGP_MaskVertexCollectionItem mask_vertex;
    } u;
    AEGP_StreamRefH stream_refH;
} AEGP_CollectionItemV2;

/* Version 1's slot order is not established: laid out as the documented version-2 table.
 * It is declared with the version-2 handle and item types, because its one consumer, the
 * Comp Suite's AEGP_SetSelection, takes a version-2 collection. */
typedef struct AEGP_CollectionSuite1 {
    A_Err (*AEGP_NewCollection)(AEGP_PluginID plugin_id, AEGP_Collection2H* collection);
    A_Err (*AEGP_DisposeCollection)(AEGP_Collection2H collection);
    AEGP_UnusedSlot AEGP_GetCollectionNumItems;
    AEGP_UnusedSlot AEGP_GetCollectionItemByIndex;
    A_Err (*AEGP_CollectionPushBack)(AEGP_Collection2H collection, const AEGP_CollectionItemV2* item);
} AEGP_CollectionSuite1;

/* ---- the general plug-in's entry point ------------------------------------------------- */

typedef A_Err (*AEGP_PluginInitFuncPrototype)(struct SPBasicSuite* pica_basicP, A_long major_versionL,
                                              A_long minor_versionL, AEGP_PluginID aegp_plugin_id,
                                              AEGP_GlobalRefcon* global_refconP);

#ifdef __cplusplus
}
#endif

#endif
