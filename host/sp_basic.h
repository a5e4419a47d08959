/* The host's basic suite: every other suite is acquired and released through it, by name and
 * version. */
#ifndef AMBRELL_HOST_SP_BASIC_H
#define AMBRELL_HOST_SP_BASIC_H

#include "host/host_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef A_long SPErr;

typedef struct SPBasicSuite {
    /* Stores the suite's function table in *suite and returns 0, or returns an error and
     * leaves *suite null when the host has no suite of that name and version. */
    SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, A_long version);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif

#endif
