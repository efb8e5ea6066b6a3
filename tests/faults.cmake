# The library that some tests preload into the programs to stage faults that
# files alone cannot bring about (support/fault_preload.cpp): a listed file
# that shrinks while it is read, a list that fails to read, records that
# fail to read past an offset, a header update whose flush to stable storage
# fails, a count of the opens of a LAS file, a log of the conversion's
# requests to write its output to disk ahead of the final flush, and a log
# of an output's flushes and renames.
add_library(fault_preload MODULE support/fault_preload.cpp)
# No sanitizers in it: it is loaded ahead of their runtimes.
target_compile_options(fault_preload PRIVATE -fno-sanitize=all)
target_link_libraries(fault_preload PRIVATE ${CMAKE_DL_LIBS} velmora_warnings)
foreach(test_program test_cli_safety test_cli_safety_outputs test_cli_decompress_outputs test_las_update test_las_core
                     test_block_convert)
  add_dependencies(${test_program} fault_preload)
  target_compile_definitions(${test_program} PRIVATE FAULT_PRELOAD="$<TARGET_FILE:fault_preload>")
endforeach()

# Allocations over a size that fail, in a library of its own: it replaces
# malloc, which a sanitized program must keep.
add_library(alloc_fault_preload MODULE support/alloc_fault_preload.cpp)
target_compile_options(alloc_fault_preload PRIVATE -fno-sanitize=all)
target_link_libraries(alloc_fault_preload PRIVATE velmora_warnings)
add_dependencies(test_velmora_las_verdicts alloc_fault_preload)
target_compile_definitions(test_velmora_las_verdicts PRIVATE
  ALLOC_FAULT_PRELOAD="$<TARGET_FILE:alloc_fault_preload>")

# Converts one trajectory file on a given number of threads, for the tests
# that stage read faults under the fault library (test_block_convert).
add_executable(convert_driver convert_driver.cpp)
target_link_libraries(convert_driver PRIVATE velmora_converter_core velmora_warnings)
add_dependencies(test_block_convert convert_driver)
target_compile_definitions(test_block_convert PRIVATE CONVERT_DRIVER_EXE="$<TARGET_FILE:convert_driver>")

# Reads a LAZ file on a given number of threads, for the tests that make
# starting threads fail under the fault library (test_laz_chunks).
add_executable(laz_chunks_driver laz_chunks_driver.cpp)
target_link_libraries(laz_chunks_driver PRIVATE test_support velmora_warnings)
add_dependencies(test_laz_chunks laz_chunks_driver fault_preload alloc_fault_preload)
target_compile_definitions(test_laz_chunks PRIVATE LAZ_CHUNKS_DRIVER_EXE="$<TARGET_FILE:laz_chunks_driver>"
                                                   FAULT_PRELOAD="$<TARGET_FILE:fault_preload>"
                                                   ALLOC_FAULT_PRELOAD="$<TARGET_FILE:alloc_fault_preload>")
