// RGB14, RGBNIR14 and BYTE14 of layered LAZ chunks, item versions 3 and 4.
//
// Version 3 behaviour kept for exactness: POINT14 names a channel only where
// it changes and 0 on every other point, so these items switch contexts far
// more often than the channel does. When they switch to a context that is in
// use already, version 3 predicts from, and stores into, the item of the
// context it leaves on that one point, with the new context's models; only a
// new context takes its first item over at once. Version 4 always predicts
// from the context it switches to.
#include "VELMORA_LiDAR_laz_items14.h"

#include <cstring>

namespace {

// Wraps the sum of a decoded difference byte and its prediction modulo 256; for example, 200 + 100
// = 300 gives 44.
inline uint32_t fold8(uint32_t v) { return v & 0xFF; }
// Keeps a predicted byte within 0-255; for example, a change of -30 on a last value of 20 predicts
// 0, not -10.
inline uint32_t clamp8(int32_t v) { return v < 0 ? 0u : (v > 255 ? 255u : static_cast<uint32_t>(v)); }

// Copies all four 16-bit values from the given source and clears diff_ready, so the eight
// difference models are set up only on their first symbol. The used-bit models are set up only for
// layers the chunk holds.
void start_rgb_context(LazRgb14Decoder &d, uint32_t channel, const uint16_t *from) {
    LazRgb14Context &c = d.contexts[channel];
    c.used = true;
    std::memcpy(c.last, from, sizeof c.last);
    c.diff_ready = 0;
    if (d.rgb_present) laz_init_symbol_model(c.rgb_used, 128);
    if (d.nir_present) laz_init_symbol_model(c.nir_used, 4);
}

// A difference byte from the context's model k (0-5 RGB, 6-7 NIR).
inline uint32_t diff_symbol(LazDecoder &dec, LazRgb14Context &m, uint32_t k) {
    LazSymbolModel &model = k < 6 ? m.rgb_diff[k] : m.nir_diff[k - 6];
    // Bit k of diff_ready marks this model as set up in the current context; the first use sets it
    // up with 256 symbols.
    if (!((m.diff_ready >> k) & 1)) [[unlikely]] {
        laz_init_symbol_model(model, 256);
        m.diff_ready = static_cast<uint8_t>(m.diff_ready | (1u << k));
    }
    return laz_decode_symbol(dec, model);
}

// Switches current to channel and returns the context whose last item this
// point predicts from; start(from) sets up an unused channel from the context
// it leaves.
template <typename Start>
uint32_t switch_context(uint32_t &current, bool version4, bool channel_used, uint32_t channel, Start start) {
    // Without a switch, or on a version 3 switch to a used channel, the point predicts from the
    // context being left. An unused channel is first filled from that context, and then predicts
    // from itself.
    uint32_t owner = current;
    if (channel != current) {
        current = channel;
        if (!channel_used) {
            start(owner);
            owner = channel;
        } else if (version4) {
            owner = channel;
        }
    }
    return owner;
}

// Red, green and blue of one point against last, as RGB12 does.
void decode_rgb(LazDecoder &dec, LazRgb14Context &m, const uint16_t *last, uint16_t *rgb) {
    // Bits 0/1 flag changed low/high bytes of red, 2/3 of green, 4/5 of blue. Bit 6 flags that
    // green and blue differ from red.
    const uint32_t used = laz_decode_symbol(dec, m.rgb_used);
    uint32_t lo0 = last[0] & 0xFF, hi0 = last[0] >> 8;
    if (used & 1) lo0 = fold8(diff_symbol(dec, m, 0) + lo0);
    if (used & 2) hi0 = fold8(diff_symbol(dec, m, 1) + hi0);
    rgb[0] = static_cast<uint16_t>(lo0 | (hi0 << 8));
    // Without bit 6, green and blue repeat the red just decoded.
    if (!(used & (1u << 6))) {
        rgb[1] = rgb[2] = rgb[0];
        return;
    }
    // Green's low byte is predicted as its last value plus red's change; for example, red 100→110
    // and last green 50 predict 60.
    int32_t diff = static_cast<int32_t>(lo0) - (last[0] & 0xFF);
    uint32_t lo1 = last[1] & 0xFF, lo2 = last[2] & 0xFF;
    if (used & 4) lo1 = fold8(diff_symbol(dec, m, 2) + clamp8(diff + (last[1] & 0xFF)));
    if (used & 16) {
        // Blue is predicted from the mean of the red and green changes; for example, +10 and +4
        // give +7, and the division truncates toward zero.
        diff = (diff + (static_cast<int32_t>(lo1) - (last[1] & 0xFF))) / 2;
        lo2 = fold8(diff_symbol(dec, m, 4) + clamp8(diff + (last[2] & 0xFF)));
    }
    diff = static_cast<int32_t>(hi0) - (last[0] >> 8);
    uint32_t hi1 = last[1] >> 8, hi2 = last[2] >> 8;
    if (used & 8) hi1 = fold8(diff_symbol(dec, m, 3) + clamp8(diff + (last[1] >> 8)));
    if (used & 32) {
        diff = (diff + (static_cast<int32_t>(hi1) - (last[1] >> 8))) / 2;
        hi2 = fold8(diff_symbol(dec, m, 5) + clamp8(diff + (last[2] >> 8)));
    }
    rgb[1] = static_cast<uint16_t>(lo1 | (hi1 << 8));
    rgb[2] = static_cast<uint16_t>(lo2 | (hi2 << 8));
}

// NIR uses the red scheme alone: one used symbol, then the low and high bytes, each relative to
// its own last byte.
uint16_t decode_nir(LazDecoder &dec, LazRgb14Context &m, uint16_t last) {
    const uint32_t used = laz_decode_symbol(dec, m.nir_used);
    uint32_t lo = last & 0xFF, hi = last >> 8;
    if (used & 1) lo = fold8(diff_symbol(dec, m, 6) + lo);
    if (used & 2) hi = fold8(diff_symbol(dec, m, 7) + hi);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// Models and integer decompressors are set up only when the chunk holds the layer; the predictions
// are always copied.
void start_wavepacket_context(LazWavepacket14Decoder &d, uint32_t channel, const uint8_t *from) {
    LazWavepacket14Context &c = d.contexts[channel];
    c.used = true;
    std::memcpy(c.last, from, sizeof c.last);
    c.last_offset_diff = 0;
    c.last_offset_symbol = 0;
    if (d.present) {
        laz_init_symbol_model(c.index, 256);
        for (LazSymbolModel &m : c.offset_symbol) laz_init_symbol_model(m, 4);
        laz_init_integer_decompressor(c.offset_diff, 32, 1);
        laz_init_integer_decompressor(c.packet_size, 32, 1);
        laz_init_integer_decompressor(c.return_point, 32, 1);
        laz_init_integer_decompressor(c.xyz, 32, 3);
    }
}

// memcpy reads a field at any byte offset without alignment demands, in host byte order.
template <typename T>
T field(const uint8_t *item, size_t at) {
    T v;
    std::memcpy(&v, item + at, sizeof v);
    return v;
}

template <typename T>
void set_field(uint8_t *item, size_t at, T v) {
    std::memcpy(item + at, &v, sizeof v);
}

void start_byte_context(LazByte14Decoder &d, uint32_t channel, const uint8_t *from) {
    d.used[channel] = true;
    std::memcpy(&d.last[static_cast<size_t>(channel) * d.count], from, d.count);
    LazSymbolModel *models = &d.models[static_cast<size_t>(channel) * d.present];
    for (uint32_t i = 0; i < d.present; ++i) laz_init_symbol_model(models[i], 256);
}

}  // namespace

// Zero-filling the four values leaves NIR at 0 for RGB14, whose raw item holds only 6 bytes. Every
// context is marked unused before the first one starts.
void laz_rgb14_start(LazRgb14Decoder &d, const uint8_t *item, uint32_t channel) {
    uint16_t first[4] = {0, 0, 0, 0};
    std::memcpy(first, item, d.nir ? 8 : 6);
    for (LazRgb14Context &c : d.contexts) c.used = false;
    d.current = channel;
    start_rgb_context(d, channel, first);
}

void laz_rgb14_next(LazRgb14Decoder &d, uint8_t *item, uint32_t channel) {
    // channel & 3 keeps every context index within 0-3, whatever value is passed.
    const uint32_t owner = switch_context(d.current, d.version4, d.contexts[channel & 3].used, channel & 3, [&](uint32_t from) {
        start_rgb_context(d, channel & 3, d.contexts[from].last);
    });
    // Predictions come from the owner's last values, but models come from the current context. In
    // version 3, the decoded values are therefore written back into the context just left.
    uint16_t *last = d.contexts[owner].last;
    LazRgb14Context &models = d.contexts[d.current];
    if (d.rgb_present) {
        uint16_t rgb[3];
        decode_rgb(d.rgb_layer, models, last, rgb);
        std::memcpy(last, rgb, sizeof rgb);
    }
    // Without NIR, or with an empty NIR layer, last[3] stays as it was.
    if (d.nir && d.nir_present) last[3] = decode_nir(d.nir_layer, models, last[3]);
    // The whole prediction is copied out, so empty layers repeat the owner's last values.
    std::memcpy(item, last, d.nir ? 8 : 6);
}

void laz_wavepacket14_start(LazWavepacket14Decoder &d, const uint8_t *item, uint32_t channel) {
    for (LazWavepacket14Context &c : d.contexts) c.used = false;
    d.current = channel;
    start_wavepacket_context(d, channel, item);
}

void laz_wavepacket14_next(LazWavepacket14Decoder &d, uint8_t *item, const uint8_t *previous, uint32_t channel) {
    const uint32_t owner = switch_context(d.current, d.version4, d.contexts[channel & 3].used, channel & 3,
                                          [&](uint32_t from) {
                                              start_wavepacket_context(d, channel & 3, d.contexts[from].last);
                                          });
    // An empty layer repeats the previous point's 29 bytes, and no context's last item changes.
    if (!d.present) {
        std::memcpy(item, previous, 29);
        return;
    }
    uint8_t *last = d.contexts[owner].last;
    LazWavepacket14Context &c = d.contexts[d.current];
    LazDecoder &dec = d.layer;
    item[0] = static_cast<uint8_t>(laz_decode_symbol(dec, c.index));
    // The offset symbol is decoded in the context of the previous one. 0 keeps the offset, 1 adds
    // the last packet size, 2 adds a decoded difference, and any other value reads a raw 64-bit
    // offset.
    c.last_offset_symbol = laz_decode_symbol(dec, c.offset_symbol[c.last_offset_symbol & 3]) & 3;
    const uint64_t last_offset = field<uint64_t>(last, 1);
    const uint32_t last_size = field<uint32_t>(last, 9);
    uint64_t offset;
    switch (c.last_offset_symbol) {
    case 0: offset = last_offset; break;
    case 1: offset = last_offset + last_size; break;
    case 2:
        c.last_offset_diff = laz_decompress_integer(c.offset_diff, dec, c.last_offset_diff, 0);
        offset = last_offset + static_cast<uint64_t>(static_cast<int64_t>(c.last_offset_diff));
        break;
    default: offset = laz_read_int64(dec); break;
    }
    set_field(item, 1, offset);
    // Size, return point and x, y, z are predicted from the owner's item. The three axes share one
    // decompressor, with the axis as its context.
    set_field(item, 9, laz_decompress_integer(c.packet_size, dec, field<int32_t>(last, 9), 0));
    set_field(item, 13, laz_decompress_integer(c.return_point, dec, field<int32_t>(last, 13), 0));
    for (uint32_t axis = 0; axis < 3; ++axis)
        set_field(item, 17 + 4 * axis, laz_decompress_integer(c.xyz, dec, field<int32_t>(last, 17 + 4 * axis), axis));
    // Stores the new item as the owner's prediction for its next point.
    std::memcpy(last, item, 29);
}

// Gives four contexts of count zero bytes each and marks every byte's layer empty, until the
// caller fills layers, model_slot and present.
void laz_byte14_prepare(LazByte14Decoder &d, uint32_t count) {
    d.count = count;
    d.last.assign(static_cast<size_t>(count) * 4, 0);
    d.layers.resize(count);
    d.model_slot.assign(count, UINT32_MAX);
    d.present = 0;
}

void laz_byte14_start(LazByte14Decoder &d, const uint8_t *item, uint32_t channel) {
    // Models are sized here from present, so present must be final before this call.
    d.models.resize(static_cast<size_t>(d.present) * 4);
    for (bool &u : d.used) u = false;
    d.current = channel;
    start_byte_context(d, channel, item);
}

void laz_byte14_next(LazByte14Decoder &d, uint8_t *item, uint32_t channel) {
    const uint32_t owner = switch_context(d.current, d.version4, d.used[channel & 3], channel & 3, [&](uint32_t from) {
        start_byte_context(d, channel & 3, &d.last[static_cast<size_t>(from) * d.count]);
    });
    uint8_t *last = &d.last[static_cast<size_t>(owner) * d.count];
    // The current context's models start at current × present; model_slot indexes within them.
    LazSymbolModel *models = &d.models[static_cast<size_t>(d.current) * d.present];
    for (uint32_t i = 0; i < d.count; ++i) {
        const uint32_t slot = d.model_slot[i];
        // A byte whose layer is empty keeps the owner's last value.
        if (slot != UINT32_MAX)
            last[i] = static_cast<uint8_t>(last[i] + laz_decode_symbol(d.layers[i], models[slot]));
    }
    std::memcpy(item, last, d.count);
}
