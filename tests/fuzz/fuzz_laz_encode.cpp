// The bytes are point records handed to the LAZ writer: byte 0 picks the
// point format (0-3, low two bits) and 0-7 extra bytes, byte 1 a chunk size
// of 1 to 64 points, the rest are the records (whole records only). The
// file written must open, and decode to exactly those records, chunk by
// chunk: encoding then decoding is the identity, whatever the records hold.
#include "VELMORA_LiDAR.h"
#include "fuzz_support.h"
#include "laz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static const uint16_t format_bytes[] = {20, 28, 26, 34};
    const uint8_t format = data[0] & 3;
    const uint16_t length = uint16_t(format_bytes[format] + ((data[0] >> 2) & 7));
    const uint32_t chunk_size = 1 + data[1] % 64;
    const size_t count = (size - 2) / length;
    const std::string records(reinterpret_cast<const char *>(data) + 2, count * length);

    const std::string image = laz_image_of(records, format, length, chunk_size);
    const std::string path = fuzz::scratch_file("encoded.laz");
    fuzz::write_bytes(path, reinterpret_cast<const uint8_t *>(image.data()), image.size());
    const int fd = open(path.c_str(), O_RDONLY);
    FUZZ_CHECK(fd >= 0);
    LasRead r;
    LazFile f;
    FUZZ_CHECK(laz_open_file(fd, &r, &f) == 0);
    FUZZ_CHECK(f.table_problem == LazRefusal::none);
    FUZZ_CHECK(f.point_count == count);
    LazReader reader;
    laz_start_reader(reader, fd, f);
    LazChunkResult result;
    uint64_t index;
    std::string decoded;
    while (laz_next_chunk(reader, &result, &index)) {
        FUZZ_CHECK(result.decoded == laz_chunk_points(f, index));
        decoded.append(reinterpret_cast<const char *>(reader.buffer.records.data()), result.decoded * length);
    }
    close(fd);
    FUZZ_CHECK(decoded == records);
    return 0;
}
