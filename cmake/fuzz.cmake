# VELMORA_FUZZ=ON (the fuzz preset): every target of the build is compiled
# with coverage for libFuzzer and with AddressSanitizer and
# UndefinedBehaviorSanitizer; tests/fuzz adds the fuzz targets, linked with
# libFuzzer's own main, over the library and the converter core as built here.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
check_cxx_source_compiles([[
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *, size_t) { return 0; }
]] VELMORA_HAVE_LIBFUZZER)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT VELMORA_HAVE_LIBFUZZER)
  message(FATAL_ERROR "VELMORA_FUZZ: ${CMAKE_CXX_COMPILER} cannot link -fsanitize=fuzzer; "
                      "use clang++ with libFuzzer (the fuzz preset; Debian: clang, and "
                      "libclang-rt-N-dev for clang N)")
endif()

set(VELMORA_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
add_compile_options(-fsanitize=fuzzer-no-link ${VELMORA_SANITIZERS} -fno-omit-frame-pointer)
# Programs only: a module preloaded into the programs (tests/faults.cmake)
# carries no sanitizer runtime of its own.
add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${VELMORA_SANITIZERS}>")
