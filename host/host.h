/* The whole host boundary in one include. */
#ifndef AMBRELL_HOST_HOST_H
#define AMBRELL_HOST_HOST_H

#include "host/host_types.h"
#include "host/sp_basic.h"
#include "host/pf_effect.h"
#include "host/pf_suites.h"
#include "host/aegp_suites.h"
#include "host/layout_check.h"

#endif
