// The header update of LAS 1.3 and 1.4 files on generated fixtures: where
// the point region ends, the return number of each format family, the
// 64-bit and legacy counts, the layout the update reads, a dry run, and
// that only the owned header bytes change.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A header, its point records of record_length bytes, and what follows them.
std::string las14_file(const LAS14Header &h, const std::vector<Point> &points, const std::string &after = "")
{
    const uint16_t record_length = h.PointDataRecordLength;
    return las14_header_bytes(h) + point_records(points, record_length) + after;
}

// Runs the update in a fresh folder; the file's bytes afterwards.
std::string updated(const std::string &bytes, const std::string &what)
{
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    write_file(name, bytes);
    const RunResult r = run_driver("update_header", name);
    EXPECT_EQ(r.out, updated_message(name)) << what;
    EXPECT_EQ(r.status, 0) << what;
    return read_file(name);
}

const std::vector<Point> sample_points = {
    {1000, -2000, 3000, 1}, {-5000, 7000, -100, 2}, {250, 250, 250, 0x0b}, {-5000, 7000, 3000, 5},
};

std::vector<std::string> every_format_file()
{
    std::vector<std::string> files;
    // Every format of both versions at its smallest record length, and with
    // extra bytes after the format's fields.
    for (const uint8_t minor : {uint8_t(3), uint8_t(4)}) {
        for (uint8_t format = 0; format <= (minor == 3 ? 5 : 10); ++format) {
            for (const uint16_t extra : {uint16_t(0), uint16_t(7)}) {
                const uint16_t length = uint16_t(las_point_format_size[format] + extra);
                files.push_back(las14_file(las14_header(minor, format, length), sample_points));
            }
        }
    }
    return files;
}

std::string describe(const std::string &bytes)
{
    return "1." + std::to_string(int(bytes[25])) + " format " + std::to_string(int(uint8_t(bytes[104]))) +
           " length " + std::to_string(le_at<uint16_t>(bytes, 105));
}

TEST(UpdateHeader14, EveryFormatOfBothVersionsAtItsOwnRecordLength)
{
    for (const std::string &bytes : every_format_file()) {
        const std::string what = describe(bytes);
        expect_same_file14(updated(bytes, what), expected_update_13_14(bytes), what);
    }
}

TEST(UpdateHeader14, CountsAndExtentsOfAFormat6File)
{
    // Spelled out once, so that the independent recount is checked too.
    const LAS14Header h = las14_header(4, 6, 30);
    const std::string after = updated(las14_file(h, sample_points), "format 6");
    EXPECT_EQ(le_at<uint64_t>(after, 247), 4u);
    const uint64_t by_return[15] = {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};  // 0x0b is return 11
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(le_at<uint64_t>(after, 255 + 8 * k), by_return[k]) << "return " << k + 1;
    EXPECT_EQ(le_at<uint32_t>(after, 107), 0u);  // legacy count: always 0 for formats 6 to 10
    EXPECT_EQ(le_at<double>(after, 179), 1000 * 0.01 + 500000.0);
    EXPECT_EQ(le_at<double>(after, 187), -5000 * 0.01 + 500000.0);
    EXPECT_EQ(le_at<double>(after, 211), 3000 * 0.001 + 100.0);
    EXPECT_EQ(le_at<double>(after, 219), -100 * 0.001 + 100.0);
}

TEST(UpdateHeader14, ReturnNumbersUseThreeBitsUpToFormat5AndFourFrom6)
{
    std::vector<Point> points;
    for (const int byte : {0x00, 0x0f, 0x08, 0x07, 0x06, 0x01, 0xf5, 0x3c})
        points.push_back(Point{0, 0, 0, int8_t(byte)});
    struct Case {
        uint8_t format;
        uint64_t by_return[15];
        uint32_t legacy[5];
    };
    const Case cases[] = {
        // 0x0f -> 7, 0x08 -> 0, 0xf5 -> 5, 0x3c -> 4: returns 6 and 7 only in the 64-bit counts.
        {1, {1, 0, 0, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 1}},
        // 0x0f -> 15, 0x08 -> 8, 0xf5 -> 5, 0x3c -> 12; 0 counts in none.
        {6, {1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1}, {0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        const LAS14Header h = las14_header(4, c.format, las_point_format_size[c.format]);
        const std::string bytes = las14_file(h, points);
        const std::string after = updated(bytes, describe(bytes));
        expect_same_file14(after, expected_update_13_14(bytes), describe(bytes));
        for (int k = 0; k < 15; ++k)
            EXPECT_EQ(le_at<uint64_t>(after, 255 + 8 * k), c.by_return[k]) << describe(bytes) << " return " << k + 1;
        EXPECT_EQ(le_at<uint32_t>(after, 107), c.format <= 5 ? 8u : 0u) << describe(bytes);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(le_at<uint32_t>(after, 111 + 4 * k), c.legacy[k]) << describe(bytes) << " legacy " << k + 1;
    }
}

TEST(UpdateHeader14, ThePointRegionEndsAtWhatFollowsThePoints)
{
    // Bytes after the points that would spoil every extreme if scanned.
    const std::string junk = point_records({{900000, 900000, 9000000, 1}, {-900000, -900000, -9000000, 2}}, 30);
    const std::string points = point_records(sample_points, 30);
    struct Case {
        const char *what;
        uint16_t GlobalEncoding;
        uint64_t waveform;    // start of waveform data packets, from the points' start
        uint32_t evlr_count;
        uint64_t first_evlr;  // from the points' start
        uint64_t records;
    };
    const uint64_t end = points.size();
    const Case cases[] = {
        {"internal waveform packets after the points", 2, end, 0, 0, 4},
        {"an extended VLR after the points", 0, 0, 1, end, 4},
        {"both; the earlier one ends the points", 2, end + 30, 1, end, 4},
        {"both; the waveform packets first", 2, end - 30, 1, end, 3},
        // External waveform data (bit 2) or no bit: the points run to the end.
        {"external waveform data", 4, end, 0, 0, 6},
        {"a waveform start without the internal bit", 0, end, 0, 0, 6},
        {"extended VLRs counted as none", 0, 0, 0, end, 6},
        // A start at or before the points' start does not end them.
        {"waveform start before the points", 2, 0, 1, 0, 6},
        // A start past the end of the file leaves the file end.
        {"starts past the end of the file", 2, 1 << 20, 1, 1 << 21, 6},
    };
    for (const Case &c : cases) {
        LAS14Header h = las14_header(4, 6, 30);
        const uint64_t offset = h.OffsetToData;
        h.GlobalEncoding = c.GlobalEncoding;
        h.StartOfWaveformDataPacketRecord = c.waveform == 0 ? 0 : offset + c.waveform;
        h.NumberOfExtendedVariableLengthRecords = c.evlr_count;
        h.StartOfFirstExtendedVariableLengthRecord = c.first_evlr == 0 ? 0 : offset + c.first_evlr;
        const std::string bytes = las14_header_bytes(h) + points + junk;
        const std::string after = updated(bytes, c.what);
        EXPECT_EQ(le_at<uint64_t>(after, 247), c.records) << c.what;
        expect_same_file14(after, expected_update_13_14(bytes), c.what);
    }
    // 1.3 knows waveform packets but no extended VLRs.
    LAS14Header h = las14_header(3, 4, 57);
    h.GlobalEncoding = 2;
    h.StartOfWaveformDataPacketRecord = 235 + 2 * 57;
    const std::string bytes = las14_header_bytes(h) + point_records(sample_points, 57);
    const std::string after = updated(bytes, "1.3 format 4");
    EXPECT_EQ(le_at<uint32_t>(after, 107), 2u);
    expect_same_file14(after, expected_update_13_14(bytes), "1.3 format 4");
}

TEST(UpdateHeader14, TrailingPartialRecordsAndFilesWithoutRecords)
{
    for (const uint8_t format : {uint8_t(5), uint8_t(8), uint8_t(9), uint8_t(10)}) {
        const uint16_t length = las_point_format_size[format];
        const LAS14Header h = las14_header(4, format, length);
        const std::string cut = point_record(Point{2000000, 2000000, 9500000, 1}, length);
        for (const size_t kept : {size_t(1), size_t(14), size_t(length - 1)}) {
            const std::string bytes = las14_file(h, sample_points, cut.substr(0, kept));
            const std::string what = describe(bytes) + ", " + std::to_string(kept) + " bytes of a record";
            const std::string after = updated(bytes, what);
            EXPECT_EQ(le_at<uint64_t>(after, 247), 4u) << what;
            expect_same_file14(after, expected_update_13_14(bytes), what);
        }
    }
    // No record: counts 0, the stored extents stay (1.5 .. 6.5 in the fixture).
    for (const uint8_t minor : {uint8_t(3), uint8_t(4)}) {
        const LAS14Header h = las14_header(minor, 1, 28);
        const std::string bytes = las14_header_bytes(h) + std::string(27, '\x55');
        const std::string after = updated(bytes, "no record");
        EXPECT_EQ(le_at<uint32_t>(after, 107), 0u);
        EXPECT_EQ(le_at<double>(after, 179), 1.5);
        EXPECT_EQ(le_at<double>(after, 219), 6.5);
        if (minor == 4) {
            EXPECT_EQ(le_at<uint64_t>(after, 247), 0u);
        }
        expect_same_file14(after, expected_update_13_14(bytes), "no record, 1." + std::to_string(minor));
    }
}

TEST(UpdateHeader14, OnlyTheOwnedHeaderBytesChange)
{
    // Every byte of the header set to a pattern; what may change: 107-130,
    // 179-226 and, for 1.4, 247-374.
    for (const uint8_t minor : {uint8_t(3), uint8_t(4)}) {
        LAS14Header h = las14_header(minor, 6 - 5 * (minor == 3), minor == 3 ? 28 : 30);
        std::string head = las14_header_bytes(h);
        for (size_t at = 107; at < head.size(); ++at)
            if ((at >= 107 && at < 131) || (at >= 179 && at < 227) || at >= 247)
                head[at] = char(0xA5 ^ at);
        const uint16_t length = h.PointDataRecordLength;
        const std::string bytes = head + point_records(sample_points, length);
        const std::string after = updated(bytes, "patterned");
        for (size_t at = 0; at < bytes.size(); ++at) {
            const bool owned = (at >= 107 && at < 131) || (at >= 179 && at < 227) || (minor == 4 && at >= 247 && at < 375);
            if (!owned) {
                EXPECT_EQ(after[at], bytes[at]) << "1." << int(minor) << " byte " << at;
            }
        }
        expect_same_file14(after, expected_update_13_14(bytes), "patterned 1." + std::to_string(minor));
    }
}

TEST(UpdateLasHeader, LayoutAndTotalsBeforeAndAfterWithADryRunThatWritesNothing)
{
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    LAS14Header h = las14_header(4, 7, 40);
    h.GlobalEncoding = 2;
    h.StartOfWaveformDataPacketRecord = 375 + 3 * 40;
    const std::string bytes = las14_file(h, sample_points, "tail");
    write_file(name, bytes);

    LasHeaderUpdate u{};
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_las_header(name.c_str(), true, &u), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(read_file(name) == bytes) << "a dry run writes nothing";

    EXPECT_EQ(u.layout.VersionMinor, 4);
    EXPECT_EQ(u.layout.PointDataFormatID, 7);
    EXPECT_EQ(u.layout.PointDataRecordLength, 40);
    EXPECT_EQ(u.layout.HeaderSize, 375);
    EXPECT_EQ(u.layout.OffsetToData, 375u);
    EXPECT_EQ(u.layout.stated_point_count, 777u);
    EXPECT_EQ(u.layout.file_size, bytes.size());
    EXPECT_EQ(u.layout.points_end, 375u + 3 * 40);
    EXPECT_EQ(u.layout.header_bytes, 375);
    EXPECT_EQ(u.before.NumberOfPointRecords, 777u);
    EXPECT_EQ(u.before.NumberOfPointReturns, 999u);
    EXPECT_EQ(u.before.MaxX, 1.5);
    EXPECT_EQ(u.after.NumberOfPointRecords, 3u);
    EXPECT_EQ(u.after.NumberOfPointReturns, 0u);
    EXPECT_EQ(u.after.NumberOfPointsByReturn14[0], 1u);
    EXPECT_EQ(u.after.NumberOfPointsByReturn14[1], 1u);
    EXPECT_EQ(u.after.NumberOfPointsByReturn14[10], 1u);
    EXPECT_EQ(u.after.MaxX, 1000 * 0.01 + 500000.0);
    EXPECT_EQ(u.after.MinZ, -100 * 0.001 + 100.0);

    // The real update writes exactly what the dry run reported.
    LasHeaderUpdate w{};
    EXPECT_EQ(update_las_header(name.c_str(), false, &w), 0);
    EXPECT_EQ(std::memcmp(&w.after, &u.after, sizeof u.after), 0);
    expect_same_file14(read_file(name), expected_update_13_14(bytes), "after the dry run");
}

TEST(UpdateLasHeader, LayoutOfOlderVersionsAndInputsThatAreNotRegularFiles)
{
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    const LAS12Header h = las_header(2, 3, 34);
    write_file(name, record_bytes(h) + point_records(sample_points, 34));
    LasFileLayout layout{};
    EXPECT_EQ(read_las_layout(name.c_str(), &layout), 0);
    EXPECT_EQ(layout.type_code, las12_format3);
    EXPECT_EQ(layout.header_bytes, 227);
    EXPECT_EQ(layout.stated_point_count, 999u);
    EXPECT_EQ(layout.points_end, 227u + 4 * 34);

    // A FIFO would block the first read for ever, a folder has no bytes.
    const std::string fifo = (dir / "pipe.las").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir / "folder.las").string();
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const std::string &path : {fifo, folder}) {
        const RunResult r = run_driver("update_header", path);
        EXPECT_EQ(r.out, "\nFile " + path + " is not a regular file\n");
        EXPECT_EQ(r.status, 255);
    }
}

}  // namespace
