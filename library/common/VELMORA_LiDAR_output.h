// Output files replaced only by a run that succeeds. Open a target, write
// its bytes, then commit or abandon:
//   OutputFile out;
//   if (output_open(name, policy, &out).fault != OutputFault::none) ...
//   output_write(&out, bytes, count) ... output_commit(&out)   or   output_abandon(&out)
// A regular file (or a name not made yet) is written to a hidden temporary
// file beside its final target, with the target's permission bits (0666
// less the umask for a new one) and, where the user may set them, its owner
// and group; committing flushes it to stable storage, renames it over the
// target and flushes the folder. A failure, an abandon or a terminating
// signal removes it and leaves the target as it was. A FIFO, a device, or
// a descriptor of the process (by policy) is written as a stream, never
// renamed over. Quiet: returns what happened, with errno, and prints
// nothing.
#ifndef VELMORA_LIDAR_OUTPUT_H
#define VELMORA_LIDAR_OUTPUT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class OutputWay {
    replace,   // a temporary file beside the target, renamed over it by output_commit
    in_place,  // the target itself, locked, then emptied (OutputPolicy::in_place_fallback)
    stream     // a FIFO, a device or a descriptor, written as it stands; no seeking
};

// What becomes of a name that leads to the process's own standard output
// or error.
enum class OutputConsole {
    // Refused: any name of the file, pipe or terminal that standard output
    // or error lead to (a link to /dev/stdout, the file they are redirected
    // to), /dev/null aside.
    refused,
    // "-" is standard output, and a name that leads through a descriptor of
    // the process (/dev/stdout, /dev/fd/N, /proc/self/fd/N, a link to one)
    // is that descriptor, whatever it is open on: written as a stream from
    // where it stands, appended to where it was opened to append.
    streamed
};

// What the file size limit (RLIMIT_FSIZE) does to a run that passes it.
enum class OutputSizeLimit {
    ends_the_run,    // SIGXFSZ ends it, as the other terminating signals do
    fails_the_write  // SIGXFSZ is ignored: the write fails with EFBIG
};

struct OutputPolicy {
    OutputConsole console = OutputConsole::refused;
    // Where the target's folder takes no temporary file for a reason of its
    // own (the user may not write it, a read-only file system, a name too
    // long for it), or a rename over the target would be refused (the
    // target mounted on its own, another user's file in a sticky folder),
    // the target itself is written in place: locked (a second run waits),
    // emptied, and emptied again by a failure or a signal. A rename that
    // fails at the end is then made good by copying the temporary file into
    // the target the same way. Without it, such an output is refused.
    bool in_place_fallback = false;
    // A descriptor of the run's input, which the output must not be under
    // any name (links and descriptors included); -1 for none.
    int input_fd = -1;
};

enum class OutputFault {
    none,
    empty_name,       // the output's name is empty
    console,          // standard output or error, under OutputConsole::refused
    is_input,         // the input file itself
    unusable,         // the target's status cannot be read (errno)
    not_writable,     // the target or descriptor cannot be opened or written to (errno)
    no_temporary,     // no temporary file can be made beside the target (errno)
    not_replaceable,  // a rename over the target would be refused: EBUSY for a target
                      // mounted on its own, EPERM for another user's file in a sticky folder
    write_failed,     // a write failed (errno; ESPIPE for a write at an offset of a stream)
    flush_failed,     // flushing to stable storage or closing failed (errno)
    rename_failed     // the rename over the target failed (errno)
};

struct OutputStatus {
    OutputFault fault = OutputFault::none;
    int error = 0;  // errno, where one applies
};

struct OutputFile {
    int fd = -1;             // where the bytes go
    FILE *stream = nullptr;  // the stdio stream output_stdio made on fd, if asked for
    OutputWay way = OutputWay::replace;
    std::string name;        // as given
    std::string target;      // the final target, symbolic links followed; empty for a descriptor
    std::string temp;        // the temporary file while way is replace
    // A stream into the file, pipe or terminal that standard output leads
    // to: a program's own messages then belong elsewhere.
    bool is_standard_output = false;
    bool in_place_fallback = false;  // the policy it was opened with
};

// Makes every terminating signal that can be caught (HUP, INT, QUIT, PIPE,
// ALRM, TERM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF) remove the temporary
// file of an open output, or empty an output written in place, before the
// process ends by the same signal with its default action, so that the
// exit status names it. SIGXFSZ does so too, or is ignored, as limit says.
// Signals the program was started ignoring stay ignored.
void output_clean_up_on_signals(OutputSizeLimit limit);

// Whether a name leads to the process's own standard output or error (a
// link to /dev/stdout, /proc/self/fd/2, or the file they are redirected
// to), /dev/null aside.
bool output_is_console(const char *name);

// Opens an output for writing, as the policy says. A fault leaves nothing
// created or changed (an output to be written in place is emptied only once
// it is opened) and out closed.
OutputStatus output_open(const char *name, const OutputPolicy &policy, OutputFile *out);

// An unbuffered stdio stream on the output, for writers that write through
// stdio: each fwrite is one hand-over to the system. Made once; committing
// or abandoning closes it. Null when it cannot be made (errno).
FILE *output_stdio(OutputFile *out);

// Writes all count bytes at the output's position, or at an offset (not on
// a stream). errno is set to the status's error on a fault.
OutputStatus output_write(OutputFile *out, const void *bytes, size_t count);
OutputStatus output_write_at(OutputFile *out, const void *bytes, size_t count, uint64_t at);

// Ends a complete output: flushes and closes it; for a temporary file
// flushes it to stable storage, renames it over the target and flushes the
// folder. From the rename on (the close, for other outputs) the signals
// above are held until the process ends: a run whose output is complete
// ends as a success. On a fault the temporary file is removed and the
// target is as it was (empty, where it was written in place).
OutputStatus output_commit(OutputFile *out);

// For a program that writes another output after a commit: the signals held
// since the commit act again (one that came meanwhile ends the run now,
// the committed output kept).
void output_release_signals();

// Closes the output and removes the temporary file: the target stays as
// it was. An output written in place is left empty; a stream has had what
// it was given.
void output_abandon(OutputFile *out);

// The status in words, naming the output: "cannot write the output: No
// space left on device", "the output x.las is the input file itself".
std::string output_reason(const OutputFile &out, const OutputStatus &status);

#endif
