// The POINT14 item of layered LAZ chunks, item versions 3 and 4.
#include "VELMORA_LiDAR_laz_point14.h"

#include <cstring>

const char *const laz_point14_layer_names[LAZ14_LAYERS] = {
    "channel, returns and XY", "Z", "classification", "flags", "intensity",
    "scan angle", "user data", "point source ID", "GPS time"};

namespace {

// The return context (0-5) of a number of returns n (row) and a return number r.
const uint8_t return_map_6ctx[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5},
    {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3},
    {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5}};

// Returns, flags and channel packed as the record stores them.
inline uint8_t record_flags_byte(const LazPoint14Fields &f) {
    return static_cast<uint8_t>((f.flags & 0x0F) | (f.channel << 4) | ((f.flags & 0x30) << 2));
}

LazPoint14Fields fields_of_record(const uint8_t *record) {
    LazPoint14Fields f{};
    std::memcpy(&f.x, record, 4);
    std::memcpy(&f.y, record + 4, 4);
    std::memcpy(&f.z, record + 8, 4);
    std::memcpy(&f.intensity, record + 12, 2);
    f.return_number = record[14] & 0x0F;
    f.number_of_returns = record[14] >> 4;
    f.flags = static_cast<uint8_t>((record[15] & 0x0F) | ((record[15] & 0xC0) >> 2));
    f.channel = (record[15] >> 4) & 3;
    f.classification = record[16];
    f.user_data = record[17];
    std::memcpy(&f.scan_angle, record + 18, 2);
    std::memcpy(&f.point_source, record + 20, 2);
    std::memcpy(&f.gps_time, record + 22, 8);
    return f;
}

void write_record(const LazPoint14Fields &f, uint8_t *record) {
    std::memcpy(record, &f.x, 4);
    std::memcpy(record + 4, &f.y, 4);
    std::memcpy(record + 8, &f.z, 4);
    std::memcpy(record + 12, &f.intensity, 2);
    record[14] = static_cast<uint8_t>(f.return_number | (f.number_of_returns << 4));
    record[15] = record_flags_byte(f);
    record[16] = f.classification;
    record[17] = f.user_data;
    std::memcpy(record + 18, &f.scan_angle, 2);
    std::memcpy(record + 20, &f.point_source, 2);
    std::memcpy(record + 22, &f.gps_time, 8);
}

// Sets up a channel's context from a point: fresh models for the layers the
// chunk holds, predictions from that point.
void start_context(LazPoint14Context &c, const LazPoint14Fields &from, const bool *present) {
    c.used = true;
    c.last = from;
    c.last.gps_time_changed = false;
    c.changed_ready = 0;
    laz_init_symbol_model(c.channel, 3);
    laz_init_symbol_model(c.returns_same_time, 13);
    c.number_of_returns_ready = c.return_number_ready = 0;
    laz_init_integer_decompressor(c.dx, 32, 2);
    laz_init_integer_decompressor(c.dy, 32, 22);
    for (int i = 0; i < 12; ++i) {
        laz_init_median5(c.median_x[i]);
        laz_init_median5(c.median_y[i]);
    }
    if (present[LAZ14_Z]) laz_init_integer_decompressor(c.z, 32, 20);
    for (int32_t &z : c.last_z) z = from.z;
    c.classification_ready = c.flags_ready = c.user_data_ready = 0;
    if (present[LAZ14_INTENSITY]) laz_init_integer_decompressor(c.intensity, 16, 4);
    for (uint16_t &i : c.last_intensity) i = from.intensity;
    if (present[LAZ14_SCAN_ANGLE]) laz_init_integer_decompressor(c.scan_angle, 16, 2);
    if (present[LAZ14_POINT_SOURCE]) laz_init_integer_decompressor(c.point_source, 16, 1);
    if (present[LAZ14_GPS_TIME]) {
        c.gps_multi_ready = c.gps_zero_ready = 0;
        laz_init_integer_decompressor(c.gps, 32, 9);
    }
    c.gps_last = c.gps_next = 0;
    for (int i = 0; i < 4; ++i) {
        c.gps_times[i] = 0;
        c.gps_diffs[i] = 0;
        c.gps_extremes[i] = 0;
    }
    c.gps_times[0] = from.gps_time;
}

// A symbol from one of a context's lazily set-up models.
template <typename Mask>
inline uint32_t lazy_symbol(LazDecoder &d, LazSymbolModel *models, Mask &ready, uint32_t index,
                            uint32_t symbols) {
    const Mask bit = static_cast<Mask>(Mask{1} << index);
    if (!(ready & bit)) {
        laz_init_symbol_model(models[index], symbols);
        ready = static_cast<Mask>(ready | bit);
    }
    return laz_decode_symbol(d, models[index]);
}

// A new sequence of GPS times: the high word predicted from the current one,
// the low word raw.
void start_gps_sequence(LazPoint14Context &c, LazDecoder &d) {
    c.gps_next = (c.gps_next + 1) & 3;
    const int32_t high_pred = static_cast<int32_t>(c.gps_times[c.gps_last] >> 32);
    const uint32_t high = static_cast<uint32_t>(laz_decompress_integer(c.gps, d, high_pred, 8));
    const uint32_t low = laz_read_int(d);
    c.gps_times[c.gps_next] = (static_cast<uint64_t>(high) << 32) | low;
    c.gps_last = c.gps_next;
    c.gps_diffs[c.gps_last] = 0;
    c.gps_extremes[c.gps_last] = 0;
}

// A difference decoded against a multiple of the last one; after more than
// three such "extreme" ones in a row the last difference becomes this one.
inline int32_t extreme_gps_diff(LazPoint14Context &c, LazDecoder &d, int32_t pred, uint32_t ctx) {
    const int32_t diff = laz_decompress_integer(c.gps, d, pred, ctx);
    if (++c.gps_extremes[c.gps_last] > 3) {
        c.gps_diffs[c.gps_last] = diff;
        c.gps_extremes[c.gps_last] = 0;
    }
    return diff;
}

inline int32_t times(int32_t multiple, int32_t diff) {
    return static_cast<int32_t>(static_cast<uint32_t>(multiple) * static_cast<uint32_t>(diff));
}

void read_gps_time(LazPoint14Context &c, LazDecoder &d) {
    // A switch of sequence decodes again. The encoder switches at most once a
    // point; a corrupt stream that keeps switching is stopped as corrupt.
    for (int switches = 0;; ++switches) {
        if (switches > 8) {
            d.corrupt = true;
            return;
        }
        const uint32_t last = c.gps_last;
        if (c.gps_diffs[last] == 0) {
            const uint32_t s = lazy_symbol(d, &c.gps_zero, c.gps_zero_ready, 0, 5);
            if (s == 0) {
                c.gps_diffs[last] = laz_decompress_integer(c.gps, d, 0, 0);
                c.gps_times[last] += static_cast<uint64_t>(static_cast<int64_t>(c.gps_diffs[last]));
                c.gps_extremes[last] = 0;
                return;
            }
            if (s == 1) {
                start_gps_sequence(c, d);
                return;
            }
            c.gps_last = (last + s - 1) & 3;
        } else {
            const uint32_t s = lazy_symbol(d, &c.gps_multi, c.gps_multi_ready, 0, 515);
            const int32_t last_diff = c.gps_diffs[last];
            int32_t diff;
            if (s == 1) {
                diff = laz_decompress_integer(c.gps, d, last_diff, 1);
                c.gps_extremes[last] = 0;
            } else if (s == 0) {
                diff = extreme_gps_diff(c, d, 0, 7);
            } else if (s < 500) {
                diff = laz_decompress_integer(c.gps, d, times(static_cast<int32_t>(s), last_diff), s < 10 ? 2 : 3);
            } else if (s == 500) {
                diff = extreme_gps_diff(c, d, times(500, last_diff), 4);
            } else if (s < 511) {
                const int32_t multiple = 500 - static_cast<int32_t>(s);
                if (multiple > -10)
                    diff = laz_decompress_integer(c.gps, d, times(multiple, last_diff), 5);
                else
                    diff = extreme_gps_diff(c, d, times(-10, last_diff), 6);
            } else if (s == 511) {
                start_gps_sequence(c, d);
                return;
            } else {
                c.gps_last = (last + s - 511) & 3;
                if (laz_decoder_failed(d)) return;
                continue;
            }
            c.gps_times[last] += static_cast<uint64_t>(static_cast<int64_t>(diff));
            return;
        }
        if (laz_decoder_failed(d)) return;
    }
}

// The bits of a point's change symbol.
constexpr uint32_t changes_channel = 1u << 6;
constexpr uint32_t changes_point_source = 1u << 5;
constexpr uint32_t changes_scan_angle = 1u << 3;
constexpr uint32_t changes_number_of_returns = 1u << 2;

// Which fields the point changes, in the context of the last point's returns
// and whether its GPS time changed.
inline uint32_t read_changes(LazPoint14Context &c, LazDecoder &xy) {
    const LazPoint14Fields &last = c.last;
    const uint32_t lpr = (last.return_number == 1 ? 1u : 0u) +
                         (last.return_number >= last.number_of_returns ? 2u : 0u) +
                         (last.gps_time_changed ? 4u : 0u);
    return lazy_symbol(xy, c.changed, c.changed_ready, lpr, 128);
}

// Moves to another scanner channel. A channel first met takes its
// predictions from the point of the channel left.
inline LazPoint14Context &switch_channel(LazPoint14Decoder &p, LazPoint14Context &from, LazDecoder &xy) {
    const uint32_t channel = (p.current + laz_decode_symbol(xy, from.channel) + 1) & 3;
    LazPoint14Context &to = p.contexts[channel];
    if (!to.used) start_context(to, from.last, p.layer_present);
    p.current = channel;
    to.last.channel = static_cast<uint8_t>(channel);
    return to;
}

// The number of returns (n) and the return number (r): kept, stepped or decoded.
struct Returns {
    uint32_t n, r;
};

inline Returns read_returns(LazPoint14Context &c, LazDecoder &xy, uint32_t changed, uint32_t gps_changed) {
    LazPoint14Fields &last = c.last;
    const uint32_t last_r = last.return_number;
    uint32_t n = last.number_of_returns;
    if (changed & changes_number_of_returns)
        n = lazy_symbol(xy, c.number_of_returns, c.number_of_returns_ready, n, 16);
    uint32_t r = last_r;
    switch (changed & 3) {
    case 1: r = (last_r + 1) & 15; break;
    case 2: r = (last_r + 15) & 15; break;
    case 3:
        if (gps_changed)
            r = lazy_symbol(xy, c.return_number, c.return_number_ready, last_r, 16);
        else
            r = (last_r + laz_decode_symbol(xy, c.returns_same_time) + 2) & 15;
        break;
    default: break;
    }
    // A corrupt stream may give a symbol outside the model: keep indexes in range.
    n &= 15;
    r &= 15;
    last.number_of_returns = static_cast<uint8_t>(n);
    last.return_number = static_cast<uint8_t>(r);
    return Returns{n, r};
}

// X and Y as differences from the medians of their return context mi; Y's
// bit context follows the size of X's differences.
inline void read_xy(LazPoint14Context &c, LazDecoder &xy, uint32_t mi, uint32_t single) {
    LazPoint14Fields &last = c.last;
    const int32_t dx = laz_decompress_integer(c.dx, xy, laz_median5(c.median_x[mi]), single);
    last.x = static_cast<int32_t>(static_cast<uint32_t>(last.x) + static_cast<uint32_t>(dx));
    laz_add_median5(c.median_x[mi], dx);
    const uint32_t kx = laz_integer_k(c.dx);
    const int32_t dy = laz_decompress_integer(c.dy, xy, laz_median5(c.median_y[mi]),
                                              single + (kx < 20 ? (kx & ~1u) : 20));
    last.y = static_cast<int32_t>(static_cast<uint32_t>(last.y) + static_cast<uint32_t>(dy));
    laz_add_median5(c.median_y[mi], dy);
}

// Z predicted from the last Z of the same distance (0-7) between return
// number and number of returns.
inline void read_z(LazPoint14Context &c, LazDecoder &d, uint32_t n, uint32_t r, uint32_t single) {
    LazPoint14Fields &last = c.last;
    const uint32_t level = n > r ? (n - r > 7 ? 7 : n - r) : (r - n > 7 ? 7 : r - n);
    const uint32_t k = (laz_integer_k(c.dx) + laz_integer_k(c.dy)) / 2;
    last.z = laz_decompress_integer(c.z, d, c.last_z[level], single + (k < 18 ? (k & ~1u) : 18));
    c.last_z[level] = last.z;
}

// Classification, flags, intensity, scan angle, user data and point source,
// each from its own layer where the chunk has one. cpr: the return's place
// (first, last, both or neither).
inline void read_attributes(LazPoint14Decoder &p, LazPoint14Context &c, uint32_t changed, uint32_t gps_changed,
                            uint32_t cpr) {
    LazPoint14Fields &last = c.last;
    if (p.layer_present[LAZ14_CLASSIFICATION]) {
        const uint32_t ctx = ((last.classification & 0x1Fu) << 1) + (cpr == 3 ? 1u : 0u);
        last.classification = static_cast<uint8_t>(lazy_symbol(
            p.layers[LAZ14_CLASSIFICATION], c.classification, c.classification_ready, ctx, 256));
    }
    if (p.layer_present[LAZ14_FLAGS]) {
        last.flags = static_cast<uint8_t>(
            lazy_symbol(p.layers[LAZ14_FLAGS], c.flags, c.flags_ready, last.flags & 0x3Fu, 64) & 0x3F);
    }
    if (p.layer_present[LAZ14_INTENSITY]) {
        const uint32_t i = (cpr << 1) | gps_changed;
        last.intensity = static_cast<uint16_t>(
            laz_decompress_integer(c.intensity, p.layers[LAZ14_INTENSITY], c.last_intensity[i], cpr));
        c.last_intensity[i] = last.intensity;
    }
    if (p.layer_present[LAZ14_SCAN_ANGLE] && (changed & changes_scan_angle)) {
        last.scan_angle = static_cast<uint16_t>(laz_decompress_integer(
            c.scan_angle, p.layers[LAZ14_SCAN_ANGLE], static_cast<int16_t>(last.scan_angle), gps_changed));
    }
    if (p.layer_present[LAZ14_USER_DATA]) {
        last.user_data = static_cast<uint8_t>(lazy_symbol(p.layers[LAZ14_USER_DATA], c.user_data,
                                                          c.user_data_ready, last.user_data / 4u, 256));
    }
    if (p.layer_present[LAZ14_POINT_SOURCE] && (changed & changes_point_source)) {
        last.point_source = static_cast<uint16_t>(
            laz_decompress_integer(c.point_source, p.layers[LAZ14_POINT_SOURCE], last.point_source, 0));
    }
}

}  // namespace

uint32_t laz_point14_start(LazPoint14Decoder &p, const uint8_t *record) {
    const LazPoint14Fields first = fields_of_record(record);
    for (LazPoint14Context &c : p.contexts) c.used = false;
    p.current = first.channel;
    start_context(p.contexts[p.current], first, p.layer_present);
    return p.current;
}

uint32_t laz_point14_next(LazPoint14Decoder &p, uint8_t *record) {
    LazDecoder &xy = p.layers[LAZ14_XY];
    LazPoint14Context *c = &p.contexts[p.current];
    const uint32_t changed = read_changes(*c, xy);
    const bool switched = changed & changes_channel;
    if (switched) c = &switch_channel(p, *c, xy);
    // Version 3 passes the channel only at a switch, version 4 always.
    const uint32_t passed = switched || p.version4 ? p.current : 0;
    const uint32_t gps_changed = (changed >> 4) & 1;
    const auto [n, r] = read_returns(*c, xy, changed, gps_changed);

    LazPoint14Fields &last = c->last;
    const uint32_t single = n == 1 ? 1u : 0u;
    read_xy(*c, xy, (static_cast<uint32_t>(return_map_6ctx[n][r]) << 1) | gps_changed, single);
    if (p.layer_present[LAZ14_Z]) read_z(*c, p.layers[LAZ14_Z], n, r, single);
    read_attributes(p, *c, changed, gps_changed, (r == 1 ? 1u : 0u) + (r >= n ? 2u : 0u));
    if (p.layer_present[LAZ14_GPS_TIME] && gps_changed) {
        read_gps_time(*c, p.layers[LAZ14_GPS_TIME]);
        last.gps_time = c->gps_times[c->gps_last];
    }
    write_record(last, record);
    last.gps_time_changed = gps_changed != 0;
    return passed;
}
