// The POINT14 item of layered LAZ chunks (point formats 6-10): the 30-byte
// core record, decoded from nine layers with one set of models per scanner
// channel. Internal to the library.
#ifndef VELMORA_LIDAR_LAZ_POINT14_H
#define VELMORA_LIDAR_LAZ_POINT14_H

#include "VELMORA_LiDAR_laz_entropy.h"

#include <cstdint>

// The layers of a POINT14 item, in the order their sizes follow the chunk's
// point count.
enum LazPoint14Layer : uint32_t {
    LAZ14_XY, LAZ14_Z, LAZ14_CLASSIFICATION, LAZ14_FLAGS, LAZ14_INTENSITY,
    LAZ14_SCAN_ANGLE, LAZ14_USER_DATA, LAZ14_POINT_SOURCE, LAZ14_GPS_TIME,
    LAZ14_LAYERS
};
// The layer's name in reasons.
extern const char *const laz_point14_layer_names[LAZ14_LAYERS];

// The fields of one point as the decoder keeps them.
struct LazPoint14Fields {
    int32_t x, y, z;
    uint16_t intensity;
    uint8_t return_number, number_of_returns;  // 4 bits each
    uint8_t flags;    // classification flags (bits 0-3), scan direction (4), edge (5)
    uint8_t channel;  // scanner channel, 0-3
    uint8_t classification, user_data;
    uint16_t scan_angle;  // the record's int16, as its bit pattern
    uint16_t point_source;
    uint64_t gps_time;    // the record's double, as its bit pattern
    bool gps_time_changed;  // at this point, against its predecessor in the channel
};

// Everything kept for one scanner channel.
struct LazPoint14Context {
    bool used;
    LazPoint14Fields last;
    uint16_t last_intensity[8];
    int32_t last_z[8];
    LazMedian5 median_x[12], median_y[12];
    uint64_t gps_times[4];
    int32_t gps_diffs[4];
    int32_t gps_extremes[4];
    uint32_t gps_last, gps_next;

    LazSymbolModel changed[8], channel, returns_same_time;
    LazSymbolModel number_of_returns[16], return_number[16];
    LazSymbolModel classification[64], flags[64], user_data[64];
    LazSymbolModel gps_multi, gps_zero;
    // Which of the models above are set up in this chunk (lazily, on first
    // use, as the encoder creates them): a short chunk uses few of them.
    uint8_t changed_ready, gps_multi_ready, gps_zero_ready;
    uint16_t number_of_returns_ready, return_number_ready;
    uint64_t classification_ready, flags_ready, user_data_ready;
    LazIntegerDecompressor dx, dy, z, intensity, scan_angle, point_source, gps;
};

struct LazPoint14Decoder {
    LazPoint14Context contexts[4];
    uint32_t current;
    // Item version 4 passes the current channel to the other items on every
    // point; version 3 only where it changes (and 0 elsewhere).
    bool version4;
    LazDecoder layers[LAZ14_LAYERS];
    bool layer_present[LAZ14_LAYERS];  // false: the field never changes in the chunk
};

// Starts a chunk: the context of the first point's channel is set up from the
// raw record (30 bytes). The layers must be set up before. Returns that channel.
uint32_t laz_point14_start(LazPoint14Decoder &p, const uint8_t *record);
// Decodes the next point of the chunk into record (30 bytes). Returns the
// channel context the other items of the point use.
uint32_t laz_point14_next(LazPoint14Decoder &p, uint8_t *record);

#endif
