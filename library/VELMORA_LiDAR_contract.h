// The contract routines: checks of file names and arguments, the console
// banner, and the LAS routines that print their refusals and may end the
// process, all over the quiet modules. Every check prints its own message
// on standard output and returns a 16-bit status (0 success, -1 failure);
// the routines documented as ending the process do so with status -1 after
// their message. Nothing else in the library prints or ends the process.
#ifndef VELMORA_LIDAR_CONTRACT_H
#define VELMORA_LIDAR_CONTRACT_H

#include "VELMORA_LiDAR_las_format.h"

#include <cstdint>

// ---------------------------------------------------------------------------
// File checks and console banner

// Opens the file for reading as text and closes it again.
int16_t file_access(const char *filename);
// 0 when the last three characters of filename, preceded by a dot, equal
// extension (three letters, no dot, case-sensitive); otherwise prints why.
int16_t check_file_extension(const char *filename, const char *extension);
// Code 1: does not exist, 2: already exists, 3: named twice; others print nothing.
void error_msg(int32_t i, const char *text);
void credits();

// ---------------------------------------------------------------------------
// Argument and DEM checks

int16_t check_YN(const char *text);
// Ends the process with status -1 when str is not an acceptable number.
void check_numeric_argument(const char *str);
// The same check, printing the same text, returning -1 instead of ending.
int16_t check_numeric_argument_status(const char *str);
// Ends the process with status -1 when str does not name a usable DEM.
void check_DEM(const char *str);
// The same check, printing the same text, returning -1 instead of ending.
int16_t check_DEM_status(const char *str);

// ---------------------------------------------------------------------------
// LAS routines that print

// LAS type code: 1..8 supported version/format pairs, 0 readable but
// unsupported (1.0/1.1 with formats 2 or 3), -1 refused (reason printed).
int16_t check_las(const char *filename);

// Reads a file's header and tells where its points lie. Versions 1.0 to 1.2
// are classified by check_las (its messages); 1.3 and 1.4 by their own
// rules. Refuses, with a message naming the file, a header that the file
// cannot hold and an OffsetToData inside the header or beyond the end.
// Returns 0, or -1 after the message.
int16_t read_las_layout(const char *filename, LasFileLayout *layout);

struct LasHeaderUpdate {
    LasFileLayout layout;
    LasHeaderTotals before;  // as the header states them
    LasHeaderTotals after;   // as the point records give them: what the update writes
};

// Scans the point records and, unless dry_run, rewrites the header's owned
// fields and flushes the file to stable storage. Nothing is written unless
// the whole scan succeeded. Prints nothing on success (update_header_status
// adds the success line); returns -1 after a message naming the file.
int16_t update_las_header(const char *filename, bool dry_run, LasHeaderUpdate *update);

// Rescans the point records and rewrites the header's point counts, counts
// by return and extents in place. Ends the process with status -1 on failure.
void update_header(const char *filename);
// The same update, printing the same text, returning -1 instead of ending.
int16_t update_header_status(const char *filename);

#endif
