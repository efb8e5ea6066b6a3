// The extra bytes of a point record and their descriptors.
#include "VELMORA_LiDAR_las_extra_bytes.h"

#include "VELMORA_LiDAR_las_format.h"
#include "VELMORA_LiDAR_las_read.h"

#include <cstring>

namespace {

// Bytes of one value of data types 1 to 10: u8, i8, u16, i16, u32, i32,
// u64, i64, float, double.
constexpr uint8_t value_size[11] = {0, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8};

}  // namespace

uint32_t las_extra_bytes_size(const LasExtraBytesDescriptor &d)
{
    const uint8_t t = d.data_type;
    if (t == 0)
        return d.options;  // undocumented bytes: options counts them
    if (t <= 10)
        return value_size[t];
    if (t <= 30)  // deprecated arrays: types 11-20 pairs, 21-30 triples
        return value_size[(t - 11) % 10 + 1] * uint32_t((t - 11) / 10 + 2);
    return 0;
}

LasExtraBytes las_extra_bytes_of(const LasRead &r)
{
    LasExtraBytes e{};
    const uint8_t format = r.layout.PointDataFormatID;
    if (format <= 10 && r.layout.PointDataRecordLength > las_point_format_size[format])
        e.per_record = r.layout.PointDataRecordLength - las_point_format_size[format];
    e.record = r.extra_bytes_record.present;
    const std::string &bytes = r.extra_bytes_record.descriptors;
    const size_t whole = bytes.size() / sizeof(LasExtraBytesDescriptor);
    e.trailing_bytes = bytes.size() % sizeof(LasExtraBytesDescriptor);
    for (size_t k = 0; k < whole; ++k) {
        LasExtraBytesDescriptor d;
        std::memcpy(&d, bytes.data() + k * sizeof d, sizeof d);
        const uint32_t size = las_extra_bytes_size(d);
        e.fields.push_back(LasExtraBytesField{std::string(d.name, strnlen(d.name, sizeof d.name)), d.data_type, size});
        if (size == 0) {
            e.unsized_type = true;
            break;
        }
        e.described += size;
    }
    return e;
}
