# The libraries simhost, the tool and the tests use, for a Windows build made on Debian: the
# header-only ones (JSON, command line) from the build machine's include folders, each through
# a folder of its own so no other system header leaks into the cross build; zlib from Debian's
# mingw-w64 package (libz-mingw-w64-dev) and libpng built from Debian's source package by
# scripts/windows-libpng.sh, both static; and GoogleTest built from Debian's sources.
set(_deps ${CMAKE_BINARY_DIR}/windows-deps/include)
file(MAKE_DIRECTORY ${_deps})
foreach(dir nlohmann CLI)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run AMBRELL_WINDOWS=1 scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${_deps}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_deps})
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_deps})

set(_mingw_root /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
if(NOT EXISTS ${_mingw_root}/lib/libz.a)
  message(FATAL_ERROR "${_mingw_root}/lib/libz.a is missing: run AMBRELL_WINDOWS=1 scripts/setup.sh")
endif()
# The static library by its path: -lz would take the import library of zlib1.dll.
add_library(ZLIB::ZLIB STATIC IMPORTED GLOBAL)
set_target_properties(ZLIB::ZLIB PROPERTIES IMPORTED_LOCATION ${_mingw_root}/lib/libz.a
  INTERFACE_INCLUDE_DIRECTORIES ${_mingw_root}/include)
set(AMBRELL_WINDOWS_PNG_PREFIX ${PROJECT_SOURCE_DIR}/build/windows-deps/${CMAKE_SYSTEM_PROCESSOR} CACHE PATH
  "libpng built for this Windows architecture (scripts/windows-libpng.sh)")
if(NOT EXISTS ${AMBRELL_WINDOWS_PNG_PREFIX}/lib/libpng16.a)
  message(FATAL_ERROR "${AMBRELL_WINDOWS_PNG_PREFIX}/lib/libpng16.a is missing: run scripts/windows-libpng.sh")
endif()
add_library(PNG::PNG STATIC IMPORTED GLOBAL)
set_target_properties(PNG::PNG PROPERTIES IMPORTED_LOCATION ${AMBRELL_WINDOWS_PNG_PREFIX}/lib/libpng16.a
  INTERFACE_INCLUDE_DIRECTORIES ${AMBRELL_WINDOWS_PNG_PREFIX}/include INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)

if(AMBRELL_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # defines GTest::gtest
endif()
