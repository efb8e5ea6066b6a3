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

// At most this many cells along each side of the extent; a cell is a whole
// number of stored steps on each axis, as near square in file units as
// the scale factors allow.
inline constexpr uint32_t las_footprint_cells_across = 128;

struct LasFootprint {
    uint32_t cols, rows;               // 0 until a grid is laid
    // The grid in stored (unscaled) units, whole numbers: cell = (X - origin) / step.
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

// Lays the grid over the extent of these records when none is laid yet.
void las_footprint_lay_over_records(const unsigned char *records, size_t count, size_t record_size,
                                    LasFootprint *f);

// Where a loop over records stands in the grid: the stored X and Y values
// of the current cell and the records counted in it since it was entered.
// A loop counts a record with las_footprint_count and ends with
// las_footprint_flush; records in scan order mostly stay in one cell, and
// two comparisons count them there.
struct LasFootprintCursor {
    int64_t x0 = 0, y0 = 0;
    uint64_t width_x = 0, width_y = 0;  // 0: no cell yet
    size_t cell = 0;
    uint32_t run = 0;
};
// Adds the run to its cell and enters the cell of (X, Y).
void las_footprint_enter(LasFootprint *f, LasFootprintCursor *c, int32_t X, int32_t Y);
inline void las_footprint_count(LasFootprint *f, LasFootprintCursor *c, int32_t X, int32_t Y)
{
    if (uint64_t(X - c->x0) < c->width_x && uint64_t(Y - c->y0) < c->width_y)
        ++c->run;
    else
        las_footprint_enter(f, c, X, Y);
}
inline void las_footprint_flush(LasFootprint *f, LasFootprintCursor *c)
{
    if (c->run != 0)
        f->counts[c->cell] += c->run;
    c->run = 0;
}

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
