// LAS header initialisation, version tests, and the owned-field table's
// little-endian reads and writes.
#include "VELMORA_LiDAR_las_format.h"

#include <cstring>

namespace {

// Name written into GeneratingSoftware, with its terminating zero: 24 bytes.
constexpr char software_name[] = "VELMORA LiDAR Utilities";
static_assert(sizeof software_name == 24);

// Writes every field the three header versions share; the fields at
// offsets 4..7 and 90..93, named differently per version, are left to the caller.
template <typename Header>
void initialize_shared_header_fields(Header *ph, uint8_t version_minor)
{
    // The signature is copied as four bytes with no terminating zero, so the field holds exactly
    // "LASF".
    std::memcpy(ph->LASF, "LASF", 4);
    ph->GUIDData1 = 0;
    ph->GUIDData2 = 0;
    ph->GUIDData3 = 0;
    ph->GUIDData4[0] = 0;
    ph->VersionMajor = 1;
    ph->VersionMinor = version_minor;
    ph->SystemIdentifier[0] = 0;
    std::memcpy(ph->GeneratingSoftware, software_name, sizeof software_name);
    // OffsetToData equals HeaderSize and no VLRs are counted, so point data would start right
    // after the public header block.
    ph->HeaderSize = 227;
    ph->OffsetToData = 227;
    ph->NumberOfVariableLengthRecords = 0;
    ph->PointDataFormatID = 0;
    ph->PointDataRecordLength = 0;
    ph->NumberOfPointReturns = 0;
    for (int k = 0; k < 5; ++k)
        ph->NumberOfPointsByReturn[k] = 0;
    // With scale 1.0 and offset 0.0, a stored integer coordinate equals its scaled value; for
    // example, a stored X of 5 gives 5 * 1.0 + 0.0 = 5.0.
    ph->XScaleFactor = 1.0;
    ph->YScaleFactor = 1.0;
    ph->ZScaleFactor = 1.0;
    ph->XOffset = 0.0;
    ph->YOffset = 0.0;
    ph->ZOffset = 0.0;
    ph->MaxX = 0.0;
    ph->MinX = 0.0;
    ph->MaxY = 0.0;
    ph->MinY = 0.0;
    ph->MaxZ = 0.0;
    ph->MinZ = 0.0;
}

// Returns a pointer to the field's first byte inside the totals, totals_at bytes from the struct's
// start. This overload is writable, for loading; the const one below is for reading.
unsigned char *totals_bytes(LasHeaderTotals *t, const LasOwnedField &field)
{
    return reinterpret_cast<unsigned char *>(t) + field.totals_at;
}

const unsigned char *totals_bytes(const LasHeaderTotals &t, const LasOwnedField &field)
{
    return reinterpret_cast<const unsigned char *>(&t) + field.totals_at;
}

}  // namespace

void initialize_header10(LAS10Header *ph)
{
    initialize_shared_header_fields(ph, 0);
    ph->Reserved = 0;
    ph->FlightDateJulian = 0;
    ph->Year = 0;
}

void initialize_header11(LAS11Header *ph)
{
    initialize_shared_header_fields(ph, 1);
    ph->FileSourceID = 0;
    ph->Reserved = 0;
    ph->FileCreationDay = 0;
    ph->FileCreationYear = 0;
}

void initialize_header12(LAS12Header *ph)
{
    initialize_shared_header_fields(ph, 2);
    ph->FileSourceID = 0;
    ph->GlobalEncoding = 0;
    ph->FileCreationDay = 0;
    ph->FileCreationYear = 0;
}

// head must hold more than offsetof(VersionMinor) bytes, so both version bytes read below lie
// within the buffer.
bool las_is_version_13_or_14(const unsigned char *head, size_t available)
{
    return available > offsetof(LAS14Header, VersionMinor) && std::memcmp(head, "LASF", 4) == 0 &&
           head[offsetof(LAS14Header, VersionMajor)] == 1 &&
           (head[offsetof(LAS14Header, VersionMinor)] == 3 || head[offsetof(LAS14Header, VersionMinor)] == 4);
}

uint32_t las_header_end(const LasFileLayout &layout)
{
    // Takes the larger of the stated HeaderSize and the layout's header_bytes. For example,
    // HeaderSize 227 with header_bytes 375 gives 375.
    return layout.HeaderSize > layout.header_bytes ? layout.HeaderSize : layout.header_bytes;
}

size_t las_field_element_size(LasFieldType type)
{
    // u32 is 4 bytes; every other type is taken as 8 bytes.
    return type == LasFieldType::u32 ? 4 : 8;
}

bool las_field_in_version(const LasOwnedField &field, uint8_t minor)
{
    // Both bounds are inclusive. A field with first_minor 3 and last_minor 4 belongs to 1.3 and
    // 1.4 only.
    return minor >= field.first_minor && minor <= field.last_minor;
}

uint64_t las_load_le(const unsigned char *at, size_t bytes)
{
    uint64_t value = 0;
    // Starts at the last (most significant) byte and shifts each earlier byte in below it. The
    // bytes 0x34, 0x12 with bytes = 2 give 0x1234.
    for (size_t k = bytes; k > 0; --k)
        value = value << 8 | at[k - 1];
    return value;
}

void las_store_le(unsigned char *at, uint64_t value, size_t bytes)
{
    for (size_t k = 0; k < bytes; ++k, value >>= 8)
        at[k] = static_cast<unsigned char>(value & 0xff);
}

double las_load_double(const unsigned char *at)
{
    // bit_cast keeps the 64-bit pattern unchanged, so the double read from the file does not
    // depend on the host's byte order.
    return std::bit_cast<double>(las_load_le(at, 8));
}

void las_store_double(unsigned char *at, double value)
{
    las_store_le(at, std::bit_cast<uint64_t>(value), 8);
}

// The totals hold each field in its own type, in this machine's order.
uint64_t las_field_count(const LasHeaderTotals &t, const LasOwnedField &field, size_t k)
{
    const size_t size = las_field_element_size(field.type);
    uint64_t value = 0;
    // Element k lies k * size bytes past the field's start. For a u32 field, k = 2 is at totals_at
    // + 8.
    std::memcpy(&value, totals_bytes(t, field) + k * size, size);
    return value;
}

double las_field_extent(const LasHeaderTotals &t, const LasOwnedField &field)
{
    double value;
    std::memcpy(&value, totals_bytes(t, field), sizeof value);
    return value;
}

LasHeaderTotals las_load_owned_fields(const unsigned char *header, uint8_t minor)
{
    // Zero-initialised, so fields that this version does not have read back as 0.
    LasHeaderTotals t{};
    for (const LasOwnedField &field : las_owned_fields) {
        if (!las_field_in_version(field, minor))
            continue;
        const size_t size = las_field_element_size(field.type);
        for (size_t k = 0; k < field.count; ++k) {
            // The file bytes are little-endian. They are turned into a number, then copied into
            // the totals in the totals' own layout.
            const uint64_t bits = las_load_le(header + field.offset + k * size, size);
            std::memcpy(totals_bytes(&t, field) + k * size, &bits, size);
        }
    }
    return t;
}

void las_store_owned_fields(unsigned char *header, uint8_t minor, const LasHeaderTotals &t)
{
    for (const LasOwnedField &field : las_owned_fields) {
        if (!las_field_in_version(field, minor))
            continue;
        const size_t size = las_field_element_size(field.type);
        for (size_t k = 0; k < field.count; ++k) {
            uint64_t bits = 0;
            // This is the reverse of the load: take the element in its native layout, then write
            // it little-endian into the header image.
            std::memcpy(&bits, totals_bytes(t, field) + k * size, size);
            las_store_le(header + field.offset + k * size, bits, size);
        }
    }
}

// ranges must have room for las_max_owned_ranges entries. The count of entries filled is returned.
size_t las_owned_ranges(uint8_t minor, LasByteRange *ranges)
{
    // Fields in file order: each starts where the last one ended or opens a range.
    size_t n = 0;
    // Walks each byte offset of the largest header. When no owned field starts at an offset, it
    // moves on by one byte.
    for (size_t offset = 0; offset < sizeof(LAS14Header);) {
        const LasOwnedField *at = nullptr;
        for (const LasOwnedField &field : las_owned_fields)
            if (las_field_in_version(field, minor) && field.offset == offset)
                at = &field;
        if (at == nullptr) {
            ++offset;
            continue;
        }
        // A u32 field of count 1 at offset 100 ends at 104. A field starting at 104 then extends
        // that same range.
        const size_t end = offset + at->count * las_field_element_size(at->type);
        if (n > 0 && ranges[n - 1].end == offset)
            ranges[n - 1].end = end;
        else if (n < las_max_owned_ranges)
            ranges[n++] = LasByteRange{offset, end};
        offset = end;
    }
    return n;
}
