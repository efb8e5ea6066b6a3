# The library that test_cli_safety preloads into the converter to stage read
# faults: a listed file that shrinks while it is read, a list that fails to
# read (support/read_fault_preload.cpp).
add_library(read_fault_preload MODULE support/read_fault_preload.cpp)
# No sanitizers in it: it is loaded ahead of their runtimes.
target_compile_options(read_fault_preload PRIVATE -fno-sanitize=all)
target_link_libraries(read_fault_preload PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(test_cli_safety read_fault_preload)
target_compile_definitions(test_cli_safety PRIVATE READ_FAULT_PRELOAD="$<TARGET_FILE:read_fault_preload>")
