// The steps of reading a LAS file: its header read and classified once, its
// VLRs indexed, its stored point records summarised a block at a time. The
// whole scan and update of a file, its points stored or compressed, are
// las_or_laz_scan and las_or_laz_update (VELMORA_LiDAR_laz_scan.h), which
// take these steps on one descriptor. Quiet: a refusal comes back as a code
// and a reason in words (without the file's name).
#ifndef VELMORA_LIDAR_LAS_SCAN_H
#define VELMORA_LIDAR_LAS_SCAN_H

#include "VELMORA_LiDAR_las_read.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads and classifies the header (1.0 to 1.4, any name) as the contract's
// routines do (LasPoints::as_classified). 0, or -1 with r->refusal and
// r->reason set.
int16_t las_read_header(const char *filename, LasRead *r);

// The steps of a scan on one open descriptor, each 0 or -1 with the
// refusal set: the header read and classified (r cleared first); with
// LasPoints::compressed_too, point data compressed as LAZ (the format's bit
// 7 or 6 set) is classified as its format without those bits, with
// r->compressed set (r->header keeps the byte as stored), and its points
// are then the LAZ reader's; otherwise such a file is refused. Then the VLR
// headers between the header and OffsetToData (with details their list,
// and the EVLRs of 1.4); then las_summarize_records for every block of
// records, and las_finish_scan.
int16_t las_read_header_descriptor(int fd, LasPoints points, LasRead *r);
int16_t las_read_vlrs(int fd, bool details, LasRead *r);
// Once the header is read: the VLR headers and one scan of the stored
// point region, then las_finish_scan.
int16_t las_scan_stored_points(int fd, bool details, LasRead *r);

// Where a point format keeps what the summary reads. Every format begins
// with X, Y, Z and the byte whose low bits are the return number.
struct LasRecordShape {
    size_t record_size;           // PointDataRecordLength (extra bytes included)
    unsigned return_mask;         // of the byte at 14
    unsigned returns_shift;       // the number of returns: byte 14 shifted by this, masked as the return
    size_t gps_at;                // GPSTime; 0: the format has none
    size_t class_at;              // the classification byte
    unsigned class_mask;
};
LasRecordShape las_record_shape(uint8_t format, uint16_t record_length);

// Folds `count` consecutive raw point records (count * shape.record_size
// bytes, as stored in a LAS file or as decoded from a compressed chunk) into
// the summary; with details also the GPS times and classes. The summary
// starts zeroed (las_clear_read does it) and takes any number of blocks.
void las_summarize_records(const LasRecordShape &shape, const unsigned char *records, size_t count, bool details,
                           LasPointSummary *s);

// las_summarize_records, and with a footprint (not null) the records counted
// in its cells too, in the same loop.
void las_summarize_and_count(const LasRecordShape &shape, const unsigned char *records, size_t count, bool details,
                             LasPointSummary *s, LasFootprint *footprint);

// Once every record is summarised: refuses a count that a 1.0 to 1.3 header
// cannot hold, then sets r->before from the header and r->after from
// r->found. 0, or -1 with the refusal set.
int16_t las_finish_scan(LasRead *r);

// The totals that the records of a summary give, starting from the stated
// ones: counts always; extents only when there is a complete record.
LasHeaderTotals las_scanned_totals(const LasHeaderTotals &stated, const unsigned char *header,
                                   const LasFileLayout &layout, const LasPointSummary &s);

// Sets each extent of r->after that lies less than half a step of its
// axis's scale factor from r->before's back to r->before's: the extents
// an update that changes only what a check finds writes.
void las_keep_extents_within_half_step(LasRead *r);

// Classifies a header image of 1.0 to 1.2 as check_las does: the type code
// in *code, or false with the refusal set.
bool las_classify_10_to_12(const unsigned char *head, size_t available, int16_t *code, LasRead *r);

#endif
