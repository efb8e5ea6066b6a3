// velmora-las findings as values: one small file per code with one planted
// fault, its text line and its JSON object; --fail-on at the boundary
// between errors and warnings; folders as arguments.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A LAS 1.2 file of one point, return 1 of 1, its header agreeing.
std::string las12(uint8_t format = 0, uint16_t length = 20, int8_t returns = 0x09)
{
    // The returns byte packs the return number in bits 0 to 2 and the number of returns in bits 3
    // to 5 for point formats 0 to 5, so the default 0x09 is return 1 of 1. Planted cases pass
    // other bytes, such as 0x08 for return 0 of 1, 0x3e for return 6 of 7 and 0x13 for return 3 of
    // 2.
    return agreeing(record_bytes(las_header(2, format, length)) + point_records({{100, 200, 300, returns}}, length));
}

// A LAS 1.4 file of one point, its header agreeing.
std::string las14(uint8_t format, uint16_t length)
{
    // Point formats 6 and above hold the return number and the number of returns in two 4-bit
    // fields, so return 1 of 1 is 0x11 there instead of 0x09.
    const int8_t returns = format <= 5 ? 0x09 : 0x11;
    return agreeing(las14_header_bytes(las14_header(4, format, length)) +
                    point_records({{100, 200, 300, returns}}, length));
}

// T is deduced from the argument, so each caller casts its literal to the width of the header
// field it overwrites, as with uint32_t(2) or uint16_t(226). A bare double such as 500001.5 stays
// a double. Callers use it for LAS 1.4 offsets as well as for 1.2.
template <typename T>
std::string with12(const std::string &bytes, size_t at, T value)
{
    return with_value(bytes, at, value);
}

// The first line check prints for an unaltered las12() file, 227 being the size of the 1.2 header
// block. Cases whose fault leaves that line as it is append their finding lines to it.
constexpr const char *layout12 =
    "f.las: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 1 point\n";
// The same first line for las14(1, 28), whose 1.4 header block is 375 bytes.
constexpr const char *layout14_1 =
    "f.las: LAS 1.4, point format 1, record length 28, header size 375, offset to points 375, 1 point\n";

// One planted fault: the file, what check prints, its exit status, and the
// finding's JSON object as check gives it.
struct Planted {
    // Used both as the test name and by PrintTo, so it must be a valid gtest name of letters,
    // digits and underscores.
    const char *name;
    // A generator rather than stored bytes, so each test builds its own copy of the file.
    std::function<std::string()> make;
    // The exact standard output of a plain check, whose last line is always the summary "f.las: 1
    // finding" or "f.las: ok".
    std::string out;
    // Expected exit status without --fail-on: 1 when the finding is an error, 0 when it is a
    // warning.
    int status;
    // The whole object expected in the JSON list; its "severity" also decides which list the JSON
    // test looks in.
    json finding;
};

// Worked numbers for the extent cases: the one record's X reads 500001.00 at a scale of 0.01, so a
// stated max X of 500001.5 is 0.5 / 0.01 = 50 steps off, an error. A max X of 500000.996 leaves
// the record 0.004, or 0.4 of a step, outside the stated extent, which is only a warning.
// ReturnCount writes 4 bytes past the start of the by-return array, its second slot, turning
// header counts 1 0 0 0 0 into 1 1 0 0 0. GpsTimeNan writes the NaN 20 bytes into the first
// format-1 record, where its GPS time follows the 20 bytes a format-0 record shares, and then
// passes the bytes through agreeing again.
std::vector<Planted> planted()
{
    using H = LAS12Header;
    using H14 = LAS14Header;
    return {
        {"PointCount", [] { return with12(las12(), offsetof(H, NumberOfPointReturns), uint32_t(2)); },
         "f.las: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 2 points\n"
         "f.las: error: point count: header 2, records 1; it may be truncated\nf.las: 1 finding\n",
         1,
         {{"code", "point-count"}, {"severity", "error"},
          {"message", "point count: header 2, records 1; it may be truncated"}, {"field", "point count"},
          {"header", 2}, {"records", 1}}},
        {"ReturnCount", [] { return with12(las12(), offsetof(H, NumberOfPointsByReturn) + 4, uint32_t(1)); },
         std::string(layout12) +
             "f.las: error: points by return: header 1 1 0 0 0, records 1 0 0 0 0\nf.las: 1 finding\n",
         1,
         {{"code", "return-count"}, {"severity", "error"},
          {"message", "points by return: header 1 1 0 0 0, records 1 0 0 0 0"}, {"field", "points by return"},
          {"header", {1, 1, 0, 0, 0}}, {"records", {1, 0, 0, 0, 0}}}},
        {"Extent", [] { return with12(las12(), offsetof(H, MaxX), 500001.5); },
         std::string(layout12) +
             "f.las: error: max X: header 500001.50, records 500001.00, 50 steps of 0.01\nf.las: 1 finding\n",
         1,
         {{"code", "extent"}, {"severity", "error"},
          {"message", "max X: header 500001.50, records 500001.00, 50 steps of 0.01"}, {"field", "max X"},
          {"header", 500001.5}, {"records", 500001.0}, {"steps", 50.0}}},
        {"HeaderSize", [] { return with12(las12(), offsetof(H, HeaderSize), uint16_t(226)); },
         "f.las: LAS 1.2, point format 0, record length 20, header size 226, offset to points 227, 1 point\n"
         "f.las: error: header size 226 is smaller than the 227-byte header block\nf.las: 1 finding\n",
         1,
         {{"code", "header-size"}, {"severity", "error"},
          {"message", "header size 226 is smaller than the 227-byte header block"}, {"header_size", 226},
          {"header_block", 227}}},
        {"PointRegion", [] { return las12() + std::string(7, '\x55'); },
         std::string(layout12) + "f.las: error: the point region ends in a partial record of 7 bytes\nf.las: 1 finding\n",
         1,
         {{"code", "point-region"}, {"severity", "error"},
          {"message", "the point region ends in a partial record of 7 bytes"}, {"partial_bytes", 7}}},
        {"VlrHeaders", [] { return with12(las12(), offsetof(H, NumberOfVariableLengthRecords), uint32_t(1)); },
         std::string(layout12) +
             "f.las: error: variable length records: header 1, 0 fit before the points\nf.las: 1 finding\n",
         1,
         {{"code", "vlr-headers"}, {"severity", "error"},
          {"message", "variable length records: header 1, 0 fit before the points"}, {"header", 1},
          {"fitting", 0}}},
        {"LegacyCountInFormat1", [] { return with12(las14(1, 28), offsetof(H14, LegacyNumberOfPointRecords), uint32_t(2)); },
         std::string(layout14_1) + "f.las: error: legacy point count: header 2, records 1\nf.las: 1 finding\n", 1,
         {{"code", "legacy-count"}, {"severity", "error"}, {"message", "legacy point count: header 2, records 1"},
          {"field", "legacy point count"}, {"header", 2}, {"records", 1}}},
        {"LegacyCountInFormat6IsAWarning",
         [] { return with12(las14(6, 30), offsetof(H14, LegacyNumberOfPointRecords), uint32_t(1)); },
         "f.las: LAS 1.4, point format 6, record length 30, header size 375, offset to points 375, 1 point\n"
         "f.las: warning: legacy point count: header 1, records 0\nf.las: ok\n",
         0,
         {{"code", "legacy-count"}, {"severity", "warning"}, {"message", "legacy point count: header 1, records 0"},
          {"field", "legacy point count"}, {"header", 1}, {"records", 0}}},
        {"LegacyReturnCount",
         [] { return with12(las14(1, 28), offsetof(H14, LegacyNumberOfPointsByReturn) + 4, uint32_t(1)); },
         std::string(layout14_1) +
             "f.las: error: legacy points by return: header 1 1 0 0 0, records 1 0 0 0 0\nf.las: 1 finding\n",
         1,
         {{"code", "legacy-return-count"}, {"severity", "error"},
          {"message", "legacy points by return: header 1 1 0 0 0, records 1 0 0 0 0"},
          {"field", "legacy points by return"}, {"header", {1, 1, 0, 0, 0}}, {"records", {1, 0, 0, 0, 0}}}},
        {"ExtentMargin", [] { return with12(las12(), offsetof(H, MaxX), 500000.996); },
         std::string(layout12) +
             "f.las: warning: records outside the header's extents by less than half a step: max X 1\nf.las: ok\n",
         0,
         {{"code", "extent-margin"}, {"severity", "warning"},
          {"message", "records outside the header's extents by less than half a step: max X 1"},
          {"records_outside", {{"max X", 1}}}}},
        {"ReturnZero", [] { return las12(0, 20, 0x08); },
         std::string(layout12) + "f.las: warning: 1 record with return number 0 (counted in no return)\nf.las: ok\n", 0,
         {{"code", "return-zero"}, {"severity", "warning"},
          {"message", "1 record with return number 0 (counted in no return)"}, {"records", 1}}},
        {"ReturnSixOrSeven", [] { return las12(0, 20, 0x3e); },
         std::string(layout12) + "f.las: warning: 1 record with return number 6 or 7 (counted in no return)\nf.las: ok\n",
         0,
         {{"code", "return-six-seven"}, {"severity", "warning"},
          {"message", "1 record with return number 6 or 7 (counted in no return)"}, {"records", 1}}},
        {"ReturnAboveReturns", [] { return las12(0, 20, 0x13); },
         std::string(layout12) +
             "f.las: warning: 1 record with a return number above its number of returns\nf.las: ok\n",
         0,
         {{"code", "return-above-returns"}, {"severity", "warning"},
          {"message", "1 record with a return number above its number of returns"}, {"records", 1}}},
        {"GpsTimeNan", [] { return agreeing(with12(las12(1, 28), 227 + 20, std::nan(""))); },
         "f.las: LAS 1.2, point format 1, record length 28, header size 227, offset to points 227, 1 point\n"
         "f.las: warning: 1 record with a GPS time that is not a number (left out of the GPS time range)\nf.las: ok\n",
         0,
         {{"code", "gps-time-nan"}, {"severity", "warning"},
          {"message", "1 record with a GPS time that is not a number (left out of the GPS time range)"},
          {"records", 1}}},
    };
}

// gtest calls PrintTo to show a parameter, so a failing case is named rather than dumped as raw
// bytes of a std::function and a json value.
void PrintTo(const Planted &c, std::ostream *os) { *os << c.name; }

class PlantedFault : public testing::TestWithParam<Planted> {};

// Checks stdout byte for byte, an empty stderr, and that warnings alone exit 0 while an error
// exits 1.
TEST_P(PlantedFault, CheckPrintsItsLineWithItsSeverity)
{
    const Planted &c = GetParam();
    TempDir dir;
    write_file(dir / "f.las", c.make());
    const RunResult r = velmora_las(dir, {"check", "f.las"});
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
}

// In the JSON, errors sit under "findings" and warnings under "warnings". Each planted file must
// put exactly its one entry in the right list and leave the other list an empty array.
TEST_P(PlantedFault, JsonHoldsItsCodeSeverityMessageAndFigures)
{
    const Planted &c = GetParam();
    TempDir dir;
    write_file(dir / "f.las", c.make());
    const RunResult r = velmora_las(dir, {"check", "--json", "f.las"});
    EXPECT_EQ(r.status, c.status);
    const json j = json::parse(r.out).at(0);
    // The severity of the expected object picks the list, so a warning reported as an error fails
    // here instead of comparing equal in the wrong list.
    const json &list = j.at(c.finding["severity"] == "error" ? "findings" : "warnings");
    ASSERT_EQ(list.size(), 1u) << list;
    EXPECT_EQ(list[0], c.finding);
    EXPECT_EQ(j.at(c.finding["severity"] == "error" ? "warnings" : "findings"), json::array());
}

// A warning fails the check only when asked; an error fails it either way.
TEST_P(PlantedFault, FailOnWarningFailsEveryFinding)
{
    const Planted &c = GetParam();
    TempDir dir;
    write_file(dir / "f.las", c.make());
    const RunResult r = velmora_las(dir, {"check", "--fail-on", "warning", "f.las"});
    // rfind finds the last "f.las: " line, which is the summary; everything before it must stay as
    // it is, and only the summary becomes "1 finding". For a warning case, "f.las: ok" becomes
    // "f.las: 1 finding", and for an error case the line does not change.
    EXPECT_EQ(r.out, c.out.substr(0, c.out.rfind("f.las: ")) + "f.las: 1 finding\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The --fail-on=error spelling must give the same status as no option at all, which also
    // covers the form with an equals sign.
    EXPECT_EQ(velmora_las(dir, {"check", "--fail-on=error", "f.las"}).status, c.status);
}

// The lambda names each instance after its Planted name, so the suite shows, for example,
// Codes/PlantedFault.Extent.
INSTANTIATE_TEST_SUITE_P(Codes, PlantedFault, testing::ValuesIn(planted()),
                         [](const testing::TestParamInfo<Planted> &p) { return std::string(p.param.name); });

// The EVLR findings, planted in a 1.4 file of two points.
TEST(PlantedEvlrFault, EachHasItsCode)
{
    // Every file here is LAS 1.4, point format 6, with 30-byte records and two points, so the
    // points fill bytes 375 to 435.
    TempDir dir;
    LAS14Header h = las14_header(4, 6, 30);
    const std::string points = point_records({{1, 2, 3, 0x11}, {4, 5, 6, 0x11}}, 30);
    LasEvlrHeader e{};
    std::memcpy(e.UserID, "fixture", 7);
    // For before.las, the EVLRs are said to start at 100, which lies inside the 375-byte header.
    // No EVLR bytes follow the points, so the one record the header claims cannot fit, giving two
    // findings.
    h.StartOfFirstExtendedVariableLengthRecord = 100;
    h.NumberOfExtendedVariableLengthRecords = 1;
    write_file(dir / "before.las", agreeing(las14_header_bytes(h) + points));
    // For inside.las, the start is 375 + 30 = 405, the first byte of the second point. One EVLR
    // header is appended after the points.
    h.StartOfFirstExtendedVariableLengthRecord = 375 + 30;
    h.NumberOfExtendedVariableLengthRecords = 1;
    // The update would state the one record before the EVLRs; the header states two.
    write_file(dir / "inside.las", with_value(agreeing(las14_header_bytes(h) + points + record_bytes(e)),
                                              offsetof(LAS14Header, NumberOfPointRecords), uint64_t(2)));
    // Both files go to one run, so j[0] is before.las and j[1] is inside.las, in argument order.
    const json j = json::parse(velmora_las(dir, {"check", "--json", "before.las", "inside.las"}).out);
    EXPECT_EQ(j[0]["findings"],
              json({{{"code", "evlr-start"}, {"severity", "error"},
                     {"message", "extended variable length records start at 100, before the point records at 375"},
                     {"evlr_start", 100}, {"offset_to_points", 375}},
                    {{"code", "evlr-headers"}, {"severity", "error"},
                     {"message", "extended variable length records: header 1, 0 fit in the file"}, {"header", 1},
                     {"fitting", 0}}}));
    // Read from 405, the EVLR header lies in the second point's bytes.
    ASSERT_EQ(j[1]["findings"].size(), 3u) << j[1];
    // Overwriting the point count after agreeing leaves the header at 2 records, so point-count
    // comes first, ahead of the EVLR findings.
    EXPECT_EQ(j[1]["findings"][0]["code"], "point-count");
    EXPECT_EQ(j[1]["findings"][1],
              json({{"code", "evlr-overlap"}, {"severity", "error"},
                    {"message", "extended variable length records start at 405, inside the point records (375 to 435)"},
                    {"evlr_start", 405}, {"points_start", 375}, {"points_end", 435}}));
    // The record read at 405 starts in point bytes, so its header count is also reported as not
    // fitting.
    EXPECT_EQ(j[1]["findings"][2]["code"], "evlr-headers");
}

// The coordinate system warnings that info shows, each with its code.
// An update changes exactly what check finds: extents less than half a step
// from the records' stay as stated, at the boundary too; half a step or
// more is a finding, and the update writes the records' extent.
TEST(UpdateAsCheckFinds, ExtentsWithinHalfAStepAreLeftAsTheyAre)
{
    using H = LAS12Header;
    // max_x is the stated max X. The records' max is 500001.00 and a step is 0.01, so half a step
    // is 0.005.
    struct Case {
        const char *name;
        double max_x;  // the records' is 500001.00 at a scale of 0.01
        // Whether check should report an error, and so whether update should rewrite the file.
        bool finding;
    } cases[] = {{"a hair", 500001.0000001, false},
                 {"just under half a step", 500000.9951, false},
                 {"half a step", 500000.995, true},
                 {"one step", 500001.01, true}};
    // Worked numbers: 500001.0000001 is 0.00001 of a step above the records, and 500000.9951 is
    // 0.49 of a step below; neither is an error. 500000.995 is exactly 0.5 of a step below and
    // counts as a finding, as does 500001.01 at one step.
    for (const Case &c : cases) {
        TempDir dir;
        const std::string bytes = with12(las12(), offsetof(H, MaxX), c.max_x);
        write_file(dir / "f.las", bytes);
        // The check status must agree with the case, so check and update share one boundary.
        EXPECT_EQ(velmora_las(dir, {"check", "f.las"}).status, c.finding ? 1 : 0) << c.name;
        // The dry run comes first; its output is compared only when nothing changes, and the file
        // is read back only after the real update.
        const RunResult dry = velmora_las(dir, {"update", "--dry-run", "f.las"});
        const RunResult run = velmora_las(dir, {"update", "f.las"});
        if (c.finding) {
            EXPECT_NE(read_file(dir / "f.las"), bytes) << c.name;
            // After the update the file must equal las12() byte for byte, so the update writes
            // only the records' max X and changes nothing else.
            EXPECT_EQ(read_file(dir / "f.las"), las12()) << c.name;
        } else {
            // Counts for a dry run say "would be updated", while the real run says "updated".
            EXPECT_EQ(dry.out, "f.las: unchanged\n0 would be updated, 1 unchanged, 0 refused\n") << c.name;
            EXPECT_EQ(run.out, "f.las: unchanged\n0 updated, 1 unchanged, 0 refused\n") << c.name;
            EXPECT_EQ(read_file(dir / "f.las"), bytes) << c.name;
        }
    }
}

// Return numbers 6 and 7 of point formats 0 to 5: LAS 1.4 counts them in
// returns 6 and 7 of its 15, so a header totalled that way is ok, and one
// that leaves them out is a finding; the update writes them there.
TEST(ReturnsSixAndSeven, Las14CountsThemInReturnsSixAndSevenOfTheFifteen)
{
    // The header is built by hand instead of through agreeing, so its by-return counts are exactly
    // the ones set below.
    TempDir dir;
    LAS14Header h = las14_header(4, 1, 28);
    // The legacy fields have five slots with no room for return 6, so they count only the return-1
    // point, though both points are in the legacy total.
    h.LegacyNumberOfPointRecords = 2;
    for (int k = 0; k < 5; ++k)
        h.LegacyNumberOfPointsByReturn[k] = k == 0 ? 1 : 0;
    h.NumberOfPointRecords = 2;
    for (int k = 0; k < 15; ++k)
        h.NumberOfPointsByReturn[k] = 0;
    // The 15 extended slots hold return 1 in slot 0 and return 6 in slot 5, matching the records.
    h.NumberOfPointsByReturn[0] = 1;
    h.NumberOfPointsByReturn[5] = 1;  // return 6
    // Both points sit at the integer coordinates (100, 200, 300), so every min and max is that
    // integer times the scale plus the offset, matching the records exactly.
    h.MaxX = h.MinX = 100 * h.XScaleFactor + h.XOffset;
    h.MaxY = h.MinY = 200 * h.YScaleFactor + h.YOffset;
    h.MaxZ = h.MinZ = 300 * h.ZScaleFactor + h.ZOffset;
    // 0x09 is return 1 of 1 and 0x3e is return 6 of 7, both in the format 0 to 5 bit layout.
    const std::string points = point_records({{100, 200, 300, 0x09}, {100, 200, 300, 0x3e}}, 28);
    write_file(dir / "f.las", las14_header_bytes(h) + points);
    // g.las differs from f.las only in slot 5, which now leaves the return-6 point uncounted.
    h.NumberOfPointsByReturn[5] = 0;
    write_file(dir / "g.las", las14_header_bytes(h) + points);
    const std::string layout =
        ": LAS 1.4, point format 1, record length 28, header size 375, offset to points 375, 2 points\n";
    // f.las, with return 6 counted in slot 5, still draws the warning, but ends in "ok" with
    // status 0.
    const RunResult ok = velmora_las(dir, {"check", "f.las"});
    EXPECT_EQ(ok.out, "f.las" + layout +
                          "f.las: warning: 1 record with return number 6 or 7 (counted in returns 6 and 7 of the 15)\n"
                          "f.las: ok\n");
    EXPECT_EQ(ok.status, 0);
    // g.las gives an error for the extended by-return array and no error for the legacy one, so
    // the legacy fields are not what differs.
    const RunResult finding = velmora_las(dir, {"check", "g.las"});
    EXPECT_EQ(finding.out, "g.las" + layout +
                               "g.las: error: points by return: header 1 0 0 0 0 0 0 0 0 0 0 0 0 0 0, "
                               "records 1 0 0 0 0 1 0 0 0 0 0 0 0 0 0\n"
                               "g.las: warning: 1 record with return number 6 or 7 (counted in returns 6 and 7 of "
                               "the 15)\n"
                               "g.las: 1 finding\n");
    EXPECT_EQ(finding.status, 1);
    const std::string before = read_file(dir / "f.las");
    // The update must write slot 5 and nothing else, leaving g.las identical to f.las.
    EXPECT_EQ(velmora_las(dir, {"update", "g.las"}).status, 0);
    EXPECT_EQ(read_file(dir / "g.las"), before);
}

TEST(CoordinateSystemCodes, InfoGivesEachWarningItsCode)
{
    struct Case {
        std::string bytes;
        std::vector<std::string> codes;
    };
    // A 1.4 format-6 header with GlobalEncoding cleared, so the WKT bit is off.
    LAS14Header no_wkt_bit = las14_header(4, 6, 30);
    no_wkt_bit.GlobalEncoding = 0;
    // The expected codes are compared as an ordered vector, so the order in which info emits the
    // warnings matters too.
    const Case cases[] = {
        {las12(), {"crs-missing"}},
        // Records whose GPS times are all 0.
        {agreeing(las14_header_bytes(no_wkt_bit) + point_records({{1, 2, 3, 0x11}}, 30)),
         {"crs-missing", "crs-wkt-missing", "gps-time"}},
        // The fixture header's GlobalEncoding has the WKT bit (bit 4) set.
        {las14(6, 30), {"crs-missing", "crs-wkt-missing", "wkt-bit-without-record", "gps-time"}},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir / "f.las", c.bytes);
        const RunResult r = velmora_las(dir, {"info", "--json", "f.las"});
        // These are warnings only, so info exits 0 in every case.
        EXPECT_EQ(r.status, 0);
        const json j = json::parse(r.out);
        std::vector<std::string> codes;
        for (const json &w : j.at(0).at("warnings")) {
            codes.push_back(w.at("code"));
            EXPECT_EQ(w.at("severity"), "warning");
        }
        EXPECT_EQ(codes, c.codes) << r.out;
        // Every case includes crs-missing, so the text output of info must carry that warning's
        // line in each case.
        const RunResult text = velmora_las(dir, {"info", "f.las"});
        EXPECT_NE(text.out.find("\n  warning: no coordinate system (neither GeoTIFF keys nor a WKT record)\n"),
                  std::string::npos)
            << text.out;
    }
}

// ---------------------------------------------------------------------------
// --fail-on

struct FailOnUsage {
    // Used as the test name and so limited to letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    // The text expected between the "velmora-las: " prefix and the help text on stderr.
    const char *reason;
};

class FailOnIsAUsageError : public testing::TestWithParam<FailOnUsage> {};

TEST_P(FailOnIsAUsageError, OutsideItsValuesOrItsCommand)
{
    const FailOnUsage &c = GetParam();
    TempDir dir;
    write_file(dir / "f.las", las12());
    // The help text is taken from the program itself, so the expectation does not repeat it. A
    // usage error must print it on stderr after a blank line.
    const RunResult help = velmora_las(dir, {"--help"});
    const RunResult r = velmora_las(dir, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("velmora-las: ") + c.reason + "\n\n" + help.out);
    // Exit status 2 marks a usage error, apart from 1 for findings or refusals.
    EXPECT_EQ(r.status, 2);
}

// Values are matched case-sensitively, and an empty value given with "=" is rejected as a value.
// An option with nothing after it is rejected as missing a value. Info and update refuse the
// option even when its value is valid.
const FailOnUsage fail_on_usage[] = {
    {"OtherValue", {"check", "--fail-on", "info", "f.las"}, "invalid value 'info' for --fail-on (error or warning)"},
    {"UpperCase", {"check", "--fail-on=WARNING", "f.las"}, "invalid value 'WARNING' for --fail-on (error or warning)"},
    {"EmptyValue", {"check", "--fail-on=", "f.las"}, "invalid value '' for --fail-on (error or warning)"},
    {"NoValue", {"check", "f.las", "--fail-on"}, "option '--fail-on' needs a value (error or warning)"},
    {"WithInfo", {"info", "--fail-on", "warning", "f.las"}, "--fail-on applies to check and report only"},
    {"WithUpdate", {"update", "--fail-on", "error", "f.las"}, "--fail-on applies to check and report only"},
};

// The lambda names each instance after its name field, as with the planted codes.
INSTANTIATE_TEST_SUITE_P(Arguments, FailOnIsAUsageError, testing::ValuesIn(fail_on_usage),
                         [](const testing::TestParamInfo<FailOnUsage> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Folders

std::string check_lines(const std::string &name)
{
    // The two lines check prints for an unaltered las12() file under a given path: the layout line
    // and "ok".
    return name + ": LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 1 point\n" +
           name + ": ok\n";
}

// A tree with mixed-case names, a nested folder, a link to a file already
// taken, a link back up (a loop) and a file that is no LAS file by name.
void plant_tree(const TempDir &dir)
{
    // Creates the whole nested chain at once so the writes below have their folders.
    fs::create_directories(dir / "tree/sub/deeper");
    write_file(dir / "tree/b.LAS", las12());
    // Ends in ".txt", so a walk must not take it even though "laz" appears in its name.
    write_file(dir / "tree/a.laz.txt", "not taken: its name ends otherwise");
    write_file(dir / "tree/notes.txt", "not a LAS file");
    write_file(dir / "tree/sub/C.Las", las12());
    write_file(dir / "tree/sub/deeper/d.las", las12());
    // A relative link resolves from its own folder, so tree/sub/../b.LAS is tree/b.LAS, a file the
    // walk reaches anyway.
    fs::create_symlink("../b.LAS", dir / "tree/sub/again.las");
    // Points from tree/sub/deeper up to tree, so a walk that followed it without remembering
    // visited folders would never end.
    fs::create_symlink("../..", dir / "tree/sub/deeper/loop");
}

TEST(Folders, CheckTakesEachLasFileBelowOnceInByteOrder)
{
    TempDir dir;
    plant_tree(dir);
    // Taking each file once despite the link, and ending despite the loop, is what this checks.
    // Byte order puts uppercase before lowercase, so "C.Las" (0x43) precedes "again.las" (0x61)
    // and "deeper" (0x64).
    const RunResult r = velmora_las(dir, {"check", "tree"});
    // "b.LAS" sorts before "sub/...", and "sub/C.Las" before "sub/deeper"; the
    // link "sub/again.las" comes after "b.LAS", the same file, and is left out.
    EXPECT_EQ(r.out, check_lines("tree/b.LAS") + check_lines("tree/sub/C.Las") + check_lines("tree/sub/deeper/d.las") +
                         "3 files: 3 ok, 0 with findings, 0 refused\n");
    // The loop link must not produce an error on stderr.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(Folders, AFileNamedDirectlyIsTakenWhateverItsName)
{
    TempDir dir;
    plant_tree(dir);
    write_file(dir / "tree/points.xyz", las12());
    // points.xyz is taken because it is named directly, though a walk would skip it. Files from
    // the arguments come in argument order, so it comes before b.LAS. The trailing slash in
    // "tree/" still yields paths like "tree/b.LAS".
    const RunResult r = velmora_las(dir, {"check", "tree/points.xyz", "tree/"});
    EXPECT_EQ(r.out, check_lines("tree/points.xyz") + check_lines("tree/b.LAS") + check_lines("tree/sub/C.Las") +
                         check_lines("tree/sub/deeper/d.las") + "4 files: 4 ok, 0 with findings, 0 refused\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Folders, AFolderWithoutLasFilesIsRefused)
{
    TempDir dir;
    plant_tree(dir);
    fs::create_directory(dir / "empty");
    fs::create_directory(dir / "text");
    write_file(dir / "text/notes.txt", "not a LAS file");
    // The refusal is the same for all three commands: one stderr line per folder and exit status
    // 1. The text folder holds a file, but none named as LAS or LAZ.
    for (const char *command : {"check", "info", "update"}) {
        const RunResult r = velmora_las(dir, {command, "empty", "text"});
        EXPECT_EQ(r.err, "velmora-las: empty: no LAS or LAZ file in this folder\n"
                         "velmora-las: text: no LAS or LAZ file in this folder\n")
            << command;
        EXPECT_EQ(r.status, 1) << command;
    }
    fs::create_directory(dir / "other");
    write_file(dir / "other/e.las", las12());
    // A refused folder still counts as one of the files in the summary, and it makes the run exit
    // 1 although the other file is ok.
    const RunResult r = velmora_las(dir, {"check", "empty", "other"});
    EXPECT_EQ(r.out, check_lines("other/e.las") + "2 files: 1 ok, 0 with findings, 1 refused\n");
    EXPECT_EQ(r.status, 1);
    const json j = json::parse(velmora_las(dir, {"check", "--json", "empty"}).out);
    // In JSON, a refused folder appears as an object with "file" and "refused" instead of
    // findings.
    EXPECT_EQ(j, json::parse(R"([{"file": "empty", "refused": "no LAS or LAZ file in this folder"}])"));
}

TEST(Folders, UpdateAndInfoWalkTheSameFiles)
{
    TempDir dir;
    plant_tree(dir);
    // Only C.Las gets a planted max X that is 50 steps off, so the update should touch that file
    // alone.
    write_file(dir / "tree/sub/C.Las", with12(las12(), offsetof(LAS12Header, MaxX), 500001.5));
    const RunResult update = velmora_las(dir, {"update", "tree"});
    // Each changed field is shown as old value -> new value.
    EXPECT_EQ(update.out, "tree/b.LAS: unchanged\n"
                          "tree/sub/C.Las: max X 500001.50 -> 500001.00\n"
                          "tree/sub/deeper/d.las: unchanged\n"
                          "1 updated, 2 unchanged, 0 refused\n");
    // A successful update exits 0 even though it changed a file.
    EXPECT_EQ(update.status, 0);
    const json info = json::parse(velmora_las(dir, {"info", "--json", "tree"}).out);
    std::vector<std::string> files;
    for (const json &f : info)
        files.push_back(f.at("file"));
    // Info lists the same three files in the same byte order as check and update, with the link
    // and the loop treated alike.
    EXPECT_EQ(files, std::vector<std::string>({"tree/b.LAS", "tree/sub/C.Las", "tree/sub/deeper/d.las"}));
}

}  // namespace
