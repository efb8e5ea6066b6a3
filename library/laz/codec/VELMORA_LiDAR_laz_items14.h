// The items that follow POINT14 in layered LAZ chunks: RGB14, RGBNIR14,
// WAVEPACKET14 and BYTE14 (extra bytes). Each keeps one context per scanner channel and is told
// by POINT14 which one to use at every point. Internal to the library.
#ifndef VELMORA_LIDAR_LAZ_ITEMS14_H
#define VELMORA_LIDAR_LAZ_ITEMS14_H

#include "VELMORA_LiDAR_laz_entropy.h"

#include <cstdint>
#include <vector>

struct LazRgb14Context {
    bool used;
    uint16_t last[4];  // red, green, blue, near infrared
    LazSymbolModel rgb_used, rgb_diff[6];
    LazSymbolModel nir_used, nir_diff[2];
    // Bit k: rgb_diff[k] (0-5) or nir_diff[k - 6] (6, 7) set up in this
    // chunk; each is set up on first use, as the encoder sets it up.
    uint8_t diff_ready;
};

// RGB14 (nir false) or RGBNIR14 (nir true).
struct LazRgb14Decoder {
    LazRgb14Context contexts[4];
    uint32_t current;
    bool nir;
    bool version4;  // a switch to a used context predicts from that context at once
    LazDecoder rgb_layer, nir_layer;
    bool rgb_present, nir_present;
};

// Starts a chunk from the raw first item (6 or 8 bytes) in the context channel.
void laz_rgb14_start(LazRgb14Decoder &d, const uint8_t *item, uint32_t channel);
// Decodes the next item into item (6 or 8 bytes) in the context POINT14 passed.
void laz_rgb14_next(LazRgb14Decoder &d, uint8_t *item, uint32_t channel);

// WAVEPACKET14 (formats 9, 10): descriptor index, offset, size, return point
// and x, y, z of the waveform packet, 29 bytes.
struct LazWavepacket14Context {
    bool used;
    uint8_t last[29];
    int32_t last_offset_diff;
    uint32_t last_offset_symbol;
    LazSymbolModel index, offset_symbol[4];
    LazIntegerDecompressor offset_diff, packet_size, return_point, xyz;
};

struct LazWavepacket14Decoder {
    LazWavepacket14Context contexts[4];
    uint32_t current;
    bool version4;
    LazDecoder layer;
    bool present;
};

void laz_wavepacket14_start(LazWavepacket14Decoder &d, const uint8_t *item, uint32_t channel);
// previous: the previous point's item, which an empty layer repeats.
void laz_wavepacket14_next(LazWavepacket14Decoder &d, uint8_t *item, const uint8_t *previous, uint32_t channel);

// BYTE14: one layer per extra byte. The buffers are sized once per chunk.
struct LazByte14Decoder {
    uint32_t count;   // extra bytes a point
    uint32_t current;
    bool version4;
    bool used[4];
    std::vector<uint8_t> last;               // count bytes per context
    std::vector<LazDecoder> layers;          // one per byte
    std::vector<uint32_t> model_slot;        // per byte: its models' index, or UINT32_MAX for an empty layer
    std::vector<LazSymbolModel> models;      // per context, one per non-empty layer
    uint32_t present;                        // non-empty layers
};

// Sizes the buffers for count bytes; layers and model_slot are filled by the caller.
void laz_byte14_prepare(LazByte14Decoder &d, uint32_t count);
void laz_byte14_start(LazByte14Decoder &d, const uint8_t *item, uint32_t channel);
void laz_byte14_next(LazByte14Decoder &d, uint8_t *item, uint32_t channel);

#endif
