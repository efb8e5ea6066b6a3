// The quiet LAS header update: the scan, then the owned header bytes that
// differ from the records written in place and flushed.
#ifndef VELMORA_LIDAR_LAS_UPDATE_H
#define VELMORA_LIDAR_LAS_UPDATE_H

#include "VELMORA_LiDAR_las_scan.h"

struct LasUpdateOptions {
    bool dry_run;                 // scan and compute, write nothing
    bool accept_fewer;            // update also a file holding fewer records than stated
};

// The scan, then the owned header bytes (107-130, 179-226 and for 1.4
// 247-374) that differ from the records are written, each from the values
// computed, and flushed to stable storage; nothing is written when none
// differs. Refuses fewer records than stated unless options.accept_fewer.
int16_t las_update(const char *filename, LasUpdateOptions options, LasRead *r);

// The write step of las_update on a descriptor open for reading and
// writing, once r holds a whole scan (records read elsewhere too): the
// owned ranges that differ from r->after, then the flush. 0, or -1 with
// the refusal set.
int16_t las_write_owned_fields(int fd, LasRead *r);

// Opens a file for an update in place, or refuses it: a file that may be
// read but not written is refused after its header has been read (with
// compressed_allowed, a LAZ header too), so that what the header says comes
// first, as for a dry run. The descriptor, or -1 with the refusal set.
int las_open_for_update(const char *filename, bool compressed_allowed, LasRead *r);
// Closes the file of an update: a close that fails after a write fails the
// update. Whether the update is done.
bool las_close_after_update(int fd, bool done, LasRead *r);

#endif
