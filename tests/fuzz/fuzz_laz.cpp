// The bytes are a LAZ file read through the chunk reader, and also a single
// point-wise chunk handed to the chunk decoder for each of point formats
// 0-3. Nothing may crash or read outside its bytes, and no chunk may give
// more points than were asked of it.
#include "VELMORA_LiDAR.h"
#include "VELMORA_LiDAR_laz_items10.h"
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

void read_as_file(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::scratch_file("input.laz");
    fuzz::write_bytes(path, data, size);
    const int fd = open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    static LasRead read;
    LazFile f;
    if (laz_open_file(fd, &read, &f) == 0) {
        FUZZ_CHECK(f.refusal == LazRefusal::none);
        FUZZ_CHECK(f.table_points <= f.point_count);
        static LazReader r;  // its buffers and models outlive an input, as they outlive a chunk
        laz_start_reader(r, fd, f);
        LazChunkResult result;
        uint64_t index, total = 0;
        while (laz_next_chunk(r, &result, &index)) {
            const uint64_t asked = laz_chunk_points(f, index);
            FUZZ_CHECK(result.decoded <= asked);
            FUZZ_CHECK(result.decoded == asked || !result.reason.empty());
            total += result.decoded;
        }
        FUZZ_CHECK(total <= f.point_count);
    } else {
        FUZZ_CHECK(f.refusal != LazRefusal::none);
        FUZZ_CHECK(!f.reason.empty());
    }
    close(fd);
}

// The items of formats 0-3, with 3 extra bytes on format 3.
LazVlr pointwise_vlr(int format, uint16_t *record_length)
{
    LazVlr v{};
    v.compressor = 2;
    v.chunk_size = 50000;
    v.items[v.num_items++] = LazItem{LAZ_POINT10, 20, 2};
    *record_length = 20;
    if (format == 1 || format == 3) {
        v.items[v.num_items++] = LazItem{LAZ_GPSTIME11, 8, 2};
        *record_length += 8;
    }
    if (format >= 2) {
        v.items[v.num_items++] = LazItem{LAZ_RGB12, 6, 2};
        *record_length += 6;
    }
    if (format == 3) {
        v.items[v.num_items++] = LazItem{LAZ_BYTE, 3, 2};
        *record_length += 3;
    }
    return v;
}

void decode_as_chunk(const uint8_t *data, size_t size)
{
    // The chunk's bytes in a buffer of their own, so that any read past them is caught.
    const std::vector<uint8_t> chunk(data, data + size);
    for (int format = 0; format < 4; ++format) {
        uint16_t length;
        const LazVlr v = pointwise_vlr(format, &length);
        const uint64_t asked = size > 0 ? 1 + data[0] * 2u : 0;
        std::vector<uint8_t> records(asked * length);
        static LazWork work;
        const LazChunkResult r =
            format == 0 ? laz_decode_pointwise_chunk(v, chunk.data(), chunk.size(), asked, records.data(), length)
                        : laz_decode_pointwise_with(work, v, chunk.data(), chunk.size(), asked, records.data(), length);
        FUZZ_CHECK(r.decoded <= asked);
        FUZZ_CHECK(r.decoded == asked || !r.reason.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    read_as_file(data, size);
    decode_as_chunk(data, size);
    return 0;
}
