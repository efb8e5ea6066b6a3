// The LAS 1.0 - 1.4 public header block as one table of fields: offset,
// element type and count, the versions that hold each with its meaning,
// its place in info's listing, and whether the update owns it (and then how
// check and update name it). Fields are read and written by their id through
// an explicit little-endian codec; the table is checked on its own and
// against the packed header records at compile time (in the source).
#ifndef VELMORA_LIDAR_LAS_FIELDS_H
#define VELMORA_LIDAR_LAS_FIELDS_H

#include "VELMORA_LiDAR_las_format.h"

#include <array>
#include <cstddef>
#include <cstdint>

// Element types, each stored little-endian; text is bytes padded with zeros.
enum class LasFieldType : uint8_t { u8, u16, u32, u64, f64, text, guid };
// What an owned field tells: the point count (a count short of the header's
// may mean a truncated file), other counts, or one extent.
enum class LasFieldKind : uint8_t { not_owned, point_count, count, extent };
// Whether info lists a field: not at all, in the versions that hold it, or
// in every version (1.0 and 1.1 hold other fields at 4..7 and 90..93, which
// info shows by the later fields' names).
enum class LasListed : uint8_t { no, own_versions, every_version };

// Every header field in file order. Where versions give the same bytes
// different meanings, each meaning is a field of its own, the earlier
// versions' first.
enum class LasHeaderFieldId : uint8_t {
    FileSignature,
    Reserved10,  // 1.0: four reserved bytes at 4
    FileSourceID,
    Reserved11,  // 1.1: two reserved bytes at 6
    GlobalEncoding,
    ProjectID,
    VersionMajor,
    VersionMinor,
    SystemIdentifier,
    GeneratingSoftware,
    FlightDateJulian,  // 1.0
    FileCreationDayOfYear,
    Year,  // 1.0
    FileCreationYear,
    HeaderSize,
    OffsetToPointData,
    NumberOfVariableLengthRecords,
    PointDataFormatID,
    PointDataRecordLength,
    NumberOfPointRecords,  // 1.0 - 1.3, 32 bits at 107
    LegacyNumberOfPointRecords,
    NumberOfPointsByReturn,  // 1.0 - 1.3, 5 x 32 bits at 111
    LegacyNumberOfPointsByReturn,
    XScaleFactor,
    YScaleFactor,
    ZScaleFactor,
    XOffset,
    YOffset,
    ZOffset,
    MaxX,
    MinX,
    MaxY,
    MinY,
    MaxZ,
    MinZ,
    StartOfWaveformDataPacketRecord,
    StartOfFirstExtendedVariableLengthRecord,
    NumberOfExtendedVariableLengthRecords,
    NumberOfPointRecords14,    // 1.4, 64 bits at 247
    NumberOfPointsByReturn14,  // 1.4, 15 x 64 bits at 255
};

inline constexpr size_t las_header_field_count = size_t(LasHeaderFieldId::NumberOfPointsByReturn14) + 1;
inline constexpr uint8_t las_no_axis = 0xff;

struct LasHeaderField {
    LasHeaderFieldId id;
    const char *name;        // as the format's table names it
    uint16_t offset;         // in the header
    LasFieldType type;       // of each element
    uint8_t count;           // elements
    uint8_t first_minor;     // held by versions 1.first_minor to 1.last_minor
    uint8_t last_minor;      //   with this meaning
    // info's listing: the key, and one of three axes for the X, Y, Z triples
    LasListed listed;
    const char *listed_as;
    uint8_t axis;            // 0 X, 1 Y, 2 Z (also of an owned extent); las_no_axis
    // Owned by the update (report_order 0: not owned)
    uint8_t report_order;    // 1, 2, ...: the order check and update list them in
    uint16_t totals_at;      // the member of LasHeaderTotals that holds it
    LasFieldKind kind;
    const char *report;      // its name in check and update lines
    const char *json_key;    // its key in their JSON; extents: "min" or "max" of the axis
};

// The header fields that the update owns are rows of the one table.
using LasOwnedField = LasHeaderField;

namespace las_fields_detail {

struct Listing {
    LasListed when;
    const char *key;
    uint8_t axis;
};

struct Owner {
    uint8_t report_order;
    size_t totals_at;
    LasFieldKind kind;
    const char *report, *json_key;
};

constexpr LasHeaderField row(LasHeaderFieldId id, const char *name, uint16_t offset, LasFieldType type, uint8_t count,
                             uint8_t first_minor, uint8_t last_minor, Listing listing, Owner owner)
{
    return {id, name, offset, type, count, first_minor, last_minor, listing.when, listing.key, listing.axis,
            owner.report_order, uint16_t(owner.totals_at), owner.kind, owner.report, owner.json_key};
}

// Listed by info under `key`, in the versions that hold the field (one of
// three axes of an X, Y, Z triple), or in every version.
constexpr Listing shown(const char *key, uint8_t axis = las_no_axis)
{
    return {LasListed::own_versions, key, axis};
}
constexpr Listing shown_always(const char *key)
{
    return {LasListed::every_version, key, las_no_axis};
}
constexpr Listing hidden{LasListed::no, nullptr, las_no_axis};
constexpr Owner not_owned{0, 0, LasFieldKind::not_owned, nullptr, nullptr};

consteval std::array<LasHeaderField, las_header_field_count> rows()
{
    using enum LasHeaderFieldId;
    using enum LasFieldType;
    using K = LasFieldKind;
    using T = LasHeaderTotals;
    return {{
    //  id, name as the format's table names it, offset, type, count, first and last minor version, listing, owner
    row(FileSignature, "FileSignature", 0, text, 4, 0, 4, hidden, not_owned),
    row(Reserved10, "Reserved", 4, u32, 1, 0, 0, hidden, not_owned),
    row(FileSourceID, "FileSourceID", 4, u16, 1, 1, 4, shown_always("FileSourceID"), not_owned),
    row(Reserved11, "Reserved", 6, u16, 1, 1, 1, hidden, not_owned),
    row(GlobalEncoding, "GlobalEncoding", 6, u16, 1, 2, 4, shown_always("GlobalEncoding"), not_owned),
    row(ProjectID, "ProjectID", 8, guid, 1, 0, 4, shown("ProjectID"), not_owned),
    row(VersionMajor, "VersionMajor", 24, u8, 1, 0, 4, shown("VersionMajor"), not_owned),
    row(VersionMinor, "VersionMinor", 25, u8, 1, 0, 4, shown("VersionMinor"), not_owned),
    row(SystemIdentifier, "SystemIdentifier", 26, text, 32, 0, 4, shown("SystemIdentifier"), not_owned),
    row(GeneratingSoftware, "GeneratingSoftware", 58, text, 32, 0, 4, shown("GeneratingSoftware"), not_owned),
    row(FlightDateJulian, "FlightDateJulian", 90, u16, 1, 0, 0, hidden, not_owned),
    row(FileCreationDayOfYear, "FileCreationDayOfYear", 90, u16, 1, 1, 4, shown_always("FileCreationDayOfYear"),
        not_owned),
    row(Year, "Year", 92, u16, 1, 0, 0, hidden, not_owned),
    row(FileCreationYear, "FileCreationYear", 92, u16, 1, 1, 4, shown_always("FileCreationYear"), not_owned),
    row(HeaderSize, "HeaderSize", 94, u16, 1, 0, 4, shown("HeaderSize"), not_owned),
    row(OffsetToPointData, "OffsetToPointData", 96, u32, 1, 0, 4, shown("OffsetToPointData"), not_owned),
    row(NumberOfVariableLengthRecords, "NumberOfVariableLengthRecords", 100, u32, 1, 0, 4,
        shown("NumberOfVariableLengthRecords"), not_owned),
    row(PointDataFormatID, "PointDataFormatID", 104, u8, 1, 0, 4, shown("PointDataFormatID"), not_owned),
    row(PointDataRecordLength, "PointDataRecordLength", 105, u16, 1, 0, 4, shown("PointDataRecordLength"), not_owned),
    row(NumberOfPointRecords, "NumberOfPointRecords", 107, u32, 1, 0, 3, shown("NumberOfPointRecords"),
        {3, offsetof(T, NumberOfPointReturns), K::point_count, "point count", "point_count"}),
    row(LegacyNumberOfPointRecords, "LegacyNumberOfPointRecords", 107, u32, 1, 4, 4,
        shown("LegacyNumberOfPointRecords"),
        {5, offsetof(T, NumberOfPointReturns), K::count, "legacy point count", "legacy_point_count"}),
    row(NumberOfPointsByReturn, "NumberOfPointsByReturn", 111, u32, 5, 0, 3, shown("NumberOfPointsByReturn"),
        {4, offsetof(T, NumberOfPointsByReturn), K::count, "points by return", "points_by_return"}),
    row(LegacyNumberOfPointsByReturn, "LegacyNumberOfPointsByReturn", 111, u32, 5, 4, 4,
        shown("LegacyNumberOfPointsByReturn"),
        {6, offsetof(T, NumberOfPointsByReturn), K::count, "legacy points by return", "legacy_points_by_return"}),
    row(XScaleFactor, "XScaleFactor", 131, f64, 1, 0, 4, shown("ScaleFactor", 0), not_owned),
    row(YScaleFactor, "YScaleFactor", 139, f64, 1, 0, 4, shown("ScaleFactor", 1), not_owned),
    row(ZScaleFactor, "ZScaleFactor", 147, f64, 1, 0, 4, shown("ScaleFactor", 2), not_owned),
    row(XOffset, "XOffset", 155, f64, 1, 0, 4, shown("Offset", 0), not_owned),
    row(YOffset, "YOffset", 163, f64, 1, 0, 4, shown("Offset", 1), not_owned),
    row(ZOffset, "ZOffset", 171, f64, 1, 0, 4, shown("Offset", 2), not_owned),
    row(MaxX, "MaxX", 179, f64, 1, 0, 4, shown("Max", 0), {7, offsetof(T, MaxX), K::extent, "max X", "max"}),
    row(MinX, "MinX", 187, f64, 1, 0, 4, shown("Min", 0), {8, offsetof(T, MinX), K::extent, "min X", "min"}),
    row(MaxY, "MaxY", 195, f64, 1, 0, 4, shown("Max", 1), {9, offsetof(T, MaxY), K::extent, "max Y", "max"}),
    row(MinY, "MinY", 203, f64, 1, 0, 4, shown("Min", 1), {10, offsetof(T, MinY), K::extent, "min Y", "min"}),
    row(MaxZ, "MaxZ", 211, f64, 1, 0, 4, shown("Max", 2), {11, offsetof(T, MaxZ), K::extent, "max Z", "max"}),
    row(MinZ, "MinZ", 219, f64, 1, 0, 4, shown("Min", 2), {12, offsetof(T, MinZ), K::extent, "min Z", "min"}),
    row(StartOfWaveformDataPacketRecord, "StartOfWaveformDataPacketRecord", 227, u64, 1, 3, 4,
        shown("StartOfWaveformDataPacketRecord"), not_owned),
    row(StartOfFirstExtendedVariableLengthRecord, "StartOfFirstExtendedVariableLengthRecord", 235, u64, 1, 4, 4,
        shown("StartOfFirstExtendedVariableLengthRecord"), not_owned),
    row(NumberOfExtendedVariableLengthRecords, "NumberOfExtendedVariableLengthRecords", 243, u32, 1, 4, 4,
        shown("NumberOfExtendedVariableLengthRecords"), not_owned),
    row(NumberOfPointRecords14, "NumberOfPointRecords", 247, u64, 1, 4, 4, shown("NumberOfPointRecords"),
        {1, offsetof(T, NumberOfPointRecords), K::point_count, "point count", "point_count"}),
    row(NumberOfPointsByReturn14, "NumberOfPointsByReturn", 255, u64, 15, 4, 4, shown("NumberOfPointsByReturn"),
        {2, offsetof(T, NumberOfPointsByReturn14), K::count, "points by return", "points_by_return"}),
    }};
}

}  // namespace las_fields_detail

inline constexpr std::array<LasHeaderField, las_header_field_count> las_header_fields = las_fields_detail::rows();

constexpr const LasHeaderField &las_header_field(LasHeaderFieldId id)
{
    return las_header_fields[size_t(id)];
}

// Bytes of one element of a field, and of the whole field.
constexpr size_t las_field_element_size(LasFieldType type)
{
    switch (type) {
    case LasFieldType::u8:
    case LasFieldType::text: return 1;
    case LasFieldType::u16: return 2;
    case LasFieldType::u32: return 4;
    case LasFieldType::u64:
    case LasFieldType::f64: return 8;
    case LasFieldType::guid: return 16;
    }
    return 0;
}

constexpr size_t las_field_size(const LasHeaderField &field)
{
    return las_field_element_size(field.type) * field.count;
}

// Whether a version 1.minor holds the field.
constexpr bool las_field_in_version(const LasHeaderField &field, uint8_t minor)
{
    return minor >= field.first_minor && minor <= field.last_minor;
}

// Whether info lists the field for a version 1.minor.
constexpr bool las_field_listed(const LasHeaderField &field, uint8_t minor)
{
    return field.listed == LasListed::every_version ||
           (field.listed == LasListed::own_versions && las_field_in_version(field, minor));
}

// The public header block of version 1.minor (0 to 4), in bytes.
constexpr size_t las_header_block_size(uint8_t minor)
{
    return minor == 4 ? sizeof(LAS14Header) : minor == 3 ? sizeof(LAS13Header) : sizeof(LAS12Header);
}

namespace las_fields_detail {

// How many fields the update owns (report orders 1 to n, checked with the
// records in the source).
consteval size_t owned_count()
{
    size_t n = 0;
    for (const LasHeaderField &field : las_header_fields)
        n += field.report_order != 0;
    return n;
}

template <size_t N>
consteval std::array<LasHeaderField, N> owned_in_report_order()
{
    std::array<LasHeaderField, N> owned{};
    for (const LasHeaderField &field : las_header_fields)
        if (field.report_order != 0)
            owned[field.report_order - 1] = field;
    return owned;
}

}  // namespace las_fields_detail

// The header fields that the update owns, in the order the reports list
// them: the rows behind reading the stated totals, writing the computed
// ones, the byte ranges an update may write, check's findings, update's
// changes and the JSON keys of both.
inline constexpr size_t las_owned_field_count = las_fields_detail::owned_count();
inline constexpr std::array<LasOwnedField, las_owned_field_count> las_owned_fields =
    las_fields_detail::owned_in_report_order<las_owned_field_count>();

// Little-endian codec: an unsigned value of 1 to 8 bytes, and a double.
uint64_t las_load_le(const unsigned char *at, size_t bytes);
void las_store_le(unsigned char *at, uint64_t value, size_t bytes);
double las_load_double(const unsigned char *at);
void las_store_double(unsigned char *at, double value);

// Element k of a field of a header image: an unsigned integer (u8 to u64),
// or a double (f64); and written. The image holds the whole field.
uint64_t las_header_u64(const unsigned char *image, LasHeaderFieldId id, size_t k = 0);
double las_header_f64(const unsigned char *image, LasHeaderFieldId id, size_t k = 0);
void las_set_header_u64(unsigned char *image, LasHeaderFieldId id, uint64_t value, size_t k = 0);
void las_set_header_f64(unsigned char *image, LasHeaderFieldId id, double value, size_t k = 0);
// Where a field starts in a header image (text and GUID fields).
const unsigned char *las_header_bytes(const unsigned char *image, LasHeaderFieldId id);

// Element k of an owned field as it stands in a set of totals: a count, or
// an extent's bits as a double.
uint64_t las_field_count(const LasHeaderTotals &t, const LasOwnedField &field, size_t k);
double las_field_extent(const LasHeaderTotals &t, const LasOwnedField &field);

// The owned fields of version 1.minor as a header image states them (the
// others stay 0), and written into a header image.
LasHeaderTotals las_load_owned_fields(const unsigned char *header, uint8_t minor);
void las_store_owned_fields(unsigned char *header, uint8_t minor, const LasHeaderTotals &t);

// The byte ranges of a header that the update owns for version 1.minor:
// each run of adjacent owned fields is one range, in file order. Returns
// how many (at most las_max_owned_ranges).
struct LasByteRange {
    size_t first, end;
};
inline constexpr size_t las_max_owned_ranges = 3;
size_t las_owned_ranges(uint8_t minor, LasByteRange *ranges);

#endif
