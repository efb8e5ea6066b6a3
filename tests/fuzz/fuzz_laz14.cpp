// The bytes are one layered LAZ chunk: byte 0 picks the items (point formats
// 6-10, item versions 3 and 4), bytes 1-2 the number of points (little-endian),
// the rest is the chunk. The decoder must stay inside the chunk, give a reason
// exactly when it decodes fewer points than asked, and decode the same bytes
// to the same records every time.
#include "VELMORA_LiDAR_laz.h"
#include "VELMORA_LiDAR_laz14.h"
#include "fuzz_support.h"

#include <cstring>
#include <vector>

namespace {

struct Layout {
    LazItem items[4];
    uint16_t count;
};

// POINT14 (10), RGB14 (11), RGBNIR14 (12), WAVEPACKET14 (13), BYTE14 (14).
const Layout layouts[] = {
    {{{10, 30, 3}}, 1},
    {{{10, 30, 3}, {11, 6, 3}}, 2},
    {{{10, 30, 3}, {12, 8, 3}}, 2},
    {{{10, 30, 3}, {14, 4, 3}}, 2},
    {{{10, 30, 3}, {12, 8, 3}, {14, 4, 3}}, 3},
    {{{10, 30, 4}, {11, 6, 4}, {14, 4, 4}}, 3},
    {{{10, 30, 3}, {13, 29, 3}, {14, 4, 3}}, 3},
    {{{10, 30, 3}, {11, 6, 3}, {14, 2, 3}}, 3},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const Layout &layout = layouts[data[0] % (sizeof layouts / sizeof layouts[0])];
    const uint16_t points = static_cast<uint16_t>(data[1] | (data[2] << 8));
    LazVlr vlr{};
    vlr.compressor = 3;
    vlr.chunk_size = 50000;
    vlr.num_items = layout.count;
    uint16_t record_length = 0;
    for (uint16_t i = 0; i < layout.count; ++i) {
        vlr.items[i] = layout.items[i];
        record_length = static_cast<uint16_t>(record_length + layout.items[i].size);
    }
    FUZZ_CHECK(laz_layered_items_refusal(vlr) == nullptr);

    // The chunk in a buffer of its own size, so that a read past it is caught.
    const std::vector<uint8_t> chunk(data + 3, data + size);
    std::vector<uint8_t> first(size_t(points) * record_length + 1, 0xA5);
    std::vector<uint8_t> second(first.size(), 0x5A);
    const LazChunkResult a = laz_decode_layered_chunk(vlr, chunk.data(), chunk.size(), points, first.data(), record_length);
    const LazChunkResult b = laz_decode_layered_chunk(vlr, chunk.data(), chunk.size(), points, second.data(), record_length);
    FUZZ_CHECK(a.decoded <= points);
    FUZZ_CHECK((a.decoded == points) == a.reason.empty());
    FUZZ_CHECK(a.decoded == b.decoded && a.reason == b.reason);
    FUZZ_CHECK(std::memcmp(first.data(), second.data(), size_t(a.decoded) * record_length) == 0);
    // Nothing is written past the records asked for.
    FUZZ_CHECK(first.back() == 0xA5 && second.back() == 0x5A);
    // The first point is the chunk's first bytes, raw.
    if (a.decoded > 0)
        FUZZ_CHECK(std::memcmp(first.data(), chunk.data(), record_length) == 0);
    return 0;
}
