// The quiet LAS scan: classification by version and point format, the
// header and VLR reads, and the summary of the point records (LAS 1.0 to
// 1.4). Prints nothing; refusals come back as values.
#include "VELMORA_LiDAR_las_scan.h"

#include "VELMORA_LiDAR_files.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using enum LasHeaderFieldId;

// The classification reads the header from the signature up to and
// including PointDataRecordLength (offsets 0 to 106).
constexpr size_t classified_bytes =
    las_header_field(PointDataRecordLength).offset + las_field_size(las_header_field(PointDataRecordLength));
static_assert(classified_bytes == 107);

// Reads of about 1 MiB, always a whole number of point records. The fuzz
// build makes the block small, so that inputs of a few KB span many blocks.
#ifndef VELMORA_LAS_SCAN_BLOCK_BYTES
#define VELMORA_LAS_SCAN_BLOCK_BYTES (1 << 20)
#endif
constexpr size_t scan_block_bytes = VELMORA_LAS_SCAN_BLOCK_BYTES;
static_assert(scan_block_bytes >= sizeof(LAS12fm0), "a block holds at least one small record");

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

// Where the point records of a 1.3 or 1.4 file end: at the waveform data
// packets when they are inside the file, at the first extended VLR, or at
// the end of the file, whichever comes first from the points' start on. One
// that starts at OffsetToData leaves no room for points.
uint64_t points_end_of(const unsigned char *header, uint64_t file_size)
{
    uint64_t end = file_size;
    const uint64_t start = las_header_u64(header, OffsetToPointData);
    const uint64_t waveform = las_header_u64(header, StartOfWaveformDataPacketRecord);
    if ((las_header_u64(header, GlobalEncoding) & waveform_data_internal) != 0 && waveform >= start && waveform < end)
        end = waveform;
    if (las_header_u64(header, VersionMinor) == 4) {
        const uint64_t first_evlr = las_header_u64(header, StartOfFirstExtendedVariableLengthRecord);
        const uint64_t evlr_count = las_header_u64(header, NumberOfExtendedVariableLengthRecords);
        if (evlr_count != 0 && first_evlr >= start && first_evlr < end)
            end = first_evlr;
    }
    return end;
}

// Versions 1.3 and 1.4: their own header sizes, formats 0-5 (1.3) or 0-10
// (1.4), records at least as long as their format, extra bytes allowed.
bool classify_las13_or_14(LasRead *r, uint64_t file_size)
{
    const unsigned char *h = r->header;
    const uint8_t minor = uint8_t(las_header_u64(h, VersionMinor));
    const size_t header_bytes = minor == 3 ? las13_header_bytes : las14_header_bytes;
    if (r->header_available < header_bytes) {
        las_refuse(r, LasRefusal::header_cut, "too short to hold its %zu-byte header (%zu bytes)", header_bytes,
               r->header_available);
        return false;
    }
    const uint8_t format = uint8_t(las_header_u64(h, PointDataFormatID));
    const uint16_t record_length = uint16_t(las_header_u64(h, PointDataRecordLength));
    const int max_format = minor == 3 ? 5 : 10;
    LasFileLayout &layout = r->layout;
    layout.VersionMajor = uint8_t(las_header_u64(h, VersionMajor));
    layout.VersionMinor = minor;
    layout.PointDataFormatID = format;
    layout.PointDataRecordLength = record_length;
    if ((format & compressed_format_bits) != 0) {
        las_refuse(r, LasRefusal::compressed, "compressed (LAZ) point data is not supported");
        return false;
    }
    if (format > max_format) {
        las_refuse(r, LasRefusal::format, "point data format %d is not defined for LAS 1.%d", int(format),
               int(minor));
        return false;
    }
    if (record_length < las_point_format_size[format]) {
        las_refuse(r, LasRefusal::record_length, "point data format %d needs records of at least %d bytes, not %d",
               int(format), int(las_point_format_size[format]), int(record_length));
        return false;
    }
    layout.HeaderSize = uint16_t(las_header_u64(h, HeaderSize));
    layout.OffsetToData = uint32_t(las_header_u64(h, OffsetToPointData));
    layout.stated_point_count = las_header_u64(h, minor == 3 ? NumberOfPointRecords : NumberOfPointRecords14);
    layout.file_size = file_size;
    layout.points_end = points_end_of(h, file_size);
    layout.header_bytes = uint16_t(header_bytes);
    layout.type_code = las_version_13_or_14;
    return true;
}

// A 1.0 to 1.2 record longer than its format holds extra bytes after the
// format's fields, as 1.3 and 1.4 records may: read as the format's records
// with the rest kept as they are.
bool extra_bytes_allowed(LasRead *r, int16_t *code)
{
    if (r->refusal != LasRefusal::record_length)
        return false;
    const LasTypeRow *row = las_type_row(uint8_t(las_header_u64(r->header, VersionMinor)),
                                         uint8_t(las_header_u64(r->header, PointDataFormatID)));
    if (row == nullptr || las_header_u64(r->header, PointDataRecordLength) < row->PointDataRecordLength)
        return false;
    r->refusal = LasRefusal::none;
    r->reason.clear();
    *code = row->code;
    return true;
}

bool classify_las10_to_12_layout(LasRead *r, uint64_t file_size, LasPoints points)
{
    int16_t code = las_refused;
    if (!las_classify_10_to_12(r->header, r->header_available, &code, r) &&
        (points == LasPoints::as_classified || !extra_bytes_allowed(r, &code)))
        return false;
    const unsigned char *h = r->header;
    const size_t header_bytes = las_header_block_size(uint8_t(las_header_u64(h, VersionMinor)));
    LasFileLayout &layout = r->layout;
    layout.VersionMajor = uint8_t(las_header_u64(h, VersionMajor));
    layout.VersionMinor = uint8_t(las_header_u64(h, VersionMinor));
    layout.PointDataFormatID = uint8_t(las_header_u64(h, PointDataFormatID));
    layout.PointDataRecordLength = uint16_t(las_header_u64(h, PointDataRecordLength));
    if (r->header_available < header_bytes) {
        las_refuse(r, LasRefusal::header_cut, "too short to hold its %zu-byte header (%zu bytes)", header_bytes,
               r->header_available);
        return false;
    }
    layout.HeaderSize = uint16_t(las_header_u64(h, HeaderSize));
    layout.OffsetToData = uint32_t(las_header_u64(h, OffsetToPointData));
    layout.stated_point_count = las_header_u64(h, NumberOfPointRecords);
    layout.file_size = file_size;
    layout.points_end = file_size;
    layout.header_bytes = uint16_t(header_bytes);
    layout.type_code = code;
    return true;
}

// The points start after the header block (or after HeaderSize, if that is
// larger) and no later than the end of the file; an offset equal to the
// file size is a file without records.
bool offset_lies_in_file(LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    const uint32_t header_end = las_header_end(layout);
    if (layout.OffsetToData < header_end) {
        las_refuse(r, LasRefusal::offset_inside_header, "OffsetToData %u lies inside the header (%u bytes)",
               unsigned(layout.OffsetToData), unsigned(header_end));
        return false;
    }
    if (layout.OffsetToData > layout.file_size) {
        las_refuse(r, LasRefusal::offset_beyond_end, "OffsetToData %u lies beyond the end of the file (%llu bytes)",
               unsigned(layout.OffsetToData), (unsigned long long)layout.file_size);
        return false;
    }
    return true;
}

// Reads the header block once from the open file and classifies it; with
// compressed_allowed, a LAZ file as the format its points decode to.
bool read_header_on(int fd, LasRead *r, LasPoints points)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        las_refuse_with_errno(r, LasRefusal::read_failed, "cannot read the header: ", errno);
        return false;
    }
    const uint64_t file_size = uint64_t(st.st_size);
    if (!file_read_at(fd, r->header, sizeof r->header, 0, &r->header_available)) {
        las_refuse_with_errno(r, LasRefusal::read_failed, "cannot read the header: ", errno);
        return false;
    }
    const uint64_t stored_format = las_header_u64(r->header, PointDataFormatID);
    r->compressed = points == LasPoints::compressed_too && r->header_available > las_header_field(PointDataFormatID).offset &&
                    (stored_format & compressed_format_bits) != 0;
    if (r->compressed)
        las_set_header_u64(r->header, PointDataFormatID, stored_format & ~uint64_t(compressed_format_bits));
    const bool classified = las_is_version_13_or_14(r->header, r->header_available) ? classify_las13_or_14(r, file_size)
                                                                          : classify_las10_to_12_layout(r, file_size, points);
    las_set_header_u64(r->header, PointDataFormatID, stored_format);
    return classified && offset_lies_in_file(r);
}

// Folds `count` consecutive records into the summary. Every point format
// begins with X, Y, Z and the byte whose low bits are the return number.
// The records at each extreme are counted as they come: a new extreme
// starts its count at one, an equal value adds one.
template <bool Details, bool Footprint>
void summarize_records(const unsigned char *records, size_t count, const LasRecordShape &shape, LasPointSummary *s,
                       LasFootprint *footprint)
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
        // No time yet: a NaN time is never an extreme, so the range starts empty.
        s->min_gps_time = HUGE_VAL;
        s->max_gps_time = -HUGE_VAL;
    }
    const size_t record_size = shape.record_size, gps_at = shape.gps_at;
    const unsigned return_mask = shape.return_mask, returns_shift = shape.returns_shift;
    // Locals rather than *s: the byte buffer could alias s, which would keep
    // the extremes in memory inside the loop.
    int32_t maxX = s->maxX, minX = s->minX;
    int32_t maxY = s->maxY, minY = s->minY;
    int32_t maxZ = s->maxZ, minZ = s->minZ;
    uint64_t at[6];
    std::memcpy(at, s->at_extreme, sizeof at);
    double min_time = s->min_gps_time, max_time = s->max_gps_time;
    uint64_t nan_times = 0, infinite_times = 0, zero_times = 0, above = 0;
    uint64_t by_return[16] = {};
    LasFootprintCursor cursor;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *record = records + i * record_size;
        int32_t xyz[3];
        std::memcpy(xyz, record, sizeof xyz);
        const int32_t X = xyz[0], Y = xyz[1], Z = xyz[2];
        if constexpr (Footprint)
            las_footprint_count(footprint, &cursor, X, Y);
        at[0] = X > maxX ? 1 : at[0] + (X == maxX);
        at[1] = X < minX ? 1 : at[1] + (X == minX);
        at[2] = Y > maxY ? 1 : at[2] + (Y == maxY);
        at[3] = Y < minY ? 1 : at[3] + (Y == minY);
        at[4] = Z > maxZ ? 1 : at[4] + (Z == maxZ);
        at[5] = Z < minZ ? 1 : at[5] + (Z == minZ);
        maxX = X > maxX ? X : maxX;
        minX = X < minX ? X : minX;
        maxY = Y > maxY ? Y : maxY;
        minY = Y < minY ? Y : minY;
        maxZ = Z > maxZ ? Z : maxZ;
        minZ = Z < minZ ? Z : minZ;
        const unsigned bits = record[offsetof(LAS12fm0, bitfield)];
        const unsigned return_number = bits & return_mask;
        ++by_return[return_number];
        above += return_number > ((bits >> returns_shift) & return_mask);
        if (gps_at != 0) {
            double t;
            std::memcpy(&t, record + gps_at, sizeof t);
            // t - t is 0 for finite times only; NaN and infinite times are no extreme.
            const bool finite = t - t == 0;
            nan_times += t != t;
            infinite_times += (t == t) & !finite;
            zero_times += t == 0;
            min_time = (finite & (t < min_time)) ? t : min_time;
            max_time = (finite & (t > max_time)) ? t : max_time;
        }
        if constexpr (Details)
            ++s->classes[record[shape.class_at] & shape.class_mask];
    }
    if constexpr (Footprint)
        las_footprint_flush(footprint, &cursor);
    s->maxX = maxX;
    s->minX = minX;
    s->maxY = maxY;
    s->minY = minY;
    s->maxZ = maxZ;
    s->minZ = minZ;
    std::memcpy(s->at_extreme, at, sizeof at);
    s->min_gps_time = min_time;
    s->max_gps_time = max_time;
    s->has_gps_time = min_time <= max_time;
    s->nan_gps_times += nan_times;
    s->infinite_gps_times += infinite_times;
    s->zero_gps_times += zero_times;
    s->return_above_returns += above;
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
    const LasRecordShape shape = las_record_shape(layout.PointDataFormatID, layout.PointDataRecordLength);
    const size_t record_size = shape.record_size;
    const size_t block_bytes =
        scan_block_bytes >= record_size ? scan_block_bytes / record_size * record_size : record_size;
    unsigned char *block = static_cast<unsigned char *>(std::malloc(block_bytes));
    if (block == nullptr) {
        las_refuse(r, LasRefusal::no_memory, "not enough memory to scan the point records");
        return false;
    }
    if (r->footprint != nullptr)
        las_footprint_lay(r->header, r->footprint);
    uint64_t at = layout.OffsetToData;
    uint64_t left = layout.points_end - layout.OffsetToData;
    bool read = true;
    while (left > 0) {
        const size_t want = left < block_bytes ? size_t(left) : block_bytes;
        size_t got = 0;
        read = file_read_at(fd, block, want, at, &got);
        if (!read)
            break;
        const size_t records = got / record_size;
        las_summarize_and_count(shape, block, records, details, s, r->footprint);
        s->partial_bytes = got - records * record_size;
        at += got;
        left -= got;
        if (got < want)
            break;  // the file is shorter than it was: its complete records are counted
    }
    const int error = errno;
    std::free(block);
    if (!read) {
        las_refuse_with_errno(r, LasRefusal::read_failed, "cannot read the point records: ", error);
        return false;
    }
    return true;
}


}  // namespace


// The classification of check_las (versions 1.0 to 1.2), without a word:
// the type code, or the refusal with the reason set.
bool las_classify_10_to_12(const unsigned char *head, size_t available, int16_t *code, LasRead *r)
{
    // A short file is refused before any field it does not hold is looked at;
    // the signature alone is judged as soon as its four bytes are there.
    if (available < 4) {
        las_refuse(r, LasRefusal::too_short, "too short to be a LAS file (%zu bytes)", available);
        return false;
    }
    if (std::memcmp(head, "LASF", 4) != 0) {
        las_refuse(r, LasRefusal::not_las, "not a LAS file (no LASF signature)");
        return false;
    }
    if (available < classified_bytes) {
        las_refuse(r, LasRefusal::too_short, "too short to be a LAS file (%zu bytes)", available);
        return false;
    }
    const int major = int(las_header_u64(head, VersionMajor));
    const int minor = int(las_header_u64(head, VersionMinor));
    const int format = int(las_header_u64(head, PointDataFormatID));
    const int record_length = int(las_header_u64(head, PointDataRecordLength));
    if (major != 1 || minor > 2) {
        las_refuse(r, LasRefusal::version, "LAS version %d.%d is not supported", major, minor);
        return false;
    }
    if ((format & compressed_format_bits) != 0) {
        las_refuse(r, LasRefusal::compressed, "compressed (LAZ) point data is not supported");
        return false;
    }
    if (format > 3) {
        las_refuse(r, LasRefusal::format, "point data format %d is not defined for LAS 1.%d", format, minor);
        return false;
    }
    const LasTypeRow *row = las_type_row(uint8_t(minor), uint8_t(format));
    if (row == nullptr) {
        *code = las_no_layout;
        return true;
    }
    if (record_length != row->PointDataRecordLength) {
        las_refuse(r, LasRefusal::record_length, "point data format %d needs records of %d bytes, not %d",
               format, int(row->PointDataRecordLength), record_length);
        return false;
    }
    *code = row->code;
    return true;
}

LasRecordShape las_record_shape(uint8_t format, uint16_t record_length)
{
    LasRecordShape shape;
    shape.record_size = record_length;
    shape.return_mask = format >= 6 ? 0x0f : 0x07;
    shape.returns_shift = format >= 6 ? 4 : 3;
    shape.gps_at = gps_time_at(format);
    shape.class_at = format >= 6 ? offsetof(LAS14fm6, Classification) : offsetof(LAS12fm0, Classification);
    shape.class_mask = format >= 6 ? 0xff : 0x1f;
    return shape;
}

void las_summarize_records(const LasRecordShape &shape, const unsigned char *records, size_t count, bool details,
                           LasPointSummary *s)
{
    if (details)
        summarize_records<true, false>(records, count, shape, s, nullptr);
    else
        summarize_records<false, false>(records, count, shape, s, nullptr);
}

void las_summarize_and_count(const LasRecordShape &shape, const unsigned char *records, size_t count, bool details,
                             LasPointSummary *s, LasFootprint *footprint)
{
    if (footprint == nullptr) {
        las_summarize_records(shape, records, count, details, s);
        return;
    }
    las_footprint_lay_over_records(records, count, shape.record_size, footprint);
    if (details)
        summarize_records<true, true>(records, count, shape, s, footprint);
    else
        summarize_records<false, true>(records, count, shape, s, footprint);
}

namespace {

// The extremes of the scaled values: a negative scale factor turns the
// stored maximum into the smallest coordinate.
void scaled_extent(int32_t stored_max, int32_t stored_min, double scale, double offset, double *max, double *min)
{
    const double a = double(stored_max) * scale + offset, b = double(stored_min) * scale + offset;
    *max = b > a ? b : a;
    *min = b > a ? a : b;
}

}  // namespace

// The totals the records give. Without any complete record the counts are
// 0 and the stored extents stay: there is nothing to bound.
LasHeaderTotals las_scanned_totals(const LasHeaderTotals &stated, const unsigned char *image,
                                   const LasFileLayout &layout, const LasPointSummary &s)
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
    const double x_scale = las_header_f64(image, XScaleFactor), x_offset = las_header_f64(image, XOffset);
    const double y_scale = las_header_f64(image, YScaleFactor), y_offset = las_header_f64(image, YOffset);
    const double z_scale = las_header_f64(image, ZScaleFactor), z_offset = las_header_f64(image, ZOffset);
    scaled_extent(s.maxX, s.minX, x_scale, x_offset, &t.MaxX, &t.MinX);
    scaled_extent(s.maxY, s.minY, y_scale, y_offset, &t.MaxY, &t.MinY);
    scaled_extent(s.maxZ, s.minZ, z_scale, z_offset, &t.MaxZ, &t.MinZ);
    return t;
}

void las_keep_extents_within_half_step(LasRead *r)
{
    const double scales[3] = {las_header_f64(r->header, XScaleFactor), las_header_f64(r->header, YScaleFactor),
                              las_header_f64(r->header, ZScaleFactor)};
    double *after[6] = {&r->after.MaxX, &r->after.MinX, &r->after.MaxY, &r->after.MinY, &r->after.MaxZ, &r->after.MinZ};
    const double before[6] = {r->before.MaxX, r->before.MinX, r->before.MaxY,
                              r->before.MinY, r->before.MaxZ, r->before.MinZ};
    for (int k = 0; k < 6; ++k)
        if (std::fabs(before[k] - *after[k]) / std::fabs(scales[k / 2]) < 0.5)
            *after[k] = before[k];
}

int16_t las_finish_scan(LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    if (layout.VersionMinor < 4 && r->found.count > UINT32_MAX) {
        las_refuse(r, LasRefusal::too_many_records, "holds %llu point records, more than its header can count",
               (unsigned long long)r->found.count);
        return -1;
    }
    r->before = las_load_owned_fields(r->header, layout.VersionMinor);
    r->after = las_scanned_totals(r->before, r->header, layout, r->found);
    return 0;
}

int16_t las_read_header(const char *filename, LasRead *r)
{
    las_clear_read(r);
    FileOpen why;
    const int fd = open_regular_input(filename, &why);
    if (fd < 0) {
        las_refuse_open(r, why, errno);
        return -1;
    }
    const bool read = read_header_on(fd, r, LasPoints::as_classified);
    close(fd);
    return read ? 0 : -1;
}

int16_t las_read_header_descriptor(int fd, LasPoints points, LasRead *r)
{
    las_clear_read(r);
    return read_header_on(fd, r, points) ? 0 : -1;
}

int16_t las_read_vlrs(int fd, bool details, LasRead *r)
{
    return las_walk_vlrs(fd, details, r) ? 0 : -1;
}

int16_t las_scan_stored_points(int fd, bool details, LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    if (layout.type_code == las_no_layout) {
        las_refuse(r, LasRefusal::no_record_layout, "point data format %d is not defined for LAS 1.%d",
                   int(layout.PointDataFormatID), int(layout.VersionMinor));
        return -1;
    }
    if (!las_walk_vlrs(fd, details, r) || !scan_point_records(fd, details, r))
        return -1;
    return las_finish_scan(r);
}
