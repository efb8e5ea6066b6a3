# Fuzz smoke tests: the libFuzzer targets of tests/fuzz are built with
# clang++ in a project of their own under <build>/fuzz (fuzz_build), then
# each runs a fixed number of executions over its seed corpus
# (fuzz_smoke_<target>). Without clang++ and libFuzzer a single test,
# fuzz_smoke, reports them skipped. Long runs: tests/fuzz/run-long.sh.
set(fuzz_source_dir ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
set(fuzz_binary_dir ${CMAKE_BINARY_DIR}/fuzz)

find_program(SELVARONT_FUZZ_CXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14
             DOC "clang++ with libFuzzer, for the fuzz targets")
set(fuzz_unavailable "")
if(NOT SELVARONT_FUZZ_CXX)
  set(fuzz_unavailable "clang++ not found (Debian packages: clang, and libclang-rt-N-dev for clang N)")
elseif(NOT SELVARONT_FUZZ_CXX_PROBED STREQUAL SELVARONT_FUZZ_CXX)
  # Can it link a fuzzer? Asked once per compiler; a failure is asked again.
  set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
       "#include <cstddef>\n#include <cstdint>\n"
       "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${SELVARONT_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE probe_status OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${probe_dir})
  if(probe_status EQUAL 0)
    set(SELVARONT_FUZZ_CXX_PROBED ${SELVARONT_FUZZ_CXX} CACHE INTERNAL "clang++ known to link libFuzzer targets")
  else()
    set(fuzz_unavailable "${SELVARONT_FUZZ_CXX} cannot link -fsanitize=fuzzer (Debian package: libclang-rt-N-dev for clang N)")
  endif()
endif()

if(fuzz_unavailable)
  message(STATUS "Fuzz smoke tests skipped: ${fuzz_unavailable}")
  add_test(NAME fuzz_smoke COMMAND ${CMAKE_COMMAND} -E echo "Fuzz smoke tests skipped: ${fuzz_unavailable}")
  set_tests_properties(fuzz_smoke PROPERTIES LABELS fuzz SKIP_REGULAR_EXPRESSION "Fuzz smoke tests skipped")
  return()
endif()

add_test(NAME fuzz_build
         COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${fuzz_source_dir} -DBINARY_DIR=${fuzz_binary_dir}
                 -DCXX=${SELVARONT_FUZZ_CXX} -DGENERATOR=${CMAKE_GENERATOR} -P ${fuzz_source_dir}/build.cmake)
set_tests_properties(fuzz_build PROPERTIES LABELS fuzz FIXTURES_SETUP selvaront_fuzzers TIMEOUT 600)

file(STRINGS ${fuzz_source_dir}/targets.txt fuzz_target_lines REGEX "^[a-z]")
foreach(line IN LISTS fuzz_target_lines)
  string(REGEX MATCHALL "[^ \t]+" fields "${line}")
  list(GET fields 0 target)
  list(GET fields 1 max_len)
  list(GET fields 2 runs)
  add_test(NAME fuzz_smoke_${target}
           COMMAND ${CMAKE_COMMAND} -DFUZZER=${fuzz_binary_dir}/fuzz_${target}
                   -DCORPUS=${fuzz_source_dir}/corpus/${target} -DWORK=${fuzz_binary_dir}/work/${target}
                   -DRUNS=${runs} -DMAX_LEN=${max_len} -P ${fuzz_source_dir}/smoke.cmake)
  set_tests_properties(fuzz_smoke_${target} PROPERTIES LABELS fuzz FIXTURES_REQUIRED selvaront_fuzzers TIMEOUT 300)
endforeach()
