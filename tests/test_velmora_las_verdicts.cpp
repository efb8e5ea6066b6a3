// velmora-las verdicts on small fixtures: extents at the file's precision
// (with the independent model of las_model.h as the oracle on every public
// sample), odd return numbers and GPS times, EVLRs out of place, the
// coordinate system named, a refused file's readable header, the closing
// count and dry-run wording, names that are not UTF-8, and a hostile VLR
// table that must stay bounded.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "las_model.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Directory of the public LAS samples. Every path below is built by appending a file name, so the
// trailing slash is needed.
const std::string samples = std::string(TEST_DATA_DIR) + "/las/";

// ---------------------------------------------------------------------------
// The precision rule on every public sample, against the model

std::vector<std::string> readable_samples()
{
    // Only files that the independent model accepts become parameters, so a sample the model
    // refuses is never compared. MANIFEST.md is skipped by name.
    std::vector<std::string> files;
    for (const fs::directory_entry &e : fs::directory_iterator(samples)) {
        const std::string bytes = read_file(e.path());
        if (e.path().filename() != "MANIFEST.md" && las_model::las_update_model(data_of(bytes), bytes.size()).accepted)
            files.push_back(e.path().filename().string());
    }
    // directory_iterator yields entries in no set order. Sorting keeps the generated test list and
    // its names the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Each instance receives one sample's file name. The sample is copied into a fresh temporary
// directory, so the run sees only that file.
class PrecisionOnSample : public testing::TestWithParam<std::string> {};

// Findings for the extents the model puts half a step or more away; one
// warning with the records the model finds beyond the header by less.
TEST_P(PrecisionOnSample, ExtentFindingsAndWarningsAreTheModels)
{
    const std::string file = GetParam();
    TempDir dir;
    const std::string bytes = read_file(samples + file);
    write_file(dir / file, bytes);
    // check --json prints an array with one object per named file, and [0] is the only file here.
    const json j = json::parse(velmora_las(dir, {"check", "--json", file}).out)[0];
    const las_model::LasUpdateModel m = las_model::las_update_model(data_of(bytes), bytes.size());
    // The model fills six verdicts in the order of names below, max before min for X, Y and Z.
    // Index e therefore pairs each verdict with its field name.
    las_model::ExtentVerdict v[6];
    las_model::extent_verdicts(data_of(bytes), m, v);
    const char *const names[6] = {"max X", "min X", "max Y", "min Y", "max Z", "min Z"};
    json expected_findings = json::array();
    std::string outside;
    for (int e = 0; e < 6; ++e) {
        // A finding becomes one JSON object. Otherwise a nonzero count of records just outside
        // feeds the single warning line: for example, 1 outside on min X and 2 on max Z give "min
        // X 1, max Z 2".
        if (v[e].finding)
            expected_findings.push_back({{"field", names[e]},
                                         {"header", v[e].header},
                                         {"records", v[e].records},
                                         {"steps", std::isfinite(v[e].steps) ? json(v[e].steps) : json(nullptr)}});
        else if (v[e].outside != 0)
            outside += (outside.empty() ? "" : ", ") + std::string(names[e]) + " " + std::to_string(v[e].outside);
    }
    EXPECT_EQ(j["extent_findings"], expected_findings);
    const las_model::RecordOddities o = las_model::record_oddities(data_of(bytes), m);
    std::vector<std::string> expected_warnings;
    if (!outside.empty())
        expected_warnings.push_back("warning: records outside the header's extents by less than half a step: " +
                                    outside);
    for (const json &w : j["warnings"]) {
        const std::string text = finding_text(w);
        if (text.find("outside the header's extents") != std::string::npos) {
            // When the model expects no warning, the comparison with the empty string makes any
            // such warning from the program fail.
            EXPECT_EQ(text, expected_warnings.empty() ? "" : expected_warnings[0]);
        }
        if (text.find("above its number of returns") != std::string::npos) {
            // The count decides singular or plural: 1 gives "1 record" and 3 gives "3 records".
            EXPECT_EQ(text, "warning: " + std::to_string(o.above) + (o.above == 1 ? " record" : " records") +
                                " with a return number above its number of returns");
        }
    }
    // The loop above only checks warnings that are present. These lines also require each warning
    // to appear exactly when the model expects it.
    const bool warned = j["warnings"].dump().find("outside the header's extents") != std::string::npos;
    EXPECT_EQ(warned, !outside.empty());
    EXPECT_EQ(j["warnings"].dump().find("above its number") != std::string::npos, o.above != 0);
    EXPECT_EQ(o.nan_times, 0u) << "no sample holds a NaN time";
}

// test_name_of turns each sample's file name into a name gtest accepts for the instance.
INSTANTIATE_TEST_SUITE_P(Samples, PrecisionOnSample, testing::ValuesIn(readable_samples()),
                         [](const testing::TestParamInfo<std::string> &p) { return test_name_of(p.param); });

// ---------------------------------------------------------------------------
// The precision rule on a fixture: scale 0.01, two records at X 1.00 and
// 2.50, Y 3.00 and 4.00, Z 0.005 and 0.010 (scale 0.001).

std::string precision_file()
{
    // A LAS 1.2 header for format 0 with 20-byte records. With zero offsets, a stored integer
    // times its scale is the coordinate.
    LAS12Header h = las_header(2, 0, 20);
    h.XOffset = h.YOffset = h.ZOffset = 0;
    // Stored X 100 and 250, Y 300 and 400, and Z 5 and 10 give the coordinates named above. Flags
    // 0x09 make each record return 1 of 1.
    const std::string points = point_records({{100, 300, 5, 0x09}, {250, 400, 10, 0x09}}, 20);
    // agreeing runs before the edits, so each with_value below moves exactly one extent away from
    // the records.
    std::string bytes = agreeing(record_bytes(h) + points);
    bytes = with_value(bytes, offsetof(LAS12Header, MaxX), 2.5 + 0.004);  // 0.4 step out, records inside
    bytes = with_value(bytes, offsetof(LAS12Header, MinX), 1.0 + 0.003);  // 0.3 step: one record outside
    bytes = with_value(bytes, offsetof(LAS12Header, MaxY), 4.0 - 0.006);  // 0.6 step: a finding
    bytes = with_value(bytes, offsetof(LAS12Header, MinZ), 0.005 - 0.0007);  // 0.7 step: a finding
    return bytes;
}

TEST(VelmoraLasPrecision, HalfAStepIsAFindingLessIsAWarningAtMost)
{
    TempDir dir;
    const std::string bytes = precision_file();
    write_file(dir / "p.las", bytes);
    RunResult r = velmora_las(dir, {"check", "p.las"});
    // Max X lies 0.4 step out with both records inside, so it draws nothing. Min X at 0.3 step
    // leaves the record at 1.00 outside, which gives the warning. Only the two errors count toward
    // "2 findings".
    EXPECT_EQ(r.out, "p.las: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 2 points\n"
                     "p.las: error: max Y: header 3.99, records 4.00, 0.6 steps of 0.01\n"
                     "p.las: error: min Z: header 0.004, records 0.005, 0.7 steps of 0.001\n"
                     "p.las: warning: records outside the header's extents by less than half a step: min X 1\n"
                     "p.las: 2 findings\n");
    // Any finding makes check exit with status 1; warnings alone do not.
    EXPECT_EQ(r.status, 1);
    const json j = json::parse(velmora_las(dir, {"check", "--json", "p.las"}).out)[0];
    EXPECT_EQ(finding_lines(j["findings"]),
              std::vector<std::string>({"error: max Y: header 3.99, records 4.00, 0.6 steps of 0.01",
                                        "error: min Z: header 0.004, records 0.005, 0.7 steps of 0.001"}));
    EXPECT_EQ(j["extent_findings"][0]["field"], "max Y");
    // The header value in JSON is the double as written, not its rounded text.
    EXPECT_EQ(j["extent_findings"][0]["header"], 4.0 - 0.006);
    EXPECT_EQ(j["extent_findings"][0]["records"], 4.0);
    EXPECT_EQ(finding_lines(j["warnings"]),
              std::vector<std::string>({"warning: records outside the header's extents by less than half a step: min X 1"}));
    // The update changes what check finds, to the exact values of the
    // records, and leaves the extents less than half a step away.
    r = velmora_las(dir, {"update", "p.las"});
    // Only the two extents that were findings are rewritten. The closing line counts files, so
    // this one file is "1 updated".
    EXPECT_EQ(r.out, "p.las: max Y 3.99 -> 4.00\n"
                     "p.las: min Z 0.004 -> 0.005\n"
                     "1 updated, 0 unchanged, 0 refused\n");
    // The expected file is the fully agreeing form with max X and min X put back at their stated
    // values, since both stayed under half a step from the records.
    const LAS12Header stated = header_of(bytes);
    const std::string expected = with_value(with_value(agreeing(bytes), offsetof(LAS12Header, MaxX), stated.MaxX),
                                            offsetof(LAS12Header, MinX), stated.MinX);
    expect_same_file(read_file(dir / "p.las"), expected, "p.las");
    // After the update only the min X warning remains, so check exits with status 0.
    EXPECT_EQ(velmora_las(dir, {"check", "p.las"}).status, 0);
}

// A negative scale factor turns the largest stored value into the smallest
// coordinate: the update writes min <= max, and check then agrees.
TEST(VelmoraLasPrecision, ANegativeScaleGivesMinNoLargerThanMax)
{
    TempDir dir;
    LAS12Header h = las_header(2, 0, 20);
    // With scale -0.01 and offset 1000, stored 100 becomes 999 and stored 250 becomes 997.5. The
    // larger stored value gives the smaller coordinate.
    h.XScaleFactor = -0.01;
    h.XOffset = 1000;
    const std::string bytes = record_bytes(h) + point_records({{100, 300, 5, 0x09}, {250, 400, 10, 0x09}}, 20);
    write_file(dir / "neg.las", bytes);
    // The file is written without agreeing, so the update itself has to set the header's extents
    // from the records.
    ASSERT_EQ(velmora_las(dir, {"update", "--accept-fewer", "neg.las"}).status, 0);
    const std::string updated = read_file(dir / "neg.las");
    expect_same_file(updated, agreeing(bytes), "neg.las");
    const LAS12Header u = header_of(updated);
    // Max X comes from stored 100 and min X from stored 250, the reverse of their stored order.
    EXPECT_EQ(double(u.MaxX), 999.0);
    EXPECT_EQ(double(u.MinX), 997.5);
    const RunResult r = velmora_las(dir, {"check", "neg.las"});
    EXPECT_EQ(r.out, "neg.las: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 2 points\n"
                     "neg.las: ok\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Return numbers and GPS times

// Format 1: return 6 of 7 with a NaN time first, return 3 of 2, return 7
// of 7, return 1 of 1.
std::string odd_returns_file()
{
    // Format 1 adds an eight-byte GPS time to format 0's 20 bytes, making 28-byte records.
    LAS12Header h = las_header(2, 1, 28);
    std::string records;
    // In each flags byte the low three bits hold the return number and the next three hold the
    // number of returns. For example, 0x13 decodes as return 3 of 2.
    const struct {
        Point p;
        double time;
    } rows[] = {{{10, 20, 30, 0x3e}, std::nan("")}, {{11, 21, 31, 0x13}, 10.5}, {{12, 22, 32, 0x3f}, 20.25},
                {{13, 23, 33, 0x09}, 15}};
    for (const auto &row : rows)
        records += with_value(point_record(row.p, 28), 20, row.time);
    return agreeing(record_bytes(h) + records);
}

TEST(VelmoraLasReturns, OddReturnNumbersAndNanTimesAreWarnedOfWithCounts)
{
    TempDir dir;
    write_file(dir / "odd.las", odd_returns_file());
    RunResult r = velmora_las(dir, {"check", "odd.las"});
    // 0x3e and 0x3f are the two records with return 6 or 7, and only 0x13 has a return above its
    // count. Warnings alone leave the verdict at ok with status 0.
    EXPECT_EQ(r.out,
              "odd.las: LAS 1.2, point format 1, record length 28, header size 227, offset to points 227, 4 points\n"
              "odd.las: warning: 2 records with return number 6 or 7 (counted in no return)\n"
              "odd.las: warning: 1 record with a return number above its number of returns\n"
              "odd.las: warning: 1 record with a GPS time that is not a number (left out of the GPS time range)\n"
              "odd.las: ok\n");
    EXPECT_EQ(r.status, 0);
    const json j = json::parse(velmora_las(dir, {"info", "--json", "odd.las"}).out)[0];
    // The NaN time is left out, so the range runs from 10.5 to 20.25, and the 15 lies inside it.
    EXPECT_EQ(j["gps_time"], json({10.5, 20.25}));
    EXPECT_EQ(finding_text(j["warnings"].back()),
              "warning: 1 record with a GPS time that is not a number (left out of the GPS time range)");
    r = velmora_las(dir, {"info", "odd.las"});
    // Global encoding 0 makes the times week seconds, shown as a weekday and a time from the
    // week's start.
    EXPECT_NE(r.out.find("\n  GPS time: 10.5 20.25 (Sunday 00:00:10.5 to Sunday 00:00:20.25)\n"), std::string::npos)
        << r.out;
}

// ---------------------------------------------------------------------------
// EVLRs

TEST(VelmoraLasEvlrs, OutOfPlaceOrCutEvlrsAreFindings)
{
    TempDir dir;
    // A 1.4 header for format 6 with 30-byte records. Two records fill bytes 375 to 435.
    LAS14Header h = las14_header(4, 6, 30);
    const std::string points = point_records({{1, 2, 3, 0x11}, {4, 5, 6, 0x11}}, 30);
    // An EVLR header with no payload. Its bytes are appended after the points in the second file.
    LasEvlrHeader e{};
    std::memcpy(e.UserID, "fixture", 7);
    e.RecordID = 7;
    // Before the points: inside the header.
    h.StartOfFirstExtendedVariableLengthRecord = 100;
    // Start 100 lies inside the 375-byte header, where no EVLR can fit, hence "0 fit in the file".
    h.NumberOfExtendedVariableLengthRecords = 1;
    write_file(dir / "before.las", agreeing(las14_header_bytes(h) + points));
    // After two records, where the header states three: one of three fits.
    h.StartOfFirstExtendedVariableLengthRecord = 375 + 60;
    h.NumberOfExtendedVariableLengthRecords = 3;
    std::string inside = agreeing(las14_header_bytes(h) + points + record_bytes(e));
    // The point count is raised to 3 after agreeing. The header then claims points up to 375 + 3 ×
    // 30 = 465, so the EVLR at 435 falls inside them.
    inside = with_value(inside, offsetof(LAS14Header, NumberOfPointRecords), uint64_t(3));
    write_file(dir / "inside.las", inside);
    const RunResult r = velmora_las(dir, {"check", "before.las", "inside.las"});
    EXPECT_EQ(r.out,
              "before.las: LAS 1.4, point format 6, record length 30, header size 375, offset to points 375, 2 points\n"
              "before.las: error: extended variable length records start at 100, before the point records at 375\n"
              "before.las: error: extended variable length records: header 1, 0 fit in the file\n"
              "before.las: 2 findings\n"
              "inside.las: LAS 1.4, point format 6, record length 30, header size 375, offset to points 375, 3 points\n"
              "inside.las: error: point count: header 3, records 2; it may be truncated\n"
              "inside.las: error: extended variable length records start at 435, inside the point records (375 to 465)\n"
              "inside.las: error: extended variable length records: header 3, 1 fit in the file\n"
              "inside.las: 3 findings\n"
              "2 files: 0 ok, 2 with findings, 0 refused\n");
    // Findings in either file make the whole run's status 1.
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// The coordinate system


std::string shorts(const std::vector<uint16_t> &values)
{
    // Packs each value as two bytes in host order, the shape of a GeoTIFF key directory's 16-bit
    // entries.
    return std::string(reinterpret_cast<const char *>(values.data()), values.size() * 2);
}

// A 1.2 or 1.4 file with these VLRs before one agreeing point.
std::string file_with_vlrs(uint8_t minor, uint8_t format, uint16_t length, const std::vector<std::string> &vlrs,
                           uint16_t encoding = 0)
{
    // The 1.4 header struct serves both versions. For minor 2, only its first 227 bytes are kept
    // below.
    LAS14Header h = las14_header(minor == 4 ? 4 : 3, format, length);
    h.VersionMinor = minor;
    h.GlobalEncoding = encoding;
    const size_t header_size = minor == 4 ? 375 : 227;
    h.HeaderSize = uint16_t(header_size);
    std::string all;
    for (const std::string &v : vlrs)
        all += v;
    h.NumberOfVariableLengthRecords = uint32_t(vlrs.size());
    // The point follows the VLRs directly. For example, one 94-byte VLR string in a 1.2 file puts
    // the point at 227 + 94 = 321.
    h.OffsetToData = uint32_t(header_size + all.size());
    // The flags make the point return 1 of 1 in its format's bit layout: 0x09 with three-bit
    // fields for formats up to 5, and 0x11 with four-bit fields from 6 on.
    return agreeing(record_bytes(h).substr(0, header_size) + all +
                    point_records({{1, 2, 3, int8_t(format <= 5 ? 0x09 : 0x11)}}, length));
}

// One coordinate-system fixture: its file bytes, the exact block info prints, the crs JSON object
// (null when there is none), and the warnings in the order info ends with them.
struct CrsCase {
    const char *name;
    std::string bytes;
    const char *lines;  // info's lines from "coordinate system:" to before "records:"
    json crs;
    std::vector<std::string> warnings;
};

std::vector<CrsCase> crs_cases()
{
    // One GeoTIFF key directory shared by two cases below. Both cases expect horizontal EPSG 32128
    // and metre from it.
    const std::string keys = shorts({1, 1, 0, 5, 1024, 0, 1, 1, 2048, 0, 1, 4269, 3072, 0, 1, 32128, 3073, 34737, 20, 0,
                                     3076, 0, 1, 9001});
    const std::string wkt =
        "COMPD_CS[\"NAD83 / UTM zone 15N + NAVD88 height\",PROJCS[\"NAD83 / UTM zone 15N\",GEOGCS[\"NAD83\","
        "AUTHORITY[\"EPSG\",\"4269\"]],UNIT[\"metre\",1,AUTHORITY[\"EPSG\",\"9001\"]],AUTHORITY[\"EPSG\",\"26915\"]],"
        "VERT_CS[\"NAVD88 height\",VERT_DATUM[\"North American Vertical Datum 1988\",2005],"
        "UNIT[\"metre\",1],AUTHORITY[\"EPSG\",\"5703\"]]]";
    const std::string feet_wkt = "PROJCRS[\"NAD83 / California zone 5 (ftUS)\",BASEGEOGCRS[\"NAD83\",ID[\"EPSG\",4269]],"
                                 "LENGTHUNIT[\"US survey foot\",0.304800609601219],ID[\"EPSG\",2229]]";
    return {
        {"GeoTiffProjectedWithItsGeographic",
         file_with_vlrs(2, 0, 20, {vlr("LASF_Projection", 34735, keys),
                                   vlr("LASF_Projection", 34737, std::string("NAD83 / Oregon LCC|") + '\0')}),
         "  coordinate system: GeoTIFF keys\n  horizontal EPSG: 32128\n"
         "  coordinate system name: NAD83 / Oregon LCC\n  linear unit: metre\n",
         {{"source", "GeoTIFF keys"}, {"horizontal_epsg", 32128}, {"vertical_epsg", nullptr},
          {"name", "NAD83 / Oregon LCC"}, {"linear_unit", "metre"}},
         {}},
        {"CompoundWkt",
         file_with_vlrs(4, 6, 30, {vlr("LASF_Projection", 2112, wkt + '\0')}, 1u << 4),
         "  coordinate system: OGC WKT\n  horizontal EPSG: 26915\n  vertical EPSG: 5703\n"
         "  coordinate system name: NAD83 / UTM zone 15N + NAVD88 height\n  linear unit: metre\n",
         {{"source", "OGC WKT"}, {"horizontal_epsg", 26915}, {"vertical_epsg", 5703},
          {"name", "NAD83 / UTM zone 15N + NAVD88 height"}, {"linear_unit", "metre"}},
         // The fixture's point bytes give a time no week holds.
         {"warning: GPS week time from 1.3824172084878715e+306 to 1.3824172084878715e+306 s: outside a week (0 to 604800 s)"}},
        {"Wkt2InUsSurveyFeetWithoutTheWktBit",
         file_with_vlrs(4, 6, 30, {vlr("LASF_Projection", 2112, feet_wkt)}),
         "  coordinate system: OGC WKT\n  horizontal EPSG: 2229\n"
         "  coordinate system name: NAD83 / California zone 5 (ftUS)\n  linear unit: US survey foot\n",
         {{"source", "OGC WKT"}, {"horizontal_epsg", 2229}, {"vertical_epsg", nullptr},
          {"name", "NAD83 / California zone 5 (ftUS)"}, {"linear_unit", "US survey foot"}},
         {"warning: the file holds a WKT record, but the global encoding's WKT bit is not set",
          "warning: GPS week time from 1.3824172084878715e+306 to 1.3824172084878715e+306 s: outside a week (0 to 604800 s)"}},
        {"Format7WithGeoTiffKeysOnly",
         file_with_vlrs(4, 7, 36, {vlr("LASF_Projection", 34735, keys)}),
         "  coordinate system: GeoTIFF keys\n  horizontal EPSG: 32128\n  linear unit: metre\n",
         {{"source", "GeoTIFF keys"}, {"horizontal_epsg", 32128}, {"vertical_epsg", nullptr}, {"name", nullptr},
          {"linear_unit", "metre"}},
         {"warning: point format 7 needs a WKT coordinate system record; the file has none",
          "warning: GPS week time from 1.3824172084878715e+306 to 1.3824172084878715e+306 s: outside a week (0 to 604800 s)"}},
        {"NoneWithTheWktBitSet",
         file_with_vlrs(4, 6, 30, {}, 1u << 4),
         "  coordinate system: none\n",
         nullptr,
         {"warning: no coordinate system (neither GeoTIFF keys nor a WKT record)",
          "warning: point format 6 needs a WKT coordinate system record; the file has none",
          "warning: the global encoding's WKT bit is set, but the file holds no WKT record",
          "warning: GPS week time from 1.3824172084878715e+306 to 1.3824172084878715e+306 s: outside a week (0 to 604800 s)"}},
    };
}

// gtest prints each case by its name instead of dumping its bytes.
void PrintTo(const CrsCase &c, std::ostream *os) { *os << c.name; }

class CoordinateSystem : public testing::TestWithParam<CrsCase> {};

TEST_P(CoordinateSystem, InfoNamesItAsTheFileDoes)
{
    const CrsCase &c = GetParam();
    TempDir dir;
    write_file(dir / "c.las", c.bytes);
    const RunResult r = velmora_las(dir, {"info", "c.las"});
    EXPECT_EQ(r.status, 0);
    // The coordinate-system block runs from its first line up to the records line. If info has no
    // such block, the assert fails instead of comparing a wrong slice.
    const size_t from = r.out.find("  coordinate system:"), to = r.out.find("  records:");
    ASSERT_NE(from, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(from, to - from), c.lines);
    std::string warnings;
    for (const std::string &w : c.warnings)
        warnings += "  " + w + "\n";
    // The expected warnings must be the last lines of info's output, in this order, each indented
    // two spaces.
    EXPECT_EQ(r.out.substr(r.out.size() - warnings.size()), warnings);
    const json j = json::parse(velmora_las(dir, {"info", "--json", "c.las"}).out)[0];
    EXPECT_EQ(j["crs"], c.crs);
    EXPECT_EQ(finding_lines(j["warnings"]), c.warnings);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CoordinateSystem, testing::ValuesIn(crs_cases()),
                         [](const testing::TestParamInfo<CrsCase> &p) { return std::string(p.param.name); });

// One planted remark on the coordinate system that check prints, and its
// JSON object. The fixture's one record lies at X 500000.01, Y 4000000.02.
struct CrsRemark {
    const char *name;
    std::string bytes;
    const char *line;  // after "c.las: "
    json finding;
};

std::vector<CrsRemark> crs_remarks()
{
    // GTModelTypeGeoKey 2 (geographic), GeographicTypeGeoKey 4326.
    const std::string geographic = shorts({1, 1, 0, 2, 1024, 0, 1, 2, 2048, 0, 1, 4326});
    // A projected key set that sits beside a geographic WKT record, with the WKT bit left clear.
    const std::string projected = shorts({1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32615});
    const std::string wkt = "GEOGCS[\"WGS 84\",AUTHORITY[\"EPSG\",\"4326\"]]";
    return {
        {"GeographicOnMetres", file_with_vlrs(2, 0, 20, {vlr("LASF_Projection", 34735, geographic)}),
         "warning: the coordinate system is geographic (EPSG 4326), but the records reach X 500000.01 to 500000.01, "
         "Y 4000000.02 to 4000000.02: beyond longitude -180 to 180 or latitude -90 to 90",
         {{"code", "crs-implausible"}, {"severity", "warning"},
          {"message", "the coordinate system is geographic (EPSG 4326), but the records reach X 500000.01 to "
                      "500000.01, Y 4000000.02 to 4000000.02: beyond longitude -180 to 180 or latitude -90 to 90"},
          {"kind", "geographic"}, {"epsg", 4326}, {"min", {500000.01, 4000000.02}}, {"max", {500000.01, 4000000.02}}}},
        // The keys name the system, so the geographic WKT is not judged.
        {"WktBesideKeysWithoutTheBit",
         file_with_vlrs(4, 6, 30, {vlr("LASF_Projection", 34735, projected), vlr("LASF_Projection", 2112, wkt)}),
         "warning: the file holds a WKT record, but the global encoding's WKT bit is not set",
         {{"code", "wkt-record-without-bit"}, {"severity", "warning"},
          {"message", "the file holds a WKT record, but the global encoding's WKT bit is not set"}}},
    };
}

void PrintTo(const CrsRemark &c, std::ostream *os) { *os << c.name; }

class CrsRemarkCheck : public testing::TestWithParam<CrsRemark> {};

TEST_P(CrsRemarkCheck, CheckPrintsItAndItsObject)
{
    const CrsRemark &c = GetParam();
    TempDir dir;
    write_file(dir / "c.las", c.bytes);
    const RunResult r = velmora_las(dir, {"check", "c.las"});
    // The first line is the layout line, which is kept as printed and not checked here.
    const std::string layout = r.out.substr(0, r.out.find('\n') + 1);
    // A single warning still ends in ok.
    EXPECT_EQ(r.out, layout + "c.las: " + c.line + "\nc.las: ok\n");
    EXPECT_EQ(r.status, 0);
    const json j = json::parse(velmora_las(dir, {"check", "--json", "c.las"}).out)[0];
    EXPECT_EQ(j["warnings"], json::array({c.finding}));
    EXPECT_EQ(j["findings"], json::array());
    // info shows it too.
    EXPECT_NE(velmora_las(dir, {"info", "c.las"}).out.find("\n  " + std::string(c.line) + "\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CrsRemarkCheck, testing::ValuesIn(crs_remarks()),
                         [](const testing::TestParamInfo<CrsRemark> &p) { return std::string(p.param.name); });

// The record that names the system, by one rule in text and JSON alike: with
// GeoTIFF keys and a WKT record, the 1.4 WKT bit decides.
TEST(CoordinateSystemSource, TheWktBitChoosesBetweenKeysAndWkt)
{
    // Both records are present in each case; only the encoding differs.
    const std::string keys = shorts({1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32615});
    const std::string wkt = "PROJCS[\"NAD83 / UTM zone 15N\",AUTHORITY[\"EPSG\",\"26915\"]]";
    const struct {
        uint16_t encoding;
        const char *source;
        int epsg;
    } cases[] = {{0, "GeoTIFF keys", 32615}, {1u << 4, "OGC WKT", 26915}};
    // With encoding 0 the keys name the system as EPSG 32615. With bit 4 set, the WKT names it as
    // EPSG 26915.
    for (const auto &c : cases) {
        TempDir dir;
        write_file(dir / "c.las", file_with_vlrs(4, 6, 30, {vlr("LASF_Projection", 34735, keys),
                                                            vlr("LASF_Projection", 2112, wkt)},
                                                 c.encoding));
        EXPECT_NE(velmora_las(dir, {"info", "c.las"}).out.find("\n  coordinate system: " + std::string(c.source) +
                                                               "\n  horizontal EPSG: " + std::to_string(c.epsg) + "\n"),
                  std::string::npos);
        const json info = json::parse(velmora_las(dir, {"info", "--json", "c.las"}).out)[0];
        EXPECT_EQ(info["coordinate_system"], c.source);
        EXPECT_EQ(info["crs"]["source"], c.source);
        const json check = json::parse(velmora_las(dir, {"check", "--json", "c.las"}).out)[0];
        // check must report the same crs object that info does.
        EXPECT_EQ(check["crs"], info["crs"]);
    }
}

// info's GPS time range read as a date and as a time of the week; JSON keeps
// the doubles and adds the texts.
TEST(GpsTimeText, InfoShowsDatesAndWeekTimes)
{
    // Encoding 1 marks an adjusted standard GPS time, shown as a UTC date and time. Encoding 0
    // marks a week time, shown as a weekday and a time.
    const struct {
        uint16_t encoding;
        double time;
        const char *raw, *text;
    } cases[] = {
        // 1e9 + 187000000.5 GPS seconds from 1980-01-06, less 18 leap seconds.
        {1, 187000000.5, "187000000.5", "2017-08-17 10:13:02.5 UTC"},
        // Two days, 14:03:27.5.
        {0, 2 * 86400 + 14 * 3600 + 3 * 60 + 27.5, "223407.5", "Tuesday 14:03:27.5"},
    };
    for (const auto &c : cases) {
        TempDir dir;
        std::string bytes = file_with_vlrs(2, 1, 28, {}, c.encoding);
        // Overwrites the time of the only point. The header is 227 bytes, there are no VLRs, and
        // the time sits at byte 20 of the record.
        std::memcpy(bytes.data() + 227 + 20, &c.time, sizeof c.time);
        write_file(dir / "t.las", bytes);
        const std::string time = c.raw;
        EXPECT_NE(velmora_las(dir, {"info", "t.las"})
                      .out.find("\n  GPS time: " + time + " " + time + " (" + c.text + " to " + c.text + ")\n"),
                  std::string::npos)
            << c.text;
        const json j = json::parse(velmora_las(dir, {"info", "--json", "t.las"}).out)[0];
        EXPECT_EQ(j["gps_time"], json({c.time, c.time}));
        EXPECT_EQ(j["gps_time_text"], json({c.text, c.text}));
    }
}

// ---------------------------------------------------------------------------
// A refused file's readable header

TEST(VelmoraLasInfo, ARefusedFileShowsItsHeaderAndVlrsThenWhy)
{
    TempDir dir;
    // A public sample whose header states point format 14 under LAS 1.2, so the file is refused
    // before its points are scanned.
    write_file(dir / "f.las", read_file(samples + "lasvalidate_las12_point_data_format.las"));
    const RunResult r = velmora_las(dir, {"info", "f.las"});
    EXPECT_EQ(r.out, "f.las:\n"
                     "  FileSourceID: 0\n"
                     "  GlobalEncoding: 0\n"
                     "  GPSTimeType: GPS week time\n"
                     "  ProjectID: 00000000-0000-0000-0000-000000000000\n"
                     "  VersionMajor: 1\n"
                     "  VersionMinor: 2\n"
                     "  SystemIdentifier: LAStools (c) by Martin Isenburg\n"
                     "  GeneratingSoftware: las2las (version 130902)\n"
                     "  FileCreationDayOfYear: 151\n"
                     "  FileCreationYear: 2012\n"
                     "  HeaderSize: 227\n"
                     "  OffsetToPointData: 321\n"
                     "  NumberOfVariableLengthRecords: 1\n"
                     "  PointDataFormatID: 14\n"
                     "  PointDataRecordLength: 28\n"
                     "  NumberOfPointRecords: 100\n"
                     "  NumberOfPointsByReturn: 92 8 0 0 0\n"
                     "  ScaleFactor: 0.01 0.01 0.01\n"
                     "  Offset: 0.00 0.00 0.00\n"
                     "  Max: 309240.70 6143469.88 468.56\n"
                     "  Min: 309240.00 6143460.73 459.36\n"
                     "  VLR: user LASF_Projection, record 34735, length 40, \"by LAStools of Martin Isenburg\"\n"
                     "  coordinate system: GeoTIFF keys\n"
                     "  horizontal EPSG: 32755\n"
                     "  linear unit: metre\n"
                     "  points not scanned: point data format 14 is not defined for LAS 1.2\n");
    // The reason goes to standard error as well as into the listing's last line, and the refusal
    // gives status 1.
    EXPECT_EQ(r.err, "velmora-las: f.las: point data format 14 is not defined for LAS 1.2\n");
    EXPECT_EQ(r.status, 1);
    // The JSON keeps the refusal reason next to the header, VLRs and crs that could still be read.
    const json j = json::parse(velmora_las(dir, {"info", "--json", "f.las"}).out)[0];
    EXPECT_EQ(j["refused"], "point data format 14 is not defined for LAS 1.2");
    EXPECT_EQ(j["header"]["PointDataFormatID"], 14);
    EXPECT_EQ(j["vlrs"].size(), 1u);
    EXPECT_EQ(j["crs"]["horizontal_epsg"], 32755);
}

// The waveform data packet record of 1.3 is an extended record of its own,
// where the header says the packets start: listed with the EVLRs.
TEST(VelmoraLasInfo, Las13ListsItsWaveformDataPacketRecord)
{
    TempDir dir;
    write_file(dir / "w.las", read_file(samples + "laspy_simple1_3.las"));
    const RunResult r = velmora_las(dir, {"info", "w.las"});
    EXPECT_NE(r.out.find("  VLR: user LASF_Spec, record 100, length 26, \"Waveform Data\"\n"
                         "  EVLR: user LAS_Spec, record 65535, length 100, \"WF Data\"\n"
                         "  coordinate system: GeoTIFF keys\n"),
              std::string::npos)
        << r.out;
    const json j = json::parse(velmora_las(dir, {"info", "--json", "w.las"}).out)[0];
    // The waveform packet record is listed last and flagged as extended.
    EXPECT_EQ(j["vlrs"].back(), json({{"extended", true},
                                      {"user_id", "LAS_Spec"},
                                      {"record_id", 65535},
                                      {"length", 100},
                                      {"description", "WF Data"}}));
    // vlr_total counts every VLR and EVLR read, whether listed or not.
    EXPECT_EQ(j["vlr_total"], 6);
}

// ---------------------------------------------------------------------------
// Reports

TEST(VelmoraLasReport, DryRunJsonSaysWhatItWouldDo)
{
    TempDir dir;
    write_file(dir / "a.las", precision_file());
    // b.las already agrees with its records, so an update leaves it unchanged.
    write_file(dir / "b.las", agreeing(precision_file()));
    const std::string before = read_file(dir / "a.las");
    const json j = json::parse(velmora_las(dir, {"update", "--dry-run", "--json", "a.las", "b.las"}).out);
    EXPECT_EQ(j[0]["result"], "would update");
    EXPECT_EQ(j[0]["dry_run"], true);
    EXPECT_EQ(j[1]["result"], "unchanged");
    // The dry run must leave a.las byte for byte as it was.
    EXPECT_TRUE(read_file(dir / "a.las") == before);
    const json real = json::parse(velmora_las(dir, {"update", "--json", "a.las"}).out);
    EXPECT_EQ(real[0]["result"], "updated");
    // A real run reports "updated" and carries no dry_run key at all.
    EXPECT_FALSE(real[0].contains("dry_run"));
}

// The byte 0xff and the text \xff name different files in text and JSON.
TEST(VelmoraLasReport, ABackslashInANameCannotPassForAnEscapedByte)
{
    TempDir dir;
    // One name holds the raw byte 0xff, which is not UTF-8. The other holds a backslash followed
    // by "xff".
    const std::string byte_name = "a\xff.las", text_name = "a\\xff.las";
    const std::string bytes = agreeing(record_bytes(las_header(2, 0, 20)) + point_records({{1, 2, 3, 0x09}}, 20));
    write_file(dir / byte_name, bytes);
    write_file(dir / text_name, bytes);
    const RunResult r = velmora_las(dir, {"check", byte_name, text_name});
    const std::string layout = ": LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 1 point\n";
    // The raw byte prints as \xff and the literal backslash is doubled, so the two names never
    // print alike. JSON escapes each backslash once more.
    EXPECT_EQ(r.out, "a\\xff.las" + layout + "a\\xff.las: ok\n" + "a\\\\xff.las" + layout + "a\\\\xff.las: ok\n" +
                         "2 files: 2 ok, 0 with findings, 0 refused\n");
    const json j = json::parse(velmora_las(dir, {"check", "--json", byte_name, text_name}).out);
    EXPECT_EQ(j[0]["file"], "a\\xff.las");
    EXPECT_EQ(j[1]["file"], "a\\\\xff.las");
}

// ---------------------------------------------------------------------------
// A hostile VLR table: 0xffffffff VLRs stated, OffsetToData at 100 MiB, a
// sparse file of a few KB on disk whose zeros read as empty VLRs.

constexpr uint32_t hostile_offset = 100u << 20;
// Each empty VLR takes a 54-byte header, so (104857600 - 227) / 54 = 1941803 of them fit between
// the header and the points.
constexpr uint64_t hostile_fitting = (hostile_offset - 227) / 54;

void write_hostile(const fs::path &path)
{
    LAS12Header h = las_header(2, 0, 20);
    h.NumberOfVariableLengthRecords = 0xffffffffu;
    h.OffsetToData = hostile_offset;
    // Only the 227 header bytes are written. truncate then extends the file with zeros up to the
    // stated offset.
    write_file(path, record_bytes(h));
    ASSERT_EQ(truncate(path.c_str(), off_t(hostile_offset)), 0);
}

TEST(VelmoraLasHostileVlrs, InfoListsTheFirstThousandAndCountsTheRest)
{
    TempDir dir;
    write_hostile(dir / "h.las");
    RunResult r = velmora_las(dir, {"info", "h.las"});
    EXPECT_EQ(r.status, 0);
    // A zero-filled VLR header reads as an empty user ID, record 0, length 0 and an empty
    // description.
    const std::string vlr_line = "  VLR: user , record 0, length 0, \"\"\n";
    size_t listed = 0;
    for (size_t at = r.out.find(vlr_line); at != std::string::npos; at = r.out.find(vlr_line, at + 1))
        ++listed;
    // The text listing stops at las_listed_vlrs entries, however many VLRs fit.
    EXPECT_EQ(listed, las_listed_vlrs);
    // The remainder line follows the last listed VLR. With 1000 listed, it states 1941803 - 1000 =
    // 1940803 more.
    EXPECT_NE(r.out.find(vlr_line + "  and " + std::to_string(hostile_fitting - 1000) +
                         " more VLRs and EVLRs, not listed\n  coordinate system: none\n"),
              std::string::npos);
    const json j = json::parse(velmora_las(dir, {"info", "--json", "h.las"}).out)[0];
    EXPECT_EQ(j["vlrs"].size(), 1000u);
    EXPECT_EQ(j["vlr_total"], hostile_fitting);
    r = velmora_las(dir, {"check", "h.las"});
    // check compares the stated 4294967295 with the count that actually fits before the points.
    EXPECT_NE(r.out.find("h.las: error: variable length records: header 4294967295, " + std::to_string(hostile_fitting) +
                         " fit before the points\n"),
              std::string::npos);
}

// Memory does not grow with the count: under a 256 MiB address space limit
// the run lists and counts as without one.
TEST(VelmoraLasHostileVlrs, InfoRunsInAModestAddressSpace)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the limit";
    TempDir dir;
    write_hostile(dir / "h.las");
    // ulimit -v takes KiB, so 262144 KiB is 256 MiB. exec replaces the shell, so the status seen
    // is the program's own.
    const RunResult limited = run_program(
        {"/bin/sh", "-c", std::string("ulimit -v 262144 && exec '") + VELMORA_LAS_EXE + "' info --json h.las"},
        dir.path.string());
    EXPECT_EQ(limited.status, 0) << limited.err;
    EXPECT_EQ(json::parse(limited.out)[0]["vlr_total"], hostile_fitting);
}

// An allocation that fails becomes the file's refusal, never an abort.
TEST(VelmoraLasHostileVlrs, MemoryRunningOutRefusesTheFile)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
    TempDir dir;
    write_hostile(dir / "h.las");
    for (const char *command : {"info", "check"}) {
        // The preload makes allocations above the set size fail. Both info and check must turn
        // that failure into a refusal on standard error with status 1.
        const RunResult r = run_program({VELMORA_LAS_EXE, command, "h.las"}, dir.path.string(),
                                        with_preload({"VELMORA_FAIL_ALLOC_OVER=60000"}, ALLOC_FAULT_PRELOAD));
        EXPECT_EQ(r.err, "velmora-las: h.las: not enough memory to read the variable length records\n") << command;
        EXPECT_EQ(r.status, 1) << command;
    }
}

}  // namespace
