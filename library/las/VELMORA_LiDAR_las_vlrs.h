// The VLR and EVLR walk of a LAS file: through one read buffer, bounded in
// time by the bytes it covers and in memory by the records it lists,
// whatever counts the header states. It keeps the payloads of the
// coordinate system's records for VELMORA_LiDAR_las_crs.h and the Extra
// Bytes record for VELMORA_LiDAR_las_extra_bytes.h.
#ifndef VELMORA_LIDAR_LAS_VLRS_H
#define VELMORA_LIDAR_LAS_VLRS_H

#include <cstddef>
#include <cstdint>
#include <string>

struct LasRead;
struct LasVlrEntry;

// The file's index of VLRs and EVLRs holds at most this many; the rest are
// only counted (about 5 MB of entries, whatever the header states).
inline constexpr size_t las_indexed_vlrs = 65536;
// At most this many of them are listed by info.
inline constexpr size_t las_listed_vlrs = 1000;
// The largest coordinate system payload kept (a WKT or a key table).
inline constexpr size_t las_projection_payload_limit = 1 << 20;

// The coordinate system's records as the file holds them.
struct LasProjection {
    bool has_geokeys, has_wkt;
    std::string geokeys;     // GeoKeyDirectoryTag (34735): little-endian 16-bit values
    std::string geodoubles;  // GeoDoubleParamsTag (34736)
    std::string geoascii;    // GeoAsciiParamsTag (34737)
    std::string wkt;         // OGC WKT (2112), VLR or EVLR
};

// The Extra Bytes record (user "LASF_Spec", record 4) as the file holds it:
// 192-byte descriptors, read by VELMORA_LiDAR_las_extra_bytes.h.
struct LasExtraBytesRecord {
    bool present;
    std::string descriptors;  // at most las_projection_payload_limit bytes
};

// Walks the VLR headers between the header and OffsetToData, then the EVLRs
// (1.4), and with details the waveform data packet record of 1.3: fills
// r->vlr_fit and the index r->vlrs (the first las_indexed_vlrs records that
// fit, r->vlrs_unindexed counting the rest), r->projection and
// r->extra_bytes_record. Every reader of the file looks its records up in that
// index rather than walking them again. False with the refusal set on a
// read error or when memory runs out.
bool las_walk_vlrs(int fd, bool details, LasRead *r);

// The first VLR (not EVLR) in r's index with this user id and record id,
// or null.
const LasVlrEntry *las_find_vlr(const LasRead &r, const char *user_id, uint16_t record_id);
// Where a record's payload starts in the file.
uint64_t las_vlr_payload_at(const LasVlrEntry &e);

// After a scan refused a file's points for its layout (an undefined
// format or record length, an offset to the points outside the file or
// inside the header, a count the header cannot hold), on the scan's own
// descriptor: the VLRs and EVLRs its whole header image points to, listed
// with details as a scan would, the refusal kept. False, with nothing
// listed, for any other refusal.
bool las_walk_refused_vlrs(int fd, LasRead *r);

#endif
