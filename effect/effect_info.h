// The effect's identity: names, version word and capability flags. The PiPL table and global
// set-up both read them from here, so the two always agree.
#ifndef AMBRELL_EFFECT_EFFECT_INFO_H
#define AMBRELL_EFFECT_EFFECT_INFO_H

#include "host/pf_effect.h"

namespace ambrell {

inline constexpr char kEffectName[] = "Ambrell";
inline constexpr char kEffectCategory[] = "Tarnwick Ambrell";
inline constexpr char kEffectMatchName[] = "Qelm Ambrell";
inline constexpr char kEffectEntryPoint[] = "main";

inline constexpr int kVersionMajor = 1;
inline constexpr int kVersionMinor = 3;
inline constexpr int kVersionPatch = 0;
inline constexpr A_u_long kEffectVersion = PF_VERSION(kVersionMajor, kVersionMinor, kVersionPatch, PF_Stage_RELEASE, 1);
static_assert(kEffectVersion == 0x98601);

inline constexpr PF_OutFlags kEffectOutFlags = PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_NON_PARAM_VARY |
                                               PF_OutFlag_PIX_INDEPENDENT | PF_OutFlag_DEEP_COLOR_AWARE |
                                               PF_OutFlag_SEND_UPDATE_PARAMS_UI;
inline constexpr PF_OutFlags2 kEffectOutFlags2 = PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS |
                                                 PF_OutFlag2_I_USE_3D_LIGHTS | PF_OutFlag2_SUPPORTS_SMART_RENDER |
                                                 PF_OutFlag2_FLOAT_COLOR_AWARE;
static_assert(kEffectOutFlags == 0x6000405);
static_assert(kEffectOutFlags2 == 0x1405);

// The version of the host's effect interface (PF) the effect is written for, which the PiPL
// reports to the host (major, minor).
inline constexpr A_short kPFInterfaceVersionMajor = 12;
inline constexpr A_short kPFInterfaceVersionMinor = 10;

}  // namespace ambrell

#endif
