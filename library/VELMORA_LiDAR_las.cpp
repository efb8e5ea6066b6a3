// LAS header initialisation, classification by version and point format,
// and the in-place update of a header's point counts and extents.
#include "VELMORA_LiDAR.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The classification reads the header from the signature up to and
// including PointDataRecordLength (offsets 0 to 106).
constexpr size_t classified_bytes = offsetof(LAS12Header, PointDataRecordLength) + 2;
static_assert(classified_bytes == 107);

// Name written into GeneratingSoftware, with its terminating zero: 24 bytes.
constexpr char software_name[] = "VELMORA LiDAR Utilities";
static_assert(sizeof software_name == 24);

// Reads of about 1 MiB, always a whole number of point records. The fuzz
// build makes the block small, so that inputs of a few KB span many blocks.
#ifndef VELMORA_LAS_SCAN_BLOCK_BYTES
#define VELMORA_LAS_SCAN_BLOCK_BYTES (1 << 20)
#endif
constexpr size_t scan_block_bytes = VELMORA_LAS_SCAN_BLOCK_BYTES;
static_assert(scan_block_bytes >= sizeof(LAS12fm3), "a block holds at least one record");

// Running extremes start short of the 32-bit limits, and Z at +-10,000,000.
constexpr int32_t start_maxXY = -2147483646;
constexpr int32_t start_minXY = 2147483646;
constexpr int32_t start_maxZ = -10000000;
constexpr int32_t start_minZ = 10000000;

// Version and format values print as the one character '0' + value (low
// eight bits), so 10 prints ':' rather than two digits.
int single_character(uint8_t value)
{
    return ('0' + value) & 0xFF;
}

// Writes every field the three header versions share; the fields at
// offsets 4..7 and 90..93, named differently per version, are left to the caller.
template <typename Header>
void initialize_shared_header_fields(Header *ph, uint8_t version_minor)
{
    std::memcpy(ph->LASF, "LASF", 4);
    ph->GUIDData1 = 0;
    ph->GUIDData2 = 0;
    ph->GUIDData3 = 0;
    ph->GUIDData4[0] = 0;
    ph->VersionMajor = 1;
    ph->VersionMinor = version_minor;
    ph->SystemIdentifier[0] = 0;
    std::memcpy(ph->GeneratingSoftware, software_name, sizeof software_name);
    ph->HeaderSize = 227;
    ph->OffsetToData = 227;
    ph->NumberOfVariableLengthRecords = 0;
    ph->PointDataFormatID = 0;
    ph->PointDataRecordLength = 0;
    ph->NumberOfPointReturns = 0;
    for (int k = 0; k < 5; ++k)
        ph->NumberOfPointsByReturn[k] = 0;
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

// LAS type code of a supported version/format pair and the record length
// that pair requires; code 0 for the pairs that have no point layout here.
struct LasType {
    int16_t code;
    uint16_t record_length;
};

LasType las_type_of(uint8_t version_minor, uint8_t format)
{
    static const LasType types[3][4] = {
        {{1, sizeof(LAS12fm0)}, {2, sizeof(LAS12fm1)}, {0, 0}, {0, 0}},
        {{3, sizeof(LAS12fm0)}, {4, sizeof(LAS12fm1)}, {0, 0}, {0, 0}},
        {{5, sizeof(LAS12fm0)}, {6, sizeof(LAS12fm1)}, {7, sizeof(LAS12fm2)}, {8, sizeof(LAS12fm3)}},
    };
    return types[version_minor][format];
}

// Classifies the first bytes of a file; `available` says how many were read.
int16_t classify_las_header(const char *filename, const LAS12Header &head, size_t available)
{
    // A short file is refused before any field it does not hold is looked at;
    // the signature alone is judged as soon as its four bytes are there.
    if (available < 4) {
        std::printf("\nFile %s is too short to be a .las file\n", filename);
        return -1;
    }
    if (std::memcmp(head.LASF, "LASF", 4) != 0) {
        std::printf("\n%s is not a valid .las file\n\n", filename);
        return -1;
    }
    if (available < classified_bytes) {
        std::printf("\nFile %s is too short to be a .las file\n", filename);
        return -1;
    }
    const uint8_t VersionMajor = head.VersionMajor;
    const uint8_t VersionMinor = head.VersionMinor;
    const uint8_t PointDataFormatID = head.PointDataFormatID;
    const uint16_t PointDataRecordLength = head.PointDataRecordLength;
    if (VersionMajor != 1) {
        std::printf("\nCannot handle las files of version %c.x\n", single_character(VersionMajor));
        return -1;
    }
    if (VersionMinor > 2) {
        std::printf("\nCannot handle las files of version %c.%c\n", single_character(VersionMajor),
                    single_character(VersionMinor));
        return -1;
    }
    if (PointDataFormatID > 3) {
        std::printf("\nPointDataFormatID in %s is %c. Only 0, 1, 2, or 3 is accepted\n", filename,
                    single_character(PointDataFormatID));
        return -1;
    }
    const LasType type = las_type_of(VersionMinor, PointDataFormatID);
    if (type.code != 0 && PointDataRecordLength != type.record_length) {
        std::printf("\nData format of %s (%c) is incompatible with Length of Data Record (%d)\n", filename,
                    single_character(PointDataFormatID), int(PointDataRecordLength));
        return -1;
    }
    return type.code;
}

// Size of the point record that a LAS type code selects; 0 when it has none.
size_t record_size_of(int16_t code)
{
    switch (code) {
    case 1: case 3: case 5: return sizeof(LAS12fm0);
    case 2: case 4: case 6: return sizeof(LAS12fm1);
    case 7: return sizeof(LAS12fm2);
    case 8: return sizeof(LAS12fm3);
    default: return 0;
    }
}

struct PointSummary {
    int32_t maxX, minX, maxY, minY, maxZ, minZ;
    uint32_t return_count;
    uint32_t ReturnNumberCount[5];  // return numbers 1 to 5
};

PointSummary starting_summary()
{
    return PointSummary{start_maxXY, start_minXY, start_maxXY, start_minXY, start_maxZ, start_minZ,
                        0, {0, 0, 0, 0, 0}};
}

// Folds `count` consecutive records into the summary. Every point format
// begins with the 20 bytes of format 0, which hold X, Y, Z and the bitfield.
void summarize_records(const unsigned char *records, size_t count, size_t record_size, PointSummary *s)
{
    // Locals rather than *s: the byte buffer could alias s, which would keep
    // the extremes in memory inside the loop.
    int32_t maxX = s->maxX, minX = s->minX;
    int32_t maxY = s->maxY, minY = s->minY;
    int32_t maxZ = s->maxZ, minZ = s->minZ;
    uint32_t by_return[8] = {};
    for (size_t i = 0; i < count; ++i) {
        LAS12fm0 point;
        std::memcpy(&point, records + i * record_size, sizeof point);
        const int32_t X = point.X, Y = point.Y, Z = point.Z;
        const int8_t bitfield = point.bitfield;
        maxX = X > maxX ? X : maxX;
        minX = X < minX ? X : minX;
        maxY = Y > maxY ? Y : maxY;
        minY = Y < minY ? Y : minY;
        maxZ = Z > maxZ ? Z : maxZ;
        minZ = Z < minZ ? Z : minZ;
        ++by_return[bitfield & 7];
    }
    s->maxX = maxX;
    s->minX = minX;
    s->maxY = maxY;
    s->minY = minY;
    s->maxZ = maxZ;
    s->minZ = minZ;
    for (int k = 0; k < 5; ++k)
        s->ReturnNumberCount[k] += by_return[k + 1];
    s->return_count += uint32_t(count);
}

// Scans every complete record from OffsetToData to the end of the file.
// Blocks hold whole records, so only the last read can end in a partial
// record, which is neither counted nor used. Returns false after a message.
bool scan_point_records(FILE *f, const char *filename, uint32_t OffsetToData, size_t record_size,
                        PointSummary *s)
{
    const size_t block_bytes = scan_block_bytes / record_size * record_size;
    unsigned char *block = static_cast<unsigned char *>(std::malloc(block_bytes));
    if (block == nullptr) {
        std::printf("\nCannot allocate memory for storing a record of information from %s\n", filename);
        return false;
    }
    bool scanned = std::fseek(f, long(OffsetToData), SEEK_SET) == 0;
    while (scanned) {
        const size_t got = std::fread(block, 1, block_bytes, f);
        summarize_records(block, got / record_size, record_size, s);
        if (got < block_bytes)
            break;
    }
    scanned = scanned && std::ferror(f) == 0;
    std::free(block);
    if (!scanned)
        std::printf("\nCannot read the point records of %s\n", filename);
    return scanned;
}

void store_summary(LAS12Header *header, const PointSummary &s)
{
    header->NumberOfPointReturns = s.return_count;
    for (int k = 0; k < 5; ++k)
        header->NumberOfPointsByReturn[k] = s.ReturnNumberCount[k];
    const double XScaleFactor = header->XScaleFactor, XOffset = header->XOffset;
    const double YScaleFactor = header->YScaleFactor, YOffset = header->YOffset;
    const double ZScaleFactor = header->ZScaleFactor, ZOffset = header->ZOffset;
    header->MaxX = double(s.maxX) * XScaleFactor + XOffset;
    header->MinX = double(s.minX) * XScaleFactor + XOffset;
    header->MaxY = double(s.maxY) * YScaleFactor + YOffset;
    header->MinY = double(s.minY) * YScaleFactor + YOffset;
    header->MaxZ = double(s.maxZ) * ZScaleFactor + ZOffset;
    header->MinZ = double(s.minZ) * ZScaleFactor + ZOffset;
}

// Rewrites the first 227 bytes and closes the file; false when the
// positioning, the write (seen at the flush) or the close failed.
bool write_header_and_close(FILE *f, const LAS12Header &header)
{
    const bool written = std::fseek(f, 0, SEEK_SET) == 0 &&
                         std::fwrite(&header, sizeof header, 1, f) == 1 && std::fflush(f) == 0;
    const bool closed = std::fclose(f) == 0;
    return written && closed;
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

int16_t check_las(const char *filename)
{
    if (file_access(filename) != 0) {
        error_msg(1, filename);
        return -1;
    }
    if (check_file_extension(filename, "las") != 0)
        return -1;
    FILE *f = std::fopen(filename, "rb");
    if (f == nullptr) {
        std::printf("\nCannot open binary file %s for reading\n", filename);
        return -1;
    }
    LAS12Header head{};
    const size_t available = std::fread(&head, 1, classified_bytes, f);
    std::fclose(f);
    return classify_las_header(filename, head, available);
}

int16_t update_header_status(const char *filename)
{
    const int16_t code = check_las(filename);
    if (code < 0)
        return -1;
    FILE *f = std::fopen(filename, "rb+");
    if (f == nullptr) {
        std::printf("\nCannot open binary file %s for header update\n\n", filename);
        return -1;
    }
    LAS12Header header;
    if (std::fread(&header, sizeof header, 1, f) != 1) {
        std::printf("\nFile %s is too short to hold a .las header\n", filename);
        std::fclose(f);
        return -1;
    }
    const size_t record_size = record_size_of(code);
    if (record_size == 0) {
        std::printf("\nCannot update header of %s: version %c.%c with point data format %c has no record layout\n",
                    filename, single_character(header.VersionMajor), single_character(header.VersionMinor),
                    single_character(header.PointDataFormatID));
        std::fclose(f);
        return -1;
    }
    PointSummary summary = starting_summary();
    if (!scan_point_records(f, filename, header.OffsetToData, record_size, &summary)) {
        std::fclose(f);
        return -1;
    }
    store_summary(&header, summary);
    if (!write_header_and_close(f, header)) {
        std::printf("\nCannot write updated header of file %s\n", filename);
        return -1;
    }
    std::printf("\rHeader of file %s has been updated    ", filename);
    return 0;
}

void update_header(const char *filename)
{
    if (update_header_status(filename) != 0)
        std::exit(-1);
}
