// Inside simhost: how a host function reaches the host and enters it (counted, logged and
// possibly failed by fault injection) before it does anything.
#ifndef AMBRELL_SIMHOST_SUITES_HOST_CALL_H
#define AMBRELL_SIMHOST_SUITES_HOST_CALL_H

#include "simhost/suites/callback_wall.h"
#include "simhost/simhost.h"

namespace simhost {

inline Host& H() { return Host::Current(); }

// Returns the injected error from the enclosing host function, with no side effect.
#define SIMHOST_ENTER(...)                                                                           \
    do {                                                                                             \
        if (A_Err simhost_enter_err_ = ::simhost::H().Enter(__VA_ARGS__)) return simhost_enter_err_; \
    } while (0)

}  // namespace simhost

#endif
