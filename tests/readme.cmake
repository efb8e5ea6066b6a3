# The README against real runs of the built programs (label cli, with the
# command-line tests): its console excerpt, its usage text and its quick start.
add_test(NAME Readme.console_excerpt
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_console.sh $<TARGET_FILE:Selvaront>
          ${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/README.md
          ${CMAKE_CURRENT_BINARY_DIR}/readme_console)
add_test(NAME Readme.usage_text
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_usage.sh $<TARGET_FILE:Selvaront>
          ${PROJECT_SOURCE_DIR}/README.md ${CMAKE_CURRENT_BINARY_DIR}/readme_usage)

# The quick start runs the programs where the `converter` preset builds them.
file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json readme_presets)
string(JSON readme_preset_count LENGTH "${readme_presets}" configurePresets)
set(converter_preset_dir "")
math(EXPR readme_last_preset "${readme_preset_count} - 1")
foreach(k RANGE ${readme_last_preset})
  string(JSON readme_preset_name GET "${readme_presets}" configurePresets ${k} name)
  if(readme_preset_name STREQUAL "converter")
    string(JSON converter_preset_dir ERROR_VARIABLE readme_no_dir
      GET "${readme_presets}" configurePresets ${k} binaryDir)
    string(REPLACE "\${sourceDir}/" "" converter_preset_dir "${converter_preset_dir}")
  endif()
endforeach()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CMakePresets.json)
add_test(NAME Readme.quick_start
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_quick_start.sh $<TARGET_FILE:Selvaront>
          $<TARGET_FILE:velmora-las> ${PROJECT_BINARY_DIR} "${converter_preset_dir}"
          ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme_quick_start)

set_tests_properties(Readme.console_excerpt Readme.usage_text Readme.quick_start PROPERTIES LABELS cli)

# The Selvaront man page's console examples against real runs.
add_test(NAME ManPage.console_examples
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_console.sh $<TARGET_FILE:Selvaront>
          ${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/man/Selvaront.1
          ${CMAKE_CURRENT_BINARY_DIR}/man_console)
set_tests_properties(ManPage.console_examples PROPERTIES LABELS cli)

# Trajectory files made from the man page's FILE FORMAT section alone.
add_test(NAME ManPage.file_format
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/man_file_format.sh $<TARGET_FILE:Selvaront>
          ${PROJECT_SOURCE_DIR}/man/Selvaront.1 ${CMAKE_CURRENT_BINARY_DIR}/man_file_format)
set_tests_properties(ManPage.file_format PROPERTIES LABELS cli)

# The README's delivery workflow, a transcript run as written where the
# `converter` preset puts the programs.
add_test(NAME Readme.delivery_workflow
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_transcript.sh ${PROJECT_BINARY_DIR} "${converter_preset_dir}"
          ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/readme_delivery "Accepting a delivery"
          $<TARGET_FILE:velmora-las> $<TARGET_FILE:velmora-traj>)
set_tests_properties(Readme.delivery_workflow PROPERTIES LABELS cli)
