// The point-wise LAZ items of point formats 0-3 (POINT10, GPSTIME11, RGB12
// and BYTE, version 2) and the decoding of one point-wise chunk. Internal to
// the library (not installed).
#ifndef VELMORA_LIDAR_LAZ_ITEMS10_H
#define VELMORA_LIDAR_LAZ_ITEMS10_H

#include "VELMORA_LiDAR_laz.h"
#include "VELMORA_LiDAR_laz_entropy.h"
#include "VELMORA_LiDAR_laz_records.h"

// Models keyed by a previous byte value, created on first use in a chunk.
struct LazByteKeyedModels {
    LazSymbolModel models[256];
    bool ready[256];
};

struct LazPoint10Work {
    uint8_t last[20];
    uint16_t last_intensity[16];
    int32_t last_height[8];
    LazMedian5 median_x[16], median_y[16];
    LazSymbolModel changed;
    LazByteKeyedModels bit_byte, classification, user_data;
    LazSymbolModel scan_angle[2];
    LazIntegerDecompressor intensity, point_source, dx, dy, z;
};

struct LazGpsWork {
    uint64_t times[4];
    int32_t diffs[4];
    uint32_t extremes[4];
    uint32_t last, next;
    LazSymbolModel multi, zero;
    LazIntegerDecompressor time;
};

struct LazRgbWork {
    uint16_t last[3];
    LazSymbolModel used, byte_models[6];
};

struct LazExtraWork {
    std::vector<uint8_t> last;
    std::vector<LazSymbolModel> models;
};

// Everything one point-wise chunk decodes with, kept from chunk to chunk so
// that models are allocated once per reader.
struct LazWork {
    LazDecoder decoder;
    LazPoint10Work point;
    LazGpsWork gps;
    LazRgbWork rgb;
    LazExtraWork extra;
};

// Constants of the point-wise format that the decoder and the encoder
// share. Which of 16 predictor sets a point uses, by number of returns
// (row) and return number (column):
inline constexpr uint8_t laz_return_map[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8},
    {14, 0, 1, 3, 6, 10, 10, 9},
    {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},
    {11, 6, 7, 8, 9, 13, 13, 12},
    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14},
    {8, 9, 10, 11, 12, 13, 14, 15},
};
// The GPS time's symbols: multipliers below laz_gps_multi, the
// multiplier itself, negative ones down to laz_gps_multi_minus, an
// unchanged time, and a full difference (plus a switch of sequence).
inline constexpr uint32_t laz_gps_multi = 500;
inline constexpr int32_t laz_gps_multi_minus = -10;
inline constexpr uint32_t laz_gps_unchanged = 511;
inline constexpr uint32_t laz_gps_code_full = 512;
inline constexpr uint32_t laz_gps_symbols = 516;

// The items of formats 0-3 as laz_parse_vlr accepts them: POINT10, then
// optionally GPSTIME11, RGB12 and BYTE(n), all version 2.
struct LazPointwiseLayout {
    bool gps, rgb;
    uint16_t extra_bytes;
    uint16_t record_length;
};
// false when the items are not that layout.
bool laz_pointwise_layout(const LazVlr &vlr, LazPointwiseLayout *layout);

// laz_decode_pointwise_chunk with the caller's work area. With exact_end the
// chunk must end where its points end; without, [chunk, chunk + bytes) may
// hold more and *consumed tells where the chunk ended.
LazChunkResult laz_decode_pointwise_with(LazWork &w, const LazVlr &vlr, const uint8_t *chunk,
                                         size_t bytes, uint64_t points, uint8_t *records,
                                         uint16_t record_length, bool exact_end = true,
                                         size_t *consumed = nullptr);
// The same into a room that may grow with the points decoded; one that
// cannot grow stops the chunk with the reason "not enough memory".
LazChunkResult laz_decode_pointwise_into(LazWork &w, const LazVlr &vlr, const uint8_t *chunk, size_t bytes,
                                         uint64_t points, LazRecordRoom &room, bool exact_end = true,
                                         size_t *consumed = nullptr);

// Compressor 2 (point-wise; formats 0-3): decodes one chunk held whole in
// memory into `points` records of `record_length` bytes at `records`.
// Never reads outside [chunk, chunk + bytes), never allocates per point.
LazChunkResult laz_decode_pointwise_chunk(const LazVlr &vlr, const uint8_t *chunk, size_t bytes,
                                          uint64_t points, uint8_t *records, uint16_t record_length);

#endif
