// Encoding of point-wise LAZ chunks of point formats 0-3 (POINT10,
// GPSTIME11, RGB12 and BYTE, version 2), the mirror of the decoding in
// VELMORA_LiDAR_laz_items10: a chunk's first point raw, then one arithmetic
// stream with the items of every further point. Points are added one at a
// time, so a chunk never needs its records in memory at once; its
// compressed bytes grow in one buffer until the chunk ends. Internal to the
// library (not installed).
#ifndef VELMORA_LIDAR_LAZ_ENCODE10_H
#define VELMORA_LIDAR_LAZ_ENCODE10_H

#include "VELMORA_LiDAR_laz_encoder.h"
#include "VELMORA_LiDAR_laz_items10.h"

#include <cstdint>
#include <vector>

struct LazPoint10Encode {
    uint8_t last[20];
    uint16_t last_intensity[16];
    int32_t last_height[8];
    LazMedian5 median_x[16], median_y[16];
    LazSymbolModel changed;
    LazByteKeyedModels bit_byte, classification, user_data;
    LazSymbolModel scan_angle[2];
    LazIntegerCompressor intensity, point_source, dx, dy, z;
};

struct LazGpsEncode {
    int64_t times[4];
    int32_t diffs[4];
    uint32_t extremes[4];
    uint32_t last, next;
    LazSymbolModel multi, zero;
    LazIntegerCompressor time;
};

struct LazRgbEncode {
    uint16_t last[3];
    LazSymbolModel used, byte_models[6];
};

struct LazExtraEncode {
    std::vector<uint8_t> last;
    std::vector<LazSymbolModel> models;
};

// One chunk under way, kept from chunk to chunk so that models are
// allocated once per writer.
struct LazChunkEncoder {
    LazPointwiseLayout layout;
    LazEncoder encoder;
    LazPoint10Encode point;
    LazGpsEncode gps;
    LazRgbEncode rgb;
    LazExtraEncode extra;
    std::vector<uint8_t> bytes;  // the chunk so far: its raw first point, then its stream
    uint64_t points;             // in the chunk so far
};

// Starts an empty chunk of the layout's records.
void laz_start_chunk_encoder(LazChunkEncoder &c, const LazPointwiseLayout &layout);
// Adds one record of layout.record_length bytes to the chunk.
void laz_encode_point(LazChunkEncoder &c, const uint8_t *record);
// Ends the chunk's stream; c.bytes then holds the whole chunk as written
// (empty for a chunk without points).
void laz_finish_chunk_encoder(LazChunkEncoder &c);

#endif
