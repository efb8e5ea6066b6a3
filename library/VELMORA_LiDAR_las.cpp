// LAS header initialisation, classification by version and point format,
// and the in-place update of a header's point counts and extents (LAS 1.0
// to 1.4).
#include "VELMORA_LiDAR.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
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
static_assert(scan_block_bytes >= sizeof(LAS12fm0), "a block holds at least one small record");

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

// The row of the type table for a version/format pair; null for the pairs
// without a type code (1.0 and 1.1 with formats 2 or 3).
const LasTypeRow *las_type_row(uint8_t version_minor, uint8_t format)
{
    for (const LasTypeRow &row : las_type_table)
        if (row.VersionMinor == version_minor && row.PointDataFormatID == format)
            return &row;
    return nullptr;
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
    const LasTypeRow *row = las_type_row(VersionMinor, PointDataFormatID);
    if (row == nullptr)
        return las_no_layout;
    if (PointDataRecordLength != row->PointDataRecordLength) {
        std::printf("\nData format of %s (%c) is incompatible with Length of Data Record (%d)\n", filename,
                    single_character(PointDataFormatID), int(PointDataRecordLength));
        return -1;
    }
    return row->code;
}

constexpr size_t las13_header_bytes = sizeof(LAS13Header);
constexpr size_t las14_header_bytes = sizeof(LAS14Header);
constexpr uint16_t waveform_data_internal = 1u << 1;  // GlobalEncoding bit 1
constexpr uint8_t compressed_format_bit = 0x80;

// What check_las would accept as a .las name, told without a message.
bool has_las_extension(const char *filename)
{
    const size_t n = std::strlen(filename);
    return n > 4 && filename[n - 4] == '.' && std::memcmp(filename + n - 3, "las", 3) == 0;
}

bool size_of_open_file(FILE *f, uint64_t *size)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0)
        return false;
    *size = uint64_t(st.st_size);
    return true;
}

// Reads up to `want` bytes from the start of the file; the count read, or
// 0 when the file cannot be opened or sized.
size_t read_file_start(const char *filename, unsigned char *bytes, size_t want, uint64_t *file_size)
{
    FILE *f = std::fopen(filename, "rb");
    if (f == nullptr)
        return 0;
    size_t got = 0;
    if (size_of_open_file(f, file_size))
        got = std::fread(bytes, 1, want, f);
    std::fclose(f);
    return got;
}

bool is_las13_or_14(const unsigned char *head, size_t available)
{
    return available > offsetof(LAS14Header, VersionMinor) && std::memcmp(head, "LASF", 4) == 0 &&
           head[offsetof(LAS14Header, VersionMajor)] == 1 &&
           (head[offsetof(LAS14Header, VersionMinor)] == 3 || head[offsetof(LAS14Header, VersionMinor)] == 4);
}

// The points start after the header block (or after HeaderSize, if that is
// larger) and no later than the end of the file; an offset equal to the
// file size is a file without records.
bool offset_lies_in_file(const char *filename, const LasFileLayout &layout)
{
    const uint32_t header_end = layout.HeaderSize > layout.header_bytes ? layout.HeaderSize : layout.header_bytes;
    if (layout.OffsetToData < header_end) {
        std::printf("\nOffsetToData %u of file %s lies inside its header (%u bytes)\n", unsigned(layout.OffsetToData),
                    filename, unsigned(header_end));
        return false;
    }
    if (layout.OffsetToData > layout.file_size) {
        std::printf("\nOffsetToData %u of file %s lies beyond the end of the file (%llu bytes)\n",
                    unsigned(layout.OffsetToData), filename, (unsigned long long)layout.file_size);
        return false;
    }
    return true;
}

// Versions 1.0 to 1.2: classified by check_las, points up to the end of the file.
int16_t layout_of_las10_to_12(const char *filename, LasFileLayout *layout)
{
    const int16_t code = check_las(filename);
    if (code < 0)
        return -1;
    LAS12Header h;
    uint64_t file_size = 0;
    if (read_file_start(filename, reinterpret_cast<unsigned char *>(&h), sizeof h, &file_size) != sizeof h) {
        std::printf("\nFile %s is too short to hold a .las header\n", filename);
        return -1;
    }
    layout->VersionMajor = h.VersionMajor;
    layout->VersionMinor = h.VersionMinor;
    layout->PointDataFormatID = h.PointDataFormatID;
    layout->PointDataRecordLength = h.PointDataRecordLength;
    layout->HeaderSize = h.HeaderSize;
    layout->OffsetToData = h.OffsetToData;
    layout->stated_point_count = h.NumberOfPointReturns;
    layout->file_size = file_size;
    layout->points_end = file_size;
    layout->header_bytes = sizeof h;
    layout->type_code = code;
    return offset_lies_in_file(filename, *layout) ? 0 : -1;
}

// Where the point records of a 1.3 or 1.4 file end: at the waveform data
// packets when they are inside the file, at the first extended VLR, or at
// the end of the file, whichever comes first after the points' start.
uint64_t points_end_of(const LAS14Header &h, uint64_t file_size)
{
    uint64_t end = file_size;
    const uint64_t start = h.OffsetToData;
    const uint16_t GlobalEncoding = h.GlobalEncoding;
    const uint64_t waveform = h.StartOfWaveformDataPacketRecord;
    if ((GlobalEncoding & waveform_data_internal) != 0 && waveform > start && waveform < end)
        end = waveform;
    if (h.VersionMinor == 4) {
        const uint64_t first_evlr = h.StartOfFirstExtendedVariableLengthRecord;
        const uint32_t evlr_count = h.NumberOfExtendedVariableLengthRecords;
        if (evlr_count != 0 && first_evlr > start && first_evlr < end)
            end = first_evlr;
    }
    return end;
}

// Versions 1.3 and 1.4: their own header sizes, formats 0-5 (1.3) or 0-10
// (1.4), records at least as long as their format, extra bytes allowed.
int16_t layout_of_las13_or_14(const char *filename, const unsigned char *head, size_t available,
                              uint64_t file_size, LasFileLayout *layout)
{
    LAS14Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(&h, head, available < sizeof h ? available : sizeof h);
    const uint8_t minor = h.VersionMinor;
    const size_t header_bytes = minor == 3 ? las13_header_bytes : las14_header_bytes;
    if (available < header_bytes) {
        std::printf("\nFile %s is too short to hold a .las header\n", filename);
        return -1;
    }
    const uint8_t format = h.PointDataFormatID;
    const uint16_t record_length = h.PointDataRecordLength;
    const int max_format = minor == 3 ? 5 : 10;
    if ((format & compressed_format_bit) != 0) {
        std::printf("\nPointDataFormatID in %s is %d: compressed point data cannot be read\n", filename, int(format));
        return -1;
    }
    if (format > max_format) {
        std::printf("\nPointDataFormatID in %s is %d. Only 0 to %d are accepted for version 1.%d\n", filename,
                    int(format), max_format, int(minor));
        return -1;
    }
    if (record_length < las_point_format_size[format]) {
        std::printf("\nData format of %s (%d) needs records of at least %d bytes, not %d\n", filename, int(format),
                    int(las_point_format_size[format]), int(record_length));
        return -1;
    }
    layout->VersionMajor = h.VersionMajor;
    layout->VersionMinor = minor;
    layout->PointDataFormatID = format;
    layout->PointDataRecordLength = record_length;
    layout->HeaderSize = h.HeaderSize;
    layout->OffsetToData = h.OffsetToData;
    layout->stated_point_count = minor == 3 ? uint64_t(h.LegacyNumberOfPointRecords) : uint64_t(h.NumberOfPointRecords);
    layout->file_size = file_size;
    layout->points_end = points_end_of(h, file_size);
    layout->header_bytes = uint16_t(header_bytes);
    layout->type_code = las_no_layout;
    return offset_lies_in_file(filename, *layout) ? 0 : -1;
}

struct PointSummary {
    uint64_t count;
    uint64_t by_return[16];  // indexed by return number
    int32_t maxX, minX, maxY, minY, maxZ, minZ;
};

// Folds `count` consecutive records into the summary. Every point format
// begins with X, Y, Z and the byte whose low bits are the return number.
void summarize_records(const unsigned char *records, size_t count, size_t record_size, unsigned return_mask,
                       PointSummary *s)
{
    if (count == 0)
        return;
    if (s->count == 0) {
        // The extremes start at the first record, so any value can be one.
        int32_t xyz[3];
        std::memcpy(xyz, records, sizeof xyz);
        s->maxX = s->minX = xyz[0];
        s->maxY = s->minY = xyz[1];
        s->maxZ = s->minZ = xyz[2];
    }
    // Locals rather than *s: the byte buffer could alias s, which would keep
    // the extremes in memory inside the loop.
    int32_t maxX = s->maxX, minX = s->minX;
    int32_t maxY = s->maxY, minY = s->minY;
    int32_t maxZ = s->maxZ, minZ = s->minZ;
    uint64_t by_return[16] = {};
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *record = records + i * record_size;
        int32_t xyz[3];
        std::memcpy(xyz, record, sizeof xyz);
        const int32_t X = xyz[0], Y = xyz[1], Z = xyz[2];
        maxX = X > maxX ? X : maxX;
        minX = X < minX ? X : minX;
        maxY = Y > maxY ? Y : maxY;
        minY = Y < minY ? Y : minY;
        maxZ = Z > maxZ ? Z : maxZ;
        minZ = Z < minZ ? Z : minZ;
        ++by_return[record[offsetof(LAS12fm0, bitfield)] & return_mask];
    }
    s->maxX = maxX;
    s->minX = minX;
    s->maxY = maxY;
    s->minY = minY;
    s->maxZ = maxZ;
    s->minZ = minZ;
    for (int k = 0; k < 16; ++k)
        s->by_return[k] += by_return[k];
    s->count += count;
}

// Scans every complete record of [OffsetToData, points_end). Blocks hold
// whole records, so only the last read can end in a partial record, which
// is neither counted nor used. Returns false after a message.
bool scan_point_records(FILE *f, const char *filename, const LasFileLayout &layout, PointSummary *s)
{
    const size_t record_size = layout.PointDataRecordLength;
    const unsigned return_mask = layout.PointDataFormatID >= 6 ? 0x0f : 0x07;
    const size_t block_bytes =
        scan_block_bytes >= record_size ? scan_block_bytes / record_size * record_size : record_size;
    unsigned char *block = static_cast<unsigned char *>(std::malloc(block_bytes));
    if (block == nullptr) {
        std::printf("\nCannot allocate memory for storing a record of information from %s\n", filename);
        return false;
    }
    const uint64_t region = layout.points_end - layout.OffsetToData;
    uint64_t left = region / record_size * record_size;
    bool scanned = fseeko(f, off_t(layout.OffsetToData), SEEK_SET) == 0;
    while (scanned && left > 0) {
        const size_t want = left < block_bytes ? size_t(left) : block_bytes;
        const size_t got = std::fread(block, 1, want, f);
        summarize_records(block, got / record_size, record_size, return_mask, s);
        left -= got;
        if (got < want)
            break;  // the file is shorter than it was: its complete records are counted
    }
    scanned = scanned && std::ferror(f) == 0;
    std::free(block);
    if (!scanned)
        std::printf("\nCannot read the point records of %s\n", filename);
    return scanned;
}

LasHeaderTotals stated_totals(const unsigned char *image, uint8_t minor)
{
    LasHeaderTotals t{};
    LAS12Header h;
    std::memcpy(&h, image, sizeof h);
    t.NumberOfPointReturns = h.NumberOfPointReturns;
    for (int k = 0; k < 5; ++k)
        t.NumberOfPointsByReturn[k] = h.NumberOfPointsByReturn[k];
    t.MaxX = h.MaxX;
    t.MinX = h.MinX;
    t.MaxY = h.MaxY;
    t.MinY = h.MinY;
    t.MaxZ = h.MaxZ;
    t.MinZ = h.MinZ;
    if (minor == 4) {
        LAS14Header h14;
        std::memcpy(&h14, image, sizeof h14);
        t.NumberOfPointRecords = h14.NumberOfPointRecords;
        for (int k = 0; k < 15; ++k)
            t.NumberOfPointsByReturn14[k] = h14.NumberOfPointsByReturn[k];
    }
    return t;
}

void store_totals(unsigned char *image, uint8_t minor, const LasHeaderTotals &t)
{
    LAS12Header h;
    std::memcpy(&h, image, sizeof h);
    h.NumberOfPointReturns = t.NumberOfPointReturns;
    for (int k = 0; k < 5; ++k)
        h.NumberOfPointsByReturn[k] = t.NumberOfPointsByReturn[k];
    h.MaxX = t.MaxX;
    h.MinX = t.MinX;
    h.MaxY = t.MaxY;
    h.MinY = t.MinY;
    h.MaxZ = t.MaxZ;
    h.MinZ = t.MinZ;
    std::memcpy(image, &h, sizeof h);
    if (minor == 4) {
        LAS14Header h14;
        std::memcpy(&h14, image, sizeof h14);
        h14.NumberOfPointRecords = t.NumberOfPointRecords;
        for (int k = 0; k < 15; ++k)
            h14.NumberOfPointsByReturn[k] = t.NumberOfPointsByReturn14[k];
        std::memcpy(image, &h14, sizeof h14);
    }
}

// The totals the records give. Without any complete record the counts are
// 0 and the stored extents stay: there is nothing to bound.
LasHeaderTotals scanned_totals(const LasHeaderTotals &stated, const unsigned char *image, const LasFileLayout &layout,
                               const PointSummary &s)
{
    LasHeaderTotals t = stated;
    const bool legacy_fields = layout.VersionMinor < 4;
    const bool legacy_counts_kept =
        layout.VersionMinor == 4 && layout.PointDataFormatID <= 5 && s.count <= UINT32_MAX;
    t.NumberOfPointReturns = legacy_fields || legacy_counts_kept ? uint32_t(s.count) : 0;
    for (int k = 0; k < 5; ++k)
        t.NumberOfPointsByReturn[k] = legacy_fields || legacy_counts_kept ? uint32_t(s.by_return[k + 1]) : 0;
    if (layout.VersionMinor == 4) {
        t.NumberOfPointRecords = s.count;
        for (int k = 0; k < 15; ++k)
            t.NumberOfPointsByReturn14[k] = s.by_return[k + 1];
    }
    if (s.count == 0)
        return t;
    LAS12Header h;
    std::memcpy(&h, image, sizeof h);
    const double XScaleFactor = h.XScaleFactor, XOffset = h.XOffset;
    const double YScaleFactor = h.YScaleFactor, YOffset = h.YOffset;
    const double ZScaleFactor = h.ZScaleFactor, ZOffset = h.ZOffset;
    t.MaxX = double(s.maxX) * XScaleFactor + XOffset;
    t.MinX = double(s.minX) * XScaleFactor + XOffset;
    t.MaxY = double(s.maxY) * YScaleFactor + YOffset;
    t.MinY = double(s.minY) * YScaleFactor + YOffset;
    t.MaxZ = double(s.maxZ) * ZScaleFactor + ZOffset;
    t.MinZ = double(s.minZ) * ZScaleFactor + ZOffset;
    return t;
}

// Rewrites the header block and waits until it is on stable storage;
// false when the positioning, the write, the flush or the sync failed.
bool write_header_durably(FILE *f, const unsigned char *image, size_t header_bytes)
{
    return fseeko(f, 0, SEEK_SET) == 0 && std::fwrite(image, 1, header_bytes, f) == header_bytes &&
           std::fflush(f) == 0 && fsync(fileno(f)) == 0;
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

int16_t read_las_layout(const char *filename, LasFileLayout *layout)
{
    // A FIFO or a device would block the reads or never end: refuse them
    // before anything opens them. A missing file is left to check_las.
    struct stat st;
    if (stat(filename, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::printf("\nFile %s is not a regular file\n", filename);
        return -1;
    }
    unsigned char head[sizeof(LAS14Header)];
    uint64_t file_size = 0;
    const size_t available = has_las_extension(filename) ? read_file_start(filename, head, sizeof head, &file_size) : 0;
    if (is_las13_or_14(head, available))
        return layout_of_las13_or_14(filename, head, available, file_size, layout);
    return layout_of_las10_to_12(filename, layout);
}

int16_t update_las_header(const char *filename, bool dry_run, LasHeaderUpdate *update)
{
    LasFileLayout &layout = update->layout;
    if (read_las_layout(filename, &layout) != 0)
        return -1;
    if (layout.VersionMinor <= 2 && layout.type_code == las_no_layout) {
        std::printf("\nCannot update header of %s: version %c.%c with point data format %c has no record layout\n",
                    filename, single_character(layout.VersionMajor), single_character(layout.VersionMinor),
                    single_character(layout.PointDataFormatID));
        return -1;
    }
    FILE *f = std::fopen(filename, dry_run ? "rb" : "rb+");
    if (f == nullptr) {
        std::printf("\nCannot open binary file %s for header update\n\n", filename);
        return -1;
    }
    unsigned char image[sizeof(LAS14Header)] = {};
    if (std::fread(image, 1, layout.header_bytes, f) != layout.header_bytes) {
        std::printf("\nFile %s is too short to hold a .las header\n", filename);
        std::fclose(f);
        return -1;
    }
    PointSummary summary{};
    if (!scan_point_records(f, filename, layout, &summary)) {
        std::fclose(f);
        return -1;
    }
    if (layout.VersionMinor < 4 && summary.count > UINT32_MAX) {
        std::printf("\nFile %s holds %llu point records, more than its header can count\n", filename,
                    (unsigned long long)summary.count);
        std::fclose(f);
        return -1;
    }
    update->before = stated_totals(image, layout.VersionMinor);
    update->after = scanned_totals(update->before, image, layout, summary);
    if (dry_run) {
        std::fclose(f);
        return 0;
    }
    store_totals(image, layout.VersionMinor, update->after);
    const bool written = write_header_durably(f, image, layout.header_bytes);
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        std::printf("\nCannot write updated header of file %s\n", filename);
        return -1;
    }
    return 0;
}

int16_t update_header_status(const char *filename)
{
    LasHeaderUpdate update;
    if (update_las_header(filename, false, &update) != 0)
        return -1;
    std::printf("\rHeader of file %s has been updated    ", filename);
    return 0;
}

void update_header(const char *filename)
{
    if (update_header_status(filename) != 0)
        std::exit(-1);
}
