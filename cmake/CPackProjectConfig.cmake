# Read by cpack for each generator. A Debian package takes its synopsis from
# the first line of its own description (CPACK_DEBIAN_<COMPONENT>_DESCRIPTION):
# with a project summary set, CPack would put that summary above it in both
# packages.
if(CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
endif()
