# Cross build of simhost, the tool and the tests for 64-bit Windows, the host of the helper
# (and of the 64-bit effect): mingw-x86_64.cmake with the POSIX thread model's compilers.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-x86_64.cmake)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
# GCC 12 reports false overlaps in std::string's inlined copies at -O3 here (-Wrestrict).
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-restrict")
# Every program brings its runtime, so it runs under Wine without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
