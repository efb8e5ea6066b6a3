// Decoding of point-wise LAZ chunks of point formats 0-3: the first point
// stored raw, then one arithmetic stream with the items of every further
// point in record order.
#include "VELMORA_LiDAR_laz_items10.h"
#include "VELMORA_LiDAR_refusal.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

namespace {


// Loads and stores go through memcpy, so record fields need no alignment; bytes are taken in host
// order.
inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
// Clamps a prediction into a byte, 0 to 255.
inline uint8_t clamp8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// There is one 256-symbol model per value of the previous byte, each set up on its first use in
// the chunk; init_point10 clears the ready flags.
inline LazSymbolModel &keyed(LazByteKeyedModels &set, uint8_t key)
{
    if (!set.ready[key]) [[unlikely]] {
        laz_init_symbol_model(set.models[key], 256);
        set.ready[key] = true;
    }
    return set.models[key];
}

// The first record's 20 bytes become the running record that each point updates and then copies
// out.
void init_point10(LazPoint10Work &p, const uint8_t *first)
{
    std::memcpy(p.last, first, 20);
    store16(p.last + 12, 0);  // intensity predictions start from 0, not from the first point
    std::memset(p.last_intensity, 0, sizeof p.last_intensity);
    std::memset(p.last_height, 0, sizeof p.last_height);
    for (int i = 0; i < 16; ++i) {
        laz_init_median5(p.median_x[i]);
        laz_init_median5(p.median_y[i]);
    }
    // The six change flags, one per field group, form one symbol of 64.
    laz_init_symbol_model(p.changed, 64);
    std::memset(p.bit_byte.ready, 0, 256);
    std::memset(p.classification.ready, 0, 256);
    std::memset(p.user_data.ready, 0, 256);
    laz_init_symbol_model(p.scan_angle[0], 256);
    laz_init_symbol_model(p.scan_angle[1], 256);
    // Intensity is keyed by return class up to 3 and dx by single return. dy and z are keyed by
    // single return plus the even part of the previous k.
    laz_init_integer_decompressor(p.intensity, 16, 4);
    laz_init_integer_decompressor(p.point_source, 16, 1);
    laz_init_integer_decompressor(p.dx, 32, 2);
    laz_init_integer_decompressor(p.dy, 32, 22);
    laz_init_integer_decompressor(p.z, 32, 20);
}

// Record bytes: X 0, Y 4, Z 8, intensity 12, return byte 14, class 15,
// scan angle 16, user data 17, point source 18.
inline void decode_point10(LazPoint10Work &p, LazDecoder &d, uint8_t *out)
{
    // p.last holds the previous point: each flagged field is decoded in record order, and each
    // unflagged one repeats.
    uint8_t *last = p.last;
    // Flag bits: 32 return byte, 16 intensity, 8 classification, 4 scan angle, 2 user data, 1
    // point source.
    const uint32_t changed = laz_decode_symbol(d, p.changed);
    if (changed & 32)
        last[14] = uint8_t(laz_decode_symbol(d, keyed(p.bit_byte, last[14])));
    // r is the low 3 bits of the return byte and n the next 3. m, looked up in laz_return_map,
    // selects the per-return predictions, and l = |n - r| selects the height.
    const uint32_t r = last[14] & 7, n = (last[14] >> 3) & 7;
    const uint32_t m = laz_return_map[n][r];
    const uint32_t l = n > r ? n - r : r - n;
    if (changed & 16)
        p.last_intensity[m] = uint16_t(
            laz_decompress_integer(p.intensity, d, p.last_intensity[m], m < 3 ? m : 3));
    // The intensity is stored whether or not it changed, because the running record may hold
    // another return class's intensity.
    store16(last + 12, p.last_intensity[m]);
    if (changed & 8)
        last[15] = uint8_t(laz_decode_symbol(d, keyed(p.classification, last[15])));
    // The angle byte is its old value plus the symbol, wrapping at 256. Its model is chosen by bit
    // 6 of the return byte.
    if (changed & 4)
        last[16] = uint8_t(last[16] + laz_decode_symbol(d, p.scan_angle[(last[14] >> 6) & 1]));
    if (changed & 2)
        last[17] = uint8_t(laz_decode_symbol(d, keyed(p.user_data, last[17])));
    if (changed & 1)
        store16(last + 18, uint16_t(laz_decompress_integer(p.point_source, d, load16(last + 18))));

    // single is 1 when n is 1, and it is the dx context.
    const uint32_t single = n == 1;
    // X moves by a corrector added to the median of recent dx values of the same return class; the
    // sum wraps as unsigned.
    const int32_t dx = laz_decompress_integer(p.dx, d, laz_median5(p.median_x[m]), single);
    store32(last, load32(last) + uint32_t(dx));
    laz_add_median5(p.median_x[m], dx);

    // The dy context is single plus k rounded down to even and capped at 20, giving 0..21 for 22
    // contexts; k = 7 with a single return gives 7.
    uint32_t k = laz_integer_k(p.dx);
    const int32_t dy = laz_decompress_integer(p.dy, d, laz_median5(p.median_y[m]),
                                              single + (k < 20 ? k & ~1u : 20));
    store32(last + 4, load32(last + 4) + uint32_t(dy));
    laz_add_median5(p.median_y[m], dy);

    // The z context uses the mean of both k, made even and capped at 18, plus single, giving 0..19
    // for 20 contexts.
    k = (laz_integer_k(p.dx) + laz_integer_k(p.dy)) / 2;
    // Z is predicted from the last height of the same l, not from the previous point.
    p.last_height[l] = laz_decompress_integer(p.z, d, p.last_height[l], single + (k < 18 ? k & ~1u : 18));
    store32(last + 8, uint32_t(p.last_height[l]));
    std::memcpy(out, last, 20);
}

// times[0] starts from the first point, and no difference is known, so the first time goes through
// the zero model.
void init_gps(LazGpsWork &g, const uint8_t *first)
{
    std::memcpy(&g.times[0], first, 8);
    g.times[1] = g.times[2] = g.times[3] = 0;
    std::memset(g.diffs, 0, sizeof g.diffs);
    std::memset(g.extremes, 0, sizeof g.extremes);
    g.last = g.next = 0;
    laz_init_symbol_model(g.multi, laz_gps_symbols);
    laz_init_symbol_model(g.zero, 6);
    laz_init_integer_decompressor(g.time, 32, 9);
}

// Takes the next of four slots round-robin. Its high word is predicted from the current time's in
// context 8, and its low word comes raw.
inline void gps_new_sequence(LazGpsWork &g, LazDecoder &d)
{
    g.next = (g.next + 1) & 3;
    const uint32_t high = uint32_t(laz_decompress_integer(g.time, d, int32_t(g.times[g.last] >> 32), 8));
    g.times[g.next] = (uint64_t(high) << 32) | laz_read_int(d);
    g.last = g.next;
    g.diffs[g.last] = 0;
    g.extremes[g.last] = 0;
}

// A large difference becomes the sequence's new one only after it recurs.
inline void gps_extreme(LazGpsWork &g, int32_t diff)
{
    // The count is kept per sequence; on the fourth since it was last reset, the difference
    // replaces the sequence's own.
    if (++g.extremes[g.last] > 3) {
        g.diffs[g.last] = diff;
        g.extremes[g.last] = 0;
    }
}

// Adds the signed difference to the 64-bit time, wrapping.
inline void gps_add(LazGpsWork &g, int32_t diff) { g.times[g.last] += uint64_t(int64_t(diff)); }

// Multiplies in unsigned arithmetic so that overflow wraps instead of being undefined.
inline int32_t scaled(uint32_t factor, int32_t diff) { return int32_t(factor * uint32_t(diff)); }

// Decodes one time into out as 8 bytes in host order.
void decode_gps(LazGpsWork &g, LazDecoder &d, uint8_t *out)
{
    // A valid stream switches to another sequence at most once per time.
    for (int switches = 0; switches < 2; ++switches) {
        // With no difference known, 0 repeats the time and 1 codes a difference from 0 that
        // becomes the sequence's. 2 starts a new sequence, and 3 to 5 switch to one of the other
        // sequences and decode again.
        if (g.diffs[g.last] == 0) {
            const uint32_t s = laz_decode_symbol(d, g.zero);
            if (s == 1) {
                const int32_t diff = laz_decompress_integer(g.time, d, 0, 0);
                g.diffs[g.last] = diff;
                gps_add(g, diff);
                g.extremes[g.last] = 0;
            } else if (s == 2) {
                gps_new_sequence(g, d);
            } else if (s > 2) {
                // s = 3 moves one slot on and s = 5 moves three, mod 4.
                g.last = (g.last + s - 2) & 3;
                continue;
            }
        } else {
            // With a difference known, the symbol picks a multiple of it as prediction: 1 the
            // difference itself, 2 up to below laz_gps_multi that many times, and negative
            // multiples above. Symbol 0 and the extreme multiples count toward replacing the
            // difference.
            const uint32_t s = laz_decode_symbol(d, g.multi);
            const int32_t last_diff = g.diffs[g.last];
            if (s == 1) {
                gps_add(g, laz_decompress_integer(g.time, d, last_diff, 1));
                g.extremes[g.last] = 0;
            } else if (s == 0) {
                const int32_t diff = laz_decompress_integer(g.time, d, 0, 7);
                gps_extreme(g, diff);
                gps_add(g, diff);
            } else if (s < laz_gps_multi) {
                gps_add(g, laz_decompress_integer(g.time, d, scaled(s, last_diff), s < 10 ? 2 : 3));
            } else if (s == laz_gps_multi) {
                const int32_t diff = laz_decompress_integer(g.time, d, scaled(laz_gps_multi, last_diff), 4);
                gps_extreme(g, diff);
                gps_add(g, diff);
            } else if (s < laz_gps_unchanged) {
                const int32_t factor = int32_t(laz_gps_multi) - int32_t(s);  // -1 .. -10
                if (factor > laz_gps_multi_minus) {
                    gps_add(g, laz_decompress_integer(g.time, d, scaled(uint32_t(factor), last_diff), 5));
                } else {
                    const int32_t diff =
                        laz_decompress_integer(g.time, d, scaled(uint32_t(laz_gps_multi_minus), last_diff), 6);
                    gps_extreme(g, diff);
                    gps_add(g, diff);
                }
            } else if (s == laz_gps_code_full) {
                // laz_gps_code_full starts a new sequence; symbols above it switch sequence as 3
                // to 5 do in the zero model.
                gps_new_sequence(g, d);
            } else if (s > laz_gps_code_full) {
                g.last = (g.last + s - laz_gps_code_full) & 3;
                continue;
            }
        }
        // Symbol 0 of the zero model, and any multi symbol that matches no branch, reach here with
        // the time unchanged.
        std::memcpy(out, &g.times[g.last], 8);
        return;
    }
    // A second switch within one time marks the stream corrupt, and the current time is still
    // written.
    laz_mark_corrupt(d);
    std::memcpy(out, &g.times[g.last], 8);
}

// Seven flag bits form a 128-symbol model, with one byte model for each of the six colour bytes.
void init_rgb(LazRgbWork &c, const uint8_t *first)
{
    for (int i = 0; i < 3; ++i)
        c.last[i] = load16(first + 2 * i);
    laz_init_symbol_model(c.used, 128);
    for (auto &m : c.byte_models)
        laz_init_symbol_model(m, 256);
}

inline uint8_t rgb_byte(LazDecoder &d, LazSymbolModel &m, int32_t predicted)
{
    // The symbol is added, wrapping at 256, to the prediction clamped into a byte.
    return uint8_t(laz_decode_symbol(d, m) + clamp8(predicted));
}

inline void decode_rgb(LazRgbWork &c, LazDecoder &d, uint8_t *out)
{
    // Bits 1 and 2 flag red's low and high bytes, 4 and 8 green's, and 16 and 32 blue's; without
    // bit 64, green and blue equal red.
    const uint32_t s = laz_decode_symbol(d, c.used);
    const int32_t r_lo = c.last[0] & 255, r_hi = c.last[0] >> 8;
    const int32_t g_lo = c.last[1] & 255, g_hi = c.last[1] >> 8;
    const int32_t b_lo = c.last[2] & 255, b_hi = c.last[2] >> 8;
    const int32_t nr_lo = (s & 1) ? uint8_t(laz_decode_symbol(d, c.byte_models[0]) + r_lo) : r_lo;
    const int32_t nr_hi = (s & 2) ? uint8_t(laz_decode_symbol(d, c.byte_models[1]) + r_hi) : r_hi;
    uint16_t red = uint16_t(nr_lo | (nr_hi << 8)), green = red, blue = red;
    if (s & 64) {
        // Green and blue are predicted from the change of red (and green).
        int32_t dl = nr_lo - r_lo;
        // Green's low byte is predicted as its old value plus red's change. Blue's is predicted as
        // its old value plus the mean of red's and green's changes: red 100 to 110 with green 50
        // to 64 predicts blue's old value plus 12.
        const int32_t ng_lo = (s & 4) ? rgb_byte(d, c.byte_models[2], dl + g_lo) : g_lo;
        const int32_t nb_lo = (s & 16) ? rgb_byte(d, c.byte_models[4], (dl + (ng_lo - g_lo)) / 2 + b_lo) : b_lo;
        int32_t dh = nr_hi - r_hi;
        const int32_t ng_hi = (s & 8) ? rgb_byte(d, c.byte_models[3], dh + g_hi) : g_hi;
        const int32_t nb_hi = (s & 32) ? rgb_byte(d, c.byte_models[5], (dh + (ng_hi - g_hi)) / 2 + b_hi) : b_hi;
        green = uint16_t(ng_lo | (ng_hi << 8));
        blue = uint16_t(nb_lo | (nb_hi << 8));
    }
    // The new colours become the next point's predictions.
    c.last[0] = red;
    c.last[1] = green;
    c.last[2] = blue;
    store16(out, red);
    store16(out + 2, green);
    store16(out + 4, blue);
}

void init_extra(LazExtraWork &e, const uint8_t *first, uint16_t count)
{
    // Each extra byte has one running value and one 256-symbol model. The models only grow, so a
    // shorter layout reuses the first ones.
    e.last.assign(first, first + count);
    if (e.models.size() < count)
        e.models.resize(count);
    for (uint16_t i = 0; i < count; ++i)
        laz_init_symbol_model(e.models[i], 256);
}

inline void decode_extra(LazExtraWork &e, LazDecoder &d, uint8_t *out, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        // Each byte is its previous value plus the symbol, wrapping at 256.
        e.last[i] = uint8_t(e.last[i] + laz_decode_symbol(d, e.models[i]));
        out[i] = e.last[i];
    }
}

// Records how many points were decoded and why decoding stopped.
void set_reason(LazChunkResult &r, const char *what, uint64_t decoded, uint64_t points)
{
    r.decoded = decoded;
    r.reason = reason_printf("%s after %" PRIu64 " of %" PRIu64 " points", what, decoded,
                  points);
}

// The per-point loop over points [first, end), one instance per item
// combination so that nothing is dispatched per field. Returns the point
// that failed, or end.
template <bool Gps, bool Rgb, bool Extra>
uint64_t decode_points(LazWork &w, const LazPointwiseLayout &lay, uint64_t first, uint64_t end, uint8_t *records)
{
    // Items lie in record order: 20 point bytes, then 8 of GPS time, 6 of RGB and the extra bytes,
    // as laz_pointwise_layout admits them.
    LazDecoder &d = w.decoder;
    const size_t length = lay.record_length;
    uint8_t *out = records + first * length;
    for (uint64_t i = first; i < end; ++i, out += length) {
        uint8_t *at = out;
        decode_point10(w.point, d, at);
        at += 20;
        if constexpr (Gps) {
            decode_gps(w.gps, d, at);
            at += 8;
        }
        if constexpr (Rgb) {
            decode_rgb(w.rgb, d, at);
            at += 6;
        }
        if constexpr (Extra)
            decode_extra(w.extra, d, at, lay.extra_bytes);
        // The check runs once per point. The failed point's record may be partly written, and the
        // count returned excludes it.
        if (laz_decoder_failed(d)) [[unlikely]]
            return i;
    }
    return end;
}

using PointLoop = uint64_t (*)(LazWork &, const LazPointwiseLayout &, uint64_t, uint64_t, uint8_t *);
// The index is 4 for GPS time plus 2 for RGB plus 1 for extra bytes, as decode_following_points
// builds it.
constexpr PointLoop point_loops[8] = {
    decode_points<false, false, false>, decode_points<false, false, true>,
    decode_points<false, true, false>,  decode_points<false, true, true>,
    decode_points<true, false, false>,  decode_points<true, false, true>,
    decode_points<true, true, false>,   decode_points<true, true, true>,
};

// Whether the chunk's bytes hold its raw first point, and room for its
// points can be had. False, with the reason in r, otherwise.
bool room_for_first_point(size_t bytes, uint64_t points, LazRecordRoom &room, LazChunkResult &r)
{
    // A chunk shorter than one record cannot hold the raw first point.
    if (bytes < room.record_length) {
        r.reason = reason_printf("the chunk holds %zu bytes, fewer than its first point's %u", bytes,
                      unsigned(room.record_length));
        return false;
    }
    // room 0 means no records are held yet, so space for the first one is grown here.
    if (room.room == 0 && !laz_grow_room(room, points)) {
        r.reason = "not enough memory";
        return false;
    }
    return true;
}

// Seeds every item's predictions from the raw first point.
void start_items(LazWork &w, const LazPointwiseLayout &lay, const uint8_t *first)
{
    // Each item is seeded from the same offset that decode_points writes it to.
    init_point10(w.point, first);
    const uint8_t *item = first + 20;
    if (lay.gps) {
        init_gps(w.gps, item);
        item += 8;
    }
    if (lay.rgb) {
        init_rgb(w.rgb, item);
        item += 6;
    }
    if (lay.extra_bytes)
        init_extra(w.extra, item, lay.extra_bytes);
}

// Every point after the first, through the loop made for the chunk's items.
// False, with the reason in r, when the stream or the memory fails first.
bool decode_following_points(LazWork &w, const LazPointwiseLayout &lay, uint64_t points, LazRecordRoom &room,
                             LazChunkResult &r)
{
    const LazDecoder &d = w.decoder;
    const PointLoop loop = point_loops[(lay.gps ? 4 : 0) | (lay.rgb ? 2 : 0) | (lay.extra_bytes ? 1 : 0)];
    // Point 0 was copied raw, so decoding starts at 1.
    uint64_t done = 1;
    while (done < points && !laz_decoder_failed(d)) {
        // The room grows only with the points the bytes actually give.
        if (done == room.room && !laz_grow_room(room, points)) {
            r.decoded = done;
            r.reason = "not enough memory";
            return false;
        }
        // Decodes up to the room's end or the first failure; a failure also ends the while loop.
        done = loop(w, lay, done, laz_room_end(room, points), room.records);
    }
    // Overrun is tested first, so a stream that ran out is reported as ending even when it was
    // also marked corrupt.
    if (done < points) {
        set_reason(r, d.overrun ? "the compressed bytes end" : "the compressed data is corrupt", done, points);
        return false;
    }
    return true;
}

// A writer ends each chunk's stream exactly where the decoder's reads end,
// so bytes left over mean the points decoded are not the ones written;
// so does a stream that does not end as a writer's flush ends it. False,
// with the reason in r, then.
bool stream_ends_as_written(const LazDecoder &d, uint64_t points, bool exact_end, LazChunkResult &r)
{
    // With exact_end, the stream must use every byte given to the chunk.
    if (exact_end && d.next != d.end) {
        r.reason = reason_printf("the compressed data is corrupt: its %" PRIu64 " points end %zu bytes before the chunk",
                      points, size_t(d.end - d.next));
        return false;
    }
    // Its last bytes and final state must also be those of the encoder's flush.
    if (!laz_decoder_ends_as_written(d)) {
        r.reason = reason_printf("the compressed data is corrupt: it does not end as its %" PRIu64 " points leave it", points);
        return false;
    }
    return true;
}

}  // namespace

// Only version-2 items are admitted, in this order: point (20 bytes, first), GPS time (8, second),
// RGB (6, after those) and extra bytes (last, never first). Point, GPS and RGB together make
// 34-byte records.
bool laz_pointwise_layout(const LazVlr &vlr, LazPointwiseLayout *layout)
{
    *layout = LazPointwiseLayout{};
    uint32_t length = 0;
    // Only the first 16 items are examined.
    for (uint16_t i = 0; i < vlr.num_items && i < 16; ++i) {
        const LazItem &item = vlr.items[i];
        if (item.version != 2)
            return false;
        if (item.type == LAZ_POINT10 && i == 0 && item.size == 20) {
        } else if (item.type == LAZ_GPSTIME11 && i == 1 && item.size == 8) {
            layout->gps = true;
        } else if (item.type == LAZ_RGB12 && item.size == 6 && i == 1u + layout->gps) {
            layout->rgb = true;
        } else if (item.type == LAZ_BYTE && item.size > 0 && i + 1 == vlr.num_items && i > 0) {
            layout->extra_bytes = item.size;
        } else {
            return false;
        }
        length += item.size;
    }
    // No items, or records too long for 16 bits, are refused.
    if (vlr.num_items == 0 || length > UINT16_MAX)
        return false;
    layout->record_length = uint16_t(length);
    return true;
}

LazChunkResult laz_decode_pointwise_into(LazWork &w, const LazVlr &vlr, const uint8_t *chunk, size_t bytes,
                                         uint64_t points, LazRecordRoom &room, bool exact_end, size_t *consumed)
{
    // r.decoded stays 0 on each refusal made in this function itself.
    LazChunkResult r{};
    size_t used = 0;
    // When consumed is null, the count goes to a local.
    if (!consumed)
        consumed = &used;
    *consumed = 0;
    const uint16_t record_length = room.record_length;
    LazPointwiseLayout lay;
    if (!laz_pointwise_layout(vlr, &lay) || lay.record_length != record_length) {
        r.reason = reason_printf("the LASzip items do not make %u-byte point records",
                      unsigned(record_length));
        return r;
    }
    if (points == 0 || !room_for_first_point(bytes, points, room, r))
        return r;
    // The first point is stored raw and seeds every item's predictions.
    std::memcpy(room.records, chunk, record_length);
    // For a one-point chunk, 4 stream bytes after the record count as consumed, or fewer if the
    // chunk is shorter.
    if (points == 1) {
        // Its stream of 4 bytes codes nothing.
        *consumed = std::min<size_t>(bytes, size_t(record_length) + 4);
        r.decoded = 1;
        return r;
    }
    start_items(w, lay, chunk);
    // The stream starts right after the raw record. A chunk too short for 4 stream bytes leaves
    // the decoder overrun, which decode_following_points reports.
    laz_init_decoder(w.decoder, chunk + record_length, chunk + bytes);
    if (!decode_following_points(w, lay, points, room, r))
        return r;
    *consumed = size_t(w.decoder.next - chunk);
    if (!stream_ends_as_written(w.decoder, points, exact_end, r))
        return r;
    r.decoded = points;
    return r;
}

LazChunkResult laz_decode_pointwise_with(LazWork &w, const LazVlr &vlr, const uint8_t *chunk,
                                         size_t bytes, uint64_t points, uint8_t *records,
                                         uint16_t record_length, bool exact_end, size_t *consumed)
{
    // Wraps the caller's buffer of points records as the room.
    LazRecordRoom room = laz_fixed_room(records, points, record_length);
    return laz_decode_pointwise_into(w, vlr, chunk, bytes, points, room, exact_end, consumed);
}

LazChunkResult laz_decode_pointwise_chunk(const LazVlr &vlr, const uint8_t *chunk, size_t bytes,
                                          uint64_t points, uint8_t *records, uint16_t record_length)
{
    // A fresh work area is made per chunk; only bad_alloc, from it or from the models, is caught
    // and turned into a reason.
    try {
        auto work = std::make_unique<LazWork>();
        return laz_decode_pointwise_with(*work, vlr, chunk, bytes, points, records, record_length);
    } catch (const std::bad_alloc &) {
        LazChunkResult r{};
        r.reason = "not enough memory for the decoder's models";
        return r;
    }
}

// Frees a work area with plain delete.
void LazWorkDeleter::operator()(LazWork *w) const noexcept { delete w; }
