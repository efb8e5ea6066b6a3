// The library's module seams: the table of owned header fields and its
// codec against the header records, the record summary fed a block at a
// time as a compressed-chunk reader would feed it, and the version macros.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The owned-field table

TEST(LasOwnedFields, RangesAreTheBytesTheUpdateMayWrite)
{
    for (uint8_t minor = 0; minor <= 4; ++minor) {
        LasByteRange ranges[las_max_owned_ranges];
        const size_t n = las_owned_ranges(minor, ranges);
        std::vector<std::pair<size_t, size_t>> got;
        for (size_t k = 0; k < n; ++k)
            got.emplace_back(ranges[k].first, ranges[k].end);
        std::vector<std::pair<size_t, size_t>> want = {{107, 131}, {179, 227}};
        if (minor == 4)
            want.emplace_back(247, 375);
        EXPECT_EQ(got, want) << "LAS 1." << int(minor);
    }
}

// Distinct values in every owned field, stored through the table, read back
// through the header records and through the table again.
TEST(LasOwnedFields, StoreAndLoadAgreeWithTheHeaderRecords)
{
    LasHeaderTotals t{};
    t.NumberOfPointReturns = 0x01020304;
    for (int k = 0; k < 5; ++k)
        t.NumberOfPointsByReturn[k] = 0x11000000u + uint32_t(k);
    t.NumberOfPointRecords = 0x0102030405060708ull;
    for (int k = 0; k < 15; ++k)
        t.NumberOfPointsByReturn14[k] = 0x2200000000000000ull + uint64_t(k);
    t.MaxX = 1.25, t.MinX = -2.5, t.MaxY = 3e300, t.MinY = -0.0, t.MaxZ = 7.125, t.MinZ = -1e-300;
    for (uint8_t minor : {uint8_t(2), uint8_t(3), uint8_t(4)}) {
        unsigned char image[sizeof(LAS14Header)];
        std::memset(image, 0xa5, sizeof image);
        las_store_owned_fields(image, minor, t);
        LAS14Header h;
        std::memcpy(&h, image, sizeof h);
        EXPECT_EQ(h.LegacyNumberOfPointRecords, t.NumberOfPointReturns);
        EXPECT_EQ(h.LegacyNumberOfPointsByReturn[4], t.NumberOfPointsByReturn[4]);
        EXPECT_EQ(h.MaxY, t.MaxY);
        EXPECT_TRUE(std::signbit(double(h.MinY)));
        EXPECT_EQ(h.MinZ, t.MinZ);
        if (minor == 4) {
            EXPECT_EQ(h.NumberOfPointRecords, t.NumberOfPointRecords);
            EXPECT_EQ(h.NumberOfPointsByReturn[14], t.NumberOfPointsByReturn14[14]);
        }
        // Bytes outside the owned fields stay as they were.
        for (size_t at = 0; at < sizeof image; ++at) {
            const bool owned = (at >= 107 && at < 131) || (at >= 179 && at < 227) || (minor == 4 && at >= 247);
            if (!owned) {
                ASSERT_EQ(image[at], 0xa5) << "LAS 1." << int(minor) << ", byte " << at;
            }
        }
        LasHeaderTotals expected = t;
        if (minor != 4) {
            expected.NumberOfPointRecords = 0;
            std::memset(expected.NumberOfPointsByReturn14, 0, sizeof expected.NumberOfPointsByReturn14);
        }
        const LasHeaderTotals back = las_load_owned_fields(image, minor);
        EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0) << "LAS 1." << int(minor);
    }
}

TEST(LasOwnedFields, CodecIsLittleEndianWhateverTheWidth)
{
    unsigned char bytes[8] = {};
    las_store_le(bytes, 0x0102030405060708ull, 8);
    EXPECT_EQ(bytes[0], 0x08);
    EXPECT_EQ(bytes[7], 0x01);
    EXPECT_EQ(las_load_le(bytes, 8), 0x0102030405060708ull);
    EXPECT_EQ(las_load_le(bytes, 3), 0x060708u);
    las_store_double(bytes, -1.5);
    EXPECT_EQ(las_load_double(bytes), -1.5);
    EXPECT_EQ(bytes[7], 0xbf);
}

// ---------------------------------------------------------------------------
// The record summary fed a block at a time

// Points with varied coordinates, returns, classes and GPS times.
std::string varied_records(size_t count, size_t record_size, uint8_t format)
{
    std::string bytes;
    for (size_t k = 0; k < count; ++k) {
        const int32_t v = int32_t(k * 7919 % 1000) - 500;
        std::string record = point_record({v * 13, -v * 7, v * 3 + int32_t(k), int8_t(k % 9)}, record_size);
        const size_t class_at = format >= 6 ? offsetof(LAS14fm6, Classification) : offsetof(LAS12fm0, Classification);
        record[class_at] = char(k % 40);
        if (format >= 6)
            record[offsetof(LAS14fm6, ReturnBits)] = char(k % 17);
        const size_t gps_at = format >= 6 ? offsetof(LAS14fm6, GPSTime) : offsetof(LAS12fm1, GPSTime);
        const double time = 1000.0 + double(k * 37 % 101) / 4;
        if (format == 1 || format >= 3)
            std::memcpy(record.data() + gps_at, &time, sizeof time);
        bytes += record;
    }
    return bytes;
}

struct FedFile {
    const char *name;
    uint8_t minor, format;
    uint16_t record_length;
};

class LasRecordSummary : public testing::TestWithParam<FedFile> {};

// What las_scan finds equals the header and VLRs read alone and the same
// records fed to las_summarize_records in blocks of 1, 2, 7 and all records.
TEST_P(LasRecordSummary, FedInBlocksEqualsTheScan)
{
    const FedFile &c = GetParam();
    const size_t count = 61;
    const std::string records = varied_records(count, c.record_length, c.format);
    std::string header = c.minor < 3 ? record_bytes(las_header(c.minor, c.format, c.record_length))
                                     : las14_header_bytes(las14_header(c.minor, c.format, c.record_length));
    // One VLR of 10 bytes between the header and the points.
    LasVlrHeader vlr{};
    std::memcpy(vlr.UserID, "fixture", 7);
    vlr.RecordID = 7;
    vlr.RecordLengthAfterHeader = 10;
    put_le_at<uint32_t>(header, 96, uint32_t(header.size() + sizeof vlr + 10));
    put_le_at<uint32_t>(header, 100, 1);
    const std::string bytes = header + record_bytes(vlr) + std::string(10, 'v') + records;
    TempDir dir;
    const std::string name = (dir / "fed.las").string();
    write_file(name, bytes);
    for (bool details : {false, true}) {
        LasRead scanned;
        ASSERT_EQ(las_scan(name.c_str(), details, &scanned), 0) << scanned.reason;
        for (size_t block : {size_t(1), size_t(2), size_t(7), count}) {
            // The steps a reader of compressed records takes, on one descriptor.
            FileOpen why;
            const int fd = open_regular_input(name.c_str(), &why);
            ASSERT_GE(fd, 0);
            LasRead fed;
            const bool header_read = las_read_header_descriptor(fd, &fed) == 0 && las_read_vlrs(fd, details, &fed) == 0;
            close(fd);
            ASSERT_TRUE(header_read) << fed.reason;
            const LasRecordShape shape = las_record_shape(fed.layout.PointDataFormatID, fed.layout.PointDataRecordLength);
            const auto *data = reinterpret_cast<const unsigned char *>(bytes.data()) + fed.layout.OffsetToData;
            for (size_t at = 0; at < count; at += block)
                las_summarize_records(shape, data + at * shape.record_size, std::min(block, count - at), details,
                                      &fed.found);
            ASSERT_EQ(las_finish_scan(&fed), 0) << fed.reason;
            const std::string what = std::string(c.name) + (details ? " with details" : "") + ", blocks of " +
                                     std::to_string(block);
            EXPECT_EQ(std::memcmp(&fed.found, &scanned.found, sizeof fed.found), 0) << what;
            EXPECT_EQ(std::memcmp(&fed.before, &scanned.before, sizeof fed.before), 0) << what;
            EXPECT_EQ(std::memcmp(&fed.after, &scanned.after, sizeof fed.after), 0) << what;
            EXPECT_EQ(fed.vlr_fit.fitting, scanned.vlr_fit.fitting) << what;
            EXPECT_EQ(fed.vlrs.size(), scanned.vlrs.size()) << what;
        }
        EXPECT_EQ(scanned.found.count, count);
        EXPECT_EQ(scanned.vlr_fit.fitting, 1u);
    }
}

const FedFile fed_files[] = {
    {"Las12Format1", 2, 1, 28},
    {"Las13Format3WithExtraBytes", 3, 3, 40},
    {"Las14Format6", 4, 6, 30},
    {"Las14Format1", 4, 1, 28},
};

INSTANTIATE_TEST_SUITE_P(Formats, LasRecordSummary, testing::ValuesIn(fed_files),
                         [](const testing::TestParamInfo<FedFile> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// Version

TEST(LibraryVersion, MacrosNameTheProjectVersion)
{
    const std::string macros = std::to_string(VELMORA_LIDAR_VERSION_MAJOR) + "." +
                               std::to_string(VELMORA_LIDAR_VERSION_MINOR) + "." +
                               std::to_string(VELMORA_LIDAR_VERSION_PATCH);
    EXPECT_EQ(macros, PROJECT_VERSION);
}

}  // namespace
