// The bytes are a file named *.las (LAS 1.0 to 1.4 or anything else),
// handed first to update_las_header as a dry run, then to
// update_header_status. Both are checked against las_model.h:
//  - accepted exactly when the model's rules accept (version, header
//    length, format, record length, OffsetToData within
//    [max(header block, HeaderSize), file size]);
//  - the dry run leaves every byte, and reports the layout, the stated
//    fields and the recounted ones the model gives;
//  - a refused file is byte-for-byte unchanged;
//  - an accepted one differs only in bytes 107..130 and 179..226 (and
//    247..374 for 1.4), which equal the model's recount of the complete
//    records of the point region.
// Then the scan that check and info run (las_or_laz_scan, with and without
// details) and the dry run that refuses fewer records than stated: accepted
// exactly as the model accepts, and finding what it finds (counts, return
// numbers, partial record, classes, GPS time range).
// Names other than *.las and non-regular files are left to the unit tests.
#include "VELMORA_LiDAR.h"
#include "fuzz_support.h"
#include "../support/las_model.h"

#include <cmath>
#include <cstring>

namespace {

// Equal bit for bit, or both NaN.
bool same_double(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b));
}

// Byte-identical, except that any NaN matches any NaN in an extent.
bool same_file(const std::string &got, const std::string &want)
{
    if (got.size() != want.size())
        return false;
    const uint8_t *g = reinterpret_cast<const uint8_t *>(got.data());
    const uint8_t *w = reinterpret_cast<const uint8_t *>(want.data());
    for (size_t at = 179; at < 227; at += 8)
        if (!same_double(las_model::le_double(g + at), las_model::le_double(w + at)))
            return false;
    return std::memcmp(g, w, 179) == 0 && std::memcmp(g + 227, w + 227, got.size() - 227) == 0;
}

// What the dry run reported, against the model and the stored header.
void check_dry_run(const LasHeaderUpdate &u, const uint8_t *data, const las_model::LasUpdateModel &m)
{
    const LasFileLayout &l = u.layout;
    FUZZ_CHECK(l.VersionMinor == m.minor);
    FUZZ_CHECK(l.header_bytes == m.header_bytes);
    FUZZ_CHECK(l.PointDataRecordLength == m.record_length);
    FUZZ_CHECK(l.OffsetToData == m.first);
    FUZZ_CHECK(l.points_end == m.end);

    const LasHeaderTotals &b = u.before;
    FUZZ_CHECK(b.NumberOfPointReturns == las_model::le32(data + 107));
    for (int k = 0; k < 5; ++k)
        FUZZ_CHECK(b.NumberOfPointsByReturn[k] == las_model::le32(data + 111 + 4 * k));
    const double stated[6] = {b.MaxX, b.MinX, b.MaxY, b.MinY, b.MaxZ, b.MinZ};
    for (int k = 0; k < 6; ++k)
        FUZZ_CHECK(same_double(stated[k], las_model::le_double(data + 179 + 8 * k)));
    if (m.minor == 4) {
        FUZZ_CHECK(b.NumberOfPointRecords == las_model::le64(data + 247));
        for (int k = 0; k < 15; ++k)
            FUZZ_CHECK(b.NumberOfPointsByReturn14[k] == las_model::le64(data + 255 + 8 * k));
    }

    const LasHeaderTotals &a = u.after;
    FUZZ_CHECK(a.NumberOfPointReturns == m.legacy_count);
    for (int k = 0; k < 5; ++k)
        FUZZ_CHECK(a.NumberOfPointsByReturn[k] == m.legacy_by_return[k]);
    const double found[6] = {a.MaxX, a.MinX, a.MaxY, a.MinY, a.MaxZ, a.MinZ};
    for (int k = 0; k < 6; ++k)
        FUZZ_CHECK(same_double(found[k], m.extents[k]));
    if (m.minor == 4) {
        FUZZ_CHECK(a.NumberOfPointRecords == m.count);
        for (int k = 0; k < 15; ++k)
            FUZZ_CHECK(a.NumberOfPointsByReturn14[k] == m.by_return[k + 1]);
    }
}

// What check and info scan, against the model.
void check_scan(const char *path, const uint8_t *data, size_t size, const las_model::LasUpdateModel &m)
{
    for (const bool details : {false, true}) {
        LasRead r;
        LazScan z;
        const int16_t status = las_or_laz_scan(path, details, LasPoints::stored_only, &r, &z);
        FUZZ_CHECK((status == 0) == m.accepted);
        FUZZ_CHECK((status == 0) == (r.refusal == LasRefusal::none));
        FUZZ_CHECK(r.reason.find('\0') == std::string::npos);
        if (status != 0)
            continue;
        FUZZ_CHECK(r.found.count == m.count);
        FUZZ_CHECK(r.found.partial_bytes == m.partial_bytes);
        for (int k = 0; k < 16; ++k)
            FUZZ_CHECK(r.found.by_return[k] == m.by_return[k]);
        FUZZ_CHECK(r.after.NumberOfPointReturns == m.legacy_count);
        const double found[6] = {r.after.MaxX, r.after.MinX, r.after.MaxY, r.after.MinY, r.after.MaxZ, r.after.MinZ};
        for (int k = 0; k < 6; ++k)
            FUZZ_CHECK(same_double(found[k], m.extents[k]));
        FUZZ_CHECK(r.vlr_fit.fitting <= r.vlr_fit.stated);
        if (!details)
            continue;
        for (int k = 0; k < 256; ++k)
            FUZZ_CHECK(r.found.classes[k] == m.classes[k]);
        FUZZ_CHECK(r.found.has_gps_time == m.has_gps_time);
        if (m.has_gps_time) {
            FUZZ_CHECK(same_double(r.found.min_gps_time, m.min_gps_time));
            FUZZ_CHECK(same_double(r.found.max_gps_time, m.max_gps_time));
        }
        FUZZ_CHECK(r.vlrs.size() + r.vlrs_unindexed >= r.vlr_fit.fitting);
        for (const LasVlrEntry &v : r.vlrs)
            FUZZ_CHECK(v.at + (v.extended ? 60 : 54) + v.RecordLengthAfterHeader <= size);
    }
    // A dry run that refuses fewer records than stated.
    LasRead r;
    LazScan z;
    const int16_t status = las_or_laz_update(path, LasUpdateOptions{true, false, LasPoints::stored_only, false}, &r, &z);
    if (!m.accepted) {
        FUZZ_CHECK(status == -1 && r.refusal != LasRefusal::fewer_records);
        return;
    }
    const uint64_t stated = m.minor == 4 ? las_model::le64(data + 247) : las_model::le32(data + 107);
    FUZZ_CHECK((status == -1) == (m.count < stated));
    FUZZ_CHECK(status == 0 || r.refusal == LasRefusal::fewer_records);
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
    const std::string original(reinterpret_cast<const char *>(data), size);
    const las_model::LasUpdateModel model = las_model::las_update_model(data, size);

    LasHeaderUpdate dry;
    const int16_t dry_status = update_las_header(path.c_str(), true, &dry);
    FUZZ_CHECK(dry_status == 0 || dry_status == -1);
    FUZZ_CHECK((dry_status == 0) == model.accepted);
    FUZZ_CHECK(fuzz::read_bytes(path) == original);
    if (dry_status == 0)
        check_dry_run(dry, data, model);
    // The one scan also reads 1.0 to 1.2 records that carry extra bytes.
    check_scan(path.c_str(), data, size, las_model::las_update_model(data, size, true));
    FUZZ_CHECK(fuzz::read_bytes(path) == original);

    const int16_t status = update_header_status(path.c_str());
    FUZZ_CHECK(status == 0 || status == -1);
    FUZZ_CHECK((status == 0) == model.accepted);
    const std::string after = fuzz::read_bytes(path);
    if (status != 0) {
        FUZZ_CHECK(after == original);
        return 0;
    }
    FUZZ_CHECK(after.size() == size);
    // Only the owned bytes may differ, whatever they hold.
    for (size_t at = 0; at < size; ++at)
        FUZZ_CHECK(after[at] == original[at] || las_model::las_update_may_change(at, model.minor));
    FUZZ_CHECK(same_file(after, las_model::las_updated_bytes(data, size, model)));
    return 0;
}
