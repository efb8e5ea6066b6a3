// Helpers for the LAZ tests: decoding a whole file through the chunk reader,
// the point records of an uncompressed twin, and writing chunk tables (with
// an arithmetic encoder of the table's integers) for damaged copies.
#ifndef TEST_LAZ_SUPPORT_H
#define TEST_LAZ_SUPPORT_H

#include "VELMORA_LiDAR.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// laz_open_file, but where the LAS reader refuses the header's point
// format or record length, laz_open on the header's fields as stated: the
// LAZ checks of formats and items stay tested on their own.
int16_t open_laz_as_stated(int fd, LazFile *f);

// A LAZ file as the reader decodes it, chunk after chunk on one descriptor.
struct LazDecodedFile {
    int16_t opened;                       // laz_open's result
    LazFile file;
    std::string records;                  // every record decoded, in order
    std::vector<LazChunkResult> results;  // one per chunk read
};
LazDecodedFile decode_laz_file(const std::filesystem::path &path);

// One chunk as laz_for_each_chunk handed it over: its index, result and
// the complete records it came with.
struct LazHandedChunk {
    uint64_t index;
    uint64_t decoded;
    std::string reason;
    std::string records;
    bool operator==(const LazHandedChunk &) const = default;
};
struct LazHandedFile {
    int16_t opened;                       // laz_open's result
    LazFile file;
    uint64_t returned;                    // laz_for_each_chunk's result
    std::vector<LazHandedChunk> chunks;   // in the order handed over
};
// Opens a LAZ file and reads it with laz_for_each_chunk on `threads`; consume
// returns false on the `stop_after`th chunk (0: never).
LazHandedFile hand_over_laz_chunks(const std::filesystem::path &path, unsigned threads, uint64_t stop_after = 0);

// The point records of an uncompressed LAS file (count x record length
// bytes from OffsetToData; 1.4: the 64-bit count).
std::string las_point_records(const std::string &las);

// The offset of the chunk table pointer (OffsetToData) of a LAZ image.
uint64_t laz_point_data_offset(const std::string &laz);

// Byte counts of a LAZ image's chunks, as its table gives them.
std::vector<uint32_t> laz_chunk_bytes(const std::filesystem::path &path);

// A chunk table: version 0, the count, then the entries coded as LAZ writers
// code them (points only for variable chunks).
struct LazTableEntry {
    uint32_t points, bytes;
};
std::string encode_chunk_table(const std::vector<LazTableEntry> &entries, bool variable);

// A stream of integers, each coded against its prediction in its context,
// as the integer decompressor with `bits` and `contexts` reads them back.
// Ended as the chunk table here is, with padding to spare, or as_writers:
// ended exactly as the writers of chunks and layers end their streams.
struct LazCodedInteger {
    int32_t pred, real;
    uint32_t context;
};
std::string encode_integers(const std::vector<LazCodedInteger> &values, uint32_t bits, uint32_t contexts,
                            bool as_writers = false);

// A LAZ image of a file's chunks repeated `copies` times, with a table of
// variable chunks and the header's counts multiplied: a large file with the
// sample's points over and over (files with EVLRs are not tiled: throws).
std::string tile_laz_file(const std::filesystem::path &path, uint64_t copies);

// A LAZ image of a file's first `chunks` chunks whose chunk table claims
// more points than they hold: the header states `points`; a chunk size of
// 0xFFFFFFFF makes variable chunks, each claiming points / chunks, any other
// a fixed size (the table then lists the chunks that size makes). The
// chunks' bytes are the sample's, so each decodes its own points and then
// runs out.
std::string laz_claiming_points(const std::filesystem::path &path, uint32_t chunks, uint32_t chunk_size,
                                uint64_t points);

// The point region a LazWriter writes for `records` (whole records of
// record_length bytes) at OffsetToData `point_data_offset`: the table
// pointer, the chunks and the table. The records go in in pieces of
// `piece` records, so that chunks end inside and between the writer's calls;
// with `threads` above 1 through laz_write_points_on_threads.
struct LazWrittenRegion {
    bool started;                 // laz_start_writer's result
    std::string reason;           // its refusal
    std::string vlr_payload;      // the LASzip VLR
    std::string region;
};
LazWrittenRegion write_laz_region(const std::string &records, uint8_t point_format, uint16_t record_length,
                                  uint32_t chunk_size, uint64_t point_data_offset, uint64_t piece = 1000,
                                  unsigned threads = 1);

// A LAS 1.2 image of point format 0-3 holding `records` compressed by the
// writer: the header, the LASzip VLR and the point region.
std::string laz_image_of(const std::string &records, uint8_t point_format, uint16_t record_length,
                         uint32_t chunk_size);

// Bytes [at, at + n) of an image replaced by the little-endian value.
void patch_u16(std::string &image, size_t at, uint16_t value);
void patch_u32(std::string &image, size_t at, uint32_t value);
void patch_i64(std::string &image, size_t at, int64_t value);
// Offset of the LASzip VLR's payload in a LAZ image.
size_t laszip_vlr_payload(const std::string &laz);

#endif
