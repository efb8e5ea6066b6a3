# velmora_warnings: the compiler warnings of every target built here, one
# interface target that each target links PRIVATE (exported targets through
# $<BUILD_INTERFACE:velmora_warnings>, so that installs do not carry it).
# VELMORA_WERROR=ON, set by the dev, asan, clang-release and fuzz presets
# (both compilers, Release and Debug), turns the warnings into errors.
option(VELMORA_WERROR "Treat compiler warnings as errors" OFF)
if(NOT TARGET velmora_warnings)
  add_library(velmora_warnings INTERFACE)
  target_compile_options(velmora_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    $<$<BOOL:${VELMORA_WERROR}>:-Werror>)
endif()
