# Installing and packaging.
#
# Native builds: `cmake --install BUILD --prefix PREFIX` puts the `ambrell` tool in
# PREFIX/bin (and the library `ambrell serve` loads in PREFIX/lib/ambrell), the plug-in
# libraries with their PiPL files in PREFIX/lib/ambrell/plugins
# (where the installed tool looks for them, beside its own folder) and the example scenes in
# PREFIX/share/ambrell/examples. With PREFIX = ~/.local the tool lands in ~/.local/bin, which
# Debian puts on a user's PATH.
#
# Windows builds: each cross build installs the plug-ins it is built for into a folder of the
# package named for the host they are for (the 32-bit tree the effect into 32-bit/, the 64-bit
# tree the effect and the helper into 64-bit/), by their targets' files, so a renamed output
# just works. The 32-bit tree's `package` target zips both trees' plug-ins
# with a short text into Ambrell-VERSION-windows.zip; the 64-bit tree must be built first
# (its folder is AMBRELL_WINDOWS_HELPER_BUILD, by default the windows-helper preset's).

if(NOT WIN32)
  install(TARGETS ambrell RUNTIME DESTINATION bin)
  if(TARGET ambrell_serve)
    install(TARGETS ambrell_serve LIBRARY DESTINATION lib/ambrell)
  endif()
  foreach(plugin AmbrellEffect AmbrellHelper)
    install(FILES $<TARGET_FILE:${plugin}> ${AMBRELL_PLUGIN_DIR}/${plugin}.pipl DESTINATION ${AMBRELL_INSTALL_PLUGIN_DIR})
  endforeach()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/ambrell/examples)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/ambrell)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  install(FILES $<TARGET_FILE:AmbrellEffect> DESTINATION 32-bit)
  # The text names the plug-in files by their targets, so it follows a rename too.
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-package.txt.in ${CMAKE_BINARY_DIR}/package/READ-ME.txt.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/READ-ME.txt INPUT ${CMAKE_BINARY_DIR}/package/READ-ME.txt.in)
  install(FILES ${CMAKE_BINARY_DIR}/package/READ-ME.txt DESTINATION .)

  set(AMBRELL_WINDOWS_HELPER_BUILD ${PROJECT_SOURCE_DIR}/build/windows-x86_64 CACHE PATH
    "The 64-bit Windows build whose helper goes into the package")
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME Ambrell)
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_PACKAGE_FILE_NAME Ambrell-${PROJECT_VERSION}-windows)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CMAKE_BINARY_DIR};Ambrell;ALL;/"
    "${AMBRELL_WINDOWS_HELPER_BUILD};Ambrell;ALL;/")
  include(CPack)
else()
  install(FILES $<TARGET_FILE:AmbrellEffect> $<TARGET_FILE:AmbrellHelper> DESTINATION 64-bit)
endif()
