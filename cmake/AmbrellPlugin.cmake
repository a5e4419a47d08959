# ambrell_plugin(TARGET KIND EXPORTS_MAP)
# Finishes a plug-in library: no "lib" prefix, into the plug-in folder, only the symbols of
# EXPORTS_MAP exported, and its PiPL (written by pipl_gen for KIND, effect or helper)
# beside it after every build.
function(ambrell_plugin target kind exports_map)
  set_target_properties(${target} PROPERTIES
    PREFIX "" C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${AMBRELL_PLUGIN_DIR})
  target_link_options(${target} PRIVATE -Wl,--version-script=${exports_map} -Wl,--no-undefined)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports_map})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND pipl_gen ${kind} ${AMBRELL_PLUGIN_DIR}/${target}.pipl
    COMMENT "Writing ${target}.pipl")
  add_dependencies(${target} pipl_gen)
endfunction()
