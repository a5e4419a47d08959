# The C++ runtime linked into the native tool and plug-ins.
#
# Every command starts a process, and loading libstdc++ and libgcc_s as shared libraries (their
# symbol relocations, the pages they touch, libgcc_s's processor probe) took about 1.4 ms of
# each one on the benchmark machine, where an empty C program starts in 0.7 ms. The plug-ins
# bring their runtime with them, as on Windows: each is self-contained (it exports only its entry
# point, and no C++ object or exception crosses it), so the copy inside it is its own. The tool
# links the runtime in only when it links no C++ shared library: one that needs libstdc++.so
# would load it anyway and bind some of its symbols to the tool's copy and others to its own
# (see tools/CMakeLists.txt). The sanitizers' builds keep the shared runtime, whose exception
# and allocation functions their run-times intercept.
set(_ambrell_sanitized OFF)
if("${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize")
  set(_ambrell_sanitized ON)
endif()
set(_ambrell_static_default ON)
if(WIN32 OR _ambrell_sanitized)
  set(_ambrell_static_default OFF)
endif()
option(AMBRELL_STATIC_RUNTIME
  "Native builds: link libstdc++ and libgcc into the tool and the plug-ins (off with sanitizers)"
  ${_ambrell_static_default})

# ambrell_static_runtime(TARGET): links TARGET with the C++ runtime inside it, where the option
# is on (Windows builds link theirs their own way).
function(ambrell_static_runtime target)
  if(AMBRELL_STATIC_RUNTIME AND NOT WIN32)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
