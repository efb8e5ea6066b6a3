// The converter's output file, replaced only by a run that succeeds: lines go
// to a hidden temporary file beside the output's final target, which is
// renamed over the output once everything has been written and flushed to
// stable storage.
#ifndef SELVARONT_OUTPUT_FILE_H
#define SELVARONT_OUTPUT_FILE_H

#include <cstdio>
#include <string>

enum class OutputWay {
    replace,   // a temporary file, renamed over the target at the end
    in_place,  // the target itself, locked, then truncated: no temporary file
               // can be made beside it, or it could not be renamed over it
    direct     // a FIFO or device, written as it stands
};

struct OutputFile {
    FILE *stream = nullptr;
    OutputWay way = OutputWay::direct;
    std::string target;  // the output's final target: symbolic links followed
    std::string temp;    // the temporary file while way is replace
};

// Whether the output is the process's own standard output or error (a link
// to /dev/stdout, /proc/self/fd/2, or the file they were redirected to):
// such an output is never opened. /dev/null is not counted.
bool is_standard_stream(const char *output);

// Makes every terminating signal that can be caught (HUP, INT, QUIT, PIPE,
// ALRM, TERM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF) remove the temporary file
// of an open output, or empty an output written in place, before the process
// ends by the same signal. Signals the program was started ignoring stay
// ignored.
void remove_temporary_file_on_signals();

// Opens the output for writing: a temporary file beside the target when the
// output is a regular file or does not exist, the target itself when the
// folder takes no temporary file (permission, read-only file system, name
// length) or a rename over the target could not be done (it is mounted on
// its own, or another user's in a sticky folder), a FIFO or device directly
// (a FIFO without a reader is not waited for). An output written in place is
// locked first: a second run waits for the first to end. False, with
// nothing created or changed, when the output cannot be written, or no
// temporary file can be made for another reason (no space, no inodes, quota,
// no descriptors).
bool open_output_file(const char *output, OutputFile *out);

// Closes the stream; for a temporary file flushes it to stable storage,
// renames it over the target and flushes the folder; where the rename is
// refused, copies its lines into the target in place. From the rename on
// (the close, for other outputs) the signals above are held until the
// process ends: a run whose output is complete ends as a success. False
// when any step failed; the target is then as it was, or empty where it was
// being written in place.
bool commit_output_file(OutputFile *out);

// Closes the stream and removes the temporary file: the target stays as it
// was. An output written in place is left empty; a FIFO or device has had
// what it was given.
void abandon_output_file(OutputFile *out);

#endif
