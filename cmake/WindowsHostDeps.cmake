# The libraries simhost, the tool and the tests use, for a Windows build made on Debian: the
# header-only ones (JSON, command line, stb's image codecs) from the build machine's include
# folders, each through a folder of its own so no other system header leaks into the cross
# build, and GoogleTest built from Debian's sources.
set(_deps ${CMAKE_BINARY_DIR}/windows-deps/include)
file(MAKE_DIRECTORY ${_deps})
foreach(dir nlohmann CLI stb)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: run AMBRELL_WINDOWS=1 scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${_deps}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_deps})
add_library(CLI11::CLI11 INTERFACE IMPORTED GLOBAL)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${_deps})
add_library(ambrell_stb INTERFACE)
target_include_directories(ambrell_stb SYSTEM INTERFACE ${_deps})

if(AMBRELL_BUILD_TESTS)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)  # defines GTest::gtest
endif()
