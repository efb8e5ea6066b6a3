// Layered LAZ chunks (compressor 3). A chunk holds the first point raw, the
// number of points, the byte size of every layer (nine for POINT14, one for
// RGB14, two for RGBNIR14, one per extra byte), then the layers back to back.
// Each non-empty layer is an arithmetic stream of its own, decoded over
// exactly its own bytes, which its points must use up to the last; an empty
// layer means the field never changes in the chunk.
#include "VELMORA_LiDAR_laz14.h"

#include "VELMORA_LiDAR_laz_entropy.h"
#include "VELMORA_LiDAR_laz_items14.h"
#include "VELMORA_LiDAR_laz_point14.h"
#include "VELMORA_LiDAR_refusal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// Item types as the LASzip VLR numbers them.
constexpr uint16_t item_point14 = 10;
constexpr uint16_t item_rgb14 = 11;
constexpr uint16_t item_rgbnir14 = 12;
constexpr uint16_t item_wavepacket14 = 13;
constexpr uint16_t item_byte14 = 14;

constexpr const char *refusal_version =
    "LAZ items of versions other than 2, 3 and 4 are not supported in layered chunks";
constexpr const char *refusal_first = "the first LAZ item of a layered chunk is not a 30-byte POINT14";
constexpr const char *refusal_items =
    "the LAZ items of a layered chunk are not POINT14, then RGB14 or RGBNIR14, WAVEPACKET14, BYTE14";

// The items of a layered chunk, as the decoder needs them.
struct LayeredItems {
    bool rgb, nir;          // RGB14 (rgb), RGBNIR14 (rgb and nir)
    bool wavepacket;        // WAVEPACKET14
    uint32_t extra_bytes;   // BYTE14 size, 0 without
    bool point_v4, rgb_v4, wavepacket_v4, bytes_v4;
    uint32_t record_bytes;  // sum of the item sizes
};

bool supported_version(uint16_t v) { return v >= 2 && v <= 4; }

// nullptr and the items, or the reason they are refused.
const char *read_items(const LazVlr &vlr, LayeredItems &items) {
    items = LayeredItems{};
    if (vlr.num_items == 0 || vlr.num_items > 16) return refusal_first;
    for (uint16_t i = 0; i < vlr.num_items; ++i)
        if (!supported_version(vlr.items[i].version)) return refusal_version;
    const LazItem &first = vlr.items[0];
    if (first.type != item_point14 || first.size != 30) return refusal_first;
    items.point_v4 = first.version == 4;
    items.record_bytes = 30;
    uint16_t i = 1;
    if (i < vlr.num_items && (vlr.items[i].type == item_rgb14 || vlr.items[i].type == item_rgbnir14)) {
        const LazItem &colour = vlr.items[i];
        items.rgb = true;
        items.nir = colour.type == item_rgbnir14;
        if (colour.size != (items.nir ? 8 : 6)) return refusal_items;
        items.rgb_v4 = colour.version == 4;
        items.record_bytes += colour.size;
        ++i;
    }
    if (i < vlr.num_items && vlr.items[i].type == item_wavepacket14) {
        if (vlr.items[i].size != 29) return refusal_items;
        items.wavepacket = true;
        items.wavepacket_v4 = vlr.items[i].version == 4;
        items.record_bytes += 29;
        ++i;
    }
    if (i < vlr.num_items && vlr.items[i].type == item_byte14) {
        const LazItem &bytes = vlr.items[i];
        if (bytes.size == 0) return refusal_items;
        items.extra_bytes = bytes.size;
        items.bytes_v4 = bytes.version == 4;
        items.record_bytes += bytes.size;
        ++i;
    }
    if (i != vlr.num_items) return refusal_items;
    return nullptr;
}

// One layer's place in the chunk.
struct LayerRange {
    const uint8_t *begin;
    uint32_t size;
};

// Models and decoders of one chunk. Kept from chunk to chunk on each thread,
// so that a chunk only re-initialises them (as the format demands) and
// allocates nothing once the first chunk of its kind has been decoded.
struct LayeredState {
    LazPoint14Decoder point;
    LazRgb14Decoder rgb;
    LazWavepacket14Decoder wavepacket;
    LazByte14Decoder bytes;
    std::vector<LayerRange> ranges;
    std::vector<LazDecoder *> open;       // decoders of the non-empty layers
    std::vector<uint32_t> open_index;     // their places among the layers
};

// Extra bytes beyond this many are not kept for the next chunk.
constexpr uint32_t kept_extra_bytes = 256;

LayeredState &thread_state() {
    thread_local std::unique_ptr<LayeredState> state;
    if (!state) state.reset(new LayeredState);
    return *state;
}

LazChunkResult failure(uint64_t decoded, const char *format, ...) __attribute__((format(printf, 2, 3)));
LazChunkResult failure(uint64_t decoded, const char *format, ...) {
    LazChunkResult r{};
    r.decoded = decoded;
    va_list args;
    va_start(args, format);
    r.reason = reason_vprintf(format, args);
    va_end(args);
    return r;
}

uint32_t read_u32(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The name of layer i in the chunk's order of layers, for reasons.
void layer_name(const LayeredItems &items, uint32_t i, char *out, size_t size) {
    if (i < LAZ14_LAYERS) {
        std::snprintf(out, size, "%s", laz_point14_layer_names[i]);
        return;
    }
    i -= LAZ14_LAYERS;
    if (items.rgb) {
        if (i == 0) {
            std::snprintf(out, size, "RGB");
            return;
        }
        if (items.nir && i == 1) {
            std::snprintf(out, size, "NIR");
            return;
        }
        i -= items.nir ? 2 : 1;
    }
    if (items.wavepacket) {
        if (i == 0) {
            std::snprintf(out, size, "wave packet");
            return;
        }
        i -= 1;
    }
    std::snprintf(out, size, "extra byte %u", i + 1);
}

// Sets up the decoder of a non-empty layer; false when it is too short to start.
bool open_layer(LazDecoder &d, const LayerRange &range) {
    return laz_init_decoder(d, range.begin, range.begin + range.size);
}

LazChunkResult decode_layers(LayeredState &state, const LayeredItems &items, uint64_t points, LazRecordRoom &room,
                             uint32_t open_count);

}  // namespace

const char *laz_layered_items_refusal(const LazVlr &vlr) {
    LayeredItems items;
    return read_items(vlr, items);
}

namespace {

// Layer sizes: POINT14's nine, then RGB (and NIR), wave packet, then one per extra byte.
uint32_t layer_count_of(const LayeredItems &items) {
    return LAZ14_LAYERS + (items.rgb ? 1 : 0) + (items.nir ? 1 : 0) + (items.wavepacket ? 1 : 0) + items.extra_bytes;
}

// Each layer's place in the chunk, from the sizes at sizes_at; the layers
// follow the sizes and must end where the chunk does. A reason otherwise.
LazChunkResult place_layers(const LayeredItems &items, const uint8_t *chunk, size_t bytes, size_t sizes_at,
                            uint32_t layer_count, std::vector<LayerRange> &ranges) {
    ranges.resize(layer_count);
    size_t at = sizes_at + static_cast<size_t>(layer_count) * 4;
    for (uint32_t i = 0; i < layer_count; ++i) {
        const uint32_t size = read_u32(chunk + sizes_at + static_cast<size_t>(i) * 4);
        if (size > bytes - at) {
            char name[48];
            layer_name(items, i, name, sizeof name);
            return failure(0, "the %s layer (%u bytes) runs past the end of the chunk (%zu bytes)", name, size,
                           bytes);
        }
        ranges[i] = LayerRange{chunk + at, size};
        at += size;
    }
    if (at != bytes)
        return failure(0, "the layers end %zu bytes before the end of the chunk", bytes - at);
    return LazChunkResult{};
}

// The layers set up so far: how many are open, the next in the chunk's
// order, and the first one too short to start (UINT32_MAX while none).
struct OpenedLayers {
    uint32_t count = 0;
    uint32_t next = 0;
    uint32_t failed = UINT32_MAX;
};

// Sets up the decoder of layer i and lists it among the open layers, for
// the checks after every point.
void open_listed(LayeredState &state, OpenedLayers &o, LazDecoder &d, uint32_t i) {
    if (!open_layer(d, state.ranges[i])) {
        o.failed = i;
        return;
    }
    state.open[o.count] = &d;
    state.open_index[o.count++] = i;
}

void open_point_layers(LayeredState &state, const LayeredItems &items, OpenedLayers &o) {
    LazPoint14Decoder &point = state.point;
    point.version4 = items.point_v4;
    for (uint32_t i = 0; i < LAZ14_LAYERS && o.failed == UINT32_MAX; ++i) {
        point.layer_present[i] = state.ranges[i].size != 0;
        if (point.layer_present[i]) open_listed(state, o, point.layers[i], i);
    }
    o.next = LAZ14_LAYERS;
}

void open_colour_layers(LayeredState &state, const LayeredItems &items, OpenedLayers &o) {
    LazRgb14Decoder &rgb = state.rgb;
    rgb.nir = items.nir;
    rgb.version4 = items.rgb_v4;
    rgb.rgb_present = state.ranges[o.next].size != 0;
    if (rgb.rgb_present) open_listed(state, o, rgb.rgb_layer, o.next);
    ++o.next;
    rgb.nir_present = false;
    if (items.nir && o.failed == UINT32_MAX) {
        rgb.nir_present = state.ranges[o.next].size != 0;
        if (rgb.nir_present) open_listed(state, o, rgb.nir_layer, o.next);
        ++o.next;
    }
}

void open_wavepacket_layer(LayeredState &state, const LayeredItems &items, OpenedLayers &o) {
    LazWavepacket14Decoder &wave = state.wavepacket;
    wave.version4 = items.wavepacket_v4;
    wave.present = state.ranges[o.next].size != 0;
    if (wave.present) open_listed(state, o, wave.layer, o.next);
    ++o.next;
}

// An empty extra byte layer gets no model: the byte never changes.
void open_extra_byte_layers(LayeredState &state, const LayeredItems &items, OpenedLayers &o) {
    LazByte14Decoder &extra = state.bytes;
    laz_byte14_prepare(extra, items.extra_bytes);
    extra.version4 = items.bytes_v4;
    for (uint32_t b = 0; b < items.extra_bytes && o.failed == UINT32_MAX; ++b, ++o.next) {
        if (state.ranges[o.next].size == 0) continue;
        extra.model_slot[b] = extra.present++;
        open_listed(state, o, extra.layers[b], o.next);
    }
}

// Sets up the decoders of the non-empty layers, item by item, up to the
// first that is too short to start.
OpenedLayers open_layers(LayeredState &state, const LayeredItems &items, uint32_t layer_count) {
    state.open.resize(layer_count);
    state.open_index.resize(layer_count);
    OpenedLayers o;
    open_point_layers(state, items, o);
    if (items.rgb && o.failed == UINT32_MAX) open_colour_layers(state, items, o);
    if (items.wavepacket && o.failed == UINT32_MAX) open_wavepacket_layer(state, items, o);
    if (items.extra_bytes && o.failed == UINT32_MAX) open_extra_byte_layers(state, items, o);
    return o;
}

// Seeds every item's predictions from the raw first point.
void start_items(LayeredState &state, const LayeredItems &items, const uint8_t *first) {
    const uint32_t rgb_at = 30;
    const uint32_t wave_at = 30 + (items.rgb ? (items.nir ? 8 : 6) : 0);
    const uint32_t bytes_at = wave_at + (items.wavepacket ? 29 : 0);
    const uint32_t first_channel = laz_point14_start(state.point, first);
    if (items.rgb) laz_rgb14_start(state.rgb, first + rgb_at, first_channel);
    if (items.wavepacket) laz_wavepacket14_start(state.wavepacket, first + wave_at, first_channel);
    if (items.extra_bytes) laz_byte14_start(state.bytes, first + bytes_at, first_channel);
}

LazChunkResult decode_chunk(const LazVlr &vlr, const uint8_t *chunk, size_t bytes, uint64_t points,
                            LazRecordRoom &room) {
    const uint16_t record_length = room.record_length;
    LayeredItems items;
    if (const char *refusal = read_items(vlr, items)) return failure(0, "%s", refusal);
    if (items.record_bytes != record_length)
        return failure(0, "the LAZ items make up %u bytes, not the point record's %u", items.record_bytes,
                       record_length);
    if (points == 0) return LazChunkResult{};
    if (bytes < record_length) return failure(0, "the chunk (%zu bytes) ends inside its first point", bytes);

    // The first point, the number of points, then the layer sizes.
    const uint32_t layer_count = layer_count_of(items);
    const size_t sizes_at = static_cast<size_t>(record_length) + 4;
    if (bytes < sizes_at + static_cast<size_t>(layer_count) * 4)
        return failure(0, "the chunk (%zu bytes) ends inside its layer sizes", bytes);
    LayeredState &state = thread_state();
    const LazChunkResult placed = place_layers(items, chunk, bytes, sizes_at, layer_count, state.ranges);
    if (!placed.reason.empty()) return placed;

    if (room.room == 0 && !laz_grow_room(room, points)) return failure(0, "not enough memory");
    std::memcpy(room.records, chunk, record_length);
    if (points == 1) return LazChunkResult{1, {}};
    if (state.ranges[LAZ14_XY].size == 0)
        return failure(1, "the %s layer is empty", laz_point14_layer_names[LAZ14_XY]);

    const OpenedLayers opened = open_layers(state, items, layer_count);
    if (opened.failed != UINT32_MAX) {
        char name[48];
        layer_name(items, opened.failed, name, sizeof name);
        return failure(1, "the %s layer (%u bytes) is too short to decode", name, state.ranges[opened.failed].size);
    }
    start_items(state, items, room.records);
    const LazChunkResult result = decode_layers(state, items, points, room, opened.count);
    if (items.extra_bytes > kept_extra_bytes) state.bytes = LazByte14Decoder{};
    return result;
}

// Decodes points [first, end) into records. Returns end, or the point at
// which the decoder of open layer *failed failed.
uint64_t decode_points(LayeredState &state, const LayeredItems &items, uint64_t first, uint64_t end,
                       uint8_t *records, uint16_t record_length, uint32_t open_count, uint32_t *failed) {
    LazPoint14Decoder &point = state.point;
    LazRgb14Decoder &rgb = state.rgb;
    LazWavepacket14Decoder &wave = state.wavepacket;
    LazByte14Decoder &extra = state.bytes;
    const uint32_t rgb_at = 30;
    const uint32_t wave_at = 30 + (items.rgb ? (items.nir ? 8 : 6) : 0);
    const uint32_t bytes_at = wave_at + (items.wavepacket ? 29 : 0);
    uint8_t *record = records + (first - 1) * record_length;
    for (uint64_t p = first; p < end; ++p) {
        record += record_length;
        const uint32_t channel = laz_point14_next(point, record);
        if (items.rgb) laz_rgb14_next(rgb, record + rgb_at, channel);
        if (items.wavepacket)
            laz_wavepacket14_next(wave, record + wave_at, record - record_length + wave_at, channel);
        if (items.extra_bytes) laz_byte14_next(extra, record + bytes_at, channel);
        for (uint32_t i = 0; i < open_count; ++i) {
            if (!laz_decoder_failed(*state.open[i])) continue;
            *failed = i;
            return p;
        }
    }
    return end;
}

// The XY layer decides at every point the channel, the returns and which
// fields change, so damage in it shows as another layer running out or
// left over. It depends on no other layer: decoded on its own from point
// `from` to the chunk's end, a sound one ends exactly where its bytes do.
// The other layers are set aside; the chunk is given up by then.
bool xy_layer_sound(LazPoint14Decoder &point, uint64_t from, uint64_t points) {
    for (uint32_t i = 0; i < LAZ14_LAYERS; ++i)
        if (i != LAZ14_XY) point.layer_present[i] = false;
    const LazDecoder &xy = point.layers[LAZ14_XY];
    uint8_t scratch[30];
    for (uint64_t p = from; p < points && !laz_decoder_failed(xy); ++p) laz_point14_next(point, scratch);
    return !laz_decoder_failed(xy) && xy.next == xy.end;
}

// The reason for a decoder that failed at point p (from 0) of the chunk.
LazChunkResult layer_failure(LayeredState &state, const LayeredItems &items, uint32_t failed, uint64_t p,
                             uint64_t points) {
    char name[48];
    const uint32_t layer = state.open_index[failed];
    if (layer != LAZ14_XY && !xy_layer_sound(state.point, p + 1, points))
        return failure(p, "the %s layer holds corrupt data, at point %llu of the chunk",
                       laz_point14_layer_names[LAZ14_XY], static_cast<unsigned long long>(p + 1));
    layer_name(items, layer, name, sizeof name);
    return failure(p, state.open[failed]->overrun ? "the %s layer ends early, at point %llu of the chunk"
                                                  : "the %s layer holds corrupt data, at point %llu of the chunk",
                   name, static_cast<unsigned long long>(p + 1));
}

// A writer ends each layer's stream exactly where the decoder's reads end
// (the decoder reads 4 bytes to start and one at every renormalisation, the
// encoder writes one at every renormalisation and 4 when it ends), and
// leaves the decoder in the state laz_decoder_ends_as_written knows. A layer
// with bytes left over, or that ends otherwise, does not hold the points
// written; the XY layer, which the others follow, is named first. No point
// of the chunk can then be vouched for.
LazChunkResult layer_end_failure(LayeredState &state, const LayeredItems &items, uint32_t open_count) {
    for (uint32_t i = 0; i < open_count; ++i) {
        const LazDecoder &d = *state.open[i];
        if (d.next == d.end && laz_decoder_ends_as_written(d)) continue;
        char name[48];
        layer_name(items, state.open_index[i], name, sizeof name);
        const size_t left = static_cast<size_t>(d.end - d.next);
        if (left != 0)
            return failure(0, "the %s layer holds corrupt data: %zu byte%s left after the last point", name, left,
                           left == 1 ? "" : "s");
        return failure(0, "the %s layer holds corrupt data: it does not end as its last point leaves it", name);
    }
    return LazChunkResult{};
}

// Every point after the raw first one, into a room that grows with the
// points decoded; then every layer's end.
LazChunkResult decode_layers(LayeredState &state, const LayeredItems &items, uint64_t points, LazRecordRoom &room,
                             uint32_t open_count) {
    uint64_t done = 1;
    while (done < points) {
        if (done == room.room && !laz_grow_room(room, points)) return failure(done, "not enough memory");
        uint32_t failed = UINT32_MAX;
        done = decode_points(state, items, done, laz_room_end(room, points), room.records, room.record_length,
                             open_count, &failed);
        if (failed != UINT32_MAX) return layer_failure(state, items, failed, done, points);
    }
    const LazChunkResult end = layer_end_failure(state, items, open_count);
    if (!end.reason.empty()) return end;
    return LazChunkResult{points, {}};
}

}  // namespace

LazChunkResult laz_decode_layered_into(const LazVlr &vlr, const uint8_t *chunk, size_t bytes, uint64_t points,
                                       LazRecordRoom &room) {
    // The models are allocated when a chunk first needs them; many extra bytes
    // a point need many of them.
    try {
        return decode_chunk(vlr, chunk, bytes, points, room);
    } catch (const std::bad_alloc &) {
        thread_state().bytes = LazByte14Decoder{};
        return failure(0, "not enough memory for the chunk's models");
    }
}

LazChunkResult laz_decode_layered_chunk(const LazVlr &vlr, const uint8_t *chunk, size_t bytes,
                                        uint64_t points, uint8_t *records, uint16_t record_length) {
    LazRecordRoom room = laz_fixed_room(records, points, record_length);
    return laz_decode_layered_into(vlr, chunk, bytes, points, room);
}
