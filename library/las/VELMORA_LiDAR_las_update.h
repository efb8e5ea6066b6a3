// The write step of a LAS header update: the owned header bytes that differ
// from what the records give, written in place and flushed. The whole
// update of a file, its points stored or compressed, is las_or_laz_update
// (VELMORA_LiDAR_laz_scan.h).
#ifndef VELMORA_LIDAR_LAS_UPDATE_H
#define VELMORA_LIDAR_LAS_UPDATE_H

#include "VELMORA_LiDAR_las_read.h"

// On a descriptor open for reading and writing, once r holds a whole scan:
// the owned ranges (107-130, 179-226 and for 1.4 247-374) whose bytes
// differ from r->after are written, then the file is flushed to stable
// storage; nothing is written when none differs. 0, or -1 with the refusal
// set.
int16_t las_write_owned_fields(int fd, LasRead *r);

// Opens a file for an update in place, or refuses it: a file that may be
// read but not written is refused after its header has been read (as
// `points` allows), so that what the header says comes first, as for a dry
// run. The descriptor, or -1 with the refusal set.
int las_open_for_update(const char *filename, LasPoints points, LasRead *r);
// Closes the file of an update: a close that fails after a write fails the
// update. Whether the update is done.
bool las_close_after_update(int fd, bool done, LasRead *r);

#endif
