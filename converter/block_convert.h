// Converting the position records of one trajectory file on several threads:
// the records are read in blocks, in file order, each block formatted by the
// thread that read it, and the blocks' lines written in block order, so the
// output is the same bytes as a conversion on one thread.
#ifndef SELVARONT_BLOCK_CONVERT_H
#define SELVARONT_BLOCK_CONVERT_H

#include "line_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Records one thread reads and formats at a time: the blocks the conversion
// on one thread reads (traj_records_per_block), so that both make the same reads
// and a read that fails leaves the same lines formatted before it.
constexpr int32_t kBlockRecords = 65536;
// Never more threads than this, whatever the machine has: the conversion is
// bound by reading and writing beyond a few formatting threads, and each
// thread holds a block of records and a buffer of text.
constexpr int kMaxConversionThreads = 3;
// A thread's text buffer, as large as its block of records, holds a block
// of lines of up to 63 bytes; longer lines are written out in pieces as the
// buffer fills, so that memory stays bounded for the widest ones
// (kMaxLineBytes each): at most 25 MiB in all with the line writer's buffer.
constexpr size_t kBlockTextBytes = size_t(kBlockRecords) * 64;
constexpr size_t kBlockTextFlushAt = kBlockTextBytes - kMaxLineBytes;

enum class BlockResult {
    converted,
    read_failed,   // a block could not be read whole
    write_failed,  // the output could not be written
    no_memory      // not even two threads' buffers could be obtained: nothing was read
};

// Threads a conversion should use: the cores this process may run on, at
// most kMaxConversionThreads, at least 1.
int conversion_threads();

// Reads count records from f, positioned at the first, and writes one line
// of the given shape per record through w, in file order, on up to threads
// threads (the calling one among them). Reads are sequential fread calls on
// f, one block at a time. Stops reading at the first failed read or write;
// the lines of the blocks before a failed read are still written. Takes as
// many threads as it obtains buffers for; with fewer than two it reads
// nothing and returns no_memory, leaving f where it was. Prints nothing.
BlockResult convert_position_blocks(FILE *f, int32_t count, int32_t id, LineShape shape,
                                    LineWriter *w, int threads);

#endif
