/* The host's basic suite: every other suite is acquired and released through it, by name and
 * version. */
#ifndef AMBRELL_HOST_SP_BASIC_H
#define AMBRELL_HOST_SP_BASIC_H

#include "host/host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t SPErr;
typedef int32_t SPBoolean;

typedef struct SPBasicSuite {
    /* Stores the suite's function table in *suite and returns 0, or returns an error and
     * leaves *suite null when the host has no suite of that name and version. */
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    SPBoolean (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(size_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, size_t new_size, void** new_block);
    SPErr (*Undefined)(void);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif

#endif
