# The converter's command-line tests again, with every run of the program
# under valgrind memcheck (see SELVARONT_TEST_VALGRIND in test_support.cpp):
# any memory error or definite or indirect leak fails them. Not registered
# in sanitizer builds (asan and fuzz presets), whose programs cannot run under valgrind.
set(valgrind_test_programs test_cli test_cli_safety)

find_program(SELVARONT_VALGRIND NAMES valgrind DOC "valgrind, for the memcheck runs of the CLI tests")
if(VELMORA_FUZZ OR CMAKE_CXX_FLAGS MATCHES "-fsanitize" OR CMAKE_EXE_LINKER_FLAGS MATCHES "-fsanitize")
  return()
endif()
foreach(program IN LISTS valgrind_test_programs)
  if(SELVARONT_VALGRIND)
    # Two shards, so that a parallel ctest spreads the slow runs over two cores.
    foreach(shard 0 1)
      add_test(NAME valgrind_${program}_${shard} COMMAND ${program})
      set_tests_properties(valgrind_${program}_${shard} PROPERTIES
        LABELS valgrind TIMEOUT 900
        ENVIRONMENT "SELVARONT_TEST_VALGRIND=${SELVARONT_VALGRIND};GTEST_TOTAL_SHARDS=2;GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME valgrind_${program} COMMAND ${CMAKE_COMMAND} -E echo "valgrind not found: memcheck run skipped")
    set_tests_properties(valgrind_${program} PROPERTIES LABELS valgrind SKIP_REGULAR_EXPRESSION "memcheck run skipped")
  endif()
endforeach()
