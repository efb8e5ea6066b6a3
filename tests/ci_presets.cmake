# The presets CI builds cover both compilers, Release and Debug, each with
# warnings as errors; the README's table of presets lists them all.
add_test(NAME CiPresets.every_compiler_and_build_type_with_warnings_as_errors
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ci_presets.sh ${PROJECT_SOURCE_DIR}/CMakePresets.json
          ${PROJECT_SOURCE_DIR}/.ci/run ${PROJECT_SOURCE_DIR}/README.md)
set_tests_properties(CiPresets.every_compiler_and_build_type_with_warnings_as_errors PROPERTIES LABELS unit)
