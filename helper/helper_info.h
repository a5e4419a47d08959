// AmbrellHelper's identity: names, version and entry point, as its PiPL lists them.
#ifndef AMBRELL_HELPER_HELPER_INFO_H
#define AMBRELL_HELPER_HELPER_INFO_H

#include <cstdint>

namespace ambrell {

inline constexpr char kHelperName[] = "Ambrell Helper";
inline constexpr char kHelperCategory[] = "General Plugin";
inline constexpr char kHelperEntryPoint[] = "GPMain_AmbrellHelper";
inline constexpr std::int32_t kHelperVersion = 0x30000;

}  // namespace ambrell

#endif
