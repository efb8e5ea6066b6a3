// LAZ: LAS files whose point records are compressed in chunks, each chunk
// an arithmetic-coded stream. This module reads the LASzip VLR and the
// chunk table and decodes chunks into point records byte-identical to the
// uncompressed file's. Like the LAS core it prints nothing and never ends
// the process: refusals and damaged chunks come back as values, with the
// reason in words (without a file name).
//
// How a program reads a LAZ file (one open descriptor, as for LAS):
//
//   LasRead r; LazFile f;
//   if (laz_open_file(fd, &r, &f) != 0)          // or laz_open(fd, r, &f) after las_walk_vlrs
//       -> refuse with f.reason (f.refusal says which)
//   if (f.table_problem != LazRefusal::none)
//       -> a finding: f.table_reason (the chunks are then read in order)
//   LazReader r;
//   laz_start_reader(r, fd, f);
//   LazChunkResult res; uint64_t i;
//   while (laz_next_chunk(r, &res, &i)) {
//       // r.buffer.records holds res.decoded records of f.record_length bytes;
//       // res.decoded < laz_chunk_points(f, i): the chunk is damaged, res.reason
//       // says which and how ("chunk 2 of 3: the compressed bytes end after
//       // 477 of 500 points").
//   }
//   // points decoded in all < f.point_count: fewer points than stated.
//
// laz_open reads the LASzip VLR and the chunk table with pread; the
// descriptor's position is never moved. laz_read_chunk decodes chunk i on
// its own (one LazChunkBuffer per thread makes it safe to run chunks in
// parallel). Memory: one chunk's compressed bytes and its records at a time,
// plus the models (about 2 MB), reused from chunk to chunk. The records get
// room for no more points than the chunk has bytes, and more only as its
// points decode, so a chunk table that claims more points than its chunks
// hold costs what the chunks' bytes give, not what the table says; a chunk
// claiming more than 1 GiB of records is a reason, not an allocation.
#ifndef VELMORA_LIDAR_LAZ_H
#define VELMORA_LIDAR_LAZ_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LasRead;

// The LASzip VLR: user id and record id.
inline constexpr char laszip_user_id[] = "laszip encoded";
inline constexpr uint16_t laszip_record_id = 22204;

// Item types of the LASzip VLR.
enum LazItemType : uint16_t {
    LAZ_BYTE = 0, LAZ_SHORT = 1, LAZ_INT = 2, LAZ_LONG = 3, LAZ_FLOAT = 4, LAZ_DOUBLE = 5,
    LAZ_POINT10 = 6, LAZ_GPSTIME11 = 7, LAZ_RGB12 = 8, LAZ_WAVEPACKET13 = 9, LAZ_POINT14 = 10, LAZ_RGB14 = 11,
    LAZ_RGBNIR14 = 12, LAZ_WAVEPACKET14 = 13, LAZ_BYTE14 = 14
};
struct LazItem {
    uint16_t type, size, version;
};

// The LASzip VLR payload as read (34 + 6 n bytes), validated against the
// header's point format and record length.
struct LazVlr {
    uint16_t compressor, coder;
    uint8_t version_major, version_minor;
    uint16_t version_revision;
    uint32_t options, chunk_size;      // options bit 0: compatibility mode (laz_compatibility_mode)      // chunk_size 0xFFFFFFFF (or 0): variable, the table has counts
    int64_t number_of_special_evlrs, offset_to_special_evlrs;
    uint16_t num_items;
    LazItem items[16];                 // more than 16 items: refused
};

// What one chunk's decoding gave: the number of complete points decoded;
// fewer than asked means failure, with the reason in words.
struct LazChunkResult {
    uint64_t decoded = 0;
    std::string reason;
};

enum class LazRefusal : int16_t {
    none,
    no_vlr,                // no LASzip VLR ("laszip encoded", 22204)
    vlr_length,            // its payload is not 34 + 6 per item bytes
    compressor_pointwise,  // compressor 1: one stream without chunks
    compressor,            // unknown, or not the one of the point format
    coder,
    too_many_items,        // more than 16
    item_unknown,
    item_version,
    waveform,              // formats 4, 5, 9, 10
    items,                 // the items do not make the point format's record
    table_missing,         // no chunk table pointer, or the writer never wrote the table
    table_outside,         // the table offset lies outside the point data or the file
    table_damaged,         // the table cannot be decoded or lists impossible chunks
    table_sum,             // the chunk byte counts do not add up to the table's position
    table_count,           // the table's chunks disagree with the header's point count
    header,                // the LAS header cannot be read as needed
    no_memory,
    read_failed,
};

// One chunk as the table gives it.
struct LazChunk {
    uint64_t offset;       // file position of its first byte
    uint64_t bytes;        // its length in the file
    uint64_t points;       // points it holds
    uint64_t first_point;  // index of its first point in the file
};

// A LAZ file as laz_open reads it.
struct LazFile {
    LazRefusal refusal;
    int error;                   // errno of a failed read
    std::string reason;          // the refusal in words
    LazVlr vlr;
    bool has_vlr;                // the LASzip VLR was found and parsed
    uint8_t point_format;        // 0-10 (bits 7 and 6 cleared)
    uint16_t record_length;
    uint64_t point_count;        // as the header states it (1.4: the 64-bit count)
    uint64_t file_size;
    uint64_t point_data_offset;  // OffsetToData: where the chunk table pointer lies
    int64_t stated_table_offset; // the pointer as stored (-1: in the file's last 8 bytes)
    uint64_t chunk_table_offset; // where the table lies
    uint64_t table_points;       // sum of the chunks' points (at most point_count)
    std::vector<LazChunk> chunks;
    // A chunk table missing, outside the file or damaged, in a file of
    // point-wise chunks of a fixed size: laz_open still succeeds, says what is
    // wrong here, and the reader finds the chunks one after the other, each
    // starting where the previous one's stream ended (chunks stays empty and
    // laz_read_chunk cannot decode a chunk on its own).
    bool sequential;
    // none, or a table fault (laz_is_table_fault). table_count with a table
    // of variable chunks: the table is kept and its chunks are read as it
    // lists them (more points than the header states); with chunks of a
    // fixed size, they are found one after the other up to the header's count.
    LazRefusal table_problem;
    std::string table_reason;
    uint64_t sequential_chunks;  // chunks the header's count makes
};

// Whether a refusal is about the chunk table (missing, outside, damaged,
// not adding up, or disagreeing with the header's point count).
bool laz_is_table_fault(LazRefusal why);
// Whether the chunks hold as many points as the table lists for each
// (variable chunks), rather than a fixed size.
bool laz_variable_chunks(const LazVlr &vlr);
// Whether the writer stored LAS 1.4 points in compatibility mode: as the
// records of the 1.2 or 1.3 format the header states, the 1.4-only fields
// in extra bytes (a "lascompatible" VLR describes them).
bool laz_compatibility_mode(const LazVlr &vlr);

// Parses the LASzip VLR payload and checks it against the point format (0-10)
// and record length. Returns LazRefusal::none or the refusal with `reason`.
LazRefusal laz_parse_vlr(const uint8_t *payload, size_t bytes, uint8_t point_format,
                         uint16_t record_length, LazVlr *vlr, std::string *reason);

// Reads a LAZ file from what reading it as LAS gave (its header classified
// and its VLRs indexed, las_walk_vlrs): checks the LASzip VLR the index
// lists, then reads and checks the chunk table. 0, or -1 with f->refusal
// and f->reason set (f->vlr is valid when f->has_vlr).
int16_t laz_open(int fd, const LasRead &r, LazFile *f);
// The whole way in from an open descriptor: reads the header into r,
// indexes its VLRs, then laz_open. A file the LAS reader refuses, or whose
// points are not compressed, is refused with LazRefusal::header and the
// LAS reader's reason.
int16_t laz_open_file(int fd, LasRead *r, LazFile *f);

struct LazWork;  // models and predictors, reused from chunk to chunk
struct LazWorkDeleter {
    void operator()(LazWork *w) const noexcept;
};
// One chunk's bytes and records; one per thread.
struct LazChunkBuffer {
    std::vector<uint8_t> compressed;
    std::vector<uint8_t> records;  // after a read: the decoded points × record_length bytes
    std::unique_ptr<LazWork, LazWorkDeleter> work;
};

// Reads chunk `index` of an opened file with pread and decodes it into
// buf.records. The reason names the chunk ("chunk 2: ...").
LazChunkResult laz_read_chunk(int fd, const LazFile &f, uint64_t index, LazChunkBuffer &buf);

// Chunk after chunk on one descriptor.
struct LazReader {
    int fd;
    const LazFile *file;
    uint64_t next;
    LazChunkBuffer buffer;
    uint64_t next_offset;              // sequential files: where the next chunk starts
    bool stopped;                      // sequential files: a chunk failed, its end is unknown
};
void laz_start_reader(LazReader &r, int fd, const LazFile &f);
// false when every chunk has been read (or, in a sequential file, after a
// chunk that failed); otherwise decodes the next chunk into
// r.buffer.records and gives its result and index. The points the chunk
// should hold: f.chunks[index].points, or laz_chunk_points for any file.
bool laz_next_chunk(LazReader &r, LazChunkResult *result, uint64_t *index);
// The points chunk `index` holds (table or fixed chunk size).
uint64_t laz_chunk_points(const LazFile &f, uint64_t index);
// The number of chunks (table or, sequential, the header's count).
uint64_t laz_chunk_count(const LazFile &f);
// The bytes of records chunk `index` first gets room for: its points, but
// no more of them than it has compressed bytes (for budgets of memory).
uint64_t laz_chunk_room_bytes(const LazFile &f, uint64_t index);

#endif
