# Cross build of simhost, the tool and the tests for 64-bit Windows, the host of the helper
# (and of the 64-bit effect): mingw-x86_64.cmake with the POSIX thread model's compilers.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
