// An independent reading of the LAS header bytes, written from the format's
// description rather than from the library, for the LAS fuzz targets.
#ifndef SELVARONT_FUZZ_LAS_MODEL_H
#define SELVARONT_FUZZ_LAS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace fuzz {

inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The LAS type code the bytes of a file named *.las should get:
// 1..8 supported, 0 readable but without a point layout, -1 refused
// (shorter than the 107 bytes the classification needs counts as refused).
inline int expected_las_code(const uint8_t *data, size_t size)
{
    if (size < 4 || std::memcmp(data, "LASF", 4) != 0 || size < 107)
        return -1;
    const unsigned major = data[24], minor = data[25], format = data[104];
    const unsigned length = unsigned(data[105]) | unsigned(data[106]) << 8;
    if (major != 1 || minor > 2 || format > 3)
        return -1;
    static const int codes[3][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 7, 8}};
    static const unsigned lengths[4] = {20, 28, 26, 34};
    const int code = codes[minor][format];
    if (code != 0 && length != lengths[format])
        return -1;
    return code;
}

inline size_t record_size_for_code(int code)
{
    switch (code) {
    case 1: case 3: case 5: return 20;
    case 2: case 4: case 6: return 28;
    case 7: return 26;
    case 8: return 34;
    default: return 0;
    }
}

}  // namespace fuzz

#endif
