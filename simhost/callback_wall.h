// Inside simhost: every function the host hands a plug-in (suite slots, PF_InData's callbacks,
// the basic suite) is a wall that no C++ exception crosses. A plug-in is C to the host: an
// exception unwinding into it would end the process. What simhost throws inside a callback
// becomes the error code a host returns: out of memory (std::bad_alloc) as
// PF_Err_OUT_OF_MEMORY, anything else as the generic error A_Err_GENERIC. A callback that
// returns a pointer returns null (a new handle: out of memory), one that returns nothing
// returns, one that returns another value returns zero.
//
// Tables name a callback through SIMHOST_WALL(Function) where they would name Function.
#ifndef AMBRELL_SIMHOST_CALLBACK_WALL_H
#define AMBRELL_SIMHOST_CALLBACK_WALL_H

#include <new>
#include <type_traits>

#include "host/host.h"

namespace simhost {

// The code for the exception being handled; called inside a catch block.
inline A_Err CodeOfCurrentException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return A_Err_GENERIC;
    }
}

template <typename R>
R FailedCallbackResult(A_Err code) noexcept {
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else if constexpr (std::is_same_v<R, A_Err>) {
        return code;
    } else {
        return R{};
    }
}

template <auto F>
struct CallbackWall;

template <typename R, typename... Args, R (*F)(Args...)>
struct CallbackWall<F> {
    static R Call(Args... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            return FailedCallbackResult<R>(CodeOfCurrentException());
        }
    }
};

#define SIMHOST_WALL(function) (&::simhost::CallbackWall<function>::Call)

}  // namespace simhost

#endif
