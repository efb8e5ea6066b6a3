// The VLR and EVLR walk of a LAS file through one read buffer.
#include "VELMORA_LiDAR_las_vlrs.h"

#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_read.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr size_t walk_buffer_bytes = 64 * 1024;
constexpr uint16_t waveform_data_internal = 1u << 1;  // GlobalEncoding bit 1

// A window on the file: record headers are copied out of it, and it moves
// on a buffer at a time, so a walk over many small records reads each
// byte once in large reads.
struct Window {
    int fd;
    std::vector<unsigned char> bytes;
    uint64_t start;
    size_t held;
};

// Copies the n bytes at `at` (n <= the buffer); *whole is false when the
// file ends before them. False on a read error.
bool window_copy(Window &w, uint64_t at, void *out, size_t n, bool *whole)
{
    if (at < w.start || at + n > w.start + w.held) {
        w.start = at;
        if (!file_read_at(w.fd, w.bytes.data(), w.bytes.size(), at, &w.held))
            return false;
    }
    *whole = at + n <= w.start + w.held;
    if (*whole)
        std::memcpy(out, w.bytes.data() + (at - w.start), n);
    return true;
}

void copy_field(char *to, const char *from, size_t n)
{
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Indexes the record, or counts it once the index is full.
void list_record(LasRead *r, const LasVlrEntry &e)
{
    if (r->vlrs.size() < las_indexed_vlrs)
        r->vlrs.push_back(e);
    else
        ++r->vlrs_unindexed;
}

template <typename Header>
LasVlrEntry entry_of(const Header &v, uint64_t at, bool extended)
{
    LasVlrEntry e{};
    e.extended = extended;
    e.at = at;
    copy_field(e.UserID, v.UserID, sizeof v.UserID);
    e.RecordID = v.RecordID;
    e.RecordLengthAfterHeader = v.RecordLengthAfterHeader;
    copy_field(e.Description, v.Description, sizeof v.Description);
    return e;
}

// Reads a record's payload (up to las_projection_payload_limit bytes).
bool keep_payload(int fd, const LasVlrEntry &e, std::string *into, LasRead *r)
{
    const uint64_t length = e.RecordLengthAfterHeader;
    into->resize(length < las_projection_payload_limit ? size_t(length) : las_projection_payload_limit);
    size_t got = 0;
    if (!file_read_at(fd, into->data(), into->size(), las_vlr_payload_at(e), &got)) {
        las_refuse_with_errno(r, LasRefusal::read_failed, "cannot read the variable length records: ", errno);
        return false;
    }
    into->resize(got);
    return true;
}

// Keeps the payload of the first record of each coordinate system kind and
// of the first Extra Bytes record.
bool keep_payloads(int fd, const LasVlrEntry &e, LasRead *r)
{
    if (std::strcmp(e.UserID, "LASF_Spec") == 0 && e.RecordID == 4 && !r->extra_bytes_record.present) {
        r->extra_bytes_record.present = true;
        return keep_payload(fd, e, &r->extra_bytes_record.descriptors, r);
    }
    if (std::strcmp(e.UserID, "LASF_Projection") != 0)
        return true;
    LasProjection &p = r->projection;
    std::string *into = nullptr;
    switch (e.RecordID) {
    case 34735: into = p.has_geokeys ? nullptr : &p.geokeys; p.has_geokeys = true; break;
    case 34736: into = p.geodoubles.empty() ? &p.geodoubles : nullptr; break;
    case 34737: into = p.geoascii.empty() ? &p.geoascii : nullptr; break;
    case 2112: into = p.has_wkt ? nullptr : &p.wkt; p.has_wkt = true; break;
    default: return true;
    }
    return into == nullptr || keep_payload(fd, e, into, r);
}

// The VLRs from the header's end on: how many lie wholly before OffsetToData.
bool walk_vlr_headers(Window &w, LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    r->vlr_fit.stated = uint32_t(las_header_u64(r->header, LasHeaderFieldId::NumberOfVariableLengthRecords));
    // The records follow HeaderSize; a HeaderSize shorter than the block
    // (a fault of its own) does not move them into it.
    uint64_t at = las_header_end(layout);
    for (uint32_t k = 0; k < r->vlr_fit.stated; ++k) {
        LasVlrHeader v;
        bool whole = false;
        if (at + sizeof v > layout.OffsetToData)
            break;
        if (!window_copy(w, at, &v, sizeof v, &whole)) {
            las_refuse_with_errno(r, LasRefusal::read_failed, "cannot read the variable length records: ", errno);
            return false;
        }
        const uint64_t next = at + sizeof v + v.RecordLengthAfterHeader;
        if (!whole || next > layout.OffsetToData)
            break;
        const LasVlrEntry e = entry_of(v, at, false);
        list_record(r, e);
        if (!keep_payloads(w.fd, e, r))
            return false;
        ++r->vlr_fit.fitting;
        at = next;
    }
    return true;
}

// The EVLRs of 1.4 that lie wholly in the file, from their start on when
// that is not before OffsetToData.
bool walk_evlr_headers(Window &w, LasRead *r)
{
    const LasFileLayout &layout = r->layout;
    uint64_t at = las_header_u64(r->header, LasHeaderFieldId::StartOfFirstExtendedVariableLengthRecord);
    r->vlr_fit.evlr_start = r->vlr_fit.evlr_end = at;
    r->vlr_fit.evlr_stated =
        uint32_t(las_header_u64(r->header, LasHeaderFieldId::NumberOfExtendedVariableLengthRecords));
    for (uint32_t k = 0; k < r->vlr_fit.evlr_stated && at >= layout.OffsetToData; ++k) {
        LasEvlrHeader v;
        bool whole = false;
        if (at > layout.file_size || layout.file_size - at < sizeof v)
            break;
        if (!window_copy(w, at, &v, sizeof v, &whole)) {
            las_refuse_with_errno(r, LasRefusal::read_failed,
                                  "cannot read the extended variable length records: ", errno);
            return false;
        }
        const uint64_t length = v.RecordLengthAfterHeader;
        if (!whole || length > layout.file_size - at - sizeof v)
            break;
        const LasVlrEntry e = entry_of(v, at, true);
        list_record(r, e);
        if (!keep_payloads(w.fd, e, r))
            return false;
        ++r->vlr_fit.evlr_fitting;
        at += sizeof v + length;
        r->vlr_fit.evlr_end = at;
    }
    return true;
}

// 1.3 keeps one extended record, the waveform data packets, where the
// header says when the packets are in the file: listed with the EVLRs when
// it lies wholly in the file, as they are.
bool list_waveform_record(Window &w, LasRead *r)
{
    const uint64_t at = las_header_u64(r->header, LasHeaderFieldId::StartOfWaveformDataPacketRecord);
    const uint64_t encoding = las_header_u64(r->header, LasHeaderFieldId::GlobalEncoding);
    const LasFileLayout &layout = r->layout;
    if ((encoding & waveform_data_internal) == 0 || at < layout.OffsetToData || at > layout.file_size ||
        layout.file_size - at < sizeof(LasEvlrHeader))
        return true;
    LasEvlrHeader v;
    bool whole = false;
    if (!window_copy(w, at, &v, sizeof v, &whole)) {
        las_refuse_with_errno(r, LasRefusal::read_failed, "cannot read the waveform data packet record: ", errno);
        return false;
    }
    if (whole && v.RecordLengthAfterHeader <= layout.file_size - at - sizeof v)
        list_record(r, entry_of(v, at, true));
    return true;
}

}  // namespace

bool las_walk_vlrs(int fd, bool details, LasRead *r)
{
    // Any allocation that fails (the buffer, the list, a payload) makes
    // this file's refusal; nothing escapes to the caller.
    r->vlrs.clear();
    r->vlrs_unindexed = 0;
    r->vlr_fit = LasVlrFit{};
    try {
        Window w{fd, std::vector<unsigned char>(walk_buffer_bytes), 0, 0};
        if (!walk_vlr_headers(w, r))
            return false;
        if (r->layout.VersionMinor == 4)
            return walk_evlr_headers(w, r);
        if (r->layout.VersionMinor == 3 && details)
            return list_waveform_record(w, r);
        return true;
    } catch (const std::bad_alloc &) {
        las_refuse(r, LasRefusal::no_memory, "not enough memory to read the variable length records");
        return false;
    }
}

const LasVlrEntry *las_find_vlr(const LasRead &r, const char *user_id, uint16_t record_id)
{
    for (const LasVlrEntry &e : r.vlrs)
        if (!e.extended && e.RecordID == record_id && std::strncmp(e.UserID, user_id, 16) == 0)
            return &e;
    return nullptr;
}

uint64_t las_vlr_payload_at(const LasVlrEntry &e)
{
    return e.at + (e.extended ? sizeof(LasEvlrHeader) : sizeof(LasVlrHeader));
}

bool las_walk_refused_vlrs(int fd, LasRead *r)
{
    const LasRefusal kept = r->refusal;
    switch (kept) {
    case LasRefusal::format:
    case LasRefusal::record_length:
    case LasRefusal::offset_inside_header:
    case LasRefusal::offset_beyond_end:
    case LasRefusal::no_record_layout:
    case LasRefusal::too_many_records: break;
    default: return false;
    }
    using enum LasHeaderFieldId;
    const unsigned char *h = r->header;
    const uint8_t minor = uint8_t(las_header_u64(h, VersionMinor));
    const size_t header_bytes = las_header_block_size(minor);
    if (las_header_u64(h, VersionMajor) != 1 || minor > 4 || r->header_available < header_bytes)
        return false;
    struct stat st;
    LasFileLayout &layout = r->layout;
    layout.VersionMajor = 1;
    layout.VersionMinor = minor;
    layout.PointDataFormatID = uint8_t(las_header_u64(h, PointDataFormatID));
    layout.PointDataRecordLength = uint16_t(las_header_u64(h, PointDataRecordLength));
    layout.HeaderSize = uint16_t(las_header_u64(h, HeaderSize));
    layout.OffsetToData = uint32_t(las_header_u64(h, OffsetToPointData));
    layout.header_bytes = uint16_t(header_bytes);
    layout.file_size = fstat(fd, &st) == 0 ? uint64_t(st.st_size) : 0;
    const std::string reason = r->reason;
    const int error = r->error;
    r->vlr_fit = LasVlrFit{};
    const bool walked = las_walk_vlrs(fd, true, r);
    r->refusal = kept;
    r->error = error;
    r->reason = reason;
    if (!walked) {
        r->vlrs.clear();
        r->vlrs_unindexed = 0;
        r->projection = LasProjection{};
        r->extra_bytes_record = LasExtraBytesRecord{};
    }
    return true;
}
