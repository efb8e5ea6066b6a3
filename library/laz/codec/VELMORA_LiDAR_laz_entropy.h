// The entropy core of the LAZ decoder: the range decoder over one bounded
// byte range, its adaptive bit and symbol models, the integer decompressor
// that predicts and corrects a value, and the streaming median of five.
// Internal to the library (not installed). Nothing here allocates per
// symbol; models allocate when they are created or re-sized.
//
// The decoder never reads outside its range: a read past the end sets
// `overrun` and yields 0 bytes, a raw value or a state that a valid stream
// cannot produce sets `corrupt`. Callers test laz_decoder_failed() after a
// point or a chunk and discard what was decoded since the failure.
#ifndef VELMORA_LIDAR_LAZ_ENTROPY_H
#define VELMORA_LIDAR_LAZ_ENTROPY_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Below this length the decoder shifts in another byte.
inline constexpr uint32_t laz_min_length = 1u << 24;

// Adaptive bit model: probability of a 0 in 13 bits.
struct LazBitModel {
    uint32_t bit_0_count, bit_count, bit_0_prob, update_cycle, bits_until_update;
};
void laz_init_bit_model(LazBitModel &m);
void laz_update_bit_model(LazBitModel &m);

// Adaptive symbol model, 2 to 2048 symbols. `distribution` holds the 15-bit
// cumulative frequencies; models of more than 16 symbols also keep a lookup
// table from the top bits of value/length to the first candidate symbol,
// which narrows the bisection to a few steps. A new model reads the
// distribution and table that every new model of its size shares (built
// once, never changed) and writes its own into `storage` from its first
// update on, so that creating one, which a layered chunk does hundreds of
// times per scanner channel, only sets its counts. Move-only: the pointers
// lead into `storage` or into the shared ones.
struct LazSymbolModel {
    const uint32_t *distribution = nullptr, *decoder_table = nullptr;
    uint32_t *symbol_count = nullptr;
    uint32_t symbols = 0, last_symbol = 0, table_size = 0, table_shift = 0;
    uint32_t total_count = 0, update_cycle = 0, symbols_until_update = 0;
    std::vector<uint32_t> storage;

    LazSymbolModel() = default;
    LazSymbolModel(const LazSymbolModel &) = delete;
    LazSymbolModel &operator=(const LazSymbolModel &) = delete;
    LazSymbolModel(LazSymbolModel &&) noexcept = default;
    LazSymbolModel &operator=(LazSymbolModel &&) noexcept = default;
};
// (Re)creates the model with `symbols` symbols, all counted once.
void laz_init_symbol_model(LazSymbolModel &m, uint32_t symbols);
void laz_update_symbol_model(LazSymbolModel &m);

struct LazDecoder {
    const uint8_t *next, *end;
    uint32_t value, length;
    bool overrun, corrupt;
};

// false: fewer than 4 bytes (the decoder is then set up as overrun).
bool laz_init_decoder(LazDecoder &d, const uint8_t *begin, const uint8_t *end);
inline bool laz_decoder_failed(const LazDecoder &d) { return d.overrun || d.corrupt; }

inline uint32_t laz_next_byte(LazDecoder &d)
{
    if (d.next < d.end) [[likely]]
        return *d.next++;
    d.overrun = true;
    return 0;
}

inline void laz_renormalise(LazDecoder &d)
{
    do {
        d.value = (d.value << 8) | laz_next_byte(d);
        d.length <<= 8;
    } while (d.length < laz_min_length);
}

inline uint32_t laz_decode_bit(LazDecoder &d, LazBitModel &m)
{
    const uint32_t x = m.bit_0_prob * (d.length >> 13);
    uint32_t bit;
    if (d.value < x) {
        d.length = x;
        ++m.bit_0_count;
        bit = 0;
    } else {
        d.value -= x;
        d.length -= x;
        bit = 1;
    }
    if (d.length < laz_min_length)
        laz_renormalise(d);
    if (--m.bits_until_update == 0)
        laz_update_bit_model(m);
    return bit;
}

// A valid stream keeps value below length; a damaged one may not, and then
// the state is reset so that nothing below indexes with a wild value.
inline void laz_mark_corrupt(LazDecoder &d)
{
    d.corrupt = true;
    d.value = 0;
}

inline uint32_t laz_decode_symbol(LazDecoder &d, LazSymbolModel &m)
{
    const uint32_t whole = d.length;
    uint32_t s, x, y = whole;
    d.length >>= 15;
    if (m.decoder_table) {
        uint32_t dv = d.value / d.length;
        if (dv > 32767)  // only the last symbol lies there
            dv = 32767;
        const uint32_t t = dv >> m.table_shift;
        s = m.decoder_table[t];
        uint32_t n = m.decoder_table[t + 1] + 1;
        while (n > s + 1) {
            const uint32_t k = (s + n) >> 1;
            if (m.distribution[k] > dv)
                n = k;
            else
                s = k;
        }
        x = m.distribution[s] * d.length;
        if (s != m.last_symbol)
            y = m.distribution[s + 1] * d.length;
    } else {
        s = 0;
        x = 0;
        uint32_t n = m.symbols, k = n >> 1;
        do {
            const uint32_t z = d.length * m.distribution[k];
            if (z > d.value) {
                n = k;
                y = z;
            } else {
                s = k;
                x = z;
            }
        } while ((k = (s + n) >> 1) != s);
    }
    if (d.value >= y) [[unlikely]]
        laz_mark_corrupt(d);
    else
        d.value -= x;
    d.length = y - x;
    if (d.length < laz_min_length)
        laz_renormalise(d);
    ++m.symbol_count[s];
    if (--m.symbols_until_update == 0)
        laz_update_symbol_model(m);
    return s;
}

// Whether a stream ended as a writer ends one: after its last symbol, its
// encoder adds 2^24 to its base and writes the base's top byte and three
// zero bytes when its length is above 2^25, else adds 2^23 and writes the
// top two bytes and two zeros. The decoder, which reads 4 bytes to start
// and one at every renormalisation as the encoder writes one, has then read
// exactly those bytes last, and holds the code minus the base: a value in
// (0, 2^24] after three zero bytes, or in (2^23 - 2^16, 2^23] after two.
// A damaged stream whose reads happen to end at its end almost never leaves
// that state. Call after the last symbol, on a decoder that has not failed.
inline bool laz_decoder_ends_as_written(const LazDecoder &d)
{
    const uint8_t *last = d.next;
    if (d.length > 2 * laz_min_length)
        return d.value >= 1 && d.value <= laz_min_length && last[-1] == 0 && last[-2] == 0 && last[-3] == 0;
    const uint32_t half = laz_min_length >> 1;
    return d.value > half - (1u << 16) && d.value <= half && last[-1] == 0 && last[-2] == 0;
}

// Raw bits without a model, bits 1..19 in one step.
inline uint32_t laz_read_short_bits(LazDecoder &d, uint32_t bits)
{
    d.length >>= bits;
    uint32_t s = d.value / d.length;
    d.value -= s * d.length;
    if (d.length < laz_min_length)
        laz_renormalise(d);
    if (s >> bits) [[unlikely]] {
        laz_mark_corrupt(d);
        s &= (1u << bits) - 1;
    }
    return s;
}

inline uint32_t laz_read_short(LazDecoder &d) { return laz_read_short_bits(d, 16); }

// Raw bits, 1..32: wider than 19 as the low 16 bits, then the rest.
inline uint32_t laz_read_bits(LazDecoder &d, uint32_t bits)
{
    if (bits > 19) {
        const uint32_t low = laz_read_short(d);
        const uint32_t high = laz_read_bits(d, bits - 16);
        return (high << 16) | low;
    }
    return laz_read_short_bits(d, bits);
}

inline uint32_t laz_read_int(LazDecoder &d)
{
    const uint32_t low = laz_read_short(d);
    return (laz_read_short(d) << 16) | low;
}

inline uint64_t laz_read_int64(LazDecoder &d)
{
    const uint64_t low = laz_read_int(d);
    return (uint64_t(laz_read_int(d)) << 32) | low;
}

// The integer decompressor: a value is its prediction plus a corrector of k
// significant bits; k is a symbol of the context's model, the corrector's
// top 8 bits a symbol of the model for k, and bits below those come raw.
struct LazIntegerDecompressor {
    uint32_t bits = 0, contexts = 0, corr_bits = 0, corr_range = 0;
    int32_t corr_min = 0;
    uint32_t k = 0;                          // of the last corrector decoded
    std::vector<LazSymbolModel> k_models;    // one per context, corr_bits + 1 symbols
    uint64_t k_model_ready = 0;              // bit c: k_models[c] set up in this chunk
    LazBitModel corrector0{};                // the corrector when k is 0
    std::vector<LazSymbolModel> correctors;  // [k] for k = 1..corr_bits
    uint64_t corrector_ready = 0;            // bit k: correctors[k] set up in this chunk
};
// At most this many contexts (one ready bit each).
inline constexpr uint32_t laz_max_integer_contexts = 64;
// Correctors of many bits are rare, and a short chunk uses few of the
// contexts: each model is set up when first used, as the encoder sets it up.
void laz_init_corrector(LazIntegerDecompressor &ic, uint32_t k);
void laz_init_k_model(LazIntegerDecompressor &ic, uint32_t context);
void laz_init_integer_decompressor(LazIntegerDecompressor &ic, uint32_t bits = 16, uint32_t contexts = 1);

// The model of k for a context, set up on first use in the chunk.
inline LazSymbolModel &laz_k_model(LazIntegerDecompressor &ic, uint32_t context)
{
    if (!((ic.k_model_ready >> context) & 1)) [[unlikely]]
        laz_init_k_model(ic, context);
    return ic.k_models[context];
}

inline int32_t laz_read_corrector(LazIntegerDecompressor &ic, LazDecoder &d, LazSymbolModel &k_model)
{
    const uint32_t k = laz_decode_symbol(d, k_model);
    ic.k = k;
    if (k == 0)
        return int32_t(laz_decode_bit(d, ic.corrector0));
    if (k >= 32)
        return ic.corr_min;
    if (!((ic.corrector_ready >> k) & 1)) [[unlikely]]
        laz_init_corrector(ic, k);
    uint32_t c;
    if (k <= 8) {
        c = laz_decode_symbol(d, ic.correctors[k]);
    } else {
        const uint32_t low_bits = k - 8;
        const uint32_t high = laz_decode_symbol(d, ic.correctors[k]);
        c = (high << low_bits) | laz_read_bits(d, low_bits);
    }
    // k bits code [-(2^k - 1), -2^(k-1)] and [2^(k-1) + 1, 2^k].
    if (c >= (1u << (k - 1)))
        c += 1;
    else
        c -= (1u << k) - 1;
    return int32_t(c);
}

inline int32_t laz_decompress_integer(LazIntegerDecompressor &ic, LazDecoder &d, int32_t pred,
                                      uint32_t context = 0)
{
    const int32_t c = laz_read_corrector(ic, d, laz_k_model(ic, context));
    // Wrapping addition; narrower than 32 bits the result folds into [0, range).
    int32_t real = int32_t(uint32_t(pred) + uint32_t(c));
    if (ic.corr_range) {
        if (real < 0)
            real += int32_t(ic.corr_range);
        else if (uint32_t(real) >= ic.corr_range)
            real -= int32_t(ic.corr_range);
    }
    return real;
}

inline uint32_t laz_integer_k(const LazIntegerDecompressor &ic) { return ic.k; }

// Streaming median of 5: the prediction is values[2]. Not a true median of
// the last five; its replacement rule is part of the format.
struct LazMedian5 {
    int32_t values[5];
    bool high;
};
void laz_init_median5(LazMedian5 &m);

inline void laz_add_median5(LazMedian5 &m, int32_t v)
{
    int32_t *a = m.values;
    if (m.high) {
        // v replaces the largest value.
        if (v >= a[2])
            m.high = false;
        int i = 4;
        while (i > 0 && a[i - 1] > v) {
            a[i] = a[i - 1];
            --i;
        }
        a[i] = v;
    } else {
        // v replaces the smallest value.
        if (v <= a[2])
            m.high = true;
        int i = 0;
        while (i < 4 && a[i + 1] < v) {
            a[i] = a[i + 1];
            ++i;
        }
        a[i] = v;
    }
}

inline int32_t laz_median5(const LazMedian5 &m) { return m.values[2]; }

#endif
