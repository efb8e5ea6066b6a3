// LAS and LAZ files read alike: the header and VLRs as for LAS, the point
// records either scanned as stored or decoded chunk by chunk from LAZ, into
// the same summary, so that check, info and update find the same on a LAZ
// file as on its uncompressed twin. Also the COPC info VLR and a bounded
// walk of the COPC hierarchy. Quiet: refusals and damage come back as values.
#ifndef VELMORA_LIDAR_LAZ_SCAN_H
#define VELMORA_LIDAR_LAZ_SCAN_H

#include "VELMORA_LiDAR_las_scan.h"
#include "VELMORA_LiDAR_laz.h"

#include <cstdint>
#include <string>
#include <vector>

// A chunk that did not decode whole.
struct LazChunkDamage {
    uint64_t index;              // from 0
    uint64_t decoded, points;    // complete points decoded, points it should hold
    std::string reason;          // the reader's words, naming the chunk
};

// The COPC info VLR ("copc", record 1, 160 bytes), as stored.
struct CopcInfo {
    double center_x, center_y, center_z;
    double halfsize;
    double spacing;
    uint64_t root_hier_offset, root_hier_size;
    double gpstime_minimum, gpstime_maximum;
};

// What the walk of a COPC hierarchy found.
struct CopcWalk {
    bool walked;
    uint64_t pages;              // hierarchy pages read
    uint64_t nodes;              // entries with points
    uint64_t points;             // the sum of their point counts
    std::vector<std::string> problems;  // at most copc_max_problems, then one that says how many more
};
inline constexpr uint64_t copc_max_pages = 100000;      // pages walked at most
inline constexpr uint32_t copc_max_depth = 64;          // child pages below the root at most
inline constexpr size_t copc_max_problems = 20;

// The LAZ side of a scan.
struct LazScan {
    LazFile file;                // as laz_open read it (compressed files only)
    bool chunks_unreadable;      // the table is unusable and the chunks cannot be found without it
    uint64_t chunks_read;        // chunks handed over by the reader
    uint64_t decoded;            // points decoded in all
    uint64_t damaged_chunks;     // chunks that did not decode whole
    std::vector<LazChunkDamage> damage;  // the first laz_max_damage_listed of them
    bool copc;                   // a COPC info VLR was found
    CopcInfo copc_info;
    CopcWalk copc_walk;          // with copc: the hierarchy as walked
};
inline constexpr size_t laz_max_damage_listed = 100;

// The one scan of a LAS file, its points stored or (with
// LasPoints::compressed_too) compressed as LAZ: opens the file once, reads
// its header once (any name), indexes its VLRs once, and summarises its
// points into r->found: stored records as read, a LAZ file's records
// decoded on laz_default_threads() threads, its damage in z. A LAZ file the
// reader refuses is refused with LasRefusal::compressed and the reader's
// reason. The GPS time range and the coordinate system's records always;
// with details also the classes, the VLR list and the Extra Bytes record;
// COPC files also get their info VLR read and their hierarchy walked (with
// or without details). laz_threads, when not 0, is the number of threads a
// LAZ file is decoded on instead (a program scanning several files at once
// gives each a share of the cores).
int16_t las_or_laz_scan(const char *filename, bool details, LasPoints points, LasRead *r, LazScan *z,
                        unsigned laz_threads = 0);
// The same, also counting the records in the cells of a footprint grid laid
// over the header's stated extent (VELMORA_LiDAR_las_footprint.h), in the
// same pass; the footprint is left as it was when the points are refused
// before their scan.
int16_t las_or_laz_scan_footprint(const char *filename, bool details, LasPoints points, LasRead *r, LazScan *z,
                                  LasFootprint *footprint, unsigned laz_threads = 0);

struct LasUpdateOptions {
    bool dry_run;                 // scan and compute, write nothing
    bool accept_fewer;            // update also a file holding fewer records than stated
    LasPoints points;             // whether LAZ files are taken
    // An extent less than half a step of its axis's scale factor from the
    // records' stays as stated: at the file's precision it already agrees.
    bool keep_extents_within_half_step;
    unsigned laz_threads = 0;     // as for las_or_laz_scan: 0 for laz_default_threads()
};
// The one update: the scan above on a descriptor open for update, then the
// owned header fields that differ from the records written in place and
// flushed (never the compressed points). Refuses fewer records than stated
// unless options.accept_fewer. A LAZ file is written only when every chunk decoded,
// or with accept_fewer when fewer points decoded than the header states
// (refusal fewer_records, whose reason names the damaged chunk), and then
// only when the count written reads back from its chunks as exactly the
// points decoded, none of them from a damaged chunk (else refusal
// count_unfit_for_chunks); never when the header's count and the chunk
// table disagree.
int16_t las_or_laz_update(const char *filename, LasUpdateOptions options, LasRead *r, LazScan *z);

// The COPC info VLR of a LAZ file, if it has one: true and *info, false
// without one. The hierarchy walk on its own.
bool copc_read_info(int fd, const LasRead &r, CopcInfo *info);
void copc_walk_hierarchy(int fd, const LasRead &r, const LazFile &f, const CopcInfo &info, CopcWalk *walk);

#endif
