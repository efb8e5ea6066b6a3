// The delivery report: footprints gathered in the scan and outlined, the
// report of files equal to the report of their saved check entries, and
// its JSON, GeoJSON and HTML outputs.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

// ---------------------------------------------------------------------------
// Outlines of occupied cells, in a grid of unit cells from the origin.

struct OutlineCase {
    // One grid case: its size, the occupied cells drawn as text, and the polygons
    // las_footprint_polygons must return.
    const char *name;
    uint32_t cols, rows;
    std::vector<const char *> cells;  // rows from the top, '#' occupied
    json polygons;                    // each [outer, holes...] of [x, y] corners, closed
};

LasFootprint unit_grid(const OutlineCase &c)
{
    // Lays the drawing into a footprint of unit cells at unit scale, so column k of grid row r
    // spans k to k+1 and r to r+1. Drawing rows run from the top while counts run from the bottom,
    // so text row r goes to grid row rows-1-r. Example: in OneCell, "#." is text row 1 of 2 and
    // lands at index (2-1-1)*2+0 = 0, the cell from (0,0) to (1,1).
    LasFootprint f{};
    f.cols = c.cols;
    f.rows = c.rows;
    f.step_X = f.step_Y = f.scale_x = f.scale_y = 1;
    f.counts.assign(size_t(c.cols) * c.rows, 0);
    for (uint32_t r = 0; r < c.rows; ++r)
        for (uint32_t k = 0; k < c.cols; ++k)
            f.counts[size_t(c.rows - 1 - r) * c.cols + k] = c.cells[r][k] == '#' ? 3 : 0;
    return f;
}

json as_json(const std::vector<LasPolygon> &polygons)
{
    // Converts polygons to the nesting of the expected JSON: polygons, each a list of rings, each
    // a list of [x, y] corners.
    json j = json::array();
    for (const LasPolygon &p : polygons) {
        json rings = json::array();
        for (const LasRing &ring : p) {
            json points = json::array();
            for (const auto &xy : ring)
                points.push_back({xy[0], xy[1]});
            rings.push_back(points);
        }
        j.push_back(rings);
    }
    return j;
}

// Outer rings run counter-clockwise and holes clockwise, as RingAroundAHole shows, and every ring
// repeats its first corner last. Cells that touch only at a corner form separate polygons, and an
// empty grid gives an empty array.
const std::vector<OutlineCase> outline_cases = {
    {"OneCell", 2, 2, {"..", "#."}, json::parse("[[[[0,0],[1,0],[1,1],[0,1],[0,0]]]]")},
    {"LShape", 3, 3, {"#..", "#..", "###"}, json::parse("[[[[0,0],[3,0],[3,1],[1,1],[1,3],[0,3],[0,0]]]]")},
    {"CornersOnlyAreTwoPolygons", 2, 2, {".#", "#."},
     json::parse("[[[[0,0],[1,0],[1,1],[0,1],[0,0]]], [[[1,1],[2,1],[2,2],[1,2],[1,1]]]]")},
    {"RingAroundAHole", 3, 3, {"###", "#.#", "###"},
     json::parse("[[[[0,0],[3,0],[3,3],[0,3],[0,0]], [[2,1],[1,1],[1,2],[2,2],[2,1]]]]")},
    {"Empty", 2, 1, {".."}, json::array()},
};

class FootprintOutline : public testing::TestWithParam<OutlineCase> {};

TEST_P(FootprintOutline, IsTheBoundaryOfTheOccupiedCells)
{
    const OutlineCase &c = GetParam();
    const LasFootprint f = unit_grid(c);
    EXPECT_EQ(as_json(las_footprint_polygons(f)), c.polygons);
    uint64_t occupied = 0;
    // The occupied count is recounted from the drawing. Area equals it because each cell is one
    // square unit.
    for (const char *row : c.cells)
        occupied += uint64_t(std::count(row, row + c.cols, '#'));
    EXPECT_EQ(las_footprint_occupied(f), occupied);
    EXPECT_EQ(las_footprint_area(f), double(occupied));
}

INSTANTIATE_TEST_SUITE_P(Cells, FootprintOutline, testing::ValuesIn(outline_cases),
                         [](const testing::TestParamInfo<OutlineCase> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Files: an L of 255 points one metre apart (X 0-127 along Y 0, Y 0-127
// along X 0), scale 1, its extent agreeing: 128 cells across of one step
// each, each point in a cell of its own.

std::string wkt_vlr(const char *name, int epsg)
{
    // A minimal projected WKT carrying the EPSG code, stored NUL-terminated in a LASF_Projection
    // VLR with record ID 2112.
    const std::string wkt = std::string("PROJCS[\"") + name + "\",UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"" +
                            std::to_string(epsg) + "\"]]";
    return vlr("LASF_Projection", 2112, wkt + '\0');
}

std::string l_file(const std::string &crs_vlr, int32_t z = 0)
{
    // X and Y use scale 1 and offset 0, so raw values are metres. With a coordinate system VLR,
    // point data starts after it at 227 plus the VLR's size.
    LAS12Header h = las_header(2, 0, 20);
    h.XScaleFactor = h.YScaleFactor = 1;
    h.XOffset = h.YOffset = 0;
    h.NumberOfVariableLengthRecords = crs_vlr.empty() ? 0 : 1;
    h.OffsetToData = uint32_t(227 + crs_vlr.size());
    std::vector<Point> points;
    for (int32_t k = 0; k < 128; ++k)
        points.push_back({k, 0, z, 0x09});
    // The second arm starts at 1 so the origin is stored only once, giving 128 + 127 = 255 points.
    for (int32_t k = 1; k < 128; ++k)
        points.push_back({0, k, z, 0x09});
    return agreeing(record_bytes(h) + crs_vlr + point_records(points, 20));
}

// The footprint's cell size on each axis: one metre, one step of the 128-cell grid over 0 to 127.
constexpr double side = 1;

// The L's outline: one cell high along the bottom to 128, and one cell wide up the left to 128.
const json l_outline = {{{{0, 0}, {128, 0}, {128, side}, {side, side}, {side, 128}, {0, 128}, {0, 0}}}};

TEST(Footprint, IsGatheredInTheScanOfStoredAndCompressedPoints)
{
    // The footprints of a plain file, its compressed copy and a copy with a NaN min X must all
    // match each other, the L outline, and the counts built directly by las_footprint_lay and
    // las_footprint_add.
    TempDir dir;
    const std::string bytes = l_file("");
    write_file(dir / "l.las", bytes);
    LasFootprint added{};
    ASSERT_TRUE(las_footprint_lay(reinterpret_cast<const unsigned char *>(bytes.data()), &added));
    // The file has no VLR, so its 255 records of 20 bytes start at byte 227.
    las_footprint_add(reinterpret_cast<const unsigned char *>(bytes.data()) + 227, 255, 20, &added);
    ASSERT_EQ(velmora_las(dir, {"compress", "l.las", "l.laz"}).status, 0);
    // Without a usable stated extent the grid is laid over the records'.
    write_file(dir / "nan.las", with_value(bytes, offsetof(LAS12Header, MinX), std::nan("")));
    for (const char *name : {"l.las", "l.laz", "nan.las"}) {
        LasRead r;
        LazScan z;
        LasFootprint f{};
        ASSERT_EQ(las_or_laz_scan_footprint((dir / name).c_str(), false, LasPoints::compressed_too, &r, &z, &f), 0);
        EXPECT_EQ(f.cols, 128u);
        EXPECT_EQ(f.rows, 128u);
        EXPECT_EQ(las_footprint_occupied(f), 255u) << name;
        // counts[0] is the cell at the origin, holding the corner point once.
        EXPECT_EQ(f.counts[0], 1u);
        EXPECT_EQ(f.counts[127], 1u) << "the point on the extent's edge counts in the last cell";
        EXPECT_EQ(as_json(las_footprint_polygons(f)), l_outline) << name;
        // Scanning the file must count each cell the same way as adding the records directly does.
        EXPECT_EQ(f.counts, added.counts) << name << ": as las_footprint_add counts the records";
    }
}

// ---------------------------------------------------------------------------
// The report

// A run's standard output written to a file; its status.
int saved_as(const RunResult &r, const std::filesystem::path &path)
{
    // Lets a check --json run's output serve as a saved input for --from-json.
    write_file(path, r.out);
    return r.status;
}

struct Delivery {
    TempDir dir;
    Delivery()
    {
        // Three L files with the same footprint: a and b in different UTM zones, b also at raw Z
        // 7, and c with no coordinate system.
        write_file(dir / "a.las", l_file(wkt_vlr("NAD83 / UTM zone 15N", 26915)));
        write_file(dir / "b.las", l_file(wkt_vlr("NAD83 / UTM zone 16N", 26916), 7));
        write_file(dir / "c.las", l_file(""));
    }
};

TEST(VelmoraLasReport, SumsTheDeliveryForAPerson)
{
    Delivery d;
    // missing.las is refused. The points are 3 × 255 = 765, and the two EPSG codes raise only a
    // warning, so status 1 comes from the refusal.
    const RunResult r = velmora_las(d.dir, {"report", "a.las", "b.las", "c.las", "missing.las"});
    EXPECT_EQ(r.out, "a.las: ok\n"
                     "b.las: ok\n"
                     "c.las: ok\n"
                     "files: 4: 3 ok, 0 with findings, 1 refused\n"
                     "points: 765\n"
                     "codes: none\n"
                     "coordinate systems: EPSG:26915 (1 file), EPSG:26916 (1 file), none (1 file)\n"
                     "extent: 0 0 100 to 127 127 100.007\n"
                     "versions: 1.2 (3 files)\n"
                     "point formats: 0 (3 files)\n"
                     "warning: 2 coordinate systems in one delivery: EPSG:26915 (1 file), EPSG:26916 (1 file)\n");
    EXPECT_EQ(r.err, "velmora-las: missing.las: cannot be opened: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    // One coordinate system plus a file without one raises no warning, so this run exits 0.
    const RunResult same = velmora_las(d.dir, {"report", "a.las", "c.las"});
    EXPECT_EQ(same.status, 0) << same.out;
    // --fail-on warning turns the crs-mixed warning into status 1.
    const RunResult strict = velmora_las(d.dir, {"report", "--fail-on", "warning", "a.las", "b.las"});
    EXPECT_EQ(strict.status, 1) << "crs-mixed is a warning";
}

// The report made from saved check --json runs equals the report made from
// the files, in every output.
TEST(VelmoraLasReport, MergedFromCheckRunsEqualsStraight)
{
    Delivery d;
    ASSERT_EQ(saved_as(velmora_las(d.dir, {"check", "--json", "a.las"}), d.dir / "a.json"), 0);
    // b.json also holds the refused missing.las, so that run exits 1 and the merged report takes
    // the same refusal from its saved entry.
    ASSERT_EQ(saved_as(velmora_las(d.dir, {"check", "--json", "b.las", "missing.las"}), d.dir / "b.json"), 1);
    ASSERT_EQ(saved_as(velmora_las(d.dir, {"check", "--json", "c.las"}), d.dir / "c.json"), 0);
    const std::vector<std::string> files{"a.las", "b.las", "missing.las", "c.las"};
    const std::vector<std::string> saved{"--from-json", "a.json", "b.json", "c.json"};
    // Every pairing of output file (none, JSON, GeoJSON, HTML) with --json on standard output is
    // run both ways. The straight and merged runs write to different names so their files can be
    // compared.
    for (const char *out : {"", "r.json", "r.geojson", "r.html"}) {
        for (bool json_out : {false, true}) {
            std::vector<std::string> straight_args{"report"}, merged_args{"report"};
            if (json_out) {
                straight_args.push_back("--json");
                merged_args.push_back("--json");
            }
            if (*out) {
                straight_args.insert(straight_args.end(), {"-o", std::string("straight-") + out});
                merged_args.insert(merged_args.end(), {"-o", std::string("merged-") + out});
            }
            straight_args.insert(straight_args.end(), files.begin(), files.end());
            merged_args.insert(merged_args.end(), saved.begin(), saved.end());
            const RunResult straight = velmora_las(d.dir, straight_args);
            const RunResult merged = velmora_las(d.dir, merged_args);
            EXPECT_EQ(merged.out, straight.out) << out;
            EXPECT_EQ(merged.err, straight.err) << out;
            // Both runs include missing.las, so both exit 1.
            EXPECT_EQ(merged.status, 1) << out;
            EXPECT_EQ(straight.status, 1) << out;
            if (*out) {
                EXPECT_EQ(read_file(d.dir / ("merged-" + std::string(out))),
                          read_file(d.dir / ("straight-" + std::string(out))));
            }
        }
    }
}

TEST(VelmoraLasReport, JsonHoldsTheSummaryAndEveryCheckEntry)
{
    Delivery d;
    const RunResult r = velmora_las(d.dir, {"report", "--json", "a.las", "b.las"});
    const json j = json::parse(r.out);
    const json check = json::parse(velmora_las(d.dir, {"check", "--json", "a.las", "b.las"}).out);
    // The report's files array equals check --json of the same files.
    EXPECT_EQ(j["files"], check);
    EXPECT_EQ(j["summary"], json::parse(R"x({"files": 2, "ok": 2, "with_findings": 0, "refused": 0, "points": 510,
        "codes": {}, "crs": [{"crs": "EPSG:26915", "files": ["a.las"]}, {"crs": "EPSG:26916", "files": ["b.las"]}],
        "extent": {"min": [0, 0, 100], "max": [127, 127, 100.007]}, "gps_time": null,
        "versions": {"1.2": 2}, "point_formats": {"0": 2},
        "findings": [{"code": "crs-mixed", "severity": "warning",
                      "message": "2 coordinate systems in one delivery: EPSG:26915 (1 file), EPSG:26916 (1 file)",
                      "coordinate_systems": 2}]})x"));
    // 255 cells of one square metre, each holding one point.
    const double area = 255 * side * side;
    // density is points per square metre: 255 / 255 = 1.
    const json footprint = {{"cell_size", {side, side}}, {"cells", 255}, {"area", area},
                            {"density", 255 / area}, {"polygons", l_outline}};
    EXPECT_EQ(check[0]["footprint"], footprint);
    EXPECT_EQ(r.status, 0);
}

TEST(VelmoraLasReport, GeoJsonHasOneOutlinedFeaturePerFile)
{
    Delivery d;
    // Each file given gets one feature. The refused missing.las still has one, with null geometry.
    const RunResult r = velmora_las(d.dir, {"report", "-o", "d.geojson", "a.las", "missing.las"});
    EXPECT_EQ(r.status, 1);
    const json g = json::parse(read_file(d.dir / "d.geojson"));
    EXPECT_EQ(g["type"], "FeatureCollection");
    ASSERT_EQ(g["features"].size(), 2u);
    const json &a = g["features"][0];
    EXPECT_EQ(a["geometry"], json({{"type", "MultiPolygon"}, {"coordinates", l_outline}}));
    for (const json &polygon : a["geometry"]["coordinates"])
        for (const json &ring : polygon)
            EXPECT_EQ(ring.front(), ring.back()) << "a ring closes";
    EXPECT_EQ(a["properties"]["file"], "a.las");
    EXPECT_EQ(a["properties"]["verdict"], "ok");
    EXPECT_EQ(a["properties"]["crs"], "EPSG:26915");
    EXPECT_EQ(a["properties"]["points"], 255);
    const json &missing = g["features"][1];
    EXPECT_EQ(missing["geometry"], nullptr);
    EXPECT_EQ(missing["properties"]["verdict"], "refused");
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search restarts one character after each match, so overlapping matches are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(VelmoraLasReport, HtmlIsOneOfflinePageWithMapAndTable)
{
    Delivery d;
    // A file with NumberOfPointReturns set to 9 and a name holding markup characters, to show an
    // error row and name escaping.
    write_file(d.dir / "bad <b>.las", with_value(l_file(""), offsetof(LAS12Header, NumberOfPointReturns), 9u));
    const RunResult r = velmora_las(d.dir, {"report", "-o", "d.html", "a.las", "bad <b>.las", "missing.las"});
    EXPECT_EQ(r.status, 1);
    const std::string page = read_file(d.dir / "d.html");
    // The page's only "http" is the SVG namespace, so it names nothing else to fetch.
    EXPECT_EQ(occurrences(page, "http"), 1u) << "only the SVG namespace";
    EXPECT_EQ(occurrences(page, "xmlns=\"http://www.w3.org/2000/svg\""), 1u);
    // a.las and the bad file were scanned; missing.las has no footprint to draw.
    EXPECT_EQ(occurrences(page, "<path "), 2u) << "a footprint for each scanned file";
    EXPECT_EQ(occurrences(page, "<path fill-rule=\"evenodd\" fill=\"#2e7d32\""), 1u) << "ok is green";
    EXPECT_EQ(occurrences(page, "<path fill-rule=\"evenodd\" fill=\"#c62828\""), 1u) << "an error is red";
    EXPECT_EQ(occurrences(page, "<tr data-file="), 3u) << "a row for every file";
    // The bad name appears escaped twice, and the raw "<b>" never appears, so the name opens no
    // tag.
    EXPECT_EQ(occurrences(page, "data-file=\"bad &lt;b&gt;.las\""), 2u) << "names escaped";
    EXPECT_EQ(occurrences(page, "<b>"), 0u);
    EXPECT_EQ(occurrences(page, "<script>"), 1u);
    EXPECT_EQ(occurrences(page, "</html>\n"), 1u);
}

TEST(VelmoraLasReport, OutputIsReplacedOnlyWhenWritten)
{
    Delivery d;
    write_file(d.dir / "old.html", "old");
    // An existing output file is replaced when the report is written.
    const RunResult ok = velmora_las(d.dir, {"report", "-o", "old.html", "a.las"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_NE(read_file(d.dir / "old.html"), "old");
    // When the output path cannot be written, the text summary still goes to standard output, the
    // status is 1 and standard error names the path.
    const RunResult bad = velmora_las(d.dir, {"report", "-o", "no/such/folder/r.json", "a.las"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "a.las: ok\nfiles: 1: 1 ok, 0 with findings, 0 refused\npoints: 255\ncodes: none\n"
                       "coordinate systems: EPSG:26915 (1 file)\nextent: 0 0 100 to 127 127 100\n"
                       "versions: 1.2 (1 file)\npoint formats: 0 (1 file)\n");
    EXPECT_NE(bad.err.find("no/such/folder/r.json"), std::string::npos) << bad.err;
}

struct UsageCase {
    std::vector<std::string> args;
    const char *first_line;
};

TEST(VelmoraLasReport, UsageErrors)
{
    Delivery d;
    // Each misuse must exit 2 with nothing on standard output. Only the first line of standard
    // error is compared.
    const std::vector<UsageCase> cases = {
        {{"report", "-o", "r.txt", "a.las"},
         "velmora-las: the report's output must be named *.json, *.geojson or *.html, not 'r.txt'\n"},
        {{"check", "-o", "r.html", "a.las"}, "velmora-las: -o applies to report only\n"},
        {{"info", "--from-json", "a.json"}, "velmora-las: --from-json applies to report only\n"},
        {{"report", "a.las", "-o"}, "velmora-las: option '-o' needs an output file\n"},
        {{"report"}, "velmora-las: no files given to report\n"},
    };
    for (const UsageCase &c : cases) {
        const RunResult r = velmora_las(d.dir, c.args);
        EXPECT_EQ(r.status, 2) << c.first_line;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.first_line);
    }
}

TEST(VelmoraLasReport, ASavedRunThatIsNotCheckJsonIsRefused)
{
    Delivery d;
    // A file of text output is refused as not check --json, and a missing file as unreadable. Both
    // reasons are reported and the status is 1.
    write_file(d.dir / "text.json", "a.las: ok\n");
    const RunResult r = velmora_las(d.dir, {"report", "--from-json", "text.json", "none.json"});
    EXPECT_EQ(r.err, "velmora-las: text.json: not JSON, not the output of check --json\n"
                     "velmora-las: none.json: cannot be read: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace
