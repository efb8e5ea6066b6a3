// Encoding of point-wise LAZ chunks of point formats 0-3: every field is
// coded against the prediction the decoder in VELMORA_LiDAR_laz_items10
// makes, with the same models in the same order.
#include "VELMORA_LiDAR_laz_encode10.h"

#include <cstring>

namespace {

// The GPS time's multiplier symbol as a signed difference.
constexpr int32_t gps_multi = int32_t(laz_gps_multi);

// Reads four bytes in host byte order through memcpy, so a field at any offset of a record can be
// read whatever its alignment.
inline uint32_t load32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t load16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline int64_t load64(const uint8_t *p)
{
    int64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
// Clamps a prediction to a byte: 300 gives 255 and -4 gives 0.
inline uint8_t clamp8(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : uint8_t(v); }

// Initializes the model for a key only on its first use in the chunk, because init_point10 clears
// every ready flag rather than every model.
inline LazSymbolModel &keyed(LazByteKeyedModels &set, uint8_t key)
{
    if (!set.ready[key]) [[unlikely]] {
        laz_init_symbol_model(set.models[key], 256);
        set.ready[key] = true;
    }
    return set.models[key];
}

// Seeds the previous record from the first point, while per-return intensities and heights start
// at zero. The context counts match how they are chosen below: dx uses 2 (the single flag), dy
// uses up to 22 (single plus at most 20) and z up to 20 (single plus at most 18).
void init_point10(LazPoint10Encode &p, const uint8_t *first)
{
    std::memcpy(p.last, first, 20);
    std::memset(p.last_intensity, 0, sizeof p.last_intensity);
    std::memset(p.last_height, 0, sizeof p.last_height);
    for (int i = 0; i < 16; ++i) {
        laz_init_median5(p.median_x[i]);
        laz_init_median5(p.median_y[i]);
    }
    laz_init_symbol_model(p.changed, 64);
    std::memset(p.bit_byte.ready, 0, 256);
    std::memset(p.classification.ready, 0, 256);
    std::memset(p.user_data.ready, 0, 256);
    laz_init_symbol_model(p.scan_angle[0], 256);
    laz_init_symbol_model(p.scan_angle[1], 256);
    laz_init_integer_decompressor(p.intensity, 16, 4);
    laz_init_integer_decompressor(p.point_source, 16, 1);
    laz_init_integer_decompressor(p.dx, 32, 2);
    laz_init_integer_decompressor(p.dy, 32, 22);
    laz_init_integer_decompressor(p.z, 32, 20);
}

// Record bytes: X 0, Y 4, Z 8, intensity 12, return byte 14, class 15,
// scan angle 16, user data 17, point source 18.
inline void encode_point10(LazPoint10Encode &p, LazEncoder &e, const uint8_t *item)
{
    const uint8_t *last = p.last;
    // r is the return number (bits 0-2) and n the number of returns (bits 3-5). m picks one of 16
    // return classes for intensity and the medians, and l = |n - r| (0..7) picks one of the 8
    // stored heights.
    const uint32_t r = item[14] & 7, n = (item[14] >> 3) & 7;
    const uint32_t m = laz_return_map[n][r];
    const uint32_t l = n > r ? n - r : r - n;
    const uint16_t intensity = load16(item + 12);
    // The six flags are 32 for the return byte, 16 for intensity, 8 for class, 4 for scan angle, 2
    // for user data and 1 for point source. Intensity is compared with the last intensity of the
    // same return class m, not with the previous record's.
    const uint32_t changed = (uint32_t(last[14] != item[14]) << 5) |
                             (uint32_t(p.last_intensity[m] != intensity) << 4) |
                             (uint32_t(last[15] != item[15]) << 3) | (uint32_t(last[16] != item[16]) << 2) |
                             (uint32_t(last[17] != item[17]) << 1) |
                             uint32_t(load16(last + 18) != load16(item + 18));
    laz_encode_symbol(e, p.changed, changed);
    if (changed & 32)
        laz_encode_symbol(e, keyed(p.bit_byte, last[14]), item[14]);
    if (changed & 16) {
        // The context is m capped at 3, so classes 3..15 share one context.
        laz_compress_integer(p.intensity, e, p.last_intensity[m], intensity, m < 3 ? m : 3);
        p.last_intensity[m] = intensity;
    }
    if (changed & 8)
        laz_encode_symbol(e, keyed(p.classification, last[15]), item[15]);
    if (changed & 4)
        laz_encode_symbol(e, p.scan_angle[(item[14] >> 6) & 1], uint8_t(item[16] - last[16]));
    if (changed & 2)
        laz_encode_symbol(e, keyed(p.user_data, last[17]), item[17]);
    if (changed & 1)
        laz_compress_integer(p.point_source, e, load16(last + 18), load16(item + 18));

    // Points with a single return get their own context for X, and this also offsets the Y and Z
    // contexts.
    const uint32_t single = n == 1;
    // Subtracting as unsigned wraps instead of overflowing a signed value; the result is then read
    // as a signed difference.
    const int32_t dx = int32_t(load32(item) - load32(last));
    // The prediction is the median of the last five X differences of the same return class.
    laz_compress_integer(p.dx, e, laz_median5(p.median_x[m]), dx, single);
    laz_add_median5(p.median_x[m], dx);

    // The k of the X difference just coded chooses Y's context, rounded down to even and capped at
    // 20. For example, k = 7 gives context single + 6.
    uint32_t k = laz_integer_k(p.dx);
    const int32_t dy = int32_t(load32(item + 4) - load32(last + 4));
    laz_compress_integer(p.dy, e, laz_median5(p.median_y[m]), dy, single + (k < 20 ? k & ~1u : 20));
    laz_add_median5(p.median_y[m], dy);

    // Z's context comes from the mean k of X and Y. For example, (7 + 10) / 2 = 8 gives single +
    // 8, with a cap at 18.
    k = (laz_integer_k(p.dx) + laz_integer_k(p.dy)) / 2;
    const int32_t z = int32_t(load32(item + 8));
    // Z is predicted from the last height stored for the same l, not from the previous point's Z.
    laz_compress_integer(p.z, e, p.last_height[l], z, single + (k < 18 ? k & ~1u : 18));
    p.last_height[l] = z;
    // The previous record is replaced only after every field is coded, so each field above
    // predicts from the previous record.
    std::memcpy(p.last, item, 20);
}

void init_gps(LazGpsEncode &g, const uint8_t *first)
{
    // Only sequence 0 holds a time. A zero difference makes the next time use the zero model until
    // a difference is learned.
    g.times[0] = load64(first);
    g.times[1] = g.times[2] = g.times[3] = 0;
    std::memset(g.diffs, 0, sizeof g.diffs);
    std::memset(g.extremes, 0, sizeof g.extremes);
    g.last = g.next = 0;
    laz_init_symbol_model(g.multi, laz_gps_symbols);
    laz_init_symbol_model(g.zero, 6);
    laz_init_integer_decompressor(g.time, 32, 9);
}

// Whether `time` is within a 32-bit difference of `from`; the difference then.
inline bool small_difference(int64_t time, int64_t from, int32_t *diff)
{
    // The difference fits when truncating it to 32 bits loses nothing. A difference of exactly
    // 2^31 fails.
    const int64_t d = int64_t(uint64_t(time) - uint64_t(from));
    *diff = int32_t(d);
    return d == int64_t(*diff);
}

// Another of the four sequences the time lies close to (1..3 ahead of the
// last one), or 0.
inline uint32_t close_sequence(const LazGpsEncode &g, int64_t time)
{
    int32_t diff;
    // Offsets 1..3 from the last sequence are tried in order and the first close one wins. The
    // offset is relative, so the caller adds it to last modulo 4.
    for (uint32_t i = 1; i < 4; ++i)
        if (small_difference(time, g.times[(g.last + i) & 3], &diff))
            return i;
    return 0;
}

// A time far from every sequence starts a new one: its high half coded
// against the last sequence's, its low half raw.
inline void gps_new_sequence(LazGpsEncode &g, LazEncoder &e, int64_t time)
{
    laz_compress_integer(g.time, e, int32_t(uint64_t(g.times[g.last]) >> 32), int32_t(uint64_t(time) >> 32), 8);
    laz_write_int(e, uint32_t(uint64_t(time)));
    // New sequences take the slots round-robin through next, overwriting whatever that slot held.
    g.next = (g.next + 1) & 3;
    g.last = g.next;
    // With its difference cleared, the new sequence codes its next time through the zero model.
    g.diffs[g.last] = 0;
    g.extremes[g.last] = 0;
}

// A large difference becomes the sequence's new one only after it recurs.
inline void gps_extreme(LazGpsEncode &g, int32_t diff)
{
    // Only the fourth large difference (the counter passing 3) replaces the stored one. A
    // multiplier of exactly 1 resets the count.
    if (++g.extremes[g.last] > 3) {
        g.diffs[g.last] = diff;
        g.extremes[g.last] = 0;
    }
}

// The ratio of this difference to the last, rounded half away from zero in
// single precision; a ratio outside 32 bits becomes INT32_MIN, as the
// reference's float-to-integer conversion makes it.
inline int32_t gps_multiplier(int32_t diff, int32_t last_diff)
{
    // last_diff is never zero here, because encode_gps routes a zero difference to the zero model.
    // For example, 300/100 + 0.5 = 3.5 truncates to 3, and -250/100 - 0.5 = -3.0 gives -3.
    const float ratio = float(diff) / float(last_diff);
    const float rounded = ratio >= 0 ? ratio + 0.5f : ratio - 0.5f;
    // Ratios beyond the int32 range are caught before the conversion, where converting them would
    // be undefined.
    if (!(rounded > -2147483648.0f && rounded < 2147483648.0f))
        return INT32_MIN;
    return int32_t(rounded);
}

// Multiplies as unsigned so an overflowing prediction wraps instead of being undefined.
inline int32_t scaled(int32_t factor, int32_t diff) { return int32_t(uint32_t(factor) * uint32_t(diff)); }

// A time after a change of the last difference, coded by its multiple of it.
inline void gps_multiple(LazGpsEncode &g, LazEncoder &e, int32_t diff)
{
    const int32_t last_diff = g.diffs[g.last];
    const int32_t multi = gps_multiplier(diff, last_diff);
    // Symbol 1 is an exact repeat of the difference. Multipliers 2..gps_multi-1 are coded as
    // themselves, larger ones share symbol gps_multi, a negative multiplier m is coded as
    // gps_multi - m, and 0 is coded with a zero prediction. Each case has its own context 1..7.
    // For example, m = -3 is coded as gps_multi + 3.
    if (multi == 1) {
        laz_encode_symbol(e, g.multi, 1);
        laz_compress_integer(g.time, e, last_diff, diff, 1);
        g.extremes[g.last] = 0;
    } else if (multi > 0 && multi < gps_multi) {
        laz_encode_symbol(e, g.multi, uint32_t(multi));
        laz_compress_integer(g.time, e, scaled(multi, last_diff), diff, multi < 10 ? 2 : 3);
    } else if (multi > 0) {
        laz_encode_symbol(e, g.multi, uint32_t(gps_multi));
        laz_compress_integer(g.time, e, scaled(gps_multi, last_diff), diff, 4);
        gps_extreme(g, diff);
    } else if (multi < 0 && multi > laz_gps_multi_minus) {
        laz_encode_symbol(e, g.multi, uint32_t(gps_multi - multi));
        laz_compress_integer(g.time, e, scaled(multi, last_diff), diff, 5);
    } else if (multi < 0) {
        laz_encode_symbol(e, g.multi, uint32_t(gps_multi - laz_gps_multi_minus));
        laz_compress_integer(g.time, e, scaled(laz_gps_multi_minus, last_diff), diff, 6);
        gps_extreme(g, diff);
    } else {
        laz_encode_symbol(e, g.multi, 0);
        laz_compress_integer(g.time, e, 0, diff, 7);
        gps_extreme(g, diff);
    }
}

void encode_gps(LazGpsEncode &g, LazEncoder &e, const uint8_t *item)
{
    const int64_t time = load64(item);
    // At most one switch to another sequence, after which the time is close.
    for (;;) {
        // Symbols mean different things in the two models. In the zero model, 0 is unchanged, 1 is
        // a difference, 2 is a new sequence and 3..5 switch by 1..3. The multi model uses
        // laz_gps_unchanged and laz_gps_code_full + offset instead.
        const bool zero = g.diffs[g.last] == 0;
        LazSymbolModel &model = zero ? g.zero : g.multi;
        if (time == g.times[g.last]) {
            laz_encode_symbol(e, model, zero ? 0 : laz_gps_unchanged);
            return;
        }
        int32_t diff;
        if (small_difference(time, g.times[g.last], &diff)) {
            if (zero) {
                laz_encode_symbol(e, g.zero, 1);
                laz_compress_integer(g.time, e, 0, diff, 0);
                g.diffs[g.last] = diff;
                g.extremes[g.last] = 0;
            } else {
                gps_multiple(g, e, diff);
            }
            // Only the current sequence's time advances; the other sequences keep theirs.
            g.times[g.last] = time;
            return;
        }
        const uint32_t other = close_sequence(g, time);
        if (other) {
            // The switch symbol is coded in the current model, and the next pass codes the time in
            // the model of the sequence switched to.
            laz_encode_symbol(e, model, zero ? other + 2 : laz_gps_code_full + other);
            g.last = (g.last + other) & 3;
            continue;
        }
        laz_encode_symbol(e, model, zero ? 2 : laz_gps_code_full);
        gps_new_sequence(g, e, time);
        g.times[g.last] = time;
        return;
    }
}

void init_rgb(LazRgbEncode &c, const uint8_t *first)
{
    for (int i = 0; i < 3; ++i)
        c.last[i] = load16(first + 2 * i);
    // The 128 symbols cover the seven flag bits built in encode_rgb.
    laz_init_symbol_model(c.used, 128);
    for (auto &m : c.byte_models)
        laz_init_symbol_model(m, 256);
}

inline void rgb_byte(LazEncoder &e, LazSymbolModel &m, int32_t actual, int32_t predicted)
{
    // The byte is coded as its difference modulo 256 from the clamped prediction.
    laz_encode_symbol(e, m, uint8_t(actual - clamp8(predicted)));
}

inline void encode_rgb(LazRgbEncode &c, LazEncoder &e, const uint8_t *item)
{
    const uint16_t red = load16(item), green = load16(item + 2), blue = load16(item + 4);
    const int32_t r_lo = c.last[0] & 255, r_hi = c.last[0] >> 8;
    const int32_t g_lo = c.last[1] & 255, g_hi = c.last[1] >> 8;
    const int32_t b_lo = c.last[2] & 255, b_hi = c.last[2] >> 8;
    const int32_t nr_lo = red & 255, nr_hi = red >> 8;
    const int32_t ng_lo = green & 255, ng_hi = green >> 8;
    const int32_t nb_lo = blue & 255, nb_hi = blue >> 8;
    // Bit 6: green or blue differs from red, else both are red's.
    const uint32_t s = uint32_t(nr_lo != r_lo) | (uint32_t(nr_hi != r_hi) << 1) |
                       (uint32_t(ng_lo != g_lo) << 2) | (uint32_t(ng_hi != g_hi) << 3) |
                       (uint32_t(nb_lo != b_lo) << 4) | (uint32_t(nb_hi != b_hi) << 5) |
                       (uint32_t(red != green || red != blue) << 6);
    laz_encode_symbol(e, c.used, s);
    // Green's bytes are predicted by adding red's change to the last green. Blue's are predicted
    // from the mean of red's and green's changes. For example, dl = 4 and a green low change of 5
    // predict blue low as b_lo + 4, since (4 + 5) / 2 truncates.
    const int32_t dl = nr_lo - r_lo, dh = nr_hi - r_hi;
    if (s & 1)
        laz_encode_symbol(e, c.byte_models[0], uint8_t(dl));
    if (s & 2)
        laz_encode_symbol(e, c.byte_models[1], uint8_t(dh));
    // When bit 6 is clear, green and blue equal red and need no bytes, even if bits 2-5 are set.
    // The order of green low, blue low, green high, blue high must match the decoder's.
    if (s & 64) {
        if (s & 4)
            rgb_byte(e, c.byte_models[2], ng_lo, dl + g_lo);
        if (s & 16)
            rgb_byte(e, c.byte_models[4], nb_lo, (dl + (ng_lo - g_lo)) / 2 + b_lo);
        if (s & 8)
            rgb_byte(e, c.byte_models[3], ng_hi, dh + g_hi);
        if (s & 32)
            rgb_byte(e, c.byte_models[5], nb_hi, (dh + (ng_hi - g_hi)) / 2 + b_hi);
    }
    c.last[0] = red;
    c.last[1] = green;
    c.last[2] = blue;
}

void init_extra(LazExtraEncode &x, const uint8_t *first, uint16_t count)
{
    // The models only ever grow, so they persist between chunks, but every one in use is reset for
    // each chunk.
    x.last.assign(first, first + count);
    if (x.models.size() < count)
        x.models.resize(count);
    for (uint16_t i = 0; i < count; ++i)
        laz_init_symbol_model(x.models[i], 256);
}

inline void encode_extra(LazExtraEncode &x, LazEncoder &e, const uint8_t *item, uint16_t count)
{
    for (uint16_t i = 0; i < count; ++i) {
        // Each extra byte is coded as its difference modulo 256 from the same byte of the previous
        // record, in its own model.
        laz_encode_symbol(e, x.models[i], uint8_t(item[i] - x.last[i]));
        x.last[i] = item[i];
    }
}

// Seeds every item's predictions from the raw first point.
void start_items(LazChunkEncoder &c, const uint8_t *first)
{
    const LazPointwiseLayout &lay = c.layout;
    init_point10(c.point, first);
    // The items follow the 20-byte point in a fixed order: 8 bytes of GPS time, 6 of RGB, then the
    // extra bytes. laz_encode_point walks them in the same order.
    const uint8_t *item = first + 20;
    if (lay.gps) {
        init_gps(c.gps, item);
        item += 8;
    }
    if (lay.rgb) {
        init_rgb(c.rgb, item);
        item += 6;
    }
    if (lay.extra_bytes)
        init_extra(c.extra, item, lay.extra_bytes);
}

}  // namespace

void laz_start_chunk_encoder(LazChunkEncoder &c, const LazPointwiseLayout &layout)
{
    // Models are left as they are here, since start_items reseeds them on the chunk's first point.
    c.layout = layout;
    c.bytes.clear();
    c.points = 0;
}

void laz_encode_point(LazChunkEncoder &c, const uint8_t *record)
{
    const LazPointwiseLayout &lay = c.layout;
    // The first record is stored raw and seeds the predictions without coding any symbol. The
    // encoder then starts on the same buffer, after that record.
    if (c.points++ == 0) {
        c.bytes.insert(c.bytes.end(), record, record + lay.record_length);
        start_items(c, record);
        laz_init_encoder(c.encoder, c.bytes);
        return;
    }
    LazEncoder &e = c.encoder;
    encode_point10(c.point, e, record);
    const uint8_t *item = record + 20;
    if (lay.gps) {
        encode_gps(c.gps, e, item);
        item += 8;
    }
    if (lay.rgb) {
        encode_rgb(c.rgb, e, item);
        item += 6;
    }
    if (lay.extra_bytes)
        encode_extra(c.extra, e, item, lay.extra_bytes);
}

void laz_finish_chunk_encoder(LazChunkEncoder &c)
{
    // A chunk with no points never started its encoder, so there is nothing to end, and bytes
    // stays as cleared at the start.
    if (c.points)
        laz_done_encoder(c.encoder);
}
