// The footprint grid, filled in the scan's loop over records, and the
// outline of its occupied cells.
#include "VELMORA_LiDAR_las_footprint.h"

#include "VELMORA_LiDAR_las_fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace {

// Lays cells over a stored extent of whole steps: a whole number of
// stored steps per cell, as near square in file units as the scale factors
// allow, at most las_footprint_cells_across along each side.
void lay_over(double lo_X, double hi_X, double lo_Y, double hi_Y, LasFootprint *f)
{
    const double ax = std::fabs(f->scale_x), ay = std::fabs(f->scale_y);
    const double side = std::max((hi_X - lo_X) * ax, (hi_Y - lo_Y) * ay) / las_footprint_cells_across;
    f->step_X = std::floor(side / ax) + 1;
    f->step_Y = std::floor(side / ay) + 1;
    f->cols = uint32_t(std::floor((hi_X - lo_X) / f->step_X)) + 1;
    f->rows = uint32_t(std::floor((hi_Y - lo_Y) / f->step_Y)) + 1;
    f->origin_X = lo_X;
    f->origin_Y = lo_Y;
    f->counts.assign(size_t(f->cols) * f->rows, 0);
}

// One axis of the grid in stored integers; the edge cells reach past the
// grid, so that a record outside it counts in the nearest one. The cell is
// found by a multiplication by the step's reciprocal in 32.32 fixed point,
// set right by one comparison, rather than a division.
struct Axis {
    int64_t lo;
    uint64_t step, inverse;
    uint32_t last;
    uint32_t cell(int32_t stored) const
    {
        if (stored < lo)
            return 0;
        const uint64_t d = uint64_t(stored - lo);
        if (d >= last * step)
            return last;
        // d < 128 steps: the product stays under 2^40; the quotient is
        // the cell or one more.
        const uint64_t q = (d * inverse) >> 32;
        return uint32_t(q * step > d ? q - 1 : q);
    }
    // The stored values of a cell: from, and how many.
    void span(uint32_t c, int64_t *from, uint64_t *width) const
    {
        constexpr int64_t far = int64_t(1) << 40;
        *from = c == 0 ? -far : lo + int64_t(c * step);
        *width = uint64_t((c == last ? far : lo + int64_t((c + 1) * step)) - *from);
    }
};

Axis axis_of(double origin, double step, uint32_t cells)
{
    const uint64_t whole = uint64_t(step);
    return Axis{int64_t(origin), whole, ((uint64_t(1) << 32) / whole) + 1, cells - 1};
}

bool usable_scale(double s)
{
    return std::isfinite(s) && s != 0;
}

}  // namespace

bool las_footprint_lay(const unsigned char *header, LasFootprint *f)
{
    using enum LasHeaderFieldId;
    *f = LasFootprint{};
    f->scale_x = las_header_f64(header, XScaleFactor);
    f->scale_y = las_header_f64(header, YScaleFactor);
    f->offset_x = las_header_f64(header, XOffset);
    f->offset_y = las_header_f64(header, YOffset);
    if (!usable_scale(f->scale_x) || !usable_scale(f->scale_y) || !std::isfinite(f->offset_x) ||
        !std::isfinite(f->offset_y)) {
        // Cells in stored units then: the file's coordinates are not numbers.
        f->scale_x = f->scale_y = 1;
        f->offset_x = f->offset_y = 0;
        return false;
    }
    const double min_x = las_header_f64(header, MinX), max_x = las_header_f64(header, MaxX);
    const double min_y = las_header_f64(header, MinY), max_y = las_header_f64(header, MaxY);
    const double a_X = (min_x - f->offset_x) / f->scale_x, b_X = (max_x - f->offset_x) / f->scale_x;
    const double a_Y = (min_y - f->offset_y) / f->scale_y, b_Y = (max_y - f->offset_y) / f->scale_y;
    // Beyond the stored integers' range the stated extent cannot be the records'.
    const double limit = 4294967296.0;
    for (double v : {a_X, b_X, a_Y, b_Y})
        if (!std::isfinite(v) || std::fabs(v) > limit)
            return false;
    if (!(max_x >= min_x) || !(max_y >= min_y))
        return false;
    // On whole stored steps: an extent a fraction of a step off the records'
    // still puts each record in its own cell.
    lay_over(std::floor(std::min(a_X, b_X)), std::ceil(std::max(a_X, b_X)), std::floor(std::min(a_Y, b_Y)),
             std::ceil(std::max(a_Y, b_Y)), f);
    return true;
}

void las_footprint_lay_over_records(const unsigned char *records, size_t count, size_t record_size,
                                    LasFootprint *f)
{
    if (f->cols != 0 || count == 0)
        return;
    int32_t lo_X = INT32_MAX, hi_X = INT32_MIN, lo_Y = INT32_MAX, hi_Y = INT32_MIN;
    for (size_t i = 0; i < count; ++i) {
        int32_t xy[2];
        std::memcpy(xy, records + i * record_size, sizeof xy);
        lo_X = std::min(lo_X, xy[0]);
        hi_X = std::max(hi_X, xy[0]);
        lo_Y = std::min(lo_Y, xy[1]);
        hi_Y = std::max(hi_Y, xy[1]);
    }
    lay_over(lo_X, hi_X, lo_Y, hi_Y, f);
}

void las_footprint_enter(LasFootprint *f, LasFootprintCursor *c, int32_t X, int32_t Y)
{
    las_footprint_flush(f, c);
    const Axis ax = axis_of(f->origin_X, f->step_X, f->cols), ay = axis_of(f->origin_Y, f->step_Y, f->rows);
    const uint32_t cx = ax.cell(X), cy = ay.cell(Y);
    ax.span(cx, &c->x0, &c->width_x);
    ay.span(cy, &c->y0, &c->width_y);
    c->cell = size_t(cy) * f->cols + cx;
    c->run = 1;
}

void las_footprint_add(const unsigned char *records, size_t count, size_t record_size, LasFootprint *f)
{
    las_footprint_lay_over_records(records, count, record_size, f);
    LasFootprintCursor c;
    for (size_t i = 0; i < count; ++i) {
        int32_t xy[2];
        std::memcpy(xy, records + i * record_size, sizeof xy);
        las_footprint_count(f, &c, xy[0], xy[1]);
    }
    las_footprint_flush(f, &c);
}

uint64_t las_footprint_occupied(const LasFootprint &f)
{
    return uint64_t(std::count_if(f.counts.begin(), f.counts.end(), [](uint32_t n) { return n != 0; }));
}

double las_footprint_cell_width(const LasFootprint &f)
{
    return f.step_X * std::fabs(f.scale_x);
}

double las_footprint_cell_height(const LasFootprint &f)
{
    return f.step_Y * std::fabs(f.scale_y);
}

double las_footprint_area(const LasFootprint &f)
{
    return double(las_footprint_occupied(f)) * las_footprint_cell_width(f) * las_footprint_cell_height(f);
}

namespace {

// Grid corners and the sides between them, the occupied cell on the left.
struct Edge {
    int32_t x, y;
    uint8_t dir;  // 0 +x, 1 +y, 2 -x, 3 -y
};
constexpr int dx[4] = {1, 0, -1, 0};
constexpr int dy[4] = {0, 1, 0, -1};

using Corner = std::array<int32_t, 2>;

struct Grid {
    const LasFootprint &f;
    bool occupied(int64_t c, int64_t r) const
    {
        return c >= 0 && r >= 0 && c < f.cols && r < f.rows && f.counts[size_t(r) * f.cols + size_t(c)] != 0;
    }
};

// The cells joined by their sides to a first one, each marked as taken.
std::vector<Corner> component_of(const Grid &g, int32_t c0, int32_t r0, std::vector<bool> *taken)
{
    std::vector<Corner> cells{{c0, r0}}, todo{{c0, r0}};
    (*taken)[size_t(r0) * g.f.cols + size_t(c0)] = true;
    while (!todo.empty()) {
        const Corner at = todo.back();
        todo.pop_back();
        for (int d = 0; d < 4; ++d) {
            const int32_t c = at[0] + dx[d], r = at[1] + dy[d];
            if (!g.occupied(c, r) || (*taken)[size_t(r) * g.f.cols + size_t(c)])
                continue;
            (*taken)[size_t(r) * g.f.cols + size_t(c)] = true;
            cells.push_back({c, r});
            todo.push_back({c, r});
        }
    }
    std::sort(cells.begin(), cells.end(), [](const Corner &a, const Corner &b) {
        return a[1] != b[1] ? a[1] < b[1] : a[0] < b[0];
    });
    return cells;
}

std::vector<Edge> boundary_of(const Grid &g, const std::vector<Corner> &cells)
{
    std::vector<Edge> edges;
    for (const Corner &cell : cells) {
        const int32_t c = cell[0], r = cell[1];
        if (!g.occupied(c, r - 1))
            edges.push_back({c, r, 0});
        if (!g.occupied(c + 1, r))
            edges.push_back({c + 1, r, 1});
        if (!g.occupied(c, r + 1))
            edges.push_back({c + 1, r + 1, 2});
        if (!g.occupied(c - 1, r))
            edges.push_back({c, r + 1, 3});
    }
    return edges;
}

int64_t key_of(int32_t x, int32_t y)
{
    return (int64_t(y) << 32) | uint32_t(x);
}

// Joins the edges into closed rings of corners. Where two rings meet at a
// corner the trace turns left, keeping each ring simple.
std::vector<std::vector<Corner>> rings_of(const std::vector<Edge> &edges)
{
    std::unordered_map<int64_t, std::vector<size_t>> from;
    for (size_t k = 0; k < edges.size(); ++k)
        from[key_of(edges[k].x, edges[k].y)].push_back(k);
    std::vector<bool> used(edges.size(), false);
    std::vector<std::vector<Corner>> rings;
    for (size_t start = 0; start < edges.size(); ++start) {
        if (used[start])
            continue;
        std::vector<Corner> ring;
        size_t e = start;
        while (true) {
            used[e] = true;
            const Edge &edge = edges[e];
            ring.push_back({edge.x, edge.y});
            const int32_t ex = edge.x + dx[edge.dir], ey = edge.y + dy[edge.dir];
            size_t next = edges.size();
            for (int turn : {1, 0, 3}) {
                const uint8_t want = uint8_t((edge.dir + turn) % 4);
                for (size_t k : from[key_of(ex, ey)])
                    if (edges[k].dir == want && (!used[k] || k == start))
                        next = k;
                if (next != edges.size())
                    break;
            }
            if (next == start || next == edges.size())
                break;
            e = next;
        }
        // Corners inside a straight run are no corners of the outline.
        std::vector<Corner> simple;
        const size_t n = ring.size();
        for (size_t k = 0; k < n; ++k) {
            const Corner &a = ring[(k + n - 1) % n], &b = ring[k], &c = ring[(k + 1) % n];
            const bool straight = (a[0] == b[0] && b[0] == c[0]) || (a[1] == b[1] && b[1] == c[1]);
            if (!straight)
                simple.push_back(b);
        }
        rings.push_back(simple);
    }
    return rings;
}

// Twice the signed area: positive counterclockwise.
int64_t twice_area(const std::vector<Corner> &ring)
{
    int64_t sum = 0;
    for (size_t k = 0; k < ring.size(); ++k) {
        const Corner &a = ring[k], &b = ring[(k + 1) % ring.size()];
        sum += int64_t(a[0]) * b[1] - int64_t(b[0]) * a[1];
    }
    return sum;
}

LasRing in_file_coordinates(const LasFootprint &f, const std::vector<Corner> &ring)
{
    LasRing out;
    for (const Corner &c : ring)
        out.push_back({(f.origin_X + c[0] * f.step_X) * f.scale_x + f.offset_x,
                       (f.origin_Y + c[1] * f.step_Y) * f.scale_y + f.offset_y});
    // A negative scale factor on one axis mirrors the ring.
    if ((f.scale_x < 0) != (f.scale_y < 0))
        std::reverse(out.begin(), out.end());
    out.push_back(out.front());
    return out;
}

}  // namespace

std::vector<LasPolygon> las_footprint_polygons(const LasFootprint &f)
{
    std::vector<LasPolygon> polygons;
    const Grid g{f};
    std::vector<bool> taken(f.counts.size(), false);
    for (uint32_t r = 0; r < f.rows; ++r) {
        for (uint32_t c = 0; c < f.cols; ++c) {
            if (!g.occupied(c, r) || taken[size_t(r) * f.cols + c])
                continue;
            const std::vector<std::vector<Corner>> rings = rings_of(boundary_of(g, component_of(g, c, r, &taken)));
            // The largest counterclockwise ring is the outline, clockwise
            // ones its holes; another counterclockwise one (cells meeting
            // round a hole at a corner) is a polygon of its own.
            size_t outer = 0;
            for (size_t k = 0; k < rings.size(); ++k)
                if (twice_area(rings[k]) > twice_area(rings[outer]))
                    outer = k;
            LasPolygon main{in_file_coordinates(f, rings[outer])};
            std::vector<LasPolygon> more;
            for (size_t k = 0; k < rings.size(); ++k) {
                if (k == outer)
                    continue;
                if (twice_area(rings[k]) < 0)
                    main.push_back(in_file_coordinates(f, rings[k]));
                else
                    more.push_back(LasPolygon{in_file_coordinates(f, rings[k])});
            }
            polygons.push_back(main);
            polygons.insert(polygons.end(), more.begin(), more.end());
        }
    }
    return polygons;
}
