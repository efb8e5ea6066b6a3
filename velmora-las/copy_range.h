// What decompress and compress both do with their input: read exact byte
// ranges of it, and copy ranges of it unchanged into the output.
#ifndef VELMORA_LAS_COPY_RANGE_H
#define VELMORA_LAS_COPY_RANGE_H

#include "VELMORA_LiDAR.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Reads exactly count bytes at offset at; an input that ends first is an
// input/output error (errno EIO).
bool read_input_exactly(int fd, void *bytes, size_t count, uint64_t at);
// Copies [at, at + count) of the input to the output, a block at a time.
bool copy_range(int in, OutputFile *out, uint64_t at, uint64_t count);
// Opens the input, a regular file only: its descriptor, or -1 with the
// reason a LAS reader gives for it.
int open_input(const char *name, std::string *reason);
// Commits the output: true, or false with the reason.
bool commit_output(OutputFile *out, std::string *reason);

#endif
