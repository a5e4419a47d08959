# Cross build of simhost, the tool and the tests for 32-bit Windows, the host of the 32-bit
# effect. The same target as mingw-i686.cmake, with the compilers of the POSIX thread model,
# whose runtime has std::thread (simhost iterates rows on threads as the host may).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
# GCC 12 reports false overlaps in std::string's inlined copies at -O3 here (-Wrestrict).
string(APPEND CMAKE_CXX_FLAGS_INIT " -Wno-restrict")
# Every program brings its runtime, so it runs under Wine without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
