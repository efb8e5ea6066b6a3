# Install, package, add_subdirectory, man page and plotting tests (scripts in
# packaging/), label packaging. Each works in its own folder under the build tree.
# They need the install rules (VELMORA_INSTALL).
if(NOT VELMORA_INSTALL)
  return()
endif()
set(packaging_work ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(packaging_scripts ${CMAKE_CURRENT_SOURCE_DIR}/packaging)
set(packaging_env
  CMAKE=${CMAKE_COMMAND}
  CPACK=${CMAKE_CPACK_COMMAND}
  CTEST=${CMAKE_CTEST_COMMAND}
  CXX=${CMAKE_CXX_COMPILER}
  "CXXFLAGS=${CMAKE_CXX_FLAGS}"
  "LDFLAGS=${CMAKE_EXE_LINKER_FLAGS}")

# cmake --install into a fresh prefix; that prefix is then used by the
# consumer test.
add_test(NAME Packaging.install
  COMMAND bash ${packaging_scripts}/install_tree.sh ${PROJECT_BINARY_DIR}
          ${packaging_work}/install ${CMAKE_INSTALL_LIBDIR} ${PROJECT_SOURCE_DIR}/examples
          ${PROJECT_VERSION} ${CMAKE_CURRENT_SOURCE_DIR}/data/las/liblas_1.2_0.las
          ${VELMORA_PACKAGE_NAME} ${PROJECT_SOURCE_DIR}/cmake/debian)
add_test(NAME Packaging.consumer
  COMMAND bash ${packaging_scripts}/consumer.sh ${packaging_work}/install/prefix
          ${CMAKE_CURRENT_SOURCE_DIR}/consumer ${packaging_work}/consumer
          ${CMAKE_INSTALL_LIBDIR} ${CMAKE_GENERATOR} $<CONFIG> ${PROJECT_SOURCE_DIR}/README.md)
add_test(NAME Packaging.deb
  COMMAND bash ${packaging_scripts}/deb_package.sh ${PROJECT_BINARY_DIR}
          ${packaging_work}/deb ${PROJECT_VERSION} ${PROJECT_SOURCE_DIR}/examples
          ${CMAKE_CURRENT_SOURCE_DIR}/data/las/liblas_1.2_0.las
          ${VELMORA_PACKAGE_NAME} ${VELMORA_DEBIAN_RELEASE} ${PROJECT_SOURCE_DIR}/cmake/debian
          ${CMAKE_CURRENT_SOURCE_DIR}/consumer ${CMAKE_INSTALL_LIBDIR} ${CMAKE_GENERATOR} $<CONFIG>
          ${PROJECT_SOURCE_DIR}/README.md)
# lintian on the packages that Packaging.deb made: no error, and exactly the
# warnings that the README lists.
add_test(NAME Packaging.lintian
  COMMAND bash ${packaging_scripts}/lintian.sh ${packaging_work}/deb/out ${packaging_work}/lintian
          ${PROJECT_SOURCE_DIR}/README.md)
# A parent project that adds the source tree with add_subdirectory.
add_test(NAME Packaging.subdirectory
  COMMAND bash ${packaging_scripts}/subdirectory.sh ${PROJECT_SOURCE_DIR}
          ${CMAKE_CURRENT_SOURCE_DIR}/subproject ${packaging_work}/subdirectory
          ${CMAKE_GENERATOR} $<CONFIG>)
add_test(NAME Packaging.man_page
  COMMAND bash ${packaging_scripts}/man_page.sh ${packaging_work}/man
          ${PROJECT_SOURCE_DIR}/man/Selvaront.1 ${PROJECT_BINARY_DIR}/man/Selvaront.1.gz
          ${PROJECT_SOURCE_DIR}/man/velmora-las.1 ${PROJECT_BINARY_DIR}/man/velmora-las.1.gz
          ${PROJECT_SOURCE_DIR}/man/velmora-traj.1 ${PROJECT_BINARY_DIR}/man/velmora-traj.1.gz)
add_test(NAME Packaging.plot_flight
  COMMAND bash ${packaging_scripts}/plot_flight.sh ${packaging_work}/plot
          ${PROJECT_SOURCE_DIR}/examples/plot_flight.sh ${PROJECT_SOURCE_DIR}/examples/flights_type2.asc)

set_tests_properties(Packaging.install Packaging.consumer Packaging.deb
  Packaging.subdirectory Packaging.man_page Packaging.plot_flight Packaging.lintian PROPERTIES
  LABELS packaging
  ENVIRONMENT "${packaging_env}"
  SKIP_RETURN_CODE 77)
set_tests_properties(Packaging.install PROPERTIES FIXTURES_SETUP installed_prefix)
set_tests_properties(Packaging.consumer PROPERTIES FIXTURES_REQUIRED installed_prefix)
set_tests_properties(Packaging.deb PROPERTIES FIXTURES_SETUP debian_package)
set_tests_properties(Packaging.lintian PROPERTIES FIXTURES_REQUIRED debian_package)
# Both install the build tree (cmake --install writes install_manifest.txt there).
set_tests_properties(Packaging.install Packaging.deb PROPERTIES RESOURCE_LOCK build_tree_install)
