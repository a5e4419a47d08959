# ambrell_plugin(TARGET KIND EXPORTS_MAP)
# Finishes a plug-in library: no "lib" prefix, into the plug-in folder, only its entry point
# exported, and its PiPL written by pipl_gen for KIND (effect or helper). On Windows the
# PiPL and the rest of resources/KIND.rc.in are compiled into the library; elsewhere the
# PiPL lies beside it, where simhost reads it.
function(ambrell_plugin target kind exports_map)
  set(pipl ${AMBRELL_PLUGIN_DIR}/${target}.pipl)
  # The effect built for the 64-bit Windows host names its entry point under '8664' instead of
  # 'wx86'. Native builds keep the 32-bit host's list, which simhost reads beside the library.
  set(pipl_kind ${kind})
  if(WIN32 AND kind STREQUAL "effect" AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(pipl_kind effect64)
  endif()
  # The helper ships for the 64-bit host only; the 32-bit build of it, which the Windows tests
  # load in the 32-bit simhost, names its entry point under 'wx86'.
  if(WIN32 AND kind STREQUAL "helper" AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(pipl_kind helper32)
  endif()
  add_custom_command(OUTPUT ${pipl}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${AMBRELL_PLUGIN_DIR}
    COMMAND ${AMBRELL_PIPL_GEN} ${pipl_kind} ${pipl}
    DEPENDS ${AMBRELL_PIPL_GEN_TARGET} ${AMBRELL_PIPL_GEN}
    COMMENT "Writing ${target}.pipl")
  add_custom_target(${target}_pipl DEPENDS ${pipl})
  add_dependencies(${target}_pipl ${AMBRELL_PIPL_GEN_TARGET})
  add_dependencies(${target} ${target}_pipl)
  set_target_properties(${target} PROPERTIES
    PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${AMBRELL_PLUGIN_DIR} RUNTIME_OUTPUT_DIRECTORY ${AMBRELL_PLUGIN_DIR})
  if(WIN32)
    # The host loads plug-ins by this extension.
    set_target_properties(${target} PROPERTIES SUFFIX ".aex")
    set(resource_deps ${pipl})
    if(kind STREQUAL "effect")
      set(logo ${CMAKE_CURRENT_BINARY_DIR}/logo.bmp)
      add_custom_command(OUTPUT ${logo} COMMAND ${AMBRELL_PIPL_GEN} logo ${logo}
        DEPENDS ${AMBRELL_PIPL_GEN_TARGET} ${AMBRELL_PIPL_GEN} COMMENT "Writing logo.bmp")
      list(APPEND resource_deps ${logo})
      set(AMBRELL_LOGO_BMP ${logo})
    endif()
    set(AMBRELL_EFFECT_PIPL ${pipl})
    set(AMBRELL_HELPER_PIPL ${pipl})
    set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
    configure_file(${PROJECT_SOURCE_DIR}/resources/${kind}.rc.in ${rc} @ONLY)
    target_sources(${target} PRIVATE ${rc})
    set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${resource_deps}")
    # A plug-in brings its own runtime: nothing beside the host's and Windows' libraries.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -s)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${exports_map})
    # Its own C++ runtime, hidden by the version script like the rest of it, so loading it
    # loads no libstdc++ or libgcc_s (cmake/AmbrellRuntime.cmake).
    ambrell_static_runtime(${target})
    # clang's sanitizer runtimes live in the executable, so a sanitized plug-in has undefined
    # symbols by design there (the fuzz preset turns the check off).
    if(AMBRELL_PLUGIN_NO_UNDEFINED)
      target_link_options(${target} PRIVATE -Wl,--no-undefined)
    endif()
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports_map})
  endif()
endfunction()
