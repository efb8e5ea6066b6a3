// LAS 1.0 - 1.4 file records: the public header blocks, the point records,
// the VLR headers, and the version and format table. The header's fields
// one by one are in VELMORA_LiDAR_las_fields.h.
#ifndef VELMORA_LIDAR_LAS_FORMAT_H
#define VELMORA_LIDAR_LAS_FORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the file records below are little-endian images");

// ---------------------------------------------------------------------------
// LAS 1.0 - 1.2 public header block (227 bytes) and point records

struct __attribute__((packed)) LAS10Header {
    char LASF[4];
    uint32_t Reserved;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FlightDateJulian;
    uint16_t Year;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
};

struct __attribute__((packed)) LAS11Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t Reserved;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
};

struct __attribute__((packed)) LAS12Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
};

// The three versions share one layout apart from the names at 4..7 and 90..93.
#define VELMORA_LAS_HEADER_LAYOUT(H, size)                                   \
    static_assert(sizeof(H) == (size));                                      \
    static_assert(offsetof(H, GUIDData1) == 8);                              \
    static_assert(offsetof(H, GUIDData4) == 16);                             \
    static_assert(offsetof(H, VersionMajor) == 24);                          \
    static_assert(offsetof(H, VersionMinor) == 25);                          \
    static_assert(offsetof(H, SystemIdentifier) == 26);                      \
    static_assert(offsetof(H, GeneratingSoftware) == 58);                    \
    static_assert(offsetof(H, HeaderSize) == 94);                            \
    static_assert(offsetof(H, OffsetToData) == 96);                          \
    static_assert(offsetof(H, NumberOfVariableLengthRecords) == 100);        \
    static_assert(offsetof(H, PointDataFormatID) == 104);                    \
    static_assert(offsetof(H, PointDataRecordLength) == 105);                \
    static_assert(offsetof(H, NumberOfPointReturns) == 107);                 \
    static_assert(offsetof(H, NumberOfPointsByReturn) == 111);               \
    static_assert(offsetof(H, XScaleFactor) == 131);                         \
    static_assert(offsetof(H, YScaleFactor) == 139);                         \
    static_assert(offsetof(H, ZScaleFactor) == 147);                         \
    static_assert(offsetof(H, XOffset) == 155);                              \
    static_assert(offsetof(H, YOffset) == 163);                              \
    static_assert(offsetof(H, ZOffset) == 171);                              \
    static_assert(offsetof(H, MaxX) == 179);                                 \
    static_assert(offsetof(H, MinX) == 187);                                 \
    static_assert(offsetof(H, MaxY) == 195);                                 \
    static_assert(offsetof(H, MinY) == 203);                                 \
    static_assert(offsetof(H, MaxZ) == 211);                                 \
    static_assert(offsetof(H, MinZ) == 219)

VELMORA_LAS_HEADER_LAYOUT(LAS10Header, 227);
VELMORA_LAS_HEADER_LAYOUT(LAS11Header, 227);
VELMORA_LAS_HEADER_LAYOUT(LAS12Header, 227);
static_assert(offsetof(LAS10Header, Reserved) == 4);
static_assert(offsetof(LAS10Header, FlightDateJulian) == 90);
static_assert(offsetof(LAS10Header, Year) == 92);
static_assert(offsetof(LAS11Header, FileSourceID) == 4);
static_assert(offsetof(LAS11Header, Reserved) == 6);
static_assert(offsetof(LAS11Header, FileCreationDay) == 90);
static_assert(offsetof(LAS11Header, FileCreationYear) == 92);
static_assert(offsetof(LAS12Header, FileSourceID) == 4);
static_assert(offsetof(LAS12Header, GlobalEncoding) == 6);
static_assert(offsetof(LAS12Header, FileCreationDay) == 90);
static_assert(offsetof(LAS12Header, FileCreationYear) == 92);

// Point data record formats 0 to 3 (named after 1.2, used for every version).
struct __attribute__((packed)) LAS12fm0 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;  // low three bits: return number
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
};

struct __attribute__((packed)) LAS12fm1 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
};

struct __attribute__((packed)) LAS12fm2 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
};

struct __attribute__((packed)) LAS12fm3 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    int8_t bitfield;
    uint8_t Classification;
    uint8_t ScanAngleRank;
    uint8_t UserData;
    uint16_t PointSourceID;
    double GPSTime;
    uint16_t Red;
    uint16_t Green;
    uint16_t Blue;
};

#define VELMORA_LAS_POINT_LAYOUT(P, size)                                    \
    static_assert(sizeof(P) == (size));                                      \
    static_assert(offsetof(P, Y) == 4);                                      \
    static_assert(offsetof(P, Z) == 8);                                      \
    static_assert(offsetof(P, Intensity) == 12);                             \
    static_assert(offsetof(P, bitfield) == 14);                              \
    static_assert(offsetof(P, Classification) == 15);                        \
    static_assert(offsetof(P, ScanAngleRank) == 16);                         \
    static_assert(offsetof(P, UserData) == 17);                              \
    static_assert(offsetof(P, PointSourceID) == 18)

VELMORA_LAS_POINT_LAYOUT(LAS12fm0, 20);
VELMORA_LAS_POINT_LAYOUT(LAS12fm1, 28);
VELMORA_LAS_POINT_LAYOUT(LAS12fm2, 26);
VELMORA_LAS_POINT_LAYOUT(LAS12fm3, 34);
static_assert(offsetof(LAS12fm1, GPSTime) == 20);
static_assert(offsetof(LAS12fm2, Red) == 20);
static_assert(offsetof(LAS12fm2, Green) == 22);
static_assert(offsetof(LAS12fm2, Blue) == 24);
static_assert(offsetof(LAS12fm3, GPSTime) == 20);
static_assert(offsetof(LAS12fm3, Red) == 28);
static_assert(offsetof(LAS12fm3, Green) == 30);
static_assert(offsetof(LAS12fm3, Blue) == 32);

// LAS 1.3 public header block: the 1.2 block and the start of the waveform
// data packet records, 235 bytes.
struct __attribute__((packed)) LAS13Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t NumberOfPointReturns;
    uint32_t NumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
    uint64_t StartOfWaveformDataPacketRecord;
};

// LAS 1.4 public header block, 375 bytes. The 32-bit counts at 107 and 111
// became the legacy counts; the 64-bit counts follow the extended VLR fields.
struct __attribute__((packed)) LAS14Header {
    char LASF[4];
    uint16_t FileSourceID;
    uint16_t GlobalEncoding;
    uint32_t GUIDData1;
    uint16_t GUIDData2;
    uint16_t GUIDData3;
    uint8_t GUIDData4[8];
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    char SystemIdentifier[32];
    char GeneratingSoftware[32];
    uint16_t FileCreationDay;
    uint16_t FileCreationYear;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint32_t NumberOfVariableLengthRecords;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint32_t LegacyNumberOfPointRecords;
    uint32_t LegacyNumberOfPointsByReturn[5];
    double XScaleFactor;
    double YScaleFactor;
    double ZScaleFactor;
    double XOffset;
    double YOffset;
    double ZOffset;
    double MaxX;
    double MinX;
    double MaxY;
    double MinY;
    double MaxZ;
    double MinZ;
    uint64_t StartOfWaveformDataPacketRecord;
    uint64_t StartOfFirstExtendedVariableLengthRecord;
    uint32_t NumberOfExtendedVariableLengthRecords;
    uint64_t NumberOfPointRecords;
    uint64_t NumberOfPointsByReturn[15];
};

VELMORA_LAS_HEADER_LAYOUT(LAS13Header, 235);
static_assert(offsetof(LAS13Header, StartOfWaveformDataPacketRecord) == 227);
static_assert(sizeof(LAS14Header) == 375);
static_assert(offsetof(LAS14Header, GlobalEncoding) == 6);
static_assert(offsetof(LAS14Header, VersionMinor) == 25);
static_assert(offsetof(LAS14Header, HeaderSize) == 94);
static_assert(offsetof(LAS14Header, OffsetToData) == 96);
static_assert(offsetof(LAS14Header, PointDataFormatID) == 104);
static_assert(offsetof(LAS14Header, PointDataRecordLength) == 105);
static_assert(offsetof(LAS14Header, LegacyNumberOfPointRecords) == 107);
static_assert(offsetof(LAS14Header, LegacyNumberOfPointsByReturn) == 111);
static_assert(offsetof(LAS14Header, XScaleFactor) == 131);
static_assert(offsetof(LAS14Header, XOffset) == 155);
static_assert(offsetof(LAS14Header, MaxX) == 179);
static_assert(offsetof(LAS14Header, MinZ) == 219);
static_assert(offsetof(LAS14Header, StartOfWaveformDataPacketRecord) == 227);
static_assert(offsetof(LAS14Header, StartOfFirstExtendedVariableLengthRecord) == 235);
static_assert(offsetof(LAS14Header, NumberOfExtendedVariableLengthRecords) == 243);
static_assert(offsetof(LAS14Header, NumberOfPointRecords) == 247);
static_assert(offsetof(LAS14Header, NumberOfPointsByReturn) == 255);

// The first 22 bytes of point data record formats 6 to 10 (format 6 is
// these and GPSTime, 30 bytes). Formats 0 to 5 begin with LAS12fm0.
struct __attribute__((packed)) LAS14fm6 {
    int32_t X;
    int32_t Y;
    int32_t Z;
    uint16_t Intensity;
    uint8_t ReturnBits;      // low four bits: return number; high four: number of returns
    uint8_t ClassificationBits;
    uint8_t Classification;
    uint8_t UserData;
    int16_t ScanAngle;
    uint16_t PointSourceID;
    double GPSTime;
};
static_assert(sizeof(LAS14fm6) == 30);
static_assert(offsetof(LAS14fm6, Intensity) == 12);
static_assert(offsetof(LAS14fm6, ReturnBits) == 14);
static_assert(offsetof(LAS14fm6, ScanAngle) == 18);
static_assert(offsetof(LAS14fm6, PointSourceID) == 20);
static_assert(offsetof(LAS14fm6, GPSTime) == 22);

// Smallest record length of point data record formats 0 to 10; a record
// may be longer (extra bytes), never shorter.
inline constexpr uint16_t las_point_format_size[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

// LAS type codes: what check_las returns for each version and format pair.
// Unscoped: callers compare them with check_las's int16_t result.
enum LasTypeCode : int16_t {
    las_refused = -1,
    las_no_layout = 0,  // 1.0 or 1.1 with formats 2 or 3
    las10_format0 = 1,
    las10_format1 = 2,
    las11_format0 = 3,
    las11_format1 = 4,
    las12_format0 = 5,
    las12_format1 = 6,
    las12_format2 = 7,
    las12_format3 = 8,
    // Not a check_las result: the layout of a 1.3 or 1.4 file, which is
    // classified by the rules of its own version.
    las_version_13_or_14 = 9,
};

// The version and format pairs of LAS 1.0 to 1.2 that have a type code and
// the record length each requires: the one table behind check_las and the update.
struct LasTypeRow {
    LasTypeCode code;
    uint8_t VersionMinor;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
};
inline constexpr LasTypeRow las_type_table[8] = {
    {las10_format0, 0, 0, sizeof(LAS12fm0)}, {las10_format1, 0, 1, sizeof(LAS12fm1)},
    {las11_format0, 1, 0, sizeof(LAS12fm0)}, {las11_format1, 1, 1, sizeof(LAS12fm1)},
    {las12_format0, 2, 0, sizeof(LAS12fm0)}, {las12_format1, 2, 1, sizeof(LAS12fm1)},
    {las12_format2, 2, 2, sizeof(LAS12fm2)}, {las12_format3, 2, 3, sizeof(LAS12fm3)},
};

// Fill a caller-owned header with a new file's starting values.
void initialize_header10(LAS10Header *ph);
void initialize_header11(LAS11Header *ph);
void initialize_header12(LAS12Header *ph);

// Where a LAS file (1.0 to 1.4) keeps its points, as the update reads it.
struct LasFileLayout {
    uint8_t VersionMajor;
    uint8_t VersionMinor;
    uint8_t PointDataFormatID;
    uint16_t PointDataRecordLength;
    uint16_t HeaderSize;
    uint32_t OffsetToData;
    uint64_t stated_point_count;  // as the header states it (1.4: the 64-bit count)
    uint64_t file_size;
    uint64_t points_end;          // the point records lie in [OffsetToData, points_end)
    uint16_t header_bytes;        // 227, 235 or 375: the public header block read and rewritten
    int16_t type_code;            // check_las's code for 1.0 to 1.2; las_version_13_or_14 for 1.3 and 1.4
};


// The header fields that the update owns, whatever the version.
struct LasHeaderTotals {
    uint32_t NumberOfPointReturns;          // at 107 (1.4: the legacy count)
    uint32_t NumberOfPointsByReturn[5];     // at 111 (1.4: the legacy counts)
    uint64_t NumberOfPointRecords;          // 1.4 only (at 247); 0 before
    uint64_t NumberOfPointsByReturn14[15];  // 1.4 only (at 255); 0 before
    double MaxX, MinX, MaxY, MinY, MaxZ, MinZ;
};

// Variable length record header (54 bytes) and extended one (60 bytes).
struct __attribute__((packed)) LasVlrHeader {
    uint16_t Reserved;
    char UserID[16];
    uint16_t RecordID;
    uint16_t RecordLengthAfterHeader;
    char Description[32];
};
struct __attribute__((packed)) LasEvlrHeader {
    uint16_t Reserved;
    char UserID[16];
    uint16_t RecordID;
    uint64_t RecordLengthAfterHeader;
    char Description[32];
};
static_assert(sizeof(LasVlrHeader) == 54);
static_assert(offsetof(LasVlrHeader, RecordID) == 18);
static_assert(offsetof(LasVlrHeader, RecordLengthAfterHeader) == 20);
static_assert(offsetof(LasVlrHeader, Description) == 22);
static_assert(sizeof(LasEvlrHeader) == 60);
static_assert(offsetof(LasEvlrHeader, RecordLengthAfterHeader) == 20);
static_assert(offsetof(LasEvlrHeader, Description) == 28);

// Whether the header image holds a 1.3 or 1.4 signature and version, which
// are classified by the rules of their own version.
bool las_is_version_13_or_14(const unsigned char *head, size_t available);
// Where the points may start: after the header block, or after HeaderSize
// if that is larger.
uint32_t las_header_end(const LasFileLayout &layout);


#endif
