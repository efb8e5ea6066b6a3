// VELMORA LiDAR Utilities: file checks and banner, argument and DEM checks,
// LAS 1.0-1.2 records, LAS classification and in-place header update, and
// quicksorts that carry an index array along.
//
// Every check prints its own message on standard output. Checks return a
// 16-bit status (0 success, -1 failure); the routines documented as ending
// the process do so with status -1 after their message.
#ifndef VELMORA_LIDAR_H
#define VELMORA_LIDAR_H

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the file records below are little-endian images");

// ---------------------------------------------------------------------------
// File checks and console banner

// Opens the file for reading as text and closes it again.
int16_t file_access(const char *filename);
// 0 when the last three characters of filename, preceded by a dot, equal
// extension (three letters, no dot, case-sensitive); otherwise prints why.
int16_t check_file_extension(const char *filename, const char *extension);
// Code 1: does not exist, 2: already exists, 3: named twice; others print nothing.
void error_msg(int32_t i, const char *text);
void credits();

// ---------------------------------------------------------------------------
// Argument and DEM checks

int16_t check_YN(const char *text);
// Ends the process with status -1 when str is not an acceptable number.
void check_numeric_argument(const char *str);
// The same check, printing the same text, returning -1 instead of ending.
int16_t check_numeric_argument_status(const char *str);
// Ends the process with status -1 when str does not name a usable DEM.
void check_DEM(const char *str);
// The same check, printing the same text, returning -1 instead of ending.
int16_t check_DEM_status(const char *str);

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
#define VELMORA_LAS_HEADER_LAYOUT(H)                                         \
    static_assert(sizeof(H) == 227);                                         \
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

VELMORA_LAS_HEADER_LAYOUT(LAS10Header);
VELMORA_LAS_HEADER_LAYOUT(LAS11Header);
VELMORA_LAS_HEADER_LAYOUT(LAS12Header);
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

// Fill a caller-owned header with a new file's starting values.
void initialize_header10(LAS10Header *ph);
void initialize_header11(LAS11Header *ph);
void initialize_header12(LAS12Header *ph);

// LAS type code: 1..8 supported version/format pairs, 0 readable but
// unsupported (1.0/1.1 with formats 2 or 3), -1 refused (reason printed).
int16_t check_las(const char *filename);

// Rescans the point records and rewrites the header's point counts, counts
// by return and extents in place. Ends the process with status -1 on failure.
void update_header(const char *filename);
// The same update, printing the same text, returning -1 instead of ending.
int16_t update_header_status(const char *filename);

// ---------------------------------------------------------------------------
// Quicksorts carrying a companion index array (same exchanges on p_ind)

void l_quicksort(int32_t *p, int32_t count, int32_t *p_ind);
void l_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind);
void d_quicksort(double *p, int32_t count, int32_t *p_ind);
void d_qs(double *p, int32_t left, int32_t right, int32_t *p_ind);
void l_parallel_quicksort(int32_t *p, int32_t count, int32_t *p_ind);
void l_parallel_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep);
void d_parallel_quicksort(double *p, int32_t count, int32_t *p_ind);
void d_parallel_qs(double *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep);

#endif
