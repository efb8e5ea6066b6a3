// The area a file's points cover: a grid laid over the header's stated
// extent once the header is read, each record counted in its cell during
// the one scan, and the occupied cells' outline as polygon rings in file
// coordinates. Quiet: computes and returns.
#ifndef VELMORA_LIDAR_LAS_FOOTPRINT_H
#define VELMORA_LIDAR_LAS_FOOTPRINT_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Cells along the longer side of the extent; the shorter side takes as
// many cells of the same size as it needs.
inline constexpr uint32_t las_footprint_cells_across = 128;

struct LasFootprint {
    uint32_t cols, rows;               // 0 until a grid is laid
    // The grid in stored (unscaled) units: cell = (X - origin) / step.
    double origin_X, origin_Y, step_X, step_Y;
    double scale_x, scale_y, offset_x, offset_y;  // the header's, to map cells to file coordinates
    std::vector<uint32_t> counts;      // records per cell, rows of cols from the grid's origin
};

// Lays the grid over a header's stated X and Y extent (scale factors and
// offsets as stated). False, with no grid laid, when that extent is not
// usable (not finite, max below min, a zero scale factor); the first
// records folded in then lay it over their own extent.
bool las_footprint_lay(const unsigned char *header, LasFootprint *f);

// Counts `count` consecutive raw records of record_size bytes in their
// cells; records outside the grid count in its edge cells.
void las_footprint_add(const unsigned char *records, size_t count, size_t record_size, LasFootprint *f);

using LasRing = std::vector<std::array<double, 2>>;  // closed: the last point is the first

// One polygon: its outer ring counterclockwise, then its holes clockwise.
using LasPolygon = std::vector<LasRing>;

// The outline of the occupied cells in file coordinates: one polygon per
// group of cells joined by their sides; cells that touch at a corner only
// are separate polygons. Straight runs of edges are one side.
std::vector<LasPolygon> las_footprint_polygons(const LasFootprint &f);

// Occupied cells, and their area in square file units.
uint64_t las_footprint_occupied(const LasFootprint &f);
double las_footprint_cell_width(const LasFootprint &f);
double las_footprint_cell_height(const LasFootprint &f);
double las_footprint_area(const LasFootprint &f);

#endif
