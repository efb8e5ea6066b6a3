// velmora-las decompress: the uncompressed LAS file of a LAZ file, written
// through a temporary file beside the output and renamed over it only once
// everything is written and flushed.
#ifndef VELMORA_LAS_DECOMPRESS_H
#define VELMORA_LAS_DECOMPRESS_H

#include "VELMORA_LiDAR.h"

#include <cstdint>
#include <string>

struct DecompressResult {
    std::string reason;          // why it was refused; empty on success
    uint64_t stated, written;    // points the header states, records written
    std::string damage;          // with accept_fewer: the first damaged chunk's reason
};

// Makes SIGINT, SIGTERM and SIGHUP remove a temporary output before the
// process ends by the same signal (signals ignored at start stay ignored).
void remove_temporary_output_on_signals();

// Writes `output` from the LAZ file `input`. False with the reason when the
// input is refused, a chunk is damaged (unless accept_fewer), the output is
// the input, or the output cannot be written: then no temporary file is
// left and an earlier output is as it was.
bool decompress_laz(const char *input, const char *output, bool accept_fewer, DecompressResult *result);

#endif
