// Small LAS files written by the tests: a header image, point records and
// a plain one-record-at-a-time reading of the points to compare against.
#ifndef LAS_FIXTURES_H
#define LAS_FIXTURES_H

#include "VELMORA_LiDAR.h"
#include "las_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Bytes of any packed record.
template <typename Record>
std::string record_bytes(const Record &record)
{
    return std::string(reinterpret_cast<const char *>(&record), sizeof record);
}

// The first 227 bytes of a file as a header image.
// The library's one scan and update, on LAS files of stored points.
inline int16_t scan_stored(const char *name, bool details, LasRead *r)
{
    LazScan z;
    return las_or_laz_scan(name, details, LasPoints::stored_only, r, &z);
}
inline int16_t update_stored(const char *name, bool dry_run, bool accept_fewer, LasRead *r)
{
    LazScan z;
    return las_or_laz_update(name, LasUpdateOptions{dry_run, accept_fewer, LasPoints::stored_only, false}, r, &z);
}

inline LAS12Header header_of(const std::string &file_bytes)
{
    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(&h, file_bytes.data(), std::min(sizeof h, file_bytes.size()));
    return h;
}

// A header as a writer would leave it, with something other than zero in
// every field the update must leave alone, and counts and extents that
// disagree with any points the tests append.
inline LAS12Header las_header(uint8_t version_minor, uint8_t format, uint16_t record_length)
{
    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.FileSourceID = 0x1234;
    h.GlobalEncoding = 0x5678;
    h.GUIDData1 = 0x9abcdef0;
    h.GUIDData2 = 0x1357;
    h.GUIDData3 = 0x2468;
    std::memcpy(h.GUIDData4, "GUIDFOUR", 8);
    h.VersionMajor = 1;
    h.VersionMinor = version_minor;
    std::memcpy(h.SystemIdentifier, "fixture system identifier......", 32);
    std::memcpy(h.GeneratingSoftware, "fixture generating software.....", 32);
    h.FileCreationDay = 200;
    h.FileCreationYear = 2024;
    h.HeaderSize = 227;
    h.OffsetToData = 227;
    h.NumberOfVariableLengthRecords = 0;
    h.PointDataFormatID = format;
    h.PointDataRecordLength = record_length;
    h.NumberOfPointReturns = 999;
    for (int k = 0; k < 5; ++k)
        h.NumberOfPointsByReturn[k] = 100 + uint32_t(k);
    h.XScaleFactor = 0.01;
    h.YScaleFactor = 0.01;
    h.ZScaleFactor = 0.001;
    h.XOffset = 500000.0;
    h.YOffset = 4000000.0;
    h.ZOffset = 100.0;
    h.MaxX = 1.5;
    h.MinX = 2.5;
    h.MaxY = 3.5;
    h.MinY = 4.5;
    h.MaxZ = 5.5;
    h.MinZ = 6.5;
    return h;
}

struct Point {
    int32_t X, Y, Z;
    int8_t bitfield;
};

// One point record of record_size bytes. The bytes past the first 20 (GPS
// time, colours) are 0x7f: read as coordinates they would be far beyond
// every extreme the tests use, so a wrong record size shows.
inline std::string point_record(const Point &p, size_t record_size)
{
    LAS12fm0 r;
    r.X = p.X;
    r.Y = p.Y;
    r.Z = p.Z;
    r.Intensity = 0x7f7f;
    r.bitfield = p.bitfield;
    r.Classification = 0x7f;
    r.ScanAngleRank = 0x7f;
    r.UserData = 0x7f;
    r.PointSourceID = 0x7f7f;
    return record_bytes(r) + std::string(record_size - sizeof r, '\x7f');
}

inline std::string point_records(const std::vector<Point> &points, size_t record_size)
{
    std::string bytes;
    for (const Point &p : points)
        bytes += point_record(p, record_size);
    return bytes;
}

// What a header should state for a set of points, in stored units.
struct PointTotals {
    uint32_t count;
    uint32_t by_return[5];
    int32_t maxX, minX, maxY, minY, maxZ, minZ;
};

// The totals of no points: counts 0; the stored extents stay.
inline PointTotals no_points()
{
    return PointTotals{0, {0, 0, 0, 0, 0}, 0, 0, 0, 0, 0, 0};
}

// The complete records from offset to end (the end of the bytes when 0),
// read by the model (las_model.h) as point format 0 lays them out; the
// extremes are those of the records themselves.
inline PointTotals totals_one_by_one(const std::string &file_bytes, size_t offset, size_t record_size,
                                     size_t end = 0)
{
    PointTotals t = no_points();
    const size_t stop = end == 0 ? file_bytes.size() : end;
    const las_model::RecordScan r = las_model::scan_records(reinterpret_cast<const uint8_t *>(file_bytes.data()),
                                                            offset, stop, record_size, 0);
    if (r.count == 0)
        return t;
    t.count = uint32_t(r.count);
    for (int k = 0; k < 5; ++k)
        t.by_return[k] = uint32_t(r.by_return[k + 1]);
    t.maxX = r.hi[0];
    t.minX = r.lo[0];
    t.maxY = r.hi[1];
    t.minY = r.lo[1];
    t.maxZ = r.hi[2];
    t.minZ = r.lo[2];
    return t;
}

// The header the update should leave: h with its counts and extents set
// from the totals through h's own scale factors and offsets (the extents
// only when there is a record).
inline LAS12Header with_totals(LAS12Header h, const PointTotals &t)
{
    h.NumberOfPointReturns = t.count;
    for (int k = 0; k < 5; ++k)
        h.NumberOfPointsByReturn[k] = t.by_return[k];
    if (t.count == 0)
        return h;  // nothing to bound: the stored extents stay
    const double xs = h.XScaleFactor, ys = h.YScaleFactor, zs = h.ZScaleFactor;
    const double xo = h.XOffset, yo = h.YOffset, zo = h.ZOffset;
    h.MaxX = double(t.maxX) * xs + xo;
    h.MinX = double(t.minX) * xs + xo;
    h.MaxY = double(t.maxY) * ys + yo;
    h.MinY = double(t.minY) * ys + yo;
    h.MaxZ = double(t.maxZ) * zs + zo;
    h.MinZ = double(t.minZ) * zs + zo;
    return h;
}

// The file with its first 227 bytes replaced by the header image.
inline std::string with_header(const std::string &file_bytes, const LAS12Header &h)
{
    return record_bytes(h) + file_bytes.substr(sizeof h);
}

// The fields the update writes, printed to the bit (%a), for comparisons
// whose failures read as field names and values.
inline std::string header_totals_text(const LAS12Header &h)
{
    const uint32_t count = h.NumberOfPointReturns;
    uint32_t by_return[5];
    for (int k = 0; k < 5; ++k)
        by_return[k] = h.NumberOfPointsByReturn[k];
    const double MaxX = h.MaxX, MinX = h.MinX, MaxY = h.MaxY, MinY = h.MinY, MaxZ = h.MaxZ, MinZ = h.MinZ;
    char text[512];
    std::snprintf(text, sizeof text,
                  "NumberOfPointReturns %u\nNumberOfPointsByReturn %u %u %u %u %u\n"
                  "MaxX %a (%.17g)\nMinX %a (%.17g)\nMaxY %a (%.17g)\nMinY %a (%.17g)\n"
                  "MaxZ %a (%.17g)\nMinZ %a (%.17g)\n",
                  count, by_return[0], by_return[1], by_return[2], by_return[3], by_return[4], MaxX, MaxX,
                  MinX, MinX, MaxY, MaxY, MinY, MinY, MaxZ, MaxZ, MinZ, MinZ);
    return text;
}

// The updated file against the expected bytes: the written fields first,
// for a readable failure, then every byte of the file.
inline void expect_same_file(const std::string &actual, const std::string &expected, const std::string &what)
{
    EXPECT_EQ(header_totals_text(header_of(actual)), header_totals_text(header_of(expected))) << what;
    EXPECT_EQ(actual.size(), expected.size()) << what;
    EXPECT_TRUE(actual == expected) << what << ": bytes outside the written fields differ";
}

inline RunResult run_driver(const std::string &routine, const std::string &argument)
{
    return run_program({VELMORA_DRIVER_EXE, routine, argument});
}

inline std::string updated_message(const std::string &name)
{
    return "\rHeader of file " + name + " has been updated    ";
}

// The text with every '@' replaced by the file's name.
inline std::string naming(std::string text, const std::string &name)
{
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + name.size()))
        text.replace(at, 1, name);
    return text;
}

// ---------------------------------------------------------------------------
// LAS 1.3 and 1.4

// A 1.3 or 1.4 header block as a writer would leave it: the 1.2 fixture's
// fields, its own header size, no waveform packets or extended VLRs, and
// 64-bit counts that disagree with any points the tests append.
inline LAS14Header las14_header(uint8_t version_minor, uint8_t format, uint16_t record_length)
{
    LAS14Header h;
    std::memset(&h, 0, sizeof h);
    const LAS12Header base = las_header(version_minor, format, record_length);
    std::memcpy(&h, &base, sizeof base);
    h.HeaderSize = version_minor == 3 ? 235 : 375;
    h.OffsetToData = h.HeaderSize;
    if (version_minor == 4) {
        h.NumberOfPointRecords = 777;
        for (int k = 0; k < 15; ++k)
            h.NumberOfPointsByReturn[k] = 50 + uint64_t(k);
    }
    return h;
}

// The header block's bytes: 235 for 1.3, 375 for 1.4.
inline std::string las14_header_bytes(const LAS14Header &h)
{
    const uint8_t minor = h.VersionMinor;
    return record_bytes(h).substr(0, minor == 3 ? 235 : 375);
}

template <typename T>
T le_at(const std::string &bytes, size_t at)
{
    T v;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

template <typename T>
void put_le_at(std::string &bytes, size_t at, T v)
{
    std::memcpy(bytes.data() + at, &v, sizeof v);
}

// What the update should make of a 1.3 or 1.4 file: the model's recount
// (las_model.h) written into the owned fields. The point region ends at
// internal waveform packets or the first extended VLR from OffsetToData on,
// complete records only, return numbers in 3 bits (formats 0-5) or 4 bits
// (6-10), the 1.4 legacy counts only for formats 0-5 whose count fits 32 bits.
inline std::string expected_update_13_14(const std::string &bytes)
{
    const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data());
    const las_model::LasUpdateModel m = las_model::las_update_model(data, bytes.size());
    EXPECT_TRUE(m.accepted) << "the model refuses the fixture";
    return m.accepted ? las_model::las_updated_bytes(data, bytes.size(), m) : bytes;
}

// The owned fields of a 1.3 or 1.4 header as text, for failures that read
// as field names and values.
inline std::string header14_totals_text(const std::string &bytes)
{
    std::string text = header_totals_text(header_of(bytes));
    if (bytes.size() >= 375 && bytes[25] == 4) {
        char line[512];
        int used = std::snprintf(line, sizeof line, "NumberOfPointRecords %llu\nNumberOfPointsByReturn",
                                 (unsigned long long)le_at<uint64_t>(bytes, 247));
        for (int k = 0; k < 15; ++k)
            used += std::snprintf(line + used, sizeof line - size_t(used), " %llu",
                                  (unsigned long long)le_at<uint64_t>(bytes, 255 + 8 * k));
        text += line;
        text += "\n";
    }
    return text;
}

inline void expect_same_file14(const std::string &actual, const std::string &expected, const std::string &what)
{
    EXPECT_EQ(header14_totals_text(actual), header14_totals_text(expected)) << what;
    EXPECT_EQ(actual.size(), expected.size()) << what;
    EXPECT_TRUE(actual == expected) << what << ": bytes outside the written fields differ";
}

// The file with the header the model says an update writes: every owned
// field agrees with the records.
inline std::string agreeing(const std::string &bytes)
{
    const las_model::LasUpdateModel m = las_model::las_update_model(data_of(bytes), bytes.size(), true);
    EXPECT_TRUE(m.accepted);
    return las_model::las_updated_bytes(data_of(bytes), bytes.size(), m);
}

// The bytes with a value written over those at `at`.
template <typename T>
std::string with_value(std::string bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof value);
    return bytes;
}

// One VLR: its header, then its payload.
inline std::string vlr(const char *user, uint16_t record, const std::string &payload)
{
    LasVlrHeader v{};
    std::memcpy(v.UserID, user, std::min(std::strlen(user), sizeof v.UserID));
    v.RecordID = record;
    v.RecordLengthAfterHeader = uint16_t(payload.size());
    return record_bytes(v) + payload;
}

// A LAS 1.2 file of one point whose header is followed by one VLR with
// this user id, record id and payload; its header agreeing.
inline std::string las12_with_vlr(uint8_t format, uint16_t record_length, const char *user_id, uint16_t record_id,
                                  const std::string &payload)
{
    LAS12Header h = las_header(2, format, record_length);
    h.NumberOfVariableLengthRecords = 1;
    h.OffsetToData = uint32_t(sizeof h + sizeof(LasVlrHeader) + payload.size());
    return agreeing(record_bytes(h) + vlr(user_id, record_id, payload) +
                    point_records({{100, 200, 300, 0x09}}, record_length));
}

#endif
