// An independent reading of LAS files, written from the format's
// description rather than from the library, for the LAS tests and fuzz
// targets: the type code check_las should give, and what a scan and the
// header update should find and write.
#ifndef VELMORA_LAS_MODEL_H
#define VELMORA_LAS_MODEL_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace las_model {

inline uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint64_t le64(const uint8_t *p)
{
    return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32;
}

inline double le_double(const uint8_t *p)
{
    const uint64_t bits = le64(p);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

inline void put_le32(uint8_t *p, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        p[k] = uint8_t(v >> 8 * k);
}

inline void put_le64(uint8_t *p, uint64_t v)
{
    for (int k = 0; k < 8; ++k)
        p[k] = uint8_t(v >> 8 * k);
}

inline void put_le_double(uint8_t *p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    put_le64(p, bits);
}

// The LAS type code the bytes of a file named *.las should get:
// 1..8 supported, 0 readable but without a point layout, -1 refused
// (shorter than the 107 bytes the classification needs counts as refused).
// Versions 1.3 and 1.4 are refused here as before.
inline int expected_las_code(const uint8_t *data, size_t size)
{
    if (size < 4 || std::memcmp(data, "LASF", 4) != 0 || size < 107)
        return -1;
    const unsigned major = data[24], minor = data[25], format = data[104];
    const unsigned length = le16(data + 105);
    if (major != 1 || minor > 2 || format > 3)
        return -1;
    static const int codes[3][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 7, 8}};
    static const unsigned lengths[4] = {20, 28, 26, 34};
    const int code = codes[minor][format];
    if (code != 0 && length != lengths[format])
        return -1;
    return code;
}

// What the header update should make of the bytes of a file named *.las.
struct LasUpdateModel {
    bool accepted = false;
    unsigned minor = 0;
    size_t header_bytes = 0;   // public header block: 227 (1.0-1.2), 235 (1.3), 375 (1.4)
    size_t record_length = 0;
    uint64_t first = 0;        // the point region [first, end)
    uint64_t end = 0;
    unsigned return_bits = 0;  // mask of byte 14 that holds the return number
    unsigned format = 0;

    // The owned fields as the records give them.
    uint64_t count = 0;
    uint64_t partial_bytes = 0;   // of a record cut by the end of the region
    uint64_t classes[256] = {};   // records by classification value
    bool has_gps_time = false;    // formats with GPSTime that hold a record
    double min_gps_time = 0, max_gps_time = 0;
    uint64_t by_return[16] = {};  // indexed by return number
    uint32_t legacy_count = 0;
    uint32_t legacy_by_return[5] = {};
    double extents[6] = {};       // MaxX, MinX, MaxY, MinY, MaxZ, MinZ; stored ones when count is 0
};

// Where a byte lies in the header fields the update may rewrite.
inline bool las_update_may_change(size_t at, unsigned minor)
{
    return (at >= 107 && at <= 130) || (at >= 179 && at <= 226) || (minor == 4 && at >= 247 && at <= 374);
}

// One reading of the complete records of [first, end), each
// record_length bytes, as point format `format` lays them out: X, Y, Z at
// 0, 4, 8; the return number in the low 3 bits (formats 0-5) or 4 bits
// (6-10) of byte 14; the classification in the low 5 bits of byte 15
// (0-5) or in byte 16 (6-10); GPS time at 20 (1, 3, 4, 5) or 22 (6-10).
struct RecordScan {
    uint64_t count = 0;
    uint64_t by_return[16] = {};  // indexed by return number
    int32_t lo[3] = {}, hi[3] = {};  // stored extremes of x, y, z; from the first record on
    uint64_t classes[256] = {};
    bool has_gps_time = false;
    double min_gps_time = 0, max_gps_time = 0;
    uint64_t partial_bytes = 0;
};

inline RecordScan scan_records(const uint8_t *data, uint64_t first, uint64_t end, size_t record_length,
                               unsigned format)
{
    RecordScan r;
    const unsigned return_bits = format <= 5 ? 7 : 15;
    for (uint64_t at = first; at + record_length <= end; at += record_length) {
        for (int k = 0; k < 3; ++k) {
            const int32_t v = int32_t(le32(data + at + 4 * k));
            if (r.count == 0 || v < r.lo[k])
                r.lo[k] = v;
            if (r.count == 0 || v > r.hi[k])
                r.hi[k] = v;
        }
        ++r.by_return[data[at + 14] & return_bits];
        ++r.classes[format <= 5 ? data[at + 15] & 31 : data[at + 16]];
        const size_t time_at = format >= 6 ? 22 : (format == 1 || format >= 3) ? 20 : 0;
        if (time_at != 0) {
            const double t = le_double(data + at + time_at);
            if (t != t) {
                // A time that is not a number is in no range.
            } else if (!r.has_gps_time) {
                r.min_gps_time = r.max_gps_time = t;
                r.has_gps_time = true;
            }
            if (t < r.min_gps_time)
                r.min_gps_time = t;
            if (t > r.max_gps_time)
                r.max_gps_time = t;
        }
        ++r.count;
    }
    r.partial_bytes = end > first ? (end - first) % record_length : 0;
    return r;
}

// Accepted: 1.0-1.2 with a type code that has a point layout (with
// extra_bytes_before_13, also records longer than the code's) and the
// whole 227-byte header; 1.3 and 1.4 with their 235- or 375-byte header,
// an uncompressed format the version knows and records at least as long
// as it. Then OffsetToData must lie in [max(header, HeaderSize), size].
inline LasUpdateModel las_update_model(const uint8_t *data, size_t size, bool extra_bytes_before_13 = false)
{
    LasUpdateModel m;
    const bool new_version = size >= 26 && std::memcmp(data, "LASF", 4) == 0 && data[24] == 1 &&
                             (data[25] == 3 || data[25] == 4);
    unsigned format = 0;
    if (!new_version) {
        int code = expected_las_code(data, size);
        // Records longer than their format's, read with their extra bytes.
        if (code == -1 && extra_bytes_before_13 && size >= 107 && std::memcmp(data, "LASF", 4) == 0 &&
            data[24] == 1 && data[25] <= 2 && data[104] <= 3) {
            static const int codes[3][4] = {{1, 2, 0, 0}, {3, 4, 0, 0}, {5, 6, 7, 8}};
            static const unsigned lengths[4] = {20, 28, 26, 34};
            if (le16(data + 105) > lengths[data[104]])
                code = codes[data[25]][data[104]];
        }
        if (code < 1 || size < 227)
            return m;
        m.header_bytes = 227;
        format = data[104];
    } else {
        m.header_bytes = data[25] == 3 ? 235 : 375;
        if (size < m.header_bytes)
            return m;
        format = data[104];
        const unsigned last_format = data[25] == 3 ? 5 : 10;
        if ((format & 0x80) != 0 || format > last_format)
            return m;
    }
    static const unsigned format_size[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    m.record_length = le16(data + 105);
    if (m.record_length < format_size[format])
        return m;
    const uint64_t header_size = le16(data + 94);
    const uint64_t offset = le32(data + 96);
    const uint64_t header_end = header_size > m.header_bytes ? header_size : m.header_bytes;
    if (offset < header_end || offset > size)
        return m;

    m.accepted = true;
    m.minor = data[25];
    m.first = offset;
    m.end = size;
    if (new_version) {
        const bool waveform_internal = (le16(data + 6) & 2) != 0;
        const uint64_t waveform = le64(data + 227);
        // Waveform packets or an extended VLR from OffsetToData on end the
        // points there, even at OffsetToData itself.
        if (waveform_internal && waveform >= offset && waveform < m.end)
            m.end = waveform;
        if (m.minor == 4 && le32(data + 243) != 0) {
            const uint64_t first_evlr = le64(data + 235);
            if (first_evlr >= offset && first_evlr < m.end)
                m.end = first_evlr;
        }
    }
    m.return_bits = format <= 5 ? 7 : 15;
    m.format = format;

    const RecordScan r = scan_records(data, m.first, m.end, m.record_length, format);
    m.count = r.count;
    std::memcpy(m.by_return, r.by_return, sizeof m.by_return);
    std::memcpy(m.classes, r.classes, sizeof m.classes);
    m.has_gps_time = r.has_gps_time;
    m.min_gps_time = r.min_gps_time;
    m.max_gps_time = r.max_gps_time;
    m.partial_bytes = r.partial_bytes;
    const int32_t *lo = r.lo, *hi = r.hi;
    const bool legacy = m.minor < 4 || (format <= 5 && m.count <= UINT32_MAX);
    m.legacy_count = legacy ? uint32_t(m.count) : 0;
    for (int k = 0; k < 5; ++k)
        m.legacy_by_return[k] = legacy ? uint32_t(m.by_return[k + 1]) : 0;
    for (int k = 0; k < 3; ++k) {
        const double scale = le_double(data + 131 + 8 * k), add = le_double(data + 155 + 8 * k);
        if (m.count == 0) {
            m.extents[2 * k] = le_double(data + 179 + 16 * k);
            m.extents[2 * k + 1] = le_double(data + 187 + 16 * k);
        } else {
            // The largest and smallest coordinates, whatever the scale's sign.
            // Where the two do not differ (0.0 and -0.0 with a zero scale),
            // the largest stored coordinate gives the maximum.
            const double a = double(hi[k]) * scale + add, b = double(lo[k]) * scale + add;
            m.extents[2 * k] = b > a ? b : a;
            m.extents[2 * k + 1] = b > a ? a : b;
        }
    }
    return m;
}

// An extent judged at the file's own precision: its difference from the
// records' value in steps of the axis's scale factor, a finding from half a
// step on, and below that how many records lie beyond the header's value.
struct ExtentVerdict {
    double header = 0, records = 0, steps = 0;
    bool finding = false;
    uint64_t outside = 0;
};

// MaxX, MinX, MaxY, MinY, MaxZ, MinZ of an accepted file, each record
// compared with the header's value one by one.
inline void extent_verdicts(const uint8_t *data, const LasUpdateModel &m, ExtentVerdict out[6])
{
    for (int e = 0; e < 6; ++e) {
        const int axis = e / 2;
        const bool max = e % 2 == 0;
        const double scale = le_double(data + 131 + 8 * axis), add = le_double(data + 155 + 8 * axis);
        ExtentVerdict &v = out[e];
        v = ExtentVerdict{};
        v.header = le_double(data + 179 + 8 * e);
        v.records = m.extents[e];
        uint64_t header_bits, record_bits;
        std::memcpy(&header_bits, &v.header, 8);
        std::memcpy(&record_bits, &v.records, 8);
        if (header_bits == record_bits)
            continue;
        v.steps = (v.header > v.records ? v.header - v.records : v.records - v.header) / (scale < 0 ? -scale : scale);
        v.finding = !(v.steps < 0.5);
        if (v.finding)
            continue;
        for (uint64_t at = m.first; at + m.record_length <= m.end; at += m.record_length) {
            const double c = double(int32_t(le32(data + at + 4 * axis))) * scale + add;
            v.outside += max ? c > v.header : c < v.header;
        }
    }
}

// Records whose return number exceeds their number of returns (bits 3-5
// of byte 14 in formats 0-5, the high four bits in 6-10), and GPS times
// that are not a number.
struct RecordOddities {
    uint64_t above = 0, nan_times = 0;
};

inline RecordOddities record_oddities(const uint8_t *data, const LasUpdateModel &m)
{
    RecordOddities o;
    const size_t time_at = m.format >= 6 ? 22 : (m.format == 1 || m.format >= 3) ? 20 : 0;
    for (uint64_t at = m.first; at + m.record_length <= m.end; at += m.record_length) {
        const unsigned bits = data[at + 14];
        const unsigned number = m.format <= 5 ? bits & 7 : bits & 15;
        const unsigned returns = m.format <= 5 ? (bits >> 3) & 7 : bits >> 4;
        o.above += number > returns;
        if (time_at != 0) {
            const double t = le_double(data + at + time_at);
            o.nan_times += t != t;
        }
    }
    return o;
}

// The file as an accepted update should leave it.
inline std::string las_updated_bytes(const uint8_t *data, size_t size, const LasUpdateModel &m)
{
    std::string bytes(reinterpret_cast<const char *>(data), size);
    uint8_t *out = reinterpret_cast<uint8_t *>(bytes.data());
    put_le32(out + 107, m.legacy_count);
    for (int k = 0; k < 5; ++k)
        put_le32(out + 111 + 4 * k, m.legacy_by_return[k]);
    for (int k = 0; k < 6; ++k)
        put_le_double(out + 179 + 8 * k, m.extents[k]);
    if (m.minor == 4) {
        put_le64(out + 247, m.count);
        for (int k = 0; k < 15; ++k)
            put_le64(out + 255 + 8 * k, m.by_return[k + 1]);
    }
    return bytes;
}

}  // namespace las_model

#endif
