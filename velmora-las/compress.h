// velmora-las compress: the LAZ file of a LAS file of point format 0-3,
// through the library's output module: written to a temporary file beside
// the target and renamed over it only once complete. The output must be a
// file the program can seek in (the chunk table's offset is known last).
#ifndef VELMORA_LAS_COMPRESS_H
#define VELMORA_LAS_COMPRESS_H

#include <cstdint>
#include <string>

struct CompressResult {
    std::string reason;  // why it was refused; empty on success
    uint64_t written;    // point records compressed
    uint64_t stated;     // as the input's header states them
    uint64_t chunks;
};

// Writes `output` from the LAS file `input` in chunks of `chunk_size`
// points. False with the reason when the input is refused (with fewer
// whole records than its header states, unless accept_fewer: then those
// records, the header's point count set to them), the output is the input
// or not a file, or it cannot be written: then no temporary file is left
// and an earlier output is as it was.
bool compress_las(const char *input, const char *output, uint32_t chunk_size, bool accept_fewer,
                  CompressResult *result);

#endif
