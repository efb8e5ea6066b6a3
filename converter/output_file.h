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
    in_place,  // the target itself, truncated: no temporary file could be made
    direct     // a FIFO or device, written as it stands
};

struct OutputFile {
    FILE *stream = nullptr;
    OutputWay way = OutputWay::direct;
    std::string target;  // the output's final target: symbolic links followed
    std::string temp;    // the temporary file while way is replace
};

// The path a name leads to once symbolic links of its last component are
// followed, also when that path does not exist yet.
std::string final_target(const char *name);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary file of an open
// output before the process ends by the same signal. Signals the program was
// started ignoring stay ignored.
void remove_temporary_file_on_signals();

// Opens the output for writing: a temporary file beside the target when the
// output is a regular file or does not exist, the target itself when no
// temporary file can be made there, a FIFO or device directly (a FIFO without
// a reader is not waited for). False, with nothing created or changed, when
// the output cannot be written.
bool open_output_file(const char *output, OutputFile *out);

// Closes the stream; for a temporary file flushes it to stable storage,
// renames it over the target and flushes the folder. False when any step
// failed; the temporary file is then gone and the target as it was.
bool commit_output_file(OutputFile *out);

// Closes the stream and removes the temporary file: the target stays as it
// was. An output written in place is left empty; a FIFO or device has had
// what it was given.
void abandon_output_file(OutputFile *out);

#endif
