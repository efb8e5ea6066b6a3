// The coordinate system a LAS file names, from its GeoTIFF keys or its WKT
// record: the EPSG codes, the name and the linear unit the file itself
// gives. No external database: what the file says.
#ifndef VELMORA_LIDAR_LAS_CRS_H
#define VELMORA_LIDAR_LAS_CRS_H

#include "VELMORA_LiDAR_las_vlrs.h"

#include <cstdint>
#include <string>

enum class LasCrsSource : uint8_t { none, geotiff_keys, wkt };
// Whether the horizontal system is in degrees or on a projection; unknown
// when the file does not say (or says geocentric).
enum class LasCrsKind : uint8_t { unknown, geographic, projected };

struct LasCrs {
    LasCrsSource source;
    uint32_t horizontal_epsg;   // 0: not given (projected, else geographic)
    uint32_t vertical_epsg;     // 0: not given
    std::string name;           // citation keys or the WKT's name; empty when none
    std::string linear_unit;    // "metre", "foot", "US survey foot", "degree", "EPSG unit N"; empty when none
    LasCrsKind kind;
};

// Which record names the system: the WKT record when the global encoding's
// WKT bit (1.4) is set and the file holds one; else the GeoTIFF keys; else
// a WKT record without the bit. wkt_bit is false before 1.4.
LasCrs las_crs_of(const LasProjection &p, bool wkt_bit);
LasCrs las_crs_from_geokeys(const std::string &keys, const std::string &doubles, const std::string &ascii);
LasCrs las_crs_from_wkt(const std::string &wkt);

#endif
