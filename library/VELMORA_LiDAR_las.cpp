// LAS header initialisation, classification by version and point format,
// and the in-place update of a header's point counts and extents (LAS 1.0
// to 1.4).
#include "VELMORA_LiDAR.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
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

constexpr size_t las13_header_bytes = sizeof(LAS13Header);
constexpr size_t las14_header_bytes = sizeof(LAS14Header);
constexpr uint16_t waveform_data_internal = 1u << 1;  // GlobalEncoding bit 1
// Bit 7 marks compressed point data; bit 6 is set by some writers as well.
constexpr uint8_t compressed_format_bits = 0xC0;

// Where the points may start: after the header block, or after HeaderSize
// if that is larger.
uint32_t header_end_of(const LasFileLayout &layout)
{
    return layout.HeaderSize > layout.header_bytes ? layout.HeaderSize : layout.header_bytes;
}

// What check_las accepts as a .las name, told without a message.
bool has_las_extension(const char *filename)
{
    const size_t n = std::strlen(filename);
    return n > 4 && filename[n - 4] == '.' && std::memcmp(filename + n - 3, "las", 3) == 0;
}

// Every refusal's reason in words, without the file's name; returns false
// so that callers can `return refuse(...)`.
[[gnu::format(printf, 3, 4)]] bool refuse(LasRead *r, LasRefusal code, const char *format, ...)
{
    r->refusal = code;
    va_list args;
    va_start(args, format);
    std::vsnprintf(r->reason, sizeof r->reason, format, args);
    va_end(args);
    return false;
}

bool refuse_with_errno(LasRead *r, LasRefusal code, const char *what, int error)
{
    r->error = error;
    return refuse(r, code, "%s%s", what, std::strerror(error));
}

// Reads up to `want` bytes at `at`, fewer only at the end of the file.
// False on a read error (errno kept).
bool read_at(int fd, void *bytes, size_t want, uint64_t at, size_t *got)
{
    *got = 0;
    while (*got < want) {
        const ssize_t n = pread(fd, static_cast<unsigned char *>(bytes) + *got, want - *got, off_t(at + *got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        *got += size_t(n);
    }
    return true;
}

bool write_at(int fd, const unsigned char *bytes, size_t count, uint64_t at)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = pwrite(fd, bytes + done, count - done, off_t(at + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// The classification of check_las (versions 1.0 to 1.2), without a word:
// the type code, or the refusal with the reason set.
bool classify_las10_to_12(const unsigned char *head, size_t available, int16_t *code, LasRead *r)
{
    // A short file is refused before any field it does not hold is looked at;
    // the signature alone is judged as soon as its four bytes are there.
    if (available < 4)
        return refuse(r, LasRefusal::too_short, "too short to be a LAS file (%zu bytes)", available);
    if (std::memcmp(head, "LASF", 4) != 0)
        return refuse(r, LasRefusal::not_las, "not a LAS file (no LASF signature)");
    if (available < classified_bytes)
        return refuse(r, LasRefusal::too_short, "too short to be a LAS file (%zu bytes)", available);
    LAS12Header h;
    std::memcpy(&h, head, classified_bytes);
    const uint8_t VersionMajor = h.VersionMajor;
    const uint8_t VersionMinor = h.VersionMinor;
    const uint8_t PointDataFormatID = h.PointDataFormatID;
    const uint16_t PointDataRecordLength = h.PointDataRecordLength;
    if (VersionMajor != 1 || VersionMinor > 2)
        return refuse(r, LasRefusal::version, "LAS version %d.%d is not supported", int(VersionMajor),
                      int(VersionMinor));
    if ((PointDataFormatID & compressed_format_bits) != 0)
        return refuse(r, LasRefusal::compressed, "compressed (LAZ) point data is not supported");
    if (PointDataFormatID > 3)
        return refuse(r, LasRefusal::format, "point data format %d is not defined for LAS 1.%d",
                      int(PointDataFormatID), int(VersionMinor));
    const LasTypeRow *row = las_type_row(VersionMinor, PointDataFormatID);
    if (row == nullptr) {
        *code = las_no_layout;
        return true;
    }
    if (PointDataRecordLength != row->PointDataRecordLength)
        return refuse(r, LasRefusal::record_length, "point data format %d needs records of %d bytes, not %d",
                      int(PointDataFormatID), int(row->PointDataRecordLength), int(PointDataRecordLength));
    *code = row->code;
    return true;
}

bool is_las13_or_14(const unsigned char *head, size_t available)
{
    return available > offsetof(LAS14Header, VersionMinor) && std::memcmp(head, "LASF", 4) == 0 &&
           head[offsetof(LAS14Header, VersionMajor)] == 1 &&
           (head[offsetof(LAS14Header, VersionMinor)] == 3 || head[offsetof(LAS14Header, VersionMinor)] == 4);
}

// Where the point records of a 1.3 or 1.4 file end: at the waveform data
// packets when they are inside the file, at the first extended VLR, or at
// the end of the file, whichever comes first from the points' start on. One
// that starts at OffsetToData leaves no room for points.
uint64_t points_end_of(const LAS14Header &h, uint64_t file_size)
{
    uint64_t end = file_size;
    const uint64_t start = h.OffsetToData;
    const uint16_t GlobalEncoding = h.GlobalEncoding;
    const uint64_t waveform = h.StartOfWaveformDataPacketRecord;
    if ((GlobalEncoding & waveform_data_internal) != 0 && waveform >= start && waveform < end)
        end = waveform;
    if (h.VersionMinor == 4) {
        const uint64_t first_evlr = h.StartOfFirstExtendedVariableLengthRecord;
        const uint32_t evlr_count = h.NumberOfExtendedVariableLengthRecords;
        if (evlr_count != 0 && first_evlr >= start && first_evlr < end)
            end = first_evlr;
    }
    return end;
}

// Versions 1.3 and 1.4: their own header sizes, formats 0-5 (1.3) or 0-10
// (1.4), records at least as long as their format, extra bytes allowed.
bool classify_las13_or_14(LasRead *r, uint64_t file_size)
{
    LAS14Header h;
    std::memcpy(&h, r->header, sizeof h);
    const uint8_t minor = h.VersionMinor;
    const size_t header_bytes = minor == 3 ? las13_header_bytes : las14_header_bytes;
    if (r->header_available < header_bytes)
        return refuse(r, LasRefusal::header_cut, "too short to hold its %zu-byte header (%zu bytes)", header_bytes,
                      r->header_available);
    const uint8_t format = h.PointDataFormatID;
    const uint16_t record_length = h.PointDataRecordLength;
    const int max_format = minor == 3 ? 5 : 10;
    LasFileLayout &layout = r->layout;
    layout.VersionMajor = h.VersionMajor;
    layout.VersionMinor = minor;
    layout.PointDataFormatID = format;
    layout.PointDataRecordLength = record_length;
    if ((format & compressed_format_bits) != 0)
        return refuse(r, LasRefusal::compressed, "compressed (LAZ) point data is not supported");
    if (format > max_format)
        return refuse(r, LasRefusal::format, "point data format %d is not defined for LAS 1.%d", int(format),
                      int(minor));
    if (record_length < las_point_format_size[format])
        return refuse(r, LasRefusal::record_length, "point data format %d needs records of at least %d bytes, not %d",
                      int(format), int(las_point_format_size[format]), int(record_length));
    layout.HeaderSize = h.HeaderSize;
    layout.OffsetToData = h.OffsetToData;
    layout.stated_point_count = minor == 3 ? uint64_t(h.LegacyNumberOfPointRecords) : uint64_t(h.NumberOfPointRecords);
    layout.file_size = file_size;
    layout.points_end = points_end_of(h, file_size);
    layout.header_bytes = uint16_t(header_bytes);
    layout.type_code = las_version_13_or_14;
    return true;
}

bool classify_las10_to_12_layout(LasRead *r, uint64_t file_size)
{
    int16_t code = las_refused;
    if (!classify_las10_to_12(r->header, r->header_available, &code, r))
        return false;
    LAS12Header h;
    std::memcpy(&h, r->header, sizeof h);
    LasFileLayout &layout = r->layout;
    layout.VersionMajor = h.VersionMajor;
    layout.VersionMinor = h.VersionMinor;
    layout.PointDataFormatID = h.PointDataFormatID;
    layout.PointDataRecordLength = h.PointDataRecordLength;
    if (r->header_available < sizeof h)
        return refuse(r, LasRefusal::header_cut, "too short to hold its %zu-byte header (%zu bytes)", sizeof h,
                      r->header_available);
    layout.HeaderSize = h.HeaderSize;
    layout.OffsetToData = h.OffsetToData;
    layout.stated_point_count = h.NumberOfPointReturns;
    layout.file_size = file_size;
    layout.points_end = file_size;
    layout.header_bytes = sizeof h;
    layout.type_code = code;
    return true;
}

// The points start after the header block (or after HeaderSize, if that is
// larger) and no later than the end of the file; an offset equal to the
// file size is a file without records.
bool offset_lies_in_file(LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    const uint32_t header_end = header_end_of(layout);
    if (layout.OffsetToData < header_end)
        return refuse(r, LasRefusal::offset_inside_header, "OffsetToData %u lies inside the header (%u bytes)",
                      unsigned(layout.OffsetToData), unsigned(header_end));
    if (layout.OffsetToData > layout.file_size)
        return refuse(r, LasRefusal::offset_beyond_end, "OffsetToData %u lies beyond the end of the file (%llu bytes)",
                      unsigned(layout.OffsetToData), (unsigned long long)layout.file_size);
    return true;
}

void clear(LasRead *r)
{
    r->refusal = LasRefusal::none;
    r->error = 0;
    r->reason[0] = '\0';
    std::memset(r->header, 0, sizeof r->header);
    r->header_available = 0;
    std::memset(&r->layout, 0, sizeof r->layout);
    r->layout.type_code = las_refused;
    r->before = LasHeaderTotals{};
    r->after = LasHeaderTotals{};
    std::memset(&r->found, 0, sizeof r->found);
    r->vlr_fit = LasVlrFit{};
    r->vlrs.clear();
    r->written = false;
}

// Reads the header block once from the open file and classifies it.
bool read_header_on(int fd, LasRead *r)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return refuse_with_errno(r, LasRefusal::read_failed, "cannot read the header: ", errno);
    const uint64_t file_size = uint64_t(st.st_size);
    if (!read_at(fd, r->header, sizeof r->header, 0, &r->header_available))
        return refuse_with_errno(r, LasRefusal::read_failed, "cannot read the header: ", errno);
    const bool classified = is_las13_or_14(r->header, r->header_available) ? classify_las13_or_14(r, file_size)
                                                                          : classify_las10_to_12_layout(r, file_size);
    return classified && offset_lies_in_file(r);
}

bool open_refused(LasRead *r, FileOpen why, int error)
{
    if (why == FileOpen::not_regular)
        return refuse(r, LasRefusal::not_regular, "not a regular file");
    return refuse_with_errno(r, LasRefusal::cannot_open, "cannot be opened: ", error);
}

// Folds `count` consecutive records into the summary. Every point format
// begins with X, Y, Z and the byte whose low bits are the return number.
// With Details, the GPS time (at gps_at, when the format has one) and the
// classification (at class_at, masked) are gathered too.
template <bool Details>
void summarize_records(const unsigned char *records, size_t count, size_t record_size, unsigned return_mask,
                       size_t gps_at, size_t class_at, unsigned class_mask, LasPointSummary *s)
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
        if (Details && gps_at != 0) {
            std::memcpy(&s->min_gps_time, records + gps_at, sizeof(double));
            s->max_gps_time = s->min_gps_time;
            s->has_gps_time = true;
        }
    }
    // Locals rather than *s: the byte buffer could alias s, which would keep
    // the extremes in memory inside the loop.
    int32_t maxX = s->maxX, minX = s->minX;
    int32_t maxY = s->maxY, minY = s->minY;
    int32_t maxZ = s->maxZ, minZ = s->minZ;
    double min_time = s->min_gps_time, max_time = s->max_gps_time;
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
        if constexpr (Details) {
            ++s->classes[record[class_at] & class_mask];
            if (gps_at != 0) {
                double t;
                std::memcpy(&t, record + gps_at, sizeof t);
                // A NaN time is no extreme.
                min_time = t < min_time ? t : min_time;
                max_time = t > max_time ? t : max_time;
            }
        }
    }
    s->maxX = maxX;
    s->minX = minX;
    s->maxY = maxY;
    s->minY = minY;
    s->maxZ = maxZ;
    s->minZ = minZ;
    s->min_gps_time = min_time;
    s->max_gps_time = max_time;
    for (int k = 0; k < 16; ++k)
        s->by_return[k] += by_return[k];
    s->count += count;
}

// Where a format keeps GPSTime (0: it has none) and its classification.
size_t gps_time_at(uint8_t format)
{
    if (format >= 6)
        return offsetof(LAS14fm6, GPSTime);
    return format == 1 || format >= 3 ? offsetof(LAS12fm1, GPSTime) : 0;
}

// Scans every record of [OffsetToData, points_end). Blocks hold whole
// records, so only the last read can end in a partial record, which is
// neither counted nor used.
bool scan_point_records(int fd, bool details, LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    LasPointSummary *s = &r->found;
    const size_t record_size = layout.PointDataRecordLength;
    const uint8_t format = layout.PointDataFormatID;
    const unsigned return_mask = format >= 6 ? 0x0f : 0x07;
    const size_t gps_at = gps_time_at(format);
    const size_t class_at = format >= 6 ? offsetof(LAS14fm6, Classification) : offsetof(LAS12fm0, Classification);
    const unsigned class_mask = format >= 6 ? 0xff : 0x1f;
    const size_t block_bytes =
        scan_block_bytes >= record_size ? scan_block_bytes / record_size * record_size : record_size;
    unsigned char *block = static_cast<unsigned char *>(std::malloc(block_bytes));
    if (block == nullptr)
        return refuse(r, LasRefusal::no_memory, "not enough memory to scan the point records");
    uint64_t at = layout.OffsetToData;
    uint64_t left = layout.points_end - layout.OffsetToData;
    bool read = true;
    while (left > 0) {
        const size_t want = left < block_bytes ? size_t(left) : block_bytes;
        size_t got = 0;
        read = read_at(fd, block, want, at, &got);
        if (!read)
            break;
        const size_t records = got / record_size;
        if (details)
            summarize_records<true>(block, records, record_size, return_mask, gps_at, class_at, class_mask, s);
        else
            summarize_records<false>(block, records, record_size, return_mask, gps_at, class_at, class_mask, s);
        s->partial_bytes = got - records * record_size;
        at += got;
        left -= got;
        if (got < want)
            break;  // the file is shorter than it was: its complete records are counted
    }
    const int error = errno;
    std::free(block);
    if (!read)
        return refuse_with_errno(r, LasRefusal::read_failed, "cannot read the point records: ", error);
    return true;
}

void copy_field(char *to, const char *from, size_t n)
{
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Walks the VLR headers from HeaderSize: how many lie wholly before
// OffsetToData, and with details their entries; then, for 1.4 with
// details, the extended VLRs that lie within the file.
bool walk_vlrs(int fd, bool details, LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    LAS12Header h;
    std::memcpy(&h, r->header, sizeof h);
    r->vlr_fit.stated = h.NumberOfVariableLengthRecords;
    // The records follow HeaderSize; a HeaderSize shorter than the block
    // (a fault of its own) does not move them into it.
    uint64_t at = header_end_of(layout);
    for (uint32_t k = 0; k < r->vlr_fit.stated; ++k) {
        LasVlrHeader v;
        size_t got = 0;
        if (at + sizeof v > layout.OffsetToData)
            break;
        if (!read_at(fd, &v, sizeof v, at, &got))
            return refuse_with_errno(r, LasRefusal::read_failed, "cannot read the variable length records: ", errno);
        const uint64_t next = at + sizeof v + v.RecordLengthAfterHeader;
        if (got < sizeof v || next > layout.OffsetToData)
            break;
        if (details) {
            LasVlrEntry e{};
            e.at = at;
            copy_field(e.UserID, v.UserID, sizeof v.UserID);
            e.RecordID = v.RecordID;
            e.RecordLengthAfterHeader = v.RecordLengthAfterHeader;
            copy_field(e.Description, v.Description, sizeof v.Description);
            r->vlrs.push_back(e);
        }
        ++r->vlr_fit.fitting;
        at = next;
    }
    if (!details || layout.VersionMinor != 4)
        return true;
    LAS14Header h14;
    std::memcpy(&h14, r->header, sizeof h14);
    at = h14.StartOfFirstExtendedVariableLengthRecord;
    const uint32_t evlr_count = h14.NumberOfExtendedVariableLengthRecords;
    for (uint32_t k = 0; k < evlr_count && at >= layout.OffsetToData; ++k) {
        LasEvlrHeader v;
        size_t got = 0;
        if (at > layout.file_size || layout.file_size - at < sizeof v)
            break;
        if (!read_at(fd, &v, sizeof v, at, &got))
            return refuse_with_errno(r, LasRefusal::read_failed, "cannot read the extended variable length records: ",
                                     errno);
        const uint64_t length = v.RecordLengthAfterHeader;
        if (got < sizeof v || length > layout.file_size - at - sizeof v)
            break;
        LasVlrEntry e{};
        e.extended = true;
        e.at = at;
        copy_field(e.UserID, v.UserID, sizeof v.UserID);
        e.RecordID = v.RecordID;
        e.RecordLengthAfterHeader = length;
        copy_field(e.Description, v.Description, sizeof v.Description);
        r->vlrs.push_back(e);
        at += sizeof v + length;
    }
    return true;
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
                               const LasPointSummary &s)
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

// The header, the VLRs and the point region, read on one open descriptor.
bool scan_on(int fd, bool details, LasRead *r)
{
    if (!read_header_on(fd, r))
        return false;
    const LasFileLayout &layout = r->layout;
    if (layout.type_code == las_no_layout)
        return refuse(r, LasRefusal::no_record_layout, "point data format %d is not defined for LAS 1.%d",
                      int(layout.PointDataFormatID), int(layout.VersionMinor));
    if (!walk_vlrs(fd, details, r) || !scan_point_records(fd, details, r))
        return false;
    if (layout.VersionMinor < 4 && r->found.count > UINT32_MAX)
        return refuse(r, LasRefusal::too_many_records, "holds %llu point records, more than its header can count",
                      (unsigned long long)r->found.count);
    r->before = stated_totals(r->header, layout.VersionMinor);
    r->after = scanned_totals(r->before, r->header, layout, r->found);
    return true;
}

// The header bytes that the update owns, whatever the version holds.
struct OwnedRange {
    size_t first, end;
};
constexpr OwnedRange owned_ranges[] = {{107, 131}, {179, 227}, {247, 375}};

// Writes each owned range whose computed bytes differ from those read, then
// flushes the file to stable storage; writes nothing when none differs.
bool write_owned_ranges(int fd, LasRead *r)
{
    unsigned char image[sizeof r->header];
    std::memcpy(image, r->header, sizeof image);
    store_totals(image, r->layout.VersionMinor, r->after);
    for (const OwnedRange &range : owned_ranges) {
        if (range.end > r->layout.header_bytes)
            break;
        const size_t n = range.end - range.first;
        if (std::memcmp(image + range.first, r->header + range.first, n) == 0)
            continue;
        if (!write_at(fd, image + range.first, n, range.first))
            return refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
        r->written = true;
    }
    if (r->written && fsync(fd) != 0)
        return refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
    return true;
}

bool fewer_records_than_stated(LasRead *r)
{
    const uint64_t stated = r->layout.stated_point_count;
    if (r->found.count >= stated)
        return false;
    refuse(r, LasRefusal::fewer_records,
           "holds %llu complete point records where its header states %llu; it may be truncated",
           (unsigned long long)r->found.count, (unsigned long long)stated);
    return true;
}

// The printed texts of the wrappers, one per refusal, as they have always read.
void print_refusal(const char *filename, const LasRead &r)
{
    const LasFileLayout &layout = r.layout;
    const int minor = r.header[25];
    const int format = r.header[104];
    const int record_length = r.header[105] | r.header[106] << 8;
    const bool own_rules = is_las13_or_14(r.header, r.header_available);
    switch (r.refusal) {
    case LasRefusal::none:
    case LasRefusal::fewer_records: break;
    case LasRefusal::cannot_open:
        std::printf("Unable to open file %s in file_access()\n", filename);
        error_msg(1, filename);
        break;
    case LasRefusal::not_regular: std::printf("\nFile %s is not a regular file\n", filename); break;
    case LasRefusal::too_short: std::printf("\nFile %s is too short to be a .las file\n", filename); break;
    case LasRefusal::not_las: std::printf("\n%s is not a valid .las file\n\n", filename); break;
    case LasRefusal::version:
        if (r.header[24] != 1)
            std::printf("\nCannot handle las files of version %c.x\n", single_character(r.header[24]));
        else
            std::printf("\nCannot handle las files of version %c.%c\n", single_character(r.header[24]),
                        single_character(r.header[25]));
        break;
    case LasRefusal::compressed:
    case LasRefusal::format:
        if (!own_rules)
            std::printf("\nPointDataFormatID in %s is %c. Only 0, 1, 2, or 3 is accepted\n", filename,
                        single_character(uint8_t(format)));
        else if ((format & 0x80) != 0)
            std::printf("\nPointDataFormatID in %s is %d: compressed point data cannot be read\n", filename, format);
        else
            std::printf("\nPointDataFormatID in %s is %d. Only 0 to %d are accepted for version 1.%d\n", filename,
                        format, minor == 3 ? 5 : 10, minor);
        break;
    case LasRefusal::record_length:
        if (!own_rules)
            std::printf("\nData format of %s (%c) is incompatible with Length of Data Record (%d)\n", filename,
                        single_character(uint8_t(format)), record_length);
        else
            std::printf("\nData format of %s (%d) needs records of at least %d bytes, not %d\n", filename, format,
                        int(las_point_format_size[format]), record_length);
        break;
    case LasRefusal::header_cut: std::printf("\nFile %s is too short to hold a .las header\n", filename); break;
    case LasRefusal::offset_inside_header:
        std::printf("\nOffsetToData %u of file %s lies inside its header (%u bytes)\n", unsigned(layout.OffsetToData),
                    filename, unsigned(header_end_of(layout)));
        break;
    case LasRefusal::offset_beyond_end:
        std::printf("\nOffsetToData %u of file %s lies beyond the end of the file (%llu bytes)\n",
                    unsigned(layout.OffsetToData), filename, (unsigned long long)layout.file_size);
        break;
    case LasRefusal::no_record_layout:
        std::printf("\nCannot update header of %s: version %c.%c with point data format %c has no record layout\n",
                    filename, single_character(layout.VersionMajor), single_character(layout.VersionMinor),
                    single_character(layout.PointDataFormatID));
        break;
    case LasRefusal::no_memory:
        std::printf("\nCannot allocate memory for storing a record of information from %s\n", filename);
        break;
    case LasRefusal::read_failed: std::printf("\nCannot read the point records of %s\n", filename); break;
    case LasRefusal::too_many_records:
        std::printf("\nFile %s holds %llu point records, more than its header can count\n", filename,
                    (unsigned long long)r.found.count);
        break;
    case LasRefusal::open_for_update:
        std::printf("\nCannot open binary file %s for header update\n\n", filename);
        break;
    case LasRefusal::write_failed: std::printf("\nCannot write updated header of file %s\n", filename); break;
    }
}

// The printing routines take only *.las names; another name is refused
// before any job runs, after the messages of a file that cannot be opened
// or of the extension check. True when refused so.
bool printed_name_refusal(const char *filename)
{
    if (has_las_extension(filename))
        return false;
    FileOpen why;
    const int fd = open_regular_input(filename, &why);
    if (fd < 0) {
        LasRead r;
        clear(&r);
        open_refused(&r, why, errno);
        print_refusal(filename, r);
        return true;
    }
    close(fd);
    check_file_extension(filename, "las");
    return true;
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

int16_t las_read_header(const char *filename, LasRead *r)
{
    clear(r);
    FileOpen why;
    const int fd = open_regular_input(filename, &why);
    if (fd < 0) {
        open_refused(r, why, errno);
        return -1;
    }
    const bool read = read_header_on(fd, r);
    close(fd);
    return read ? 0 : -1;
}

int16_t las_scan(const char *filename, bool details, LasRead *r)
{
    clear(r);
    FileOpen why;
    const int fd = open_regular_input(filename, &why);
    if (fd < 0) {
        open_refused(r, why, errno);
        return -1;
    }
    const bool scanned = scan_on(fd, details, r);
    close(fd);
    return scanned ? 0 : -1;
}

int16_t las_update(const char *filename, LasUpdateOptions options, LasRead *r)
{
    if (options.dry_run) {
        if (las_scan(filename, false, r) != 0)
            return -1;
        return !options.accept_fewer && fewer_records_than_stated(r) ? -1 : 0;
    }
    clear(r);
    FileOpen why;
    const int fd = open_regular_for_update(filename, &why);
    if (fd < 0) {
        const int error = errno;
        // A file that may be read but not written: what its header says
        // comes first, as it would for a dry run.
        if (why != FileOpen::missing) {
            open_refused(r, why, error);
            return -1;
        }
        if (las_read_header(filename, r) != 0)
            return -1;
        if (r->layout.type_code == las_no_layout)
            refuse(r, LasRefusal::no_record_layout, "point data format %d is not defined for LAS 1.%d",
                   int(r->layout.PointDataFormatID), int(r->layout.VersionMinor));
        else
            refuse_with_errno(r, LasRefusal::open_for_update, "cannot be opened for writing: ", error);
        return -1;
    }
    bool done = scan_on(fd, false, r) && !(!options.accept_fewer && fewer_records_than_stated(r)) &&
                write_owned_ranges(fd, r);
    if (close(fd) != 0 && done && r->written)
        done = refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
    return done ? 0 : -1;
}

int16_t check_las(const char *filename)
{
    LasRead r;
    las_read_header(filename, &r);
    if (r.refusal == LasRefusal::cannot_open || r.refusal == LasRefusal::not_regular) {
        print_refusal(filename, r);
        return las_refused;
    }
    if (check_file_extension(filename, "las") != 0)
        return las_refused;
    // Only the classification of 1.0 to 1.2 counts here, whatever else the
    // header holds.
    int16_t code = las_refused;
    if (!classify_las10_to_12(r.header, r.header_available, &code, &r)) {
        print_refusal(filename, r);
        return las_refused;
    }
    return code;
}

int16_t read_las_layout(const char *filename, LasFileLayout *layout)
{
    if (printed_name_refusal(filename))
        return -1;
    LasRead r;
    const int16_t status = las_read_header(filename, &r);
    if (status != 0) {
        print_refusal(filename, r);
        return -1;
    }
    *layout = r.layout;
    return 0;
}

int16_t update_las_header(const char *filename, bool dry_run, LasHeaderUpdate *update)
{
    if (printed_name_refusal(filename))
        return -1;
    LasRead r;
    const int16_t status = las_update(filename, LasUpdateOptions{dry_run, true}, &r);
    if (status != 0) {
        print_refusal(filename, r);
        return -1;
    }
    update->layout = r.layout;
    update->before = r.before;
    update->after = r.after;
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
