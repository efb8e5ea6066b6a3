// Writing LAZ point data of point formats 0-3: point records in, the
// compressed point region out, as the reader in VELMORA_LiDAR_laz reads it
// back. Like the reader it prints nothing; a refusal comes back as a value
// with its reason in words.
//
// The point region of a LAZ file, from OffsetToData on:
//
//   8 bytes   the chunk table's file offset (little-endian i64)
//   chunks    back to back, each its raw first point and then its stream
//   table     version 0, the number of chunks, the coded byte counts
//
// How a program writes it (records may come in pieces of any size; memory
// is one chunk's compressed bytes and the table, whatever the file):
//
//   LazWriter w;
//   if (!laz_start_writer(w, format, record_length, chunk_size))
//       -> refuse with w.reason
//   payload = laz_writer_vlr(w);         // the LASzip VLR ("laszip encoded", 22204)
//   write 8 placeholder bytes at OffsetToData
//   std::vector<uint8_t> out;
//   for each piece of records:
//       laz_write_points(w, records, count, out); write out; out.clear();
//       (or laz_write_points_on_threads: the same bytes, chunks on threads)
//   laz_finish_writer(w, out); write out;  // the last chunk and the table
//   write laz_table_pointer(w, OffsetToData) over the placeholder
//
// With the variable chunk size (LAZ_VARIABLE_CHUNKS) a chunk ends only when
// the program calls laz_end_chunk; the table then lists each chunk's points.
#ifndef VELMORA_LIDAR_LAZ_WRITE_H
#define VELMORA_LIDAR_LAZ_WRITE_H

#include "VELMORA_LiDAR_laz.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

inline constexpr uint32_t LAZ_DEFAULT_CHUNK_SIZE = 50000;
inline constexpr uint32_t LAZ_VARIABLE_CHUNKS = 0xFFFFFFFFu;

struct LazChunkEncoder;  // one chunk's models and stream, reused from chunk to chunk
struct LazChunkEncoderDeleter {
    void operator()(LazChunkEncoder *c) const noexcept;
};

struct LazWrittenChunk {
    uint64_t points, bytes;
};

struct LazWriter {
    LazVlr vlr;                            // as laz_writer_vlr lays it down
    uint16_t record_length;
    uint64_t points;                       // written so far
    std::vector<LazWrittenChunk> chunks;   // ended so far
    std::unique_ptr<LazChunkEncoder, LazChunkEncoderDeleter> chunk;
    // Encoders of the chunks laz_write_points_on_threads hands to other
    // threads, kept from call to call.
    std::vector<std::unique_ptr<LazChunkEncoder, LazChunkEncoderDeleter>> helpers;
    std::string reason;                    // why laz_start_writer refused
};

// Sets up a writer of `record_length`-byte records of point format 0-3
// (extra bytes after the format's fields allowed) in chunks of `chunk_size`
// points (LAZ_VARIABLE_CHUNKS: chunks end at laz_end_chunk). false, with
// w.reason, for another format, a record shorter than the format's, a
// chunk size of 0, or no memory for the models.
bool laz_start_writer(LazWriter &w, uint8_t point_format, uint16_t record_length,
                      uint32_t chunk_size = LAZ_DEFAULT_CHUNK_SIZE);

// The LASzip VLR payload (34 + 6 per item bytes) of the writer's points.
std::vector<uint8_t> laz_writer_vlr(const LazWriter &w);

// Compresses `count` records and appends every chunk they complete to out.
void laz_write_points(LazWriter &w, const uint8_t *records, uint64_t count, std::vector<uint8_t> &out);
// The same as laz_write_points, byte for byte, with the chunks these records
// complete encoded up to `threads` at a time (chunks are independent). Of
// use for fixed-size chunks; variable chunks, one thread, or no memory or
// thread for another encoder: the one-thread path.
void laz_write_points_on_threads(LazWriter &w, const uint8_t *records, uint64_t count, std::vector<uint8_t> &out,
                                 unsigned threads);
// Ends the chunk under way (if it has points) and appends it to out.
void laz_end_chunk(LazWriter &w, std::vector<uint8_t> &out);
// Ends the last chunk and appends it, then the chunk table, to out.
void laz_finish_writer(LazWriter &w, std::vector<uint8_t> &out);

// The chunk table's offset in a file whose point region starts at
// `point_data_offset`, once the writer has finished; and its 8 bytes as the
// region's first.
uint64_t laz_table_offset(const LazWriter &w, uint64_t point_data_offset);
std::array<uint8_t, 8> laz_table_pointer(const LazWriter &w, uint64_t point_data_offset);

// The chunk table alone: version 0, the count, then each chunk's points
// (variable chunks only) and bytes, coded against the previous chunk's.
std::vector<uint8_t> laz_encode_chunk_table(const std::vector<LazWrittenChunk> &chunks, bool variable);

#endif
