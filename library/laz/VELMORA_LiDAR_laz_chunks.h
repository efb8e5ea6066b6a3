// Every chunk of a LAZ file, decoded on as many threads as a program asks
// for and handed over in chunk order. This is the one routine of the library
// that starts threads; it prints nothing and never ends the process.
#ifndef VELMORA_LIDAR_LAZ_CHUNKS_H
#define VELMORA_LIDAR_LAZ_CHUNKS_H

#include "VELMORA_LiDAR_laz.h"

#include <cstdint>
#include <functional>

// The most threads laz_for_each_chunk uses.
constexpr unsigned LAZ_MAX_THREADS = 8;

// Decodes every chunk of an opened LAZ file and hands each chunk's records to `consume` in chunk order,
// on the calling thread. With threads > 1 (capped at a small fixed number, and 1 for a file read
// sequentially), chunks are read with pread and decoded on worker threads, each a whole chunk at a
// time, small chunks handed over in runs of a few, at most a bounded number of runs in flight (memory
// bounded by the chunks in flight, whatever the file). `consume` gets the chunk index, the records (result.decoded complete records of
// f.record_length bytes) and the chunk's result (result.decoded < laz_chunk_points(f, index): damaged,
// result.reason says how); it returns false to stop (no further chunk is consumed; workers stop).
// Every byte handed to consume, in every order, is identical to a one-thread run.
// Returns the number of chunks consumed.
uint64_t laz_for_each_chunk(int fd, const LazFile &f, unsigned threads,
                            const std::function<bool(uint64_t index, const uint8_t *records,
                                                     const LazChunkResult &result)> &consume);
// The number of threads a program should use: the cores the process may run on (its CPU affinity),
// at most LAZ_MAX_THREADS (8);
// the environment variable VELMORA_LAZ_THREADS (1..LAZ_MAX_THREADS) overrides it (for tests and users).
unsigned laz_default_threads();

#endif
