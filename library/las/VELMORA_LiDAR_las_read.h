// What reading a LAS file gives: its header as read and classified, the
// totals it states and those its records give, the summary of its records,
// its VLRs, and a refusal as a code and a reason in words (without the
// file's name). Every LAS and LAZ reader of the library fills this record.
#ifndef VELMORA_LIDAR_LAS_READ_H
#define VELMORA_LIDAR_LAS_READ_H

#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_fields.h"
#include "VELMORA_LiDAR_las_footprint.h"
#include "VELMORA_LiDAR_las_format.h"
#include "VELMORA_LiDAR_las_vlrs.h"

#include <cstddef>
#include <cstdint>
#include <string>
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
    count_unfit_for_chunks,  // update of LAZ: a count that would not read back from its chunks
    open_for_update,         // readable but not writable
    write_failed,
};


// Which LAS files a reader takes: stored points (records of 1.0 to 1.2
// longer than their format carry extra bytes, as in 1.3 and 1.4), also
// points compressed as LAZ, or, for the classifying routines of the
// contract layer, 1.0 to 1.2 records only of exactly their format's length.
enum class LasPoints : uint8_t { stored_only, compressed_too, as_classified };

// One VLR or EVLR header as the file's index holds it.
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
    uint64_t infinite_gps_times;    // GPS times of +-infinity (never an extreme)
    uint64_t zero_gps_times;        // GPS times of 0
    bool has_gps_time;            // the format carries GPSTime and a record held a finite time there
    double min_gps_time, max_gps_time;
    // Gathered when details are asked for:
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
    uint64_t evlr_end;            // where the last fitting EVLR ends (evlr_start when none fits)
};

struct LasRead {
    LasRefusal refusal;
    int error;                    // errno of a failed open, read or write
    std::string reason;           // the refusal in words, without the file's name
    unsigned char header[sizeof(LAS14Header)];  // as read; zero past header_available
    size_t header_available;
    LasFileLayout layout;         // set once the header is classified
    LasHeaderTotals before;       // scan and update: as the header states them
    LasHeaderTotals after;        // as the records give them: what an update writes
    LasPointSummary found;
    LasVlrFit vlr_fit;
    std::vector<LasVlrEntry> vlrs;  // the index: VLRs, then EVLRs, the first las_indexed_vlrs that fit
    uint64_t vlrs_unindexed;      // those that fit but are not in the index
    LasProjection projection;     // the coordinate system's records
    LasExtraBytesRecord extra_bytes_record;
    bool refused_vlrs_read;       // a scan with details refused the points, but read the header and VLRs
                                  // (las_walk_refused_vlrs)
    bool written;                 // update: owned header bytes were written
    bool compressed;              // LasPoints::compressed_too: the points are compressed
                                  // (LAZ); layout holds the format without bits 7 and 6
    LasFootprint *footprint;      // scan: filled with the records' cells when not null
                                  // (las_or_laz_scan_footprint)
};

// Empties r for a new job.
void las_clear_read(LasRead *r);
// Sets r's refusal: its code and its reason in words.
[[gnu::format(printf, 3, 4)]] void las_refuse(LasRead *r, LasRefusal code, const char *format, ...);
// The same with the text of errno `error` after `what` (kept in r->error).
void las_refuse_with_errno(LasRead *r, LasRefusal code, const char *what, int error);
// The refusal of a file that open_regular_* did not open.
void las_refuse_open(LasRead *r, FileOpen why, int error);

#endif
