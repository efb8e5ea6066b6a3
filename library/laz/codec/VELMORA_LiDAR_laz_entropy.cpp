// The entropy core of the LAZ decoder: model set-up and updates (the hot
// decoding steps are inline in the header).
#include "VELMORA_LiDAR_laz_entropy.h"

#include <algorithm>
#include <atomic>
#include <vector>

// Starts at one 0 in two bits, so bit_0_prob is 4096, a half on the 13-bit scale.
void laz_init_bit_model(LazBitModel &m)
{
    m.bit_0_count = 1;
    m.bit_count = 2;
    m.bit_0_prob = 1u << 12;
    m.update_cycle = m.bits_until_update = 4;
}

// The coder has already counted each 0, so adding the cycle brings bit_count up to date.
void laz_update_bit_model(LazBitModel &m)
{
    m.bit_count += m.update_cycle;
    // Past 8192 bits both counts halve, rounding up; bit_count is kept above bit_0_count so that a
    // 1 never becomes impossible.
    if (m.bit_count > (1u << 13)) {
        m.bit_count = (m.bit_count + 1) >> 1;
        m.bit_0_count = (m.bit_0_count + 1) >> 1;
        if (m.bit_0_count == m.bit_count)
            ++m.bit_count;
    }
    // With 3 zeros in 6 bits: 2^31/6 = 357913941, times 3, shifted down 18, gives 4095.
    m.bit_0_prob = (m.bit_0_count * (0x80000000u / m.bit_count)) >> 18;
    // The cycles run 4, 5, 6, 7, 8, 10 and so on, capped at 64.
    m.update_cycle = (5 * m.update_cycle) >> 2;
    if (m.update_cycle > 64)
        m.update_cycle = 64;
    m.bits_until_update = m.update_cycle;
}

// Lookup table of 2^table_bits + 2 entries for models of more than 16 symbols.
static uint32_t table_bits_for(uint32_t symbols)
{
    // 17 symbols get 3 bits, 256 get 6 and 1024 get 8.
    if (symbols <= 16)
        return 0;
    uint32_t bits = 3;
    while (symbols > (1u << (bits + 2)))
        ++bits;
    return bits;
}

// The model's own storage: the distribution, the counts, then the table.
static uint32_t *own_distribution(LazSymbolModel &m) { return m.storage.data(); }
static uint32_t *own_table(LazSymbolModel &m)
{
    return m.table_size ? m.storage.data() + 2 * size_t(m.symbols) : nullptr;
}

// Sizes the model's storage for `symbols` symbols and points into it.
static void lay_out_symbol_model(LazSymbolModel &m, uint32_t symbols)
{
    const uint32_t table_bits = table_bits_for(symbols);
    const uint32_t table_size = table_bits ? (1u << table_bits) : 0;
    // Storage is re-assigned, and zeroed, only when its size changes.
    const size_t words = size_t(symbols) * 2 + (table_bits ? table_size + 2 : 0);
    if (m.storage.size() != words)
        m.storage.assign(words, 0);
    m.symbols = symbols;
    m.last_symbol = symbols - 1;
    m.table_size = table_size;
    // With 256 symbols the shift is 9, and the top 6 bits of a 15-bit value index a 64-entry
    // table.
    m.table_shift = 15 - table_bits;
    m.distribution = own_distribution(m);
    m.symbol_count = m.storage.data() + symbols;
    m.decoder_table = own_table(m);
}

static void build_symbol_model(LazSymbolModel &m, uint32_t symbols)
{
    lay_out_symbol_model(m, symbols);
    // total_count starts at 0 because the update adds update_cycle, here the symbol count, to it.
    for (uint32_t k = 0; k < symbols; ++k)
        m.symbol_count[k] = 1;
    m.total_count = 0;
    m.update_cycle = symbols;
    laz_update_symbol_model(m);
    m.update_cycle = m.symbols_until_update = (symbols + 6) >> 1;
}

// New models of up to this many symbols share their first distribution and
// table, built once per size for the whole process and never changed.
constexpr uint32_t largest_shared_model = 1024;

static const LazSymbolModel &shared_new_model(uint32_t symbols)
{
    // The acquire load pairs with the exchange so that a thread finding a pointer also sees the
    // built model; these models are never freed.
    static std::atomic<const LazSymbolModel *> models[largest_shared_model + 1];
    const LazSymbolModel *model = models[symbols].load(std::memory_order_acquire);
    if (model != nullptr)
        return *model;
    auto *built = new LazSymbolModel;
    build_symbol_model(*built, symbols);
    // Another thread may have built it first; then ours is not needed.
    if (models[symbols].compare_exchange_strong(model, built, std::memory_order_acq_rel))
        return *built;
    delete built;
    return *model;
}

void laz_init_symbol_model(LazSymbolModel &m, uint32_t symbols)
{
    if (symbols == 0 || symbols > largest_shared_model) {
        build_symbol_model(m, symbols);
        return;
    }
    const LazSymbolModel &shared = shared_new_model(symbols);
    lay_out_symbol_model(m, symbols);
    // The counts are the model's own. Its update writes into its own storage before repointing, so
    // the borrowed shared distribution is never changed.
    std::fill(m.symbol_count, m.symbol_count + symbols, 1u);
    m.distribution = shared.distribution;
    m.decoder_table = shared.decoder_table;
    m.total_count = shared.total_count;
    m.update_cycle = m.symbols_until_update = (symbols + 6) >> 1;
}

// Each coded symbol added 1 to its count, update_cycle of them, so total_count stays the sum of
// the counts.
void laz_update_symbol_model(LazSymbolModel &m)
{
    m.total_count += m.update_cycle;
    // Halving rounds up, so no count drops to 0.
    if (m.total_count > (1u << 15)) {
        m.total_count = 0;
        for (uint32_t k = 0; k < m.symbols; ++k) {
            m.symbol_count[k] = (m.symbol_count[k] + 1) >> 1;
            m.total_count += m.symbol_count[k];
        }
    }
    // From here on the model reads its own distribution and table.
    uint32_t *distribution = own_distribution(m);
    uint32_t *table = own_table(m);
    // This is sum / total on a 15-bit scale: 4 symbols counted once each give 0, 8192, 16384 and
    // 24576.
    const uint32_t scale = 0x80000000u / m.total_count;
    uint32_t sum = 0;
    for (uint32_t k = 0; k < m.symbols; ++k) {
        distribution[k] = (scale * sum) >> 16;
        sum += m.symbol_count[k];
    }
    if (table) {
        // Entry t: the last symbol whose cumulative frequency is at most t << shift.
        uint32_t s = 0;
        // The decoder reads entry t + 1 as its upper bound, hence table_size + 2 entries.
        for (uint32_t t = 0; t <= m.table_size + 1; ++t) {
            const uint32_t threshold = t << m.table_shift;
            while (s < m.last_symbol && distribution[s + 1] <= threshold)
                ++s;
            table[t] = s;
        }
    }
    m.distribution = distribution;
    m.decoder_table = table;
    // The cycle is capped at 8 (symbols + 6), which is 2096 for 256 symbols.
    m.update_cycle = (5 * m.update_cycle) >> 2;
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
    d.length = 0xFFFFFFFFu;
    d.value = 0;
    // The decoder is marked overrun and exhausted, so later reads yield 0.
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
    if (bits >= 32) {
        ic.corr_bits = 32;
        ic.corr_range = 0;
        ic.corr_min = INT32_MIN;
    } else {
        ic.corr_bits = bits;
        // At 16 bits the range is 65536 and values fold into [-32768, 32767].
        ic.corr_range = 1u << bits;
        ic.corr_min = -int32_t(ic.corr_range / 2);
    }
    ic.k = 0;
    // resize keeps existing models; the cleared ready masks re-create each one on its first use.
    ic.k_models.resize(contexts);
    ic.k_model_ready = 0;
    laz_init_bit_model(ic.corrector0);
    ic.correctors.resize(ic.corr_bits + 1);
    ic.corrector_ready = 0;
}

void laz_init_k_model(LazIntegerDecompressor &ic, uint32_t context)
{
    laz_init_symbol_model(ic.k_models[context], ic.corr_bits + 1);
    ic.k_model_ready |= uint64_t(1) << context;
}

void laz_init_corrector(LazIntegerDecompressor &ic, uint32_t k)
{
    // Up to 8 bits the corrector is one symbol of 2^k. Beyond that only its top 8 bits are a
    // symbol, so a model never has more than 256 symbols.
    laz_init_symbol_model(ic.correctors[k], 1u << (k < 8 ? k : 8));
    ic.corrector_ready |= uint64_t(1) << k;
}

void laz_init_median5(LazMedian5 &m)
{
    for (auto &v : m.values)
        v = 0;
    // The first value added replaces the largest.
    m.high = true;
}
