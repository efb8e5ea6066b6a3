// The library's module seams: the table of header fields, the owned fields
// and the codec against the header records, the record summary fed a block
// at a time as a compressed-chunk reader would feed it, and the version macros.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The owned-field table

TEST(LasOwnedFields, RangesAreTheBytesTheUpdateMayWrite)
{
    // For each minor version 0 to 4, the owned ranges are half-open [first, end) byte spans.
    // 107..131 holds 24 bytes, the 32-bit point count plus five 32-bit counts by return. 179..227
    // holds 48 bytes, six doubles of extents. Only 1.4 adds 247..375, which is 128 bytes: a 64-bit
    // count plus fifteen 64-bit counts by return.
    for (uint8_t minor = 0; minor <= 4; ++minor) {
        LasByteRange ranges[las_max_owned_ranges];
        // las_owned_ranges fills the caller's array, sized by las_max_owned_ranges, and returns
        // how many entries it wrote; only those n entries are compared.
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
    // Each field gets a distinct value, so a field stored at the wrong offset shows up as a
    // mismatch. The doubles include extremes (3e300, -1e-300) and a negative zero.
    LasHeaderTotals t{};
    t.NumberOfPointReturns = 0x01020304;
    for (int k = 0; k < 5; ++k)
        t.NumberOfPointsByReturn[k] = 0x11000000u + uint32_t(k);
    t.NumberOfPointRecords = 0x0102030405060708ull;
    for (int k = 0; k < 15; ++k)
        t.NumberOfPointsByReturn14[k] = 0x2200000000000000ull + uint64_t(k);
    // MinY is -0.0, which compares equal to 0.0, so the signbit check below is what proves the
    // sign bit survived the store.
    t.MaxX = 1.25, t.MinX = -2.5, t.MaxY = 3e300, t.MinY = -0.0, t.MaxZ = 7.125, t.MinZ = -1e-300;
    for (uint8_t minor : {uint8_t(2), uint8_t(3), uint8_t(4)}) {
        unsigned char image[sizeof(LAS14Header)];
        // The 0xa5 fill marks every byte the store must leave alone.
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
            // This mirrors the ranges of the first test. For 1.4, the third range runs from 247 to
            // the end of the image.
            const bool owned = (at >= 107 && at < 131) || (at >= 179 && at < 227) || (minor == 4 && at >= 247);
            if (!owned) {
                ASSERT_EQ(image[at], 0xa5) << "LAS 1." << int(minor) << ", byte " << at;
            }
        }
        // Before 1.4 the 64-bit counts have no bytes in the header, so the load must return them
        // as zero rather than as the values stored.
        LasHeaderTotals expected = t;
        if (minor != 4) {
            expected.NumberOfPointRecords = 0;
            std::memset(expected.NumberOfPointsByReturn14, 0, sizeof expected.NumberOfPointsByReturn14);
        }
        const LasHeaderTotals back = las_load_owned_fields(image, minor);
        // The whole struct is compared bytewise, so every owned field must round-trip at once.
        EXPECT_EQ(std::memcmp(&back, &expected, sizeof back), 0) << "LAS 1." << int(minor);
    }
}

// 0x0102030405060708 is stored low byte first, so bytes[0] is 0x08 and bytes[7] is 0x01. A 3-byte
// load reads only 08 07 06, giving 0x060708. The double -1.5 has its sign and top exponent bits in
// the high byte, which lands last at bytes[7].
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
// The header field table

// A value for element k of a row that differs from every other element's.
uint64_t element_value(size_t row, size_t k, size_t bytes)
{
    // Byte b of the value is (row*29 + k*11 + b*3 + 1) & 0xff. For row 2, element 1, width 2: byte
    // 0 is 70 (0x46) and byte 1 is 73 (0x49), giving 0x4946.
    uint64_t v = 0;
    for (size_t b = 0; b < bytes; ++b)
        v |= uint64_t((row * 29 + k * 11 + b * 3 + 1) & 0xff) << (8 * b);
    return v;
}

// Writes every element of a field with its own value through the codec;
// text and the project ID byte by byte.
void write_field(unsigned char *image, size_t row, const LasHeaderField &field)
{
    // The element size from the field's type is the stride between a field's elements and the
    // width passed to the codec.
    const size_t size = las_field_element_size(field.type);
    for (size_t k = 0; k < field.count; ++k) {
        // A double element gets row*100 + k + 0.25; for row 3, element 2 that is 302.25. Text and
        // GUID bytes are written straight at the field's offset instead of through a setter.
        if (field.type == LasFieldType::f64)
            las_set_header_f64(image, field.id, double(row) * 100 + double(k) + 0.25, k);
        else if (field.type == LasFieldType::text || field.type == LasFieldType::guid)
            for (size_t b = 0; b < size; ++b)
                image[field.offset + k * size + b] = static_cast<unsigned char>(element_value(row, k, 1) + b);
        else
            las_set_header_u64(image, field.id, element_value(row, k, size), k);
    }
}

// Every field of each version written through the codec and read back by
// id: the codec writes exactly the field's bytes, little-endian; the fields
// of a version cover its header block once; the packed records read the
// same values.
TEST(LasHeaderFields, EveryFieldRoundTripsThroughTheCodecInEachVersion)
{
    for (uint8_t minor = 0; minor <= 4; ++minor) {
        const size_t block = las_header_block_size(minor);
        // writers counts, per byte, how many fields wrote it. The image is 8 bytes longer than the
        // largest header, so a write past the end is caught.
        std::vector<int> writers(sizeof(LAS14Header) + 8, 0);
        std::vector<unsigned char> image(sizeof(LAS14Header) + 8, 0);
        for (size_t row = 0; row < las_header_fields.size(); ++row) {
            const LasHeaderField &field = las_header_fields[row];
            if (!las_field_in_version(field, minor))
                continue;
            // The bytes a write changes are those that differ from either fill.
            std::vector<unsigned char> zeros(image.size(), 0x00), ones(image.size(), 0xff);
            // A byte the write sets holds the same value in both copies. An untouched byte stays
            // 0x00 in one and 0xff in the other. So equality marks exactly the bytes the field
            // wrote.
            write_field(zeros.data(), row, field);
            write_field(ones.data(), row, field);
            for (size_t at = 0; at < image.size(); ++at)
                writers[at] += zeros[at] == ones[at];
            write_field(image.data(), row, field);
        }
        for (size_t at = 0; at < image.size(); ++at)
            ASSERT_EQ(writers[at], at < block ? 1 : 0) << "LAS 1." << int(minor) << ", byte " << at;
        for (size_t row = 0; row < las_header_fields.size(); ++row) {
            const LasHeaderField &field = las_header_fields[row];
            if (!las_field_in_version(field, minor))
                continue;
            // las_header_bytes must return the address of the field's first byte in the image.
            EXPECT_EQ(las_header_bytes(image.data(), field.id), image.data() + field.offset) << field.name;
            const size_t size = las_field_element_size(field.type);
            for (size_t k = 0; k < field.count; ++k) {
                const unsigned char *at = image.data() + field.offset + k * size;
                if (field.type == LasFieldType::f64) {
                    const double want = double(row) * 100 + double(k) + 0.25;
                    EXPECT_EQ(las_header_f64(image.data(), field.id, k), want) << field.name << '[' << k << ']';
                    uint64_t bits = 0;
                    // The eight bytes are rebuilt from the last to the first, so the result is the
                    // little-endian reading of the stored double.
                    for (size_t b = 8; b > 0; --b)
                        bits = bits << 8 | at[b - 1];
                    EXPECT_EQ(bits, std::bit_cast<uint64_t>(want)) << field.name << '[' << k << ']';
                } else if (field.type != LasFieldType::text && field.type != LasFieldType::guid) {
                    const uint64_t want = element_value(row, k, size);
                    EXPECT_EQ(las_header_u64(image.data(), field.id, k), want) << field.name << '[' << k << ']';
                    for (size_t b = 0; b < size; ++b)
                        EXPECT_EQ(at[b], (want >> (8 * b)) & 0xff) << field.name << '[' << k << "] byte " << b;
                }
            }
        }
        using enum LasHeaderFieldId;
        // The same image is copied into each version's packed header struct, whose members must
        // read what the codec wrote by id.
        const unsigned char *i = image.data();
        if (minor == 0) {
            LAS10Header h;
            std::memcpy(&h, i, sizeof h);
            EXPECT_EQ(uint64_t(h.Reserved), las_header_u64(i, Reserved10));
            EXPECT_EQ(uint64_t(h.FlightDateJulian), las_header_u64(i, FlightDateJulian));
            EXPECT_EQ(uint64_t(h.Year), las_header_u64(i, Year));
            EXPECT_EQ(uint64_t(h.NumberOfPointsByReturn[4]), las_header_u64(i, NumberOfPointsByReturn, 4));
        } else if (minor == 1) {
            LAS11Header h;
            std::memcpy(&h, i, sizeof h);
            EXPECT_EQ(uint64_t(h.Reserved), las_header_u64(i, Reserved11));
            EXPECT_EQ(uint64_t(h.FileCreationDay), las_header_u64(i, FileCreationDayOfYear));
        } else if (minor == 3) {
            LAS13Header h;
            std::memcpy(&h, i, sizeof h);
            EXPECT_EQ(uint64_t(h.StartOfWaveformDataPacketRecord), las_header_u64(i, StartOfWaveformDataPacketRecord));
            // The struct member named NumberOfPointReturns corresponds to the field id
            // NumberOfPointRecords.
            EXPECT_EQ(uint64_t(h.NumberOfPointReturns), las_header_u64(i, NumberOfPointRecords));
        } else if (minor == 4) {
            LAS14Header h;
            std::memcpy(&h, i, sizeof h);
            EXPECT_EQ(uint64_t(h.GlobalEncoding), las_header_u64(i, GlobalEncoding));
            EXPECT_EQ(uint64_t(h.LegacyNumberOfPointsByReturn[2]), las_header_u64(i, LegacyNumberOfPointsByReturn, 2));
            EXPECT_EQ(uint64_t(h.NumberOfExtendedVariableLengthRecords),
                      las_header_u64(i, NumberOfExtendedVariableLengthRecords));
            EXPECT_EQ(uint64_t(h.NumberOfPointsByReturn[14]), las_header_u64(i, NumberOfPointsByReturn14, 14));
            EXPECT_EQ(double(h.MinZ), las_header_f64(i, MinZ));
        }
    }
}

// ---------------------------------------------------------------------------
// The record summary fed a block at a time

// Points with varied coordinates, returns, classes and GPS times.
std::string varied_records(size_t count, size_t record_size, uint8_t format)
{
    std::string bytes;
    for (size_t k = 0; k < count; ++k) {
        // v = k*7919 % 1000 - 500 ranges over -500..499; for k = 1 it is 919 - 500 = 419. Each
        // axis scales v differently, so the extents differ per axis.
        const int32_t v = int32_t(k * 7919 % 1000) - 500;
        std::string record = point_record({v * 13, -v * 7, v * 3 + int32_t(k), int8_t(k % 9)}, record_size);
        // Classification sits at a different offset in format 6 and above than in the older
        // formats.
        const size_t class_at = format >= 6 ? offsetof(LAS14fm6, Classification) : offsetof(LAS12fm0, Classification);
        record[class_at] = char(k % 40);
        // ReturnBits is only set for formats 6 and up.
        if (format >= 6)
            record[offsetof(LAS14fm6, ReturnBits)] = char(k % 17);
        const size_t gps_at = format >= 6 ? offsetof(LAS14fm6, GPSTime) : offsetof(LAS12fm1, GPSTime);
        // For k = 3, (3*37) % 101 = 10, so the time is 1000 + 10/4 = 1002.5.
        const double time = 1000.0 + double(k * 37 % 101) / 4;
        // GPS time is written only for format 1 and formats 3 and up. Formats 0 and 2 keep
        // whatever point_record put there.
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
// PrintTo lets gtest print a parameter by its name rather than as raw bytes.
void PrintTo(const FedFile &f, std::ostream *os) { *os << f.name; }

class LasRecordSummary : public testing::TestWithParam<FedFile> {};

// What the one scan finds equals the header and VLRs read alone and the same
// records fed to las_summarize_records in blocks of 1, 2, 7 and all records.
TEST_P(LasRecordSummary, FedInBlocksEqualsTheScan)
{
    const FedFile &c = GetParam();
    // 61 is not a multiple of 2 or 7, so the last block is short: 30 blocks of 2 plus 1, and 8
    // blocks of 7 plus 5.
    const size_t count = 61;
    const std::string records = varied_records(count, c.record_length, c.format);
    std::string header = c.minor < 3 ? record_bytes(las_header(c.minor, c.format, c.record_length))
                                     : las14_header_bytes(las14_header(c.minor, c.format, c.record_length));
    // One VLR of 10 bytes between the header and the points.
    LasVlrHeader vlr{};
    std::memcpy(vlr.UserID, "fixture", 7);
    vlr.RecordID = 7;
    vlr.RecordLengthAfterHeader = 10;
    // Bytes 96..99 take the offset to the points: the header, the 54-byte-or-so VLR header (sizeof
    // vlr) and its 10 payload bytes. Bytes 100..103 take a VLR count of 1.
    put_le_at<uint32_t>(header, 96, uint32_t(header.size() + sizeof vlr + 10));
    put_le_at<uint32_t>(header, 100, 1);
    const std::string bytes = header + record_bytes(vlr) + std::string(10, 'v') + records;
    TempDir dir;
    const std::string name = (dir / "fed.las").string();
    write_file(name, bytes);
    for (bool details : {false, true}) {
        LasRead scanned;
        // The one-pass scan of the stored file is the reference each fed run must match.
        ASSERT_EQ(scan_stored(name.c_str(), details, &scanned), 0) << scanned.reason;
        for (size_t block : {size_t(1), size_t(2), size_t(7), count}) {
            // The steps a reader of compressed records takes, on one descriptor.
            FileOpen why;
            const int fd = open_regular_input(name.c_str(), &why);
            ASSERT_GE(fd, 0);
            LasRead fed;
            // The && stops after a failed header read, so the VLRs are only read when the header
            // succeeded.
            const bool header_read = las_read_header_descriptor(fd, LasPoints::stored_only, &fed) == 0 && las_read_vlrs(fd, details, &fed) == 0;
            // The descriptor is closed before the assertion, so a failed read does not leak it.
            close(fd);
            ASSERT_TRUE(header_read) << fed.reason;
            const LasRecordShape shape = las_record_shape(fed.layout.PointDataFormatID, fed.layout.PointDataRecordLength);
            // Records come from the in-memory bytes at the offset the header read reported, not
            // from the descriptor.
            const auto *data = reinterpret_cast<const unsigned char *>(bytes.data()) + fed.layout.OffsetToData;
            // std::min trims the final block; with blocks of 7, the block at 56 holds 5 records.
            for (size_t at = 0; at < count; at += block)
                las_summarize_records(shape, data + at * shape.record_size, std::min(block, count - at), details,
                                      &fed.found);
            // las_finish_scan runs once, after every block has been fed.
            ASSERT_EQ(las_finish_scan(&fed), 0) << fed.reason;
            const std::string what = std::string(c.name) + (details ? " with details" : "") + ", blocks of " +
                                     std::to_string(block);
            // Whole structs are compared bytewise, so block size must not change any total or
            // extent.
            EXPECT_EQ(std::memcmp(&fed.found, &scanned.found, sizeof fed.found), 0) << what;
            EXPECT_EQ(std::memcmp(&fed.before, &scanned.before, sizeof fed.before), 0) << what;
            EXPECT_EQ(std::memcmp(&fed.after, &scanned.after, sizeof fed.after), 0) << what;
            EXPECT_EQ(fed.vlr_fit.fitting, scanned.vlr_fit.fitting) << what;
            EXPECT_EQ(fed.vlrs.size(), scanned.vlrs.size()) << what;
        }
        // The count of 61 and the single fitting VLR confirm the fixture file itself was read as
        // built.
        EXPECT_EQ(scanned.found.count, count);
        EXPECT_EQ(scanned.vlr_fit.fitting, 1u);
    }
}

// record_length is written into the header as the point record length and is the stride
// las_record_shape returns.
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
    // The three macros are joined with dots and compared to PROJECT_VERSION.
    const std::string macros = std::to_string(VELMORA_LIDAR_VERSION_MAJOR) + "." +
                               std::to_string(VELMORA_LIDAR_VERSION_MINOR) + "." +
                               std::to_string(VELMORA_LIDAR_VERSION_PATCH);
    EXPECT_EQ(macros, PROJECT_VERSION);
}

}  // namespace
