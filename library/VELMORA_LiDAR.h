// VELMORA LiDAR Utilities: file checks and banner, argument and DEM checks,
// LAS 1.0-1.4 records, LAS classification and in-place header update, and
// quicksorts that carry an index array along.
//
// This header declares every routine and record of the library through its
// module headers, in folders by what they read (one include folder once
// installed):
//   common/ VELMORA_LiDAR_files.h       opening regular files, the standard descriptors,
//                                       whole reads and writes, paths beside a target
//           VELMORA_LiDAR_output.h      output files replaced only by a run that succeeds,
//                                       streams, cleanup on terminating signals
//           VELMORA_LiDAR_refusal.h     how every module says no: code, errno, reason
//           VELMORA_LiDAR_sort.h        quicksorts carrying an index array
//   las/    VELMORA_LiDAR_las_format.h  LAS records and the version table
//           VELMORA_LiDAR_las_fields.h  the header field table, the owned fields, the little-endian codec
//           VELMORA_LiDAR_las_read.h    what reading a LAS file gives, and its refusals
//           VELMORA_LiDAR_las_scan.h    the steps of the quiet LAS scan: header, VLRs, records
//           VELMORA_LiDAR_las_update.h  the write step of the in-place header update
//           VELMORA_LiDAR_las_vlrs.h    the bounded VLR and EVLR walk
//           VELMORA_LiDAR_las_crs.h     the coordinate system from GeoTIFF keys or WKT
//           VELMORA_LiDAR_las_extra_bytes.h  the extra bytes of a record and their descriptors
//           VELMORA_LiDAR_las_footprint.h  the area the points cover: grid cells and their outline
//   laz/    VELMORA_LiDAR_laz.h         LAZ files: the LASzip VLR, the chunk table, chunk decoding
//           VELMORA_LiDAR_laz_chunks.h  every chunk of a LAZ file in order, decoded on threads
//           VELMORA_LiDAR_laz_scan.h    the one scan and update of LAS and LAZ files; COPC
//           VELMORA_LiDAR_laz_write.h   LAZ point data of formats 0-3 written chunk by chunk
//   trajectory/ VELMORA_LiDAR_trajectory.h  trajectory records, the header check, the
//                                       block reader, interpolation at a time
//           VELMORA_LiDAR_trajectory_stats.h  a flight's figures and faults
//           VELMORA_LiDAR_trajectory_coverage.h  points matched to the flights that measured them
//   VELMORA_LiDAR_contract.h            the checks and LAS routines that print (and may
//                                       end the process), over the quiet modules
//
// Every check prints its own message on standard output. Checks return a
// 16-bit status (0 success, -1 failure); the routines documented as ending
// the process do so with status -1 after their message. The quiet LAS core
// (las_read_header_descriptor, las_or_laz_scan, las_or_laz_update) prints
// nothing and returns its refusals as values; the printing LAS routines are
// wrappers over it.
#ifndef VELMORA_LIDAR_H
#define VELMORA_LIDAR_H

// The library's version; the build checks that it matches the project's.
#define VELMORA_LIDAR_VERSION_MAJOR 1
#define VELMORA_LIDAR_VERSION_MINOR 0
#define VELMORA_LIDAR_VERSION_PATCH 0

#include "VELMORA_LiDAR_contract.h"
#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_output.h"
#include "VELMORA_LiDAR_refusal.h"
#include "VELMORA_LiDAR_las_format.h"
#include "VELMORA_LiDAR_las_fields.h"
#include "VELMORA_LiDAR_las_read.h"
#include "VELMORA_LiDAR_las_scan.h"
#include "VELMORA_LiDAR_las_update.h"
#include "VELMORA_LiDAR_las_vlrs.h"
#include "VELMORA_LiDAR_las_crs.h"
#include "VELMORA_LiDAR_las_extra_bytes.h"
#include "VELMORA_LiDAR_las_footprint.h"
#include "VELMORA_LiDAR_laz.h"
#include "VELMORA_LiDAR_laz_chunks.h"
#include "VELMORA_LiDAR_laz_scan.h"
#include "VELMORA_LiDAR_laz_write.h"
#include "VELMORA_LiDAR_sort.h"
#include "VELMORA_LiDAR_trajectory.h"
#include "VELMORA_LiDAR_trajectory_stats.h"
#include "VELMORA_LiDAR_trajectory_coverage.h"

#endif
