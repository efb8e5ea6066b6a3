// Reading trajectory files into position lines. Failures are found as
// values and printed by one reporter, whichever way the positions were
// converted.
#ifndef SELVARONT_TRAJECTORY_H
#define SELVARONT_TRAJECTORY_H

#include "line_writer.h"
#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_trajectory.h"

#include <cstdio>

enum class TrajResult {
    converted,
    open_failed,   // "Failed to open required file" printed; the caller adds usage
    refused,       // message printed: not a regular file, truncated, bad sizes, read error, no memory
    write_failed   // the output could not be written; the caller reports it
};

// Opens an input for reading with the given fopen mode through the library's
// open_regular_input: a FIFO without a writer never holds the run, and only a
// regular file is opened. Prints nothing; why is set when null is returned.
FILE *open_regular_file(const char *name, const char *mode, FileOpen *why);

// Prints why an input cannot be read: "Failed to open required file ...",
// or that it is not a regular file. The caller adds usage to the first.
void report_input_refusal(const char *name, FileOpen why);

// Prints why a header was refused: the header summary first where the
// header could be read, then the reason.
void report_header_refusal(const char *name, const TrajHeaderCheck &check);

// Prints the header summary of an opened trajectory file, checks its sizes
// against the file, writes one line per position and closes the file.
// Positions of more than one block are converted on up to threads threads
// (conversion_threads(), block_convert.h, where not given); 1 keeps
// everything on the calling thread. The output is the same whatever the
// count; where memory is short for the threads, one thread converts.
TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w, int threads);
TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w);

// The same after opening the file by name; a file that is not a regular
// file is refused.
TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w, int threads);
TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w);

#endif
