// The bytes are a file named *.las handed to update_header_status.
//  - A refused file (-1) must be byte-for-byte unchanged.
//  - An accepted file (0) may differ only in NumberOfPointReturns,
//    NumberOfPointsByReturn (bytes 107..130) and the six extents
//    (179..226), and those must equal an independent recount of the
//    complete records from OffsetToData to the end of the file.
//  - It is accepted exactly when the classification gives a code with a
//    point layout (1..8) and the file holds the whole 227-byte header.
#include "VELMORA_LiDAR.h"
#include "fuzz_support.h"
#include "las_model.h"

#include <cmath>
#include <cstring>

namespace {

constexpr size_t kHeaderBytes = 227;

void put32(uint8_t *at, uint32_t v) { std::memcpy(at, &v, 4); }

double get_double(const uint8_t *at)
{
    double v;
    std::memcpy(&v, at, 8);
    return v;
}

// The header the update should leave, recounted from the original bytes.
void expected_header(const uint8_t *data, size_t size, size_t record_size, uint8_t out[kHeaderBytes])
{
    std::memcpy(out, data, kHeaderBytes);
    int32_t maxX = -2147483646, minX = 2147483646;
    int32_t maxY = -2147483646, minY = 2147483646;
    int32_t maxZ = -10000000, minZ = 10000000;
    uint32_t total = 0;
    uint32_t by_return[5] = {};
    const uint64_t offset = fuzz::le32(data + 96);
    for (uint64_t at = offset; at + record_size <= size; at += record_size) {
        const int32_t x = int32_t(fuzz::le32(data + at));
        const int32_t y = int32_t(fuzz::le32(data + at + 4));
        const int32_t z = int32_t(fuzz::le32(data + at + 8));
        const unsigned return_number = data[at + 14] & 7u;
        if (x > maxX) maxX = x;
        if (x < minX) minX = x;
        if (y > maxY) maxY = y;
        if (y < minY) minY = y;
        if (z > maxZ) maxZ = z;
        if (z < minZ) minZ = z;
        if (return_number >= 1 && return_number <= 5)
            ++by_return[return_number - 1];
        ++total;
    }
    put32(out + 107, total);
    for (int k = 0; k < 5; ++k)
        put32(out + 111 + 4 * k, by_return[k]);
    const double xs = get_double(data + 131), ys = get_double(data + 139), zs = get_double(data + 147);
    const double xo = get_double(data + 155), yo = get_double(data + 163), zo = get_double(data + 171);
    const double extents[6] = {double(maxX) * xs + xo, double(minX) * xs + xo, double(maxY) * ys + yo,
                               double(minY) * ys + yo, double(maxZ) * zs + zo, double(minZ) * zs + zo};
    std::memcpy(out + 179, extents, sizeof extents);
}

// Equal bit for bit, except that any NaN matches any NaN in an extent.
bool same_header(const uint8_t *got, const uint8_t *want)
{
    if (std::memcmp(got, want, 179) != 0)
        return false;
    for (size_t at = 179; at < kHeaderBytes; at += 8) {
        if (std::memcmp(got + at, want + at, 8) == 0)
            continue;
        if (!(std::isnan(get_double(got + at)) && std::isnan(get_double(want + at))))
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = fuzz::scratch_file("input.las");
    fuzz::write_bytes(path, data, size);

    const int16_t status = update_header_status(path.c_str());
    FUZZ_CHECK(status == 0 || status == -1);
    const std::string after = fuzz::read_bytes(path);
    FUZZ_CHECK(after.size() == size);
    const uint8_t *got = reinterpret_cast<const uint8_t *>(after.data());

    const int code = fuzz::expected_las_code(data, size);
    const bool updatable = code >= 1 && size >= kHeaderBytes;
    FUZZ_CHECK((status == 0) == updatable);
    if (status != 0) {
        FUZZ_CHECK(size == 0 || std::memcmp(got, data, size) == 0);
        return 0;
    }
    uint8_t want[kHeaderBytes];
    expected_header(data, size, fuzz::record_size_for_code(code), want);
    FUZZ_CHECK(same_header(got, want));
    FUZZ_CHECK(std::memcmp(got + kHeaderBytes, data + kHeaderBytes, size - kHeaderBytes) == 0);
    return 0;
}
