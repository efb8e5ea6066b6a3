# What `cmake --install` and `cpack` ship besides the targets' own install
# rules (library/, converter/, velmora-las/): the CMake package and the
# pkg-config file of the library, the man pages, the licence and changelog,
# and the Debian packages. Included when VELMORA_INSTALL is ON (by default in
# top-level builds only).
#
# Two install components, Debian's runtime and development packages:
# velmora_runtime (the programs, their man pages) in velmora-lidar-utilities,
# velmora_dev (headers, static library, CMake package, pkg-config file) in
# velmora-lidar-utilities-dev; each holds its own copyright and changelog.
include(CMakePackageConfigHelpers)

# The packages, archive and documentation folders are named after the
# project (the project's own name, also when it is added with
# add_subdirectory); the programs, library, CMake package and pkg-config
# module keep their own names.
set(VELMORA_PACKAGE_NAME velmora-lidar-utilities)
set(VELMORA_DEV_PACKAGE_NAME ${VELMORA_PACKAGE_NAME}-dev)
set(VELMORA_LICENSE MIT)

# CMake package: find_package(VELMORA_LiDAR) gives VELMORA::VELMORA_LiDAR.
set(VELMORA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VELMORA_LiDAR)
install(EXPORT VELMORA_LiDARTargets
  NAMESPACE VELMORA::
  DESTINATION ${VELMORA_CMAKE_DIR}
  COMPONENT velmora_dev)
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/VELMORA_LiDARConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VELMORA_LiDARConfig.cmake
  INSTALL_DESTINATION ${VELMORA_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/VELMORA_LiDARConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/VELMORA_LiDARConfig.cmake
  ${PROJECT_BINARY_DIR}/VELMORA_LiDARConfigVersion.cmake
  DESTINATION ${VELMORA_CMAKE_DIR}
  COMPONENT velmora_dev)

# pkg-config file. Its paths are relative to the file itself, so the one
# file serves an install under any prefix and the Debian package alike.
file(RELATIVE_PATH VELMORA_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" VELMORA_PC_TO_PREFIX "${VELMORA_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/VELMORA_LiDAR.pc.in
  ${PROJECT_BINARY_DIR}/VELMORA_LiDAR.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/VELMORA_LiDAR.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT velmora_dev)

# Man pages of the programs, compressed as Debian installs man pages.
if(VELMORA_BUILD_PROGRAMS)
  set(man_pages)
  foreach(page IN ITEMS Selvaront velmora-las velmora-traj)
    set(man_page ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
    add_custom_command(OUTPUT ${man_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/man/${page}.1
              -DOUT=${man_page} -P ${CMAKE_CURRENT_LIST_DIR}/gzip-man.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.1
              ${CMAKE_CURRENT_LIST_DIR}/gzip-man.cmake
      COMMENT "Compressing the man page ${page}.1"
      VERBATIM)
    list(APPEND man_pages ${man_page})
  endforeach()
  add_custom_target(velmora_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT velmora_runtime)
endif()

# The copyright file (machine-readable, MIT under its Debian name Expat) and
# the Debian changelog, where Debian keeps them for every package:
# share/doc/PACKAGE/, once for each of the two packages.
set(VELMORA_CHANGELOG ${PROJECT_BINARY_DIR}/doc/changelog.Debian.gz)
add_custom_command(OUTPUT ${VELMORA_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_LIST_DIR}/debian/changelog
          -DOUT=${VELMORA_CHANGELOG} -P ${CMAKE_CURRENT_LIST_DIR}/gzip-man.cmake
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_CURRENT_LIST_DIR}/gzip-man.cmake
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
add_custom_target(velmora_changelog ALL DEPENDS ${VELMORA_CHANGELOG})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${VELMORA_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELMORA_PACKAGE_NAME}
  COMPONENT velmora_runtime)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${VELMORA_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${VELMORA_DEV_PACKAGE_NAME}
  COMPONENT velmora_dev)

# Debian packages: `cpack -G DEB` in the build folder makes one per
# component. `cpack -G TGZ` makes one archive of everything, its files under
# NAME-VERSION-Linux/ (bin/, include/, lib/, share/): the Debian packages
# alone install under /usr.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VELMORA_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "VELMORA Survey Software")
set(CPACK_PACKAGE_CONTACT "VELMORA Survey Software <lidar@velmora.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL velmora_runtime velmora_dev)
set(CPACK_DEBIAN_VELMORA_RUNTIME_PACKAGE_NAME ${VELMORA_PACKAGE_NAME})
set(CPACK_DEBIAN_VELMORA_DEV_PACKAGE_NAME ${VELMORA_DEV_PACKAGE_NAME})
# Descriptions: the synopsis, then one paragraph wrapped for `dpkg -s` and apt.
string(JOIN "\n" CPACK_DEBIAN_VELMORA_RUNTIME_DESCRIPTION
  "LiDAR trajectory converter Selvaront and LAS checker velmora-las"
  "Selvaront turns binary flight-trajectory files into ASCII lines of X, Y, Z,"
  "time and flight id, converting one file or every file named in a list."
  "velmora-las shows how LAS files (versions 1.0 to 1.4) hold their points and"
  "brings their headers' point counts and extents into agreement with the"
  "point records, with a dry run that writes nothing."
  "Both are built on the VELMORA LiDAR library, whose headers, static library,"
  "CMake package and pkg-config file are in ${VELMORA_DEV_PACKAGE_NAME}.")
string(JOIN "\n" CPACK_DEBIAN_VELMORA_DEV_DESCRIPTION
  "VELMORA LiDAR library: headers, static library, CMake and pkg-config files"
  "The library that the LiDAR utilities Selvaront and velmora-las are built on:"
  "file-name, argument and DEM checks, LAS 1.0 to 1.4 records, LAS"
  "classification and in-place header update, and quicksorts that carry an"
  "index array along. find_package(VELMORA_LiDAR) gives the CMake target"
  "VELMORA::VELMORA_LiDAR; pkg-config knows it as VELMORA_LiDAR.")
set(CPACK_DEBIAN_VELMORA_RUNTIME_PACKAGE_SECTION science)
set(CPACK_DEBIAN_VELMORA_DEV_PACKAGE_SECTION libdevel)
# Debian revision 1 of version 1.0.0: the packages are not native ones, so
# their changelog is changelog.Debian.gz (cmake/debian/changelog, whose first
# entry names this version).
set(VELMORA_DEBIAN_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMORA_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A parent project's own CPack configuration is left alone.
if(PROJECT_IS_TOP_LEVEL)
  include(CPack)
endif()
