# The README's console excerpt against a real run of the sample conversion
# (label cli, with the command-line tests).
add_test(NAME Readme.console_excerpt
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/readme_console.sh $<TARGET_FILE:Selvaront>
          ${PROJECT_SOURCE_DIR}/examples ${PROJECT_SOURCE_DIR}/README.md
          ${CMAKE_CURRENT_BINARY_DIR}/readme_console)
set_tests_properties(Readme.console_excerpt PROPERTIES LABELS cli)
