// The entropy core of the LAZ encoder, the mirror of the decoder's: the
// range encoder writing one chunk's stream into a growing byte buffer, with
// the decoder's bit and symbol models, raw bits, the integer compressor's
// correctors, and the flush that ends a stream where the decoder's reads
// end. Internal to the library (not installed). The hot steps are inline;
// nothing allocates per symbol but the buffer, which only grows.
#ifndef VELMORA_LIDAR_LAZ_ENCODER_H
#define VELMORA_LIDAR_LAZ_ENCODER_H

#include "VELMORA_LiDAR_laz_entropy.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct LazEncoder {
    std::vector<uint8_t> *out;  // the stream is appended here
    uint32_t base, length;
};

void laz_init_encoder(LazEncoder &e, std::vector<uint8_t> &out);
// Ends the stream: the bytes that fix its last interval, then the two or
// three zero bytes the decoder reads ahead of them.
void laz_done_encoder(LazEncoder &e);

// A carry out of base runs back through the bytes already written.
inline void laz_propagate_carry(LazEncoder &e)
{
    uint8_t *p = e.out->data() + e.out->size() - 1;
    while (*p == 0xFF)
        *p-- = 0;
    ++*p;
}

inline void laz_renormalise_encoder(LazEncoder &e)
{
    do {
        e.out->push_back(uint8_t(e.base >> 24));
        e.base <<= 8;
        e.length <<= 8;
    } while (e.length < laz_min_length);
}

// base += x, carrying into the bytes written when it wraps.
inline void laz_add_to_base(LazEncoder &e, uint32_t x)
{
    const uint32_t before = e.base;
    e.base += x;
    if (e.base < before)
        laz_propagate_carry(e);
}

inline void laz_encode_bit(LazEncoder &e, LazBitModel &m, uint32_t bit)
{
    const uint32_t x = m.bit_0_prob * (e.length >> 13);
    if (bit == 0) {
        e.length = x;
        ++m.bit_0_count;
    } else {
        laz_add_to_base(e, x);
        e.length -= x;
    }
    if (e.length < laz_min_length)
        laz_renormalise_encoder(e);
    if (--m.bits_until_update == 0)
        laz_update_bit_model(m);
}

inline void laz_encode_symbol(LazEncoder &e, LazSymbolModel &m, uint32_t s)
{
    const uint32_t unit = e.length >> 15;
    const uint32_t x = m.distribution[s] * unit;
    // The last symbol takes the rest of the interval, as the decoder's bound does.
    const uint32_t y = s == m.last_symbol ? e.length : m.distribution[s + 1] * unit;
    laz_add_to_base(e, x);
    e.length = y - x;
    if (e.length < laz_min_length)
        laz_renormalise_encoder(e);
    ++m.symbol_count[s];
    if (--m.symbols_until_update == 0)
        laz_update_symbol_model(m);
}

// Raw bits 1..19 in one step.
inline void laz_write_short_bits(LazEncoder &e, uint32_t bits, uint32_t value)
{
    e.length >>= bits;
    laz_add_to_base(e, value * e.length);
    if (e.length < laz_min_length)
        laz_renormalise_encoder(e);
}

// Raw bits 1..32: wider than 19 as the low 16 bits, then the rest.
inline void laz_write_bits(LazEncoder &e, uint32_t bits, uint32_t value)
{
    if (bits > 19) {
        laz_write_short_bits(e, 16, value & 0xFFFF);
        laz_write_bits(e, bits - 16, value >> 16);
        return;
    }
    laz_write_short_bits(e, bits, value);
}

inline void laz_write_int(LazEncoder &e, uint32_t value)
{
    laz_write_short_bits(e, 16, value & 0xFFFF);
    laz_write_short_bits(e, 16, value >> 16);
}

// The integer compressor keeps the decompressor's models, set up on first
// use in a chunk as there; only the direction differs.
using LazIntegerCompressor = LazIntegerDecompressor;

inline void laz_write_corrector(LazIntegerCompressor &ic, LazEncoder &e, LazSymbolModel &k_model, int32_t c)
{
    // k: the significant bits of |c| for c <= 0, of c - 1 for c > 0.
    uint32_t magnitude = c <= 0 ? 0u - uint32_t(c) : uint32_t(c) - 1;
    uint32_t k = 0;
    while (magnitude) {
        magnitude >>= 1;
        ++k;
    }
    ic.k = k;
    laz_encode_symbol(e, k_model, k);
    if (k == 0) {
        laz_encode_bit(e, ic.corrector0, uint32_t(c));
        return;
    }
    if (k >= 32)
        return;
    if (!((ic.corrector_ready >> k) & 1)) [[unlikely]]
        laz_init_corrector(ic, k);
    // [-(2^k - 1), -2^(k-1)] to [0, 2^(k-1) - 1]; [2^(k-1) + 1, 2^k] to [2^(k-1), 2^k - 1].
    uint32_t u = c < 0 ? uint32_t(c) + ((1u << k) - 1) : uint32_t(c) - 1;
    if (k <= 8) {
        laz_encode_symbol(e, ic.correctors[k], u);
    } else {
        const uint32_t low_bits = k - 8;
        laz_encode_symbol(e, ic.correctors[k], u >> low_bits);
        laz_write_bits(e, low_bits, u & ((1u << low_bits) - 1));
    }
}

inline void laz_compress_integer(LazIntegerCompressor &ic, LazEncoder &e, int32_t pred, int32_t real,
                                 uint32_t context = 0)
{
    // Wrapping difference; narrower than 32 bits it folds into [corr_min, corr_min + range).
    int32_t c = int32_t(uint32_t(real) - uint32_t(pred));
    if (ic.corr_range) {
        const int32_t corr_max = ic.corr_min + int32_t(ic.corr_range) - 1;
        if (c < ic.corr_min)
            c += int32_t(ic.corr_range);
        else if (c > corr_max)
            c -= int32_t(ic.corr_range);
    }
    laz_write_corrector(ic, e, laz_k_model(ic, context), c);
}

#endif
