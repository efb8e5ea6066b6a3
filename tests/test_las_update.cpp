// The in-place header update on generated files: counts, counts by return
// and extents from the points, every other byte as it was, and the
// refusals that leave the file untouched.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

// Runs update_header on a file holding `bytes`; `file_after` is what it holds then.
struct Update {
    RunResult run;
    std::string file_after;
};

Update update_file(const std::string &bytes)
{
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    write_file(name, bytes);
    const RunResult run = run_driver("update_header", name);
    // The name varies with the folder: compare messages with it as '@'.
    std::string out;
    size_t from = 0;
    for (size_t at = run.out.find(name); at != std::string::npos; at = run.out.find(name, from)) {
        out += run.out.substr(from, at - from) + "@";
        from = at + name.size();
    }
    out += run.out.substr(from);
    return Update{RunResult{out, run.err, run.status}, read_file(name)};
}

const std::string updated = updated_message("@");

// Updates h + records (+ tail) and expects the header to state `totals`
// and every other byte to be unchanged.
void expect_update(const LAS12Header &h, const std::string &after_header, const PointTotals &totals,
                   const std::string &what)
{
    const std::string before = record_bytes(h) + after_header;
    const Update u = update_file(before);
    EXPECT_EQ(u.run.out, updated) << what;
    EXPECT_EQ(u.run.status, 0) << what;
    expect_same_file(u.file_after, with_header(before, with_totals(h, totals)), what);
}

TEST(UpdateHeader, ScansTheRecordLayoutOfEachTypeCode)
{
    // Misreading the record size would pick up the 0x7f filler bytes as
    // coordinates far beyond these.
    const std::vector<Point> points = {
        {1000, -2000, 3000, 1},
        {-5000, 7000, -100, 2},
        {250, 250, 250, 0x0b},  // return number 3 with other bits set
        {-5000, 7000, 3000, 5},
    };
    const PointTotals totals{4, {1, 1, 1, 0, 1}, 1000, -5000, 7000, -2000, 3000, -100};
    for (const LasTypeRow &c : las_type_table) {
        const LAS12Header h = las_header(c.VersionMinor, c.PointDataFormatID, c.PointDataRecordLength);
        expect_update(h, point_records(points, c.PointDataRecordLength), totals, "type code " + std::to_string(int(c.code)));
    }
    // 1.1 format 1 read as 20-byte records would start the second record
    // inside the first one's GPS time.
    expect_update(las_header(1, 1, 28), point_records({{-1, -2, -3, 4}, {10, 20, 30, 4}, {5, 5, 5, 1}}, 28),
                  PointTotals{3, {1, 0, 0, 2, 0}, 10, -1, 20, -2, 30, -3}, "1.1 format 1, three points");
}

TEST(UpdateHeader, NoRecordsGiveZeroCountsAndKeepTheStoredExtents)
{
    // A header alone, and points that would start exactly at the end of the
    // file: both hold no record. There is nothing to bound, so the stored
    // extents (1.5 .. 6.5 in the fixture) stay rather than being invented.
    for (const uint32_t offset : {227u, 300u}) {
        LAS12Header h = las_header(2, 1, 28);
        h.NumberOfPointReturns = 1065;
        h.OffsetToData = offset;
        const std::string before = record_bytes(h) + std::string(offset - 227, '\x55');
        const Update u = update_file(before);
        EXPECT_EQ(u.run.out, updated) << offset;
        EXPECT_EQ(u.run.status, 0) << offset;
        const LAS12Header a = header_of(u.file_after);
        EXPECT_EQ(uint32_t(a.NumberOfPointReturns), 0u) << offset;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(uint32_t(a.NumberOfPointsByReturn[k]), 0u) << k;
        EXPECT_EQ(double(a.MaxX), 1.5);
        EXPECT_EQ(double(a.MinZ), 6.5);
        expect_same_file(u.file_after, with_header(before, with_totals(h, no_points())), "no records");
    }
    // A partial record alone is no record either.
    const LAS12Header h = las_header(2, 0, 20);
    expect_update(h, point_record({1, 2, 3, 1}, 20).substr(0, 19), no_points(), "19 bytes of a record");
}

struct ExtremeCase {
    const char *what;
    std::vector<Point> points;
    PointTotals totals;
};

TEST(UpdateHeader, ExtremesAreThoseOfTheRecordsWhateverTheirValues)
{
    const ExtremeCase cases[] = {
        {"one point: max equals min",
         {{5, -6, 7, 1}},
         {1, {1, 0, 0, 0, 0}, 5, 5, -6, -6, 7, 7}},
        {"every Z below -10,000,000",
         {{0, 0, -10000001, 1}, {0, 0, -20000000, 1}},
         {2, {2, 0, 0, 0, 0}, 0, 0, 0, 0, -10000001, -20000000}},
        {"every Z above 10,000,000 (terrain above 1,000 m at a 0.0001 scale)",
         {{0, 0, 10000001, 1}, {0, 0, 30000000, 1}},
         {2, {2, 0, 0, 0, 0}, 0, 0, 0, 0, 30000000, 10000001}},
        {"one point above 10,000,000: both Z extents from it",
         {{1, 2, 12345678, 1}},
         {1, {1, 0, 0, 0, 0}, 1, 1, 2, 2, 12345678, 12345678}},
        {"Z at exactly +-10,000,000",
         {{0, 0, 10000000, 1}, {0, 0, -10000000, 1}},
         {2, {2, 0, 0, 0, 0}, 0, 0, 0, 0, 10000000, -10000000}},
        {"X and Y at the largest 32-bit value",
         {{INT32_MAX, INT32_MAX, 0, 1}},
         {1, {1, 0, 0, 0, 0}, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0, 0}},
        {"X and Y at the smallest 32-bit value",
         {{INT32_MIN, INT32_MIN + 1, 0, 1}},
         {1, {1, 0, 0, 0, 0}, INT32_MIN, INT32_MIN, INT32_MIN + 1, INT32_MIN + 1, 0, 0}},
        {"both 32-bit limits on every axis",
         {{INT32_MAX, INT32_MIN, INT32_MAX, 1}, {INT32_MIN, INT32_MAX, INT32_MIN, 1}},
         {2, {2, 0, 0, 0, 0}, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN}},
        {"extremes in the last record",
         {{0, 0, 0, 1}, {1, 1, 1, 1}, {-7, 9, -70000000, 1}},
         {3, {3, 0, 0, 0, 0}, 1, -7, 9, 0, 1, -70000000}},
        {"signed comparisons: negative values are not read as large unsigned ones",
         {{-1, -1, -1, 1}, {1, 1, 1, 1}},
         {2, {2, 0, 0, 0, 0}, 1, -1, 1, -1, 1, -1}},
    };
    for (const ExtremeCase &c : cases)
        expect_update(las_header(2, 0, 20), point_records(c.points, 20), c.totals, c.what);
}

TEST(UpdateHeader, CountsByTheLowThreeBitsOfTheBitfieldOneToFiveOnly)
{
    std::vector<Point> points;
    for (const int bitfield : {0, 1, 2, 3, 4, 5, 6, 7, 0x81, 0xff, 0x0d, 0xc2, 0x48, 0x3e})
        points.push_back(Point{0, 0, 0, int8_t(bitfield)});
    // 0x81 -> 1, 0xff -> 7, 0x0d -> 5, 0xc2 -> 2, 0x48 -> 0, 0x3e -> 6.
    expect_update(las_header(2, 1, 28), point_records(points, 28),
                  PointTotals{14, {2, 2, 1, 1, 2}, 0, 0, 0, 0, 0, 0}, "return numbers 0 to 7");
}

TEST(UpdateHeader, IgnoresATrailingPartialRecord)
{
    const std::vector<Point> points = {{10, 20, 30, 1}, {-10, -20, -30, 2}};
    const PointTotals totals{2, {1, 1, 0, 0, 0}, 10, -10, 20, -20, 30, -30};
    for (const LasTypeRow &c : las_type_table) {
        // A cut record whose coordinates would change every extreme.
        const std::string cut = point_record(Point{900000, -900000, 9000000, 1}, c.PointDataRecordLength);
        for (const size_t kept : {size_t(1), size_t(12), size_t(c.PointDataRecordLength - 1)}) {
            expect_update(las_header(c.VersionMinor, c.PointDataFormatID, c.PointDataRecordLength),
                          point_records(points, c.PointDataRecordLength) + cut.substr(0, kept), totals,
                          "type code " + std::to_string(int(c.code)) + ", " + std::to_string(kept) + " bytes left");
        }
    }
}

TEST(UpdateHeader, ScansFromOffsetToDataToTheEndWhateverTheStatedCount)
{
    // Bytes between the header and the points (variable length records)
    // hold values that would spoil the extremes if they were scanned.
    LAS12Header h = las_header(2, 3, 34);
    const std::string vlr = point_records({{800000, 800000, 8000000, 1}, {-800000, -800000, -8000000, 1}}, 34);
    h.OffsetToData = uint32_t(227 + vlr.size());
    h.NumberOfVariableLengthRecords = 1;
    h.NumberOfPointReturns = 1;  // the file holds three
    const std::vector<Point> points = {{1, 2, 3, 2}, {4, 5, 6, 2}, {7, 8, 9, 3}};
    expect_update(h, vlr + point_records(points, 34), PointTotals{3, {0, 2, 1, 0, 0}, 7, 1, 8, 2, 9, 3},
                  "points after a variable length record");
}

TEST(UpdateHeader, LeavesTheBytesOfALongerHeaderAlone)
{
    LAS12Header h = las_header(2, 1, 28);
    h.HeaderSize = 235;
    h.OffsetToData = 235;
    const std::vector<Point> points = {{3, 4, 5, 1}};
    expect_update(h, "EXTRA\x01\x02\x03" + point_records(points, 28),
                  PointTotals{1, {1, 0, 0, 0, 0}, 3, 3, 4, 4, 5, 5}, "header of 235 bytes");
}

TEST(UpdateHeader, BlocksGiveTheSameResultAsOneRecordAtATime)
{
    // Several blocks of about 1 MiB each, extremes on both sides of the
    // block boundaries and in the last record, and a trailing partial record.
    for (const LasTypeRow &c : las_type_table) {
        if (c.VersionMinor != 2)
            continue;
        const size_t per_block = (size_t(1) << 20) / c.PointDataRecordLength;
        const size_t n = 3 * per_block + 5;
        std::vector<Point> points;
        for (size_t i = 0; i < n; ++i)
            points.push_back(Point{int32_t(i % 1000), -int32_t(i % 1000), int32_t(i % 500), int8_t(i % 8)});
        points[0].Y = -800000;
        points[per_block - 1].X = 900000;
        points[per_block].X = -900000;
        points[per_block + 1].Y = 700000;
        points[2 * per_block].Z = -9000000;
        points[n - 1].Z = 9000000;
        PointTotals totals{uint32_t(n), {0, 0, 0, 0, 0}, 900000, -900000, 700000, -800000, 9000000, -9000000};
        for (size_t i = 0; i < n; ++i)
            if (i % 8 >= 1 && i % 8 <= 5)
                ++totals.by_return[i % 8 - 1];
        const std::string cut = point_record(Point{2000000, 2000000, 9500000, 1}, c.PointDataRecordLength).substr(0, 9);
        expect_update(las_header(c.VersionMinor, c.PointDataFormatID, c.PointDataRecordLength), point_records(points, c.PointDataRecordLength) + cut,
                      totals, "type code " + std::to_string(int(c.code)));
    }
}

// Refusals: exact message, status -1 (255 as the shell sees it), file unchanged.
struct RefusalCase {
    const char *what;
    std::string bytes;
    std::string out;  // '@' is the file name
};

// A one-record file (255 bytes) whose points are said to start at `offset`.
RefusalCase offset_case(const char *what, uint8_t minor, uint16_t header_size, uint32_t offset, uint16_t length,
                        const std::string &out)
{
    LAS12Header h = las_header(minor, 1, length);
    h.HeaderSize = header_size;
    h.OffsetToData = offset;
    return RefusalCase{what, record_bytes(h) + point_records({{1, 2, 3, 1}}, 28), out};
}

std::vector<RefusalCase> refusal_cases()
{
    const std::string points = point_records({{1, 2, 3, 1}}, 34);
    auto no_layout = [&points](uint8_t minor, uint8_t format) {
        return RefusalCase{"no record layout", record_bytes(las_header(minor, format, 34)) + points,
                           "\nCannot update header of @: version 1." + std::to_string(minor) +
                               " with point data format " + std::to_string(format) + " has no record layout\n"};
    };
    const std::string good = record_bytes(las_header(2, 1, 28));
    const std::string too_short = "\nFile @ is too short to hold a .las header\n";
    return {
        no_layout(0, 2),
        no_layout(0, 3),
        no_layout(1, 2),
        no_layout(1, 3),
        {"226 bytes", good.substr(0, 226), too_short},
        {"107 bytes", good.substr(0, 107), too_short},
        {"type 0 in 200 bytes", record_bytes(las_header(1, 2, 26)).substr(0, 200), too_short},
        {"refused by the classification", "not a las file", "\n@ is not a valid .las file\n\n"},
        {"1.5", record_bytes(las_header(5, 1, 28)) + points, "\nCannot handle las files of version 1.5\n"},
        offset_case("points inside the header", 2, 227, 225, 28, "\nOffsetToData 225 of file @ lies inside its header (227 bytes)\n"),
        offset_case("points at 0", 0, 227, 0, 28, "\nOffsetToData 0 of file @ lies inside its header (227 bytes)\n"),
        offset_case("points on the header's last byte", 2, 227, 226, 28,
                    "\nOffsetToData 226 of file @ lies inside its header (227 bytes)\n"),
        offset_case("points before HeaderSize", 2, 235, 230, 28, "\nOffsetToData 230 of file @ lies inside its header (235 bytes)\n"),
        offset_case("points on HeaderSize's last byte", 2, 235, 234, 28,
                    "\nOffsetToData 234 of file @ lies inside its header (235 bytes)\n"),
        offset_case("points past the end", 2, 227, 256, 28,
                    "\nOffsetToData 256 of file @ lies beyond the end of the file (255 bytes)\n"),
        offset_case("points far past the end", 1, 227, 4000000000u, 28,
                    "\nOffsetToData 4000000000 of file @ lies beyond the end of the file (255 bytes)\n"),
    };
}

TEST(UpdateHeader, RefusesWithoutTouchingTheFile)
{
    for (const RefusalCase &c : refusal_cases()) {
        const Update u = update_file(c.bytes);
        EXPECT_EQ(u.run.out, c.out) << c.what;
        EXPECT_EQ(u.run.status, 255) << c.what;
        EXPECT_TRUE(u.file_after == c.bytes) << c.what;
    }
}

TEST(UpdateHeaderStatus, ReturnsTheStatusInsteadOfEndingAndPrintsTheSameText)
{
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    for (const RefusalCase &c : refusal_cases()) {
        write_file(name, c.bytes);
        testing::internal::CaptureStdout();
        const int16_t status = update_header_status(name.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), naming(c.out, name)) << c.what;
        EXPECT_EQ(status, -1) << c.what;
        EXPECT_TRUE(read_file(name) == c.bytes) << c.what;
    }
    const LAS12Header h = las_header(2, 0, 20);
    const std::string before = record_bytes(h) + point_records({{1, 2, 3, 1}}, 20);
    write_file(name, before);
    testing::internal::CaptureStdout();
    const int16_t status = update_header_status(name.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), naming(updated, name));
    EXPECT_EQ(status, 0);
    expect_same_file(read_file(name), with_header(before, with_totals(h, {1, {1, 0, 0, 0, 0}, 1, 1, 2, 2, 3, 3})),
                     "in-process update");
}

TEST(UpdateHeader, MissingFileGetsTheMessagesOfTheClassification)
{
    TempDir dir;
    const RunResult r = run_program({VELMORA_DRIVER_EXE, "update_header", "missing.las"}, dir.path.string());
    EXPECT_EQ(r.out, "Unable to open file missing.las in file_access()\n\nFile missing.las does NOT exist\n");
    EXPECT_EQ(r.status, 255);
}

TEST(UpdateHeader, FailedHeaderWriteIsReportedAndLeavesTheFileAsItWas)
{
    // A file size limit of 0 makes every write fail (EFBIG); the scan reads
    // as usual. The shell ignores SIGXFSZ so that the write returns an error.
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    const std::string before = record_bytes(las_header(2, 1, 28)) + point_records({{1, 2, 3, 1}}, 28);
    write_file(name, before);
    const RunResult r = run_program(
        {"/bin/sh", "-c", "ulimit -f 0 && trap '' XFSZ && exec \"$0\" update_header \"$1\"", VELMORA_DRIVER_EXE,
         name});
    EXPECT_EQ(r.out, "\nCannot write updated header of file " + name + "\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(read_file(name) == before);
}

TEST(UpdateHeader, FailedFlushToStableStorageIsAWriteFailure)
{
    // The header has reached the page cache, but the device reports that it
    // could not keep it: no success may be claimed.
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    write_file(name, record_bytes(las_header(2, 1, 28)) + point_records({{1, 2, 3, 1}}, 28));
    const RunResult r = run_program({VELMORA_DRIVER_EXE, "update_header", name}, "",
                                    with_preload({"VELMORA_FAIL_FSYNC=1"}, FAULT_PRELOAD));
    EXPECT_EQ(r.out, "\nCannot write updated header of file " + name + "\n");
    EXPECT_EQ(r.status, 255);
}

}  // namespace
