// velmora-las decompress: the uncompressed LAS file of a LAZ file, through
// the library's output module: a file is written to a temporary file beside
// it and renamed over it only once everything is written and flushed; an
// output that is not a regular file (standard output as "-" or under any
// name, a pipe, a FIFO, a device) is written as a stream.
#ifndef VELMORA_LAS_DECOMPRESS_H
#define VELMORA_LAS_DECOMPRESS_H

#include "VELMORA_LiDAR.h"

#include <cstdint>
#include <string>

struct DecompressResult {
    std::string reason;          // why it was refused; empty on success
    uint64_t stated, written;    // points the header states, records written
    std::string damage;          // with accept_fewer: the first damaged chunk's reason
    // The output is the file, pipe or terminal of standard output: the
    // program's own lines belong on the error stream.
    bool output_is_standard_output = false;
};

// Writes `output` from the LAZ file `input`. False with the reason when the
// input is refused, a chunk is damaged (unless accept_fewer), the output is
// the input, or the output cannot be written: then no temporary file is
// left and an earlier output is as it was; a stream has had what was
// written before. The caller sets what terminating signals and the file
// size limit do (output_clean_up_on_signals).
bool decompress_laz(const char *input, const char *output, bool accept_fewer, DecompressResult *result);

// The output as the messages name it: "standard output" for "-".
std::string decompress_output_shown(const char *output);

// "N points written to OUTPUT", and where they differ from the header's
// count ", M fewer than its header states (the first damage)".
std::string decompress_written(const DecompressResult &d, const char *output);

#endif
