# velmora_warnings: the compiler warnings of every target built here, one
# interface target that each target links PRIVATE (exported targets through
# $<BUILD_INTERFACE:velmora_warnings>, so that installs do not carry it).
# SELVARONT_WERROR=ON, set by the dev preset, turns the warnings into errors.
# Included by the main project and by the fuzz project (tests/fuzz).
option(SELVARONT_WERROR "Treat compiler warnings as errors" OFF)
if(NOT TARGET velmora_warnings)
  add_library(velmora_warnings INTERFACE)
  target_compile_options(velmora_warnings INTERFACE
    -Wall -Wextra -Wpedantic
    $<$<BOOL:${SELVARONT_WERROR}>:-Werror>)
endif()
