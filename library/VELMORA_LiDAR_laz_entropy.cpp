// The entropy core of the LAZ decoder: model set-up and updates (the hot
// decoding steps are inline in the header).
#include "VELMORA_LiDAR_laz_entropy.h"

#include <algorithm>
#include <vector>

// A fresh bit model counts one zero among two bits, so bit_0_prob starts at 1 << 12, half of the
// 13-bit scale that laz_update_bit_model uses, and the first update comes after 4 bits.
void laz_init_bit_model(LazBitModel &m)
{
    m.bit_0_count = 1;
    m.bit_count = 2;
    m.bit_0_prob = 1u << 12;
    m.update_cycle = m.bits_until_update = 4;
}

// bit_count grows by the cycle length rather than being recounted; bit_0_prob = bit_0_count * 2^31
// / bit_count >> 18, that is, the zero share on a 2^13 scale, e.g. 3 zeros of 6 bits give 3 *
// 357913941 >> 18 = 4095.
void laz_update_bit_model(LazBitModel &m)
{
    m.bit_count += m.update_cycle;
    if (m.bit_count > (1u << 13)) {
        // Halving rounds both counts up, so neither drops to 0 once above 8192.
        m.bit_count = (m.bit_count + 1) >> 1;
        m.bit_0_count = (m.bit_0_count + 1) >> 1;
        // Keeps bit_0_count below bit_count, so bit_0_prob stays under 1 << 13.
        if (m.bit_0_count == m.bit_count)
            ++m.bit_count;
    }
    m.bit_0_prob = (m.bit_0_count * (0x80000000u / m.bit_count)) >> 18;
    // The cycle grows by a quarter, truncated: 4, 5, 6, 7, 8, 10, 12, 15, and so on, until it is
    // held at 64.
    m.update_cycle = (5 * m.update_cycle) >> 2;
    if (m.update_cycle > 64)
        m.update_cycle = 64;
    m.bits_until_update = m.update_cycle;
}

// Lookup table of 2^table_bits + 2 entries for models of more than 16 symbols.
static uint32_t table_bits_for(uint32_t symbols)
{
    // Returns the smallest bits from 3 up with symbols <= 2^(bits + 2): 17 symbols give 3, 256
    // give 6, 1024 give 8.
    if (symbols <= 16)
        return 0;
    uint32_t bits = 3;
    while (symbols > (1u << (bits + 2)))
        ++bits;
    return bits;
}

// Sizes the model's storage for `symbols` symbols and points into it.
static void lay_out_symbol_model(LazSymbolModel &m, uint32_t symbols)
{
    // Storage holds the distribution, then the counts, then table_size + 2 table entries. It is
    // reassigned only when its size changes, and every caller overwrites what it holds.
    const uint32_t table_bits = table_bits_for(symbols);
    const uint32_t table_size = table_bits ? (1u << table_bits) : 0;
    const size_t words = size_t(symbols) * 2 + (table_bits ? table_size + 2 : 0);
    if (m.storage.size() != words)
        m.storage.assign(words, 0);
    m.symbols = symbols;
    m.last_symbol = symbols - 1;
    m.distribution = m.storage.data();
    m.symbol_count = m.distribution + symbols;
    m.decoder_table = table_bits ? m.symbol_count + symbols : nullptr;
    m.table_size = table_size;
    // With no table the shift is 15, and decoder_table is null, so the shift goes unused.
    m.table_shift = 15 - table_bits;
}

static void build_symbol_model(LazSymbolModel &m, uint32_t symbols)
{
    lay_out_symbol_model(m, symbols);
    for (uint32_t k = 0; k < symbols; ++k)
        m.symbol_count[k] = 1;
    m.total_count = 0;
    // With every count 1 and a cycle of symbols, the update sets total_count to symbols, so the
    // distribution starts even. The next line then replaces the cycle that the update computed.
    m.update_cycle = symbols;
    laz_update_symbol_model(m);
    m.update_cycle = m.symbols_until_update = (symbols + 6) >> 1;
}

// A new model's counts, distribution and table, built once per thread and
// symbol count: a layered chunk creates hundreds of models for each scanner
// channel, often for a few hundred points, so creating one is a copy.
struct InitialSymbolModel {
    // The whole storage of a model built for this symbol count: distribution, counts and table in
    // lay_out_symbol_model's order. Empty means not built yet.
    std::vector<uint32_t> storage;
    uint32_t total_count = 0;
};
// Models of up to this many symbols copy a cached start; larger ones are built each time.
constexpr uint32_t largest_copied_model = 1024;

static const InitialSymbolModel &initial_symbol_model(uint32_t symbols)
{
    thread_local std::vector<InitialSymbolModel> models;
    // Resized once, to one slot per count 0..1024, and never again, so returned references stay
    // valid for the thread.
    if (models.empty())
        models.resize(largest_copied_model + 1);
    InitialSymbolModel &initial = models[symbols];
    if (initial.storage.empty()) {
        LazSymbolModel built;
        build_symbol_model(built, symbols);
        initial.total_count = built.total_count;
        initial.storage = std::move(built.storage);
    }
    return initial;
}

void laz_init_symbol_model(LazSymbolModel &m, uint32_t symbols)
{
    // Zero and counts above largest_copied_model bypass the cache.
    if (symbols == 0 || symbols > largest_copied_model) {
        build_symbol_model(m, symbols);
        return;
    }
    const InitialSymbolModel &initial = initial_symbol_model(symbols);
    // Lays out m's own pointers first; its storage then has the cached size, so the copy fills it
    // exactly.
    lay_out_symbol_model(m, symbols);
    std::copy(initial.storage.begin(), initial.storage.end(), m.storage.begin());
    m.total_count = initial.total_count;
    m.update_cycle = m.symbols_until_update = (symbols + 6) >> 1;
}

void laz_update_symbol_model(LazSymbolModel &m)
{
    m.total_count += m.update_cycle;
    // Past 2^15 each count halves, rounding up so none reaches 0, and total_count is recomputed as
    // their exact sum.
    if (m.total_count > (1u << 15)) {
        m.total_count = 0;
        for (uint32_t k = 0; k < m.symbols; ++k) {
            m.symbol_count[k] = (m.symbol_count[k] + 1) >> 1;
            m.total_count += m.symbol_count[k];
        }
    }
    const uint32_t scale = 0x80000000u / m.total_count;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < m.symbols; ++k) {
        // Cumulative counts on a 15-bit scale: with 4 counts of 1, scale is 2^29 and the
        // distribution is 0, 8192, 16384, 24576.
        m.distribution[k] = (scale * sum) >> 16;
        sum += m.symbol_count[k];
    }
    if (m.decoder_table) {
        // Entry t: the last symbol whose cumulative frequency is at most t << shift.
        uint32_t s = 0;
        // Thresholds reach (table_size + 1) << table_shift, one step past 2^15. With 3 table bits
        // the shift is 12 and entry 1 tests 4096.
        for (uint32_t t = 0; t <= m.table_size + 1; ++t) {
            const uint32_t threshold = t << m.table_shift;
            while (s < m.last_symbol && m.distribution[s + 1] <= threshold)
                ++s;
            m.decoder_table[t] = s;
        }
    }
    m.update_cycle = (5 * m.update_cycle) >> 2;
    // Caps the cycle at (symbols + 6) * 8, e.g. 184 for 17 symbols.
    const uint32_t max_cycle = (m.symbols + 6) << 3;
    if (m.update_cycle > max_cycle)
        m.update_cycle = max_cycle;
    m.symbols_until_update = m.update_cycle;
}

bool laz_init_decoder(LazDecoder &d, const uint8_t *begin, const uint8_t *end)
{
    d.next = begin;
    d.end = end;
    d.overrun = d.corrupt = false;
    // The range starts at the full 32 bits. value takes the first four bytes most significant
    // first: 01 02 03 04 give 0x01020304.
    d.length = 0xFFFFFFFFu;
    d.value = 0;
    if (end - begin < 4) {
        d.next = end;
        d.overrun = true;
        return false;
    }
    for (int i = 0; i < 4; ++i)
        d.value = (d.value << 8) | *d.next++;
    return true;
}

void laz_init_integer_decompressor(LazIntegerDecompressor &ic, uint32_t bits, uint32_t contexts)
{
    ic.bits = bits;
    ic.contexts = contexts;
    // At 32 bits or more, corr_range 0 and corr_min INT32_MIN stand for the full 32-bit width.
    // Below that, e.g. 8 bits give range 256 and minimum -128.
    if (bits >= 32) {
        ic.corr_bits = 32;
        ic.corr_range = 0;
        ic.corr_min = INT32_MIN;
    } else {
        ic.corr_bits = bits;
        ic.corr_range = 1u << bits;
        ic.corr_min = -int32_t(ic.corr_range / 2);
    }
    ic.k = 0;
    ic.k_models.resize(contexts);
    for (auto &m : ic.k_models)
        laz_init_symbol_model(m, ic.corr_bits + 1);
    laz_init_bit_model(ic.corrector0);
    // Correctors are sized here but left uninitialised. corrector_ready has bit k set once
    // laz_init_corrector has set up corrector k; at most 33 bits are used.
    ic.correctors.resize(ic.corr_bits + 1);
    ic.corrector_ready = 0;
}

void laz_init_corrector(LazIntegerDecompressor &ic, uint32_t k)
{
    // Corrector k has 2^min(k, 8) symbols: 8 for k = 3, and 256 for any k of 8 or more.
    laz_init_symbol_model(ic.correctors[k], 1u << (k < 8 ? k : 8));
    ic.corrector_ready |= uint64_t(1) << k;
}

void laz_init_median5(LazMedian5 &m)
{
    for (auto &v : m.values)
        v = 0;
    m.high = true;
}
