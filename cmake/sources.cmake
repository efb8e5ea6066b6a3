# The source lists of the library and of the converter, as absolute paths,
# shared by the main build (library/, converter/) and the fuzz project
# (tests/fuzz), which compiles the same files with its own instrumentation.
get_filename_component(SELVARONT_SOURCE_ROOT "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)

# The VELMORA_LiDAR library; its public header is library/VELMORA_LiDAR.h.
set(VELMORA_LIDAR_DIR ${SELVARONT_SOURCE_ROOT}/library)
set(VELMORA_LIDAR_SOURCES
  ${VELMORA_LIDAR_DIR}/VELMORA_LiDAR.cpp
  ${VELMORA_LIDAR_DIR}/VELMORA_LiDAR_args.cpp
  ${VELMORA_LIDAR_DIR}/VELMORA_LiDAR_las.cpp
  ${VELMORA_LIDAR_DIR}/VELMORA_LiDAR_sort.cpp)

# The converter's per-file conversion and line formatter (selvaront_core),
# and the program's own source with main.
set(SELVARONT_CONVERTER_DIR ${SELVARONT_SOURCE_ROOT}/converter)
set(SELVARONT_CORE_SOURCES
  ${SELVARONT_CONVERTER_DIR}/trajectory.cpp
  ${SELVARONT_CONVERTER_DIR}/line_writer.cpp
  ${SELVARONT_CONVERTER_DIR}/output_file.cpp
  ${SELVARONT_CONVERTER_DIR}/line_format.cpp
  ${SELVARONT_CONVERTER_DIR}/fixed_format.cpp)
set(SELVARONT_MAIN_SOURCES
  ${SELVARONT_CONVERTER_DIR}/Selvaront.cpp)
