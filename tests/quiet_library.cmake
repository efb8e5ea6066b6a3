# The library prints and ends the process only in its contract routines
# (label unit).
add_test(NAME Library.only_the_contract_routines_print
  COMMAND ${CMAKE_COMMAND} -DLIBRARY_DIR=${PROJECT_SOURCE_DIR}/library
          -P ${CMAKE_CURRENT_SOURCE_DIR}/support/quiet_library.cmake)
set_tests_properties(Library.only_the_contract_routines_print PROPERTIES LABELS unit)
