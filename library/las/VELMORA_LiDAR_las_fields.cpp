// The header field table checked against the packed header records, and the
// little-endian reads and writes of fields by id and of the owned fields.
#include "VELMORA_LiDAR_las_fields.h"

#include <cassert>
#include <cstring>

namespace {

using enum LasHeaderFieldId;

// ---------------------------------------------------------------------------
// The table on its own

// Each row sits at its id's place.
consteval bool ids_index_the_table()
{
    // Each row's id, as a number, must equal its index in the table.
    for (size_t k = 0; k < las_header_fields.size(); ++k)
        if (size_t(las_header_fields[k].id) != k)
            return false;
    return true;
}

// The fields of each version cover its header block byte for byte, each
// byte once.
consteval bool versions_tile_their_header_blocks()
{
    // Checks versions 1.0 to 1.4 by their minor number.
    for (uint8_t minor = 0; minor <= 4; ++minor) {
        const size_t block = las_header_block_size(minor);
        for (size_t at = 0; at < block; ++at) {
            // Counts the fields of this version covering the byte: 0 is a gap and 2 or more an
            // overlap, and both fail.
            int covering = 0;
            for (const LasHeaderField &field : las_header_fields)
                covering += las_field_in_version(field, minor) && at >= field.offset &&
                            at < field.offset + las_field_size(field);
            if (covering != 1)
                return false;
        }
        // The byte loop only looks inside the block, so a field reaching past its end is caught
        // here.
        for (const LasHeaderField &field : las_header_fields)
            if (las_field_in_version(field, minor) && field.offset + las_field_size(field) > block)
                return false;
    }
    return true;
}

// Rows in file order: the listing and the owned ranges walk them so.
consteval bool rows_in_file_order()
{
    // Offsets may repeat across rows, since fields of different versions can share a place, but
    // they must never go down.
    for (size_t k = 1; k < las_header_fields.size(); ++k)
        if (las_header_fields[k].offset < las_header_fields[k - 1].offset)
            return false;
    return true;
}

// Report orders 1 to n name the n owned fields, once each, and only they
// have a kind.
consteval bool report_orders_are_one_to_n()
{
    // Each order from 1 to las_owned_field_count must be held by exactly one row.
    for (size_t order = 1; order <= las_owned_field_count; ++order) {
        int rows = 0;
        for (const LasHeaderField &field : las_header_fields)
            rows += field.report_order == order;
        if (rows != 1)
            return false;
    }
    // A row has a report order exactly when its kind is owned.
    for (const LasHeaderField &field : las_header_fields)
        if ((field.report_order != 0) != (field.kind != LasFieldKind::not_owned))
            return false;
    return true;
}

// All four table checks run at compile time, so a table edit that breaks one stops the build.
static_assert(ids_index_the_table());
static_assert(rows_in_file_order());
static_assert(versions_tile_their_header_blocks());
static_assert(report_orders_are_one_to_n());

// ---------------------------------------------------------------------------
// The table against the packed header records

// A field agrees with a record's member in offset and size.
#define VELMORA_LAS_FIELD_IS(H, member, id)                                              \
    static_assert(las_header_field(id).offset == offsetof(H, member), #H "::" #member); \
    static_assert(las_field_size(las_header_field(id)) == sizeof(H::member), #H "::" #member)

// Fields every version holds at the same place.
#define VELMORA_LAS_FIELD_IN_EVERY_VERSION(member, id) \
    VELMORA_LAS_FIELD_IS(LAS10Header, member, id);     \
    VELMORA_LAS_FIELD_IS(LAS11Header, member, id);     \
    VELMORA_LAS_FIELD_IS(LAS12Header, member, id);     \
    VELMORA_LAS_FIELD_IS(LAS13Header, member, id);     \
    VELMORA_LAS_FIELD_IS(LAS14Header, member, id)

// Each line checks one id against one record's member in offset and size, by static_assert.
VELMORA_LAS_FIELD_IN_EVERY_VERSION(LASF, FileSignature);
// 1.0 and 1.1 each check their Reserved member under their own id, against only that version's
// record.
VELMORA_LAS_FIELD_IS(LAS10Header, Reserved, Reserved10);
VELMORA_LAS_FIELD_IS(LAS11Header, FileSourceID, FileSourceID);
VELMORA_LAS_FIELD_IS(LAS12Header, FileSourceID, FileSourceID);
VELMORA_LAS_FIELD_IS(LAS13Header, FileSourceID, FileSourceID);
VELMORA_LAS_FIELD_IS(LAS14Header, FileSourceID, FileSourceID);
VELMORA_LAS_FIELD_IS(LAS11Header, Reserved, Reserved11);
// GlobalEncoding is checked from 1.2 on only.
VELMORA_LAS_FIELD_IS(LAS12Header, GlobalEncoding, GlobalEncoding);
VELMORA_LAS_FIELD_IS(LAS13Header, GlobalEncoding, GlobalEncoding);
VELMORA_LAS_FIELD_IS(LAS14Header, GlobalEncoding, GlobalEncoding);
// The project ID is the four GUID members together.
#define VELMORA_LAS_PROJECT_ID_IS(H)                                                 \
    static_assert(las_header_field(ProjectID).offset == offsetof(H, GUIDData1));     \
    static_assert(las_header_field(ProjectID).offset + las_field_size(las_header_field(ProjectID)) == \
                  offsetof(H, GUIDData4) + sizeof(H::GUIDData4))
// The project ID is checked from GUIDData1's start to GUIDData4's end, whatever the members
// between.
VELMORA_LAS_PROJECT_ID_IS(LAS10Header);
VELMORA_LAS_PROJECT_ID_IS(LAS11Header);
VELMORA_LAS_PROJECT_ID_IS(LAS12Header);
VELMORA_LAS_PROJECT_ID_IS(LAS13Header);
VELMORA_LAS_PROJECT_ID_IS(LAS14Header);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(VersionMajor, VersionMajor);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(VersionMinor, VersionMinor);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(SystemIdentifier, SystemIdentifier);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(GeneratingSoftware, GeneratingSoftware);
// 1.0's flight date and year are checked under their own ids, apart from the creation day and year
// of 1.1 on.
VELMORA_LAS_FIELD_IS(LAS10Header, FlightDateJulian, FlightDateJulian);
VELMORA_LAS_FIELD_IS(LAS10Header, Year, Year);
VELMORA_LAS_FIELD_IS(LAS11Header, FileCreationDay, FileCreationDayOfYear);
VELMORA_LAS_FIELD_IS(LAS12Header, FileCreationDay, FileCreationDayOfYear);
VELMORA_LAS_FIELD_IS(LAS13Header, FileCreationDay, FileCreationDayOfYear);
VELMORA_LAS_FIELD_IS(LAS14Header, FileCreationDay, FileCreationDayOfYear);
VELMORA_LAS_FIELD_IS(LAS11Header, FileCreationYear, FileCreationYear);
VELMORA_LAS_FIELD_IS(LAS12Header, FileCreationYear, FileCreationYear);
VELMORA_LAS_FIELD_IS(LAS13Header, FileCreationYear, FileCreationYear);
VELMORA_LAS_FIELD_IS(LAS14Header, FileCreationYear, FileCreationYear);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(HeaderSize, HeaderSize);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(OffsetToData, OffsetToPointData);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(NumberOfVariableLengthRecords, NumberOfVariableLengthRecords);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(PointDataFormatID, PointDataFormatID);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(PointDataRecordLength, PointDataRecordLength);
// The member named NumberOfPointReturns is the point record count, checked under
// NumberOfPointRecords up to 1.3.
VELMORA_LAS_FIELD_IS(LAS10Header, NumberOfPointReturns, NumberOfPointRecords);
VELMORA_LAS_FIELD_IS(LAS11Header, NumberOfPointReturns, NumberOfPointRecords);
VELMORA_LAS_FIELD_IS(LAS12Header, NumberOfPointReturns, NumberOfPointRecords);
VELMORA_LAS_FIELD_IS(LAS13Header, NumberOfPointReturns, NumberOfPointRecords);
VELMORA_LAS_FIELD_IS(LAS10Header, NumberOfPointsByReturn, NumberOfPointsByReturn);
VELMORA_LAS_FIELD_IS(LAS11Header, NumberOfPointsByReturn, NumberOfPointsByReturn);
VELMORA_LAS_FIELD_IS(LAS12Header, NumberOfPointsByReturn, NumberOfPointsByReturn);
VELMORA_LAS_FIELD_IS(LAS13Header, NumberOfPointsByReturn, NumberOfPointsByReturn);
// In 1.4 the legacy counts are checked under their own ids.
VELMORA_LAS_FIELD_IS(LAS14Header, LegacyNumberOfPointRecords, LegacyNumberOfPointRecords);
VELMORA_LAS_FIELD_IS(LAS14Header, LegacyNumberOfPointsByReturn, LegacyNumberOfPointsByReturn);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(XScaleFactor, XScaleFactor);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(YScaleFactor, YScaleFactor);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(ZScaleFactor, ZScaleFactor);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(XOffset, XOffset);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(YOffset, YOffset);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(ZOffset, ZOffset);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(MaxX, MaxX);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(MinX, MinX);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(MaxY, MaxY);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(MinY, MinY);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(MaxZ, MaxZ);
VELMORA_LAS_FIELD_IN_EVERY_VERSION(MinZ, MinZ);
VELMORA_LAS_FIELD_IS(LAS13Header, StartOfWaveformDataPacketRecord, StartOfWaveformDataPacketRecord);
VELMORA_LAS_FIELD_IS(LAS14Header, StartOfWaveformDataPacketRecord, StartOfWaveformDataPacketRecord);
VELMORA_LAS_FIELD_IS(LAS14Header, StartOfFirstExtendedVariableLengthRecord, StartOfFirstExtendedVariableLengthRecord);
VELMORA_LAS_FIELD_IS(LAS14Header, NumberOfExtendedVariableLengthRecords, NumberOfExtendedVariableLengthRecords);
// 1.4's wider counts are checked under ids of their own.
VELMORA_LAS_FIELD_IS(LAS14Header, NumberOfPointRecords, NumberOfPointRecords14);
VELMORA_LAS_FIELD_IS(LAS14Header, NumberOfPointsByReturn, NumberOfPointsByReturn14);

// Each version's fields tile exactly its record (checked in the header), so
// the records' sizes are the blocks the table's versions cover.
static_assert(las_header_block_size(0) == sizeof(LAS10Header));
// Together with the tiling check, each record's size equals the block its version's fields cover.
static_assert(las_header_block_size(1) == sizeof(LAS11Header));
static_assert(las_header_block_size(2) == sizeof(LAS12Header));
static_assert(las_header_block_size(3) == sizeof(LAS13Header));
static_assert(las_header_block_size(4) == sizeof(LAS14Header));

// An owned field's element has the size of its member of the totals.
static_assert(las_field_element_size(las_header_field(NumberOfPointRecords).type) ==
              sizeof(LasHeaderTotals::NumberOfPointReturns));
// The whole by-return array must fit its totals member byte for byte.
static_assert(las_field_size(las_header_field(NumberOfPointsByReturn)) ==
              sizeof(LasHeaderTotals::NumberOfPointsByReturn));
static_assert(las_field_size(las_header_field(NumberOfPointsByReturn14)) ==
              sizeof(LasHeaderTotals::NumberOfPointsByReturn14));

#undef VELMORA_LAS_PROJECT_ID_IS
#undef VELMORA_LAS_FIELD_IN_EVERY_VERSION
#undef VELMORA_LAS_FIELD_IS

// Only assertions call it, and builds without them compile those out.
[[maybe_unused]] constexpr bool is_unsigned(LasFieldType type)
{
    // The u64 getters and setters below assert this, so they only touch unsigned fields.
    return type == LasFieldType::u8 || type == LasFieldType::u16 || type == LasFieldType::u32 ||
           type == LasFieldType::u64;
}

// Where element k of a field lies in a header image.
size_t element_at(const LasHeaderField &field, size_t k)
{
    // k must be below the field's element count; a scalar field has only element 0.
    assert(k < field.count);
    // Elements are packed: a u64 array at offset 100 puts element 2 at 100 + 2 * 8 = 116.
    return field.offset + k * las_field_element_size(field.type);
}

unsigned char *totals_bytes(LasHeaderTotals *t, const LasOwnedField &field)
{
    // totals_at is the byte offset of the field's member inside LasHeaderTotals.
    return reinterpret_cast<unsigned char *>(t) + field.totals_at;
}

const unsigned char *totals_bytes(const LasHeaderTotals &t, const LasOwnedField &field)
{
    return reinterpret_cast<const unsigned char *>(&t) + field.totals_at;
}

}  // namespace

uint64_t las_load_le(const unsigned char *at, size_t bytes)
{
    uint64_t value = 0;
    // Builds the value from the highest byte down: bytes 0x34 0x12 with bytes 2 give 0x12, then
    // 0x1234.
    for (size_t k = bytes; k > 0; --k)
        value = value << 8 | at[k - 1];
    return value;
}

void las_store_le(unsigned char *at, uint64_t value, size_t bytes)
{
    // Writes the lowest byte first, shifting value right after each byte; bytes beyond 8 would
    // store zeros.
    for (size_t k = 0; k < bytes; ++k, value >>= 8)
        at[k] = static_cast<unsigned char>(value & 0xff);
}

double las_load_double(const unsigned char *at)
{
    // The eight little-endian bytes are taken as the bits of an IEEE double, so no conversion
    // changes the value.
    return std::bit_cast<double>(las_load_le(at, 8));
}

void las_store_double(unsigned char *at, double value)
{
    las_store_le(at, std::bit_cast<uint64_t>(value), 8);
}

uint64_t las_header_u64(const unsigned char *image, LasHeaderFieldId id, size_t k)
{
    const LasHeaderField &field = las_header_field(id);
    // Unsigned fields of any width come back widened to 64 bits.
    assert(is_unsigned(field.type));
    return las_load_le(image + element_at(field, k), las_field_element_size(field.type));
}

double las_header_f64(const unsigned char *image, LasHeaderFieldId id, size_t k)
{
    const LasHeaderField &field = las_header_field(id);
    assert(field.type == LasFieldType::f64);
    return las_load_double(image + element_at(field, k));
}

void las_set_header_u64(unsigned char *image, LasHeaderFieldId id, uint64_t value, size_t k)
{
    const LasHeaderField &field = las_header_field(id);
    assert(is_unsigned(field.type));
    // Only the field's element size in bytes is written; higher bits of value are dropped.
    las_store_le(image + element_at(field, k), value, las_field_element_size(field.type));
}

void las_set_header_f64(unsigned char *image, LasHeaderFieldId id, double value, size_t k)
{
    const LasHeaderField &field = las_header_field(id);
    assert(field.type == LasFieldType::f64);
    las_store_double(image + element_at(field, k), value);
}

const unsigned char *las_header_bytes(const unsigned char *image, LasHeaderFieldId id)
{
    // Points at the field's first byte in the image, for fields read as raw bytes.
    return image + las_header_field(id).offset;
}

// The totals hold each field in its own type, in this machine's order.
uint64_t las_field_count(const LasHeaderTotals &t, const LasOwnedField &field, size_t k)
{
    const size_t size = las_field_element_size(field.type);
    // value starts at zero, so the bytes past a narrow element stay zero.
    uint64_t value = 0;
    std::memcpy(&value, totals_bytes(t, field) + k * size, size);
    return value;
}

double las_field_extent(const LasHeaderTotals &t, const LasOwnedField &field)
{
    double value;
    // Reads a double at the field's offset in the totals, with no check of the field's type.
    std::memcpy(&value, totals_bytes(t, field), sizeof value);
    return value;
}

LasHeaderTotals las_load_owned_fields(const unsigned char *header, uint8_t minor)
{
    // Zeroed first, so fields the version lacks read as 0.
    LasHeaderTotals t{};
    for (const LasOwnedField &field : las_owned_fields) {
        if (!las_field_in_version(field, minor))
            continue;
        const size_t size = las_field_element_size(field.type);
        for (size_t k = 0; k < field.count; ++k) {
            // Each element is read from the file's little-endian bytes, then its size bytes are
            // copied into its slot in the totals.
            const uint64_t bits = las_load_le(header + field.offset + k * size, size);
            std::memcpy(totals_bytes(&t, field) + k * size, &bits, size);
        }
    }
    return t;
}

void las_store_owned_fields(unsigned char *header, uint8_t minor, const LasHeaderTotals &t)
{
    // The inverse of las_load_owned_fields: fields the version lacks leave the header's bytes as
    // they were.
    for (const LasOwnedField &field : las_owned_fields) {
        if (!las_field_in_version(field, minor))
            continue;
        const size_t size = las_field_element_size(field.type);
        for (size_t k = 0; k < field.count; ++k) {
            uint64_t bits = 0;
            std::memcpy(&bits, totals_bytes(t, field) + k * size, size);
            las_store_le(header + field.offset + k * size, bits, size);
        }
    }
}

size_t las_owned_ranges(uint8_t minor, LasByteRange *ranges)
{
    // Fields in file order: each starts where the last one ended or opens a range.
    size_t n = 0;
    for (const LasHeaderField &field : las_header_fields) {
        // Rows that are not owned, or that the version lacks, are skipped.
        if (field.report_order == 0 || !las_field_in_version(field, minor))
            continue;
        const size_t end = field.offset + las_field_size(field);
        // A field starting where the last range ends extends it: fields at 100..108 and 108..116
        // give one range 100..116, and a field at 120 opens a new one.
        if (n > 0 && ranges[n - 1].end == field.offset)
            ranges[n - 1].end = end;
        else if (n < las_max_owned_ranges)
            ranges[n++] = LasByteRange{field.offset, end};
    }
    return n;
}
