# Runs one fuzz target for a fixed number of executions over its seed
# corpus. New inputs go to a scratch folder, never into the seed corpus.
#   cmake -DFUZZER=<exe> -DCORPUS=<seed dir> -DWORK=<scratch dir> -DRUNS=<n> -DMAX_LEN=<bytes> -P smoke.cmake
foreach(var FUZZER CORPUS WORK RUNS MAX_LEN)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/corpus" "${WORK}/artifacts")
execute_process(
  COMMAND "${FUZZER}" -seed=1 -runs=${RUNS} -max_len=${MAX_LEN} -timeout=30
          -artifact_prefix=${WORK}/artifacts/ "${WORK}/corpus" "${CORPUS}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB findings "${WORK}/artifacts/*")
  message(FATAL_ERROR "${FUZZER} failed (${status}); inputs kept: ${findings}")
endif()
