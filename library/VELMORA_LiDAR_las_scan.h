// The quiet LAS scan: one call per job opens the file once, reads its header
// once and scans its point region once on the same descriptor. It prints
// nothing and never ends the process; a refusal comes back as a code and a
// reason in words (without the file's name). The record summary is fed a
// block of raw point records at a time, wherever they come from.
#ifndef VELMORA_LIDAR_LAS_SCAN_H
#define VELMORA_LIDAR_LAS_SCAN_H

#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_format.h"
#include "VELMORA_LiDAR_las_fields.h"
#include "VELMORA_LiDAR_las_vlrs.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class LasRefusal : int16_t {
    none,
    cannot_open,             // absent or unreadable (error holds errno)
    not_regular,             // a folder, FIFO, device or socket
    too_short,               // fewer bytes than the signature or the classification needs
    not_las,                 // no "LASF" signature
    version,                 // a version other than 1.0 to 1.4
    compressed,              // PointDataFormatID with bit 7 or 6 set
    format,                  // a point format the version does not define
    record_length,           // PointDataRecordLength does not suit the format
    header_cut,              // the file ends inside its public header block
    offset_inside_header,
    offset_beyond_end,
    no_record_layout,        // 1.0 or 1.1 with format 2 or 3: readable, not scanned
    no_memory,
    read_failed,
    too_many_records,        // more than a 1.0 to 1.3 header can count
    fewer_records,           // update: fewer complete records than stated
    count_unfit_for_chunks,  // update of LAZ: a count its chunk table cannot hold
    open_for_update,         // readable but not writable
    write_failed,
};


// One VLR or EVLR as listed by las_scan with details.
struct LasVlrEntry {
    bool extended;
    uint64_t at;               // file offset of its header
    char UserID[17];           // terminated copies
    uint16_t RecordID;
    uint64_t RecordLengthAfterHeader;
    char Description[33];
};

// What one scan of the point region found, in stored (unscaled) units.
struct LasPointSummary {
    uint64_t count;               // complete records
    uint64_t by_return[16];       // indexed by return number (0 counts in no return)
    int32_t maxX, minX, maxY, minY, maxZ, minZ;  // of the records; meaningless without one
    uint64_t partial_bytes;       // bytes of a partial record that ends the region
    // Records at each stored extreme (maxX, minX, maxY, minY, maxZ, minZ):
    // those beyond a header extent that differs by less than one step.
    uint64_t at_extreme[6];
    uint64_t return_above_returns;  // return number above the record's number of returns
    uint64_t nan_gps_times;         // GPS times that are not a number (never an extreme)
    // Gathered when details are asked for:
    bool has_gps_time;            // the format carries GPSTime and a record held a number there
    double min_gps_time, max_gps_time;
    uint64_t classes[256];        // records by classification value
};

// What the VLR headers between HeaderSize and OffsetToData amount to, and
// the EVLRs of 1.4.
struct LasVlrFit {
    uint32_t stated;              // NumberOfVariableLengthRecords
    uint32_t fitting;             // how many lie wholly before OffsetToData
    uint32_t evlr_stated;         // NumberOfExtendedVariableLengthRecords (1.4)
    uint32_t evlr_fitting;        // how many lie wholly in the file from their start on
    uint64_t evlr_start;          // StartOfFirstExtendedVariableLengthRecord (1.4)
};

struct LasRead {
    LasRefusal refusal;
    int error;                    // errno of a failed open, read or write
    char reason[320];             // the refusal in words, without the file's name
    unsigned char header[sizeof(LAS14Header)];  // as read; zero past header_available
    size_t header_available;
    LasFileLayout layout;         // set once the header is classified
    LasHeaderTotals before;       // scan and update: as the header states them
    LasHeaderTotals after;        // as the records give them: what an update writes
    LasPointSummary found;
    LasVlrFit vlr_fit;
    std::vector<LasVlrEntry> vlrs;  // details only: VLRs, then EVLRs, the first las_listed_vlrs
    uint64_t vlrs_unlisted;       // details only: those that fit but are not listed
    LasProjection projection;     // details only: the coordinate system's records
    bool written;                 // update: owned header bytes were written
    bool compressed;              // las_read_header_any_descriptor: the points are compressed
                                  // (LAZ); layout holds the format without bits 7 and 6
};


// Reads and classifies the header (1.0 to 1.4, any name). 0, or -1 with
// r->refusal and r->reason set.
int16_t las_read_header(const char *filename, LasRead *r);
// The header, the VLR headers, then one scan of the point region; with
// details also the GPS time range, the classes and the VLR list.
int16_t las_scan(const char *filename, bool details, LasRead *r);
// The same on a descriptor open for reading (at least), which it leaves
// open; r is cleared first.
int16_t las_scan_descriptor(int fd, bool details, LasRead *r);

// The steps of a scan, for a reader that gets its point records elsewhere
// (decoded from compressed chunks): the header read and classified on an
// open descriptor (r cleared first), then the VLR headers between the
// header and OffsetToData (with details their list, and the EVLRs of 1.4);
// then las_summarize_records for every block of records, and
// las_finish_scan. Each returns 0, or -1 with the refusal set.
int16_t las_read_header_descriptor(int fd, LasRead *r);
int16_t las_read_vlrs(int fd, bool details, LasRead *r);

// The header read as las_read_header_descriptor does, except that point
// data compressed as LAZ (the format's bit 7 or 6 set) is classified as its
// format without those bits, with r->compressed set; r->header keeps the
// byte as stored. The points are then read by the LAZ reader.
int16_t las_read_header_any_descriptor(int fd, LasRead *r);
// The rest of las_scan_descriptor once the header is read: the VLR headers
// and one scan of the point region (uncompressed points only).
int16_t las_scan_after_header(int fd, bool details, LasRead *r);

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

// Once every record is summarised: refuses a count that a 1.0 to 1.3 header
// cannot hold, then sets r->before from the header and r->after from
// r->found. 0, or -1 with the refusal set.
int16_t las_finish_scan(LasRead *r);

// The totals that the records of a summary give, starting from the stated
// ones: counts always; extents only when there is a complete record.
LasHeaderTotals las_scanned_totals(const LasHeaderTotals &stated, const unsigned char *header,
                                   const LasFileLayout &layout, const LasPointSummary &s);

// Classifies a header image of 1.0 to 1.2 as check_las does: the type code
// in *code, or false with the refusal set.
bool las_classify_10_to_12(const unsigned char *head, size_t available, int16_t *code, LasRead *r);

// Empties r for a new job.
void las_clear_read(LasRead *r);
// Sets r's refusal and its reason in words; returns false, so that callers
// may `return las_refuse(...)`.
[[gnu::format(printf, 3, 4)]] bool las_refuse(LasRead *r, LasRefusal code, const char *format, ...);
// The same with the text of errno `error` after `what` (kept in r->error).
bool las_refuse_with_errno(LasRead *r, LasRefusal code, const char *what, int error);
// The refusal of a file that open_regular_* did not open.
bool las_refuse_open(LasRead *r, FileOpen why, int error);

#endif
