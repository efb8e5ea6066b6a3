// velmora-las compress: the header with its point format marked compressed
// and its offsets moved, the VLRs as stored, the LASzip VLR, the point
// region the library's LAZ writer makes, then the extended VLRs.
#include "compress.h"
#include "copy_range.h"

#include "VELMORA_LiDAR.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Records read and compressed at a time: at least 1 MiB, and a whole chunk
// for each thread when that fits in 256 MiB.
constexpr size_t block_bytes = 1 << 20, most_block_bytes = size_t(1) << 28;

size_t records_per_block(size_t length, uint32_t chunk_size, unsigned threads)
{
    const size_t at_least = std::max<size_t>(1, block_bytes / length);
    if (threads <= 1 || chunk_size == LAZ_VARIABLE_CHUNKS || uint64_t(chunk_size) * threads * length > most_block_bytes)
        return at_least;
    return std::max<size_t>(at_least, size_t(chunk_size) * threads);
}

bool refuse(CompressResult *result, const std::string &reason)
{
    result->reason = reason;
    return false;
}

bool refuse_errno(CompressResult *result, const std::string &what)
{
    return refuse(result, what + std::strerror(errno));
}

bool write_all(OutputFile *out, const void *bytes, size_t count)
{
    return output_write(out, bytes, count).fault == OutputFault::none;
}

struct Plan {
    std::vector<unsigned char> head;  // the public header block as stored
    uint64_t records;                 // whole records compressed
    uint64_t vlrs_end;                // where the last VLR ends: the LASzip VLR goes there
    uint64_t evlr_start, evlr_bytes;
    std::vector<uint8_t> vlr;         // the LASzip VLR, header and payload
};

// The LAS input: point format 0-3, its records all there, its extended VLRs
// all inside the file.
bool plan_input(int in, bool accept_fewer, LasRead *r, Plan *p, CompressResult *result)
{
    if (las_read_header_descriptor(in, LasPoints::compressed_too, r) != 0)
        return refuse(result, r->reason);
    if (r->compressed)
        return refuse(result, "its point data are already compressed");
    if (r->layout.type_code == las_no_layout)
        return refuse(result, "point data format " + std::to_string(r->layout.PointDataFormatID) +
                                  " is not defined for LAS 1." + std::to_string(r->layout.VersionMinor));
    if (las_read_vlrs(in, false, r) != 0)
        return refuse(result, r->reason);
    const LasFileLayout &layout = r->layout;
    result->stated = p->records = layout.stated_point_count;
    // The records end where the file (or, in 1.3 and 1.4, what follows them) begins.
    const uint64_t end = std::min(layout.points_end, layout.file_size);
    const uint64_t whole = end > layout.OffsetToData ? (end - layout.OffsetToData) / layout.PointDataRecordLength : 0;
    if (whole < layout.stated_point_count) {
        if (!accept_fewer)
            return refuse(result, "it holds fewer point records than its header states (--accept-fewer compresses "
                                  "the " + std::to_string(whole) + " whole records there are)");
        p->records = whole;
    }
    // A reader finds the VLRs one after the other from the header on, the
    // LASzip VLR among them: every one must be where the walk finds it.
    const LasVlrFit &fit = r->vlr_fit;
    if (fit.fitting != fit.stated || r->vlrs.size() < fit.stated)
        return refuse(result, "its variable length records do not all fit before its point records");
    p->vlrs_end = r->layout.HeaderSize;
    for (const LasVlrEntry &e : r->vlrs)
        if (!e.extended)
            p->vlrs_end = std::max<uint64_t>(p->vlrs_end, e.at + sizeof(LasVlrHeader) + e.RecordLengthAfterHeader);
    p->evlr_start = p->evlr_bytes = 0;
    if (r->layout.VersionMinor >= 4 && fit.evlr_stated != 0) {
        if (fit.evlr_fitting != fit.evlr_stated)
            return refuse(result, "its extended variable length records do not fit in the file");
        p->evlr_start = fit.evlr_start;
        p->evlr_bytes = fit.evlr_end - fit.evlr_start;
    }
    p->head.resize(r->layout.header_bytes);
    if (!read_input_exactly(in, p->head.data(), p->head.size(), 0))
        return refuse_errno(result, "cannot read the header: ");
    return true;
}

std::vector<uint8_t> laszip_vlr(const LazWriter &w)
{
    const std::vector<uint8_t> payload = laz_writer_vlr(w);
    LasVlrHeader h{};
    std::memcpy(h.UserID, "laszip encoded", 14);
    h.RecordID = 22204;
    h.RecordLengthAfterHeader = uint16_t(payload.size());
    std::memcpy(h.Description, "velmora-las compress", 20);
    std::vector<uint8_t> vlr(sizeof h + payload.size());
    std::memcpy(vlr.data(), &h, sizeof h);
    std::copy(payload.begin(), payload.end(), vlr.begin() + sizeof h);
    return vlr;
}

// The point count of a file with fewer whole records than it stated: the
// count set to them (1.4: the legacy count too where it was kept).
void set_point_count(unsigned char *h, const LasFileLayout &layout, uint64_t records)
{
    using enum LasHeaderFieldId;
    if (layout.VersionMinor < 4) {
        las_set_header_u64(h, NumberOfPointRecords, records);
        return;
    }
    las_set_header_u64(h, NumberOfPointRecords14, records);
    if (las_header_u64(h, LegacyNumberOfPointRecords) != 0)
        las_set_header_u64(h, LegacyNumberOfPointRecords, records);
}

// The header fields the LASzip VLR and the point region change: the point
// format marked compressed (bit 7), one VLR more, the points after it, the
// extended VLRs after the chunk table.
std::vector<unsigned char> patched_header(const Plan &p, const LasRead &r, uint64_t points_end)
{
    using enum LasHeaderFieldId;
    std::vector<unsigned char> head = p.head;
    unsigned char *h = head.data();
    las_set_header_u64(h, PointDataFormatID, las_header_u64(h, PointDataFormatID) | 0x80);
    las_set_header_u64(h, OffsetToPointData, r.layout.OffsetToData + p.vlr.size());
    las_set_header_u64(h, NumberOfVariableLengthRecords, las_header_u64(h, NumberOfVariableLengthRecords) + 1);
    if (p.records != r.layout.stated_point_count)
        set_point_count(h, r.layout, p.records);
    if (r.layout.VersionMinor >= 4) {
        const uint64_t first = las_header_u64(h, StartOfFirstExtendedVariableLengthRecord);
        if (first != 0 && first >= r.layout.OffsetToData)
            las_set_header_u64(h, StartOfFirstExtendedVariableLengthRecord, points_end);
    }
    return head;
}

// The records, a block at a time, through the writer, its chunks on as
// many threads as decoding uses; *region_bytes counts the chunks' and the
// table's bytes.
bool write_points(int in, const LasRead &r, const Plan &p, LazWriter &w, OutputFile *out, uint64_t *region_bytes,
                  CompressResult *result)
{
    const size_t length = r.layout.PointDataRecordLength;
    const uint64_t count = p.records;
    const unsigned threads = laz_default_threads();
    const size_t per_block = records_per_block(length, w.vlr.chunk_size, threads);
    std::vector<uint8_t> records(per_block * length), compressed;
    for (uint64_t done = 0; done < count;) {
        const size_t n = size_t(std::min<uint64_t>(per_block, count - done));
        if (!read_input_exactly(in, records.data(), n * length, r.layout.OffsetToData + done * length))
            return refuse_errno(result, "cannot read the point records: ");
        laz_write_points_on_threads(w, records.data(), n, compressed, threads);
        *region_bytes += compressed.size();
        if (!write_all(out, compressed.data(), compressed.size()))
            return refuse_errno(result, "cannot write the output: ");
        compressed.clear();
        done += n;
    }
    laz_finish_writer(w, compressed);
    *region_bytes += compressed.size();
    if (!write_all(out, compressed.data(), compressed.size()))
        return refuse_errno(result, "cannot write the output: ");
    result->written = count;
    result->chunks = w.chunks.size();
    return true;
}

// Header, VLRs, the LASzip VLR, what lies between the VLRs and the points,
// the point region, EVLRs; then the header
// and the chunk table's offset once more, as they are known at the end.
bool write_output(int in, const LasRead &r, const Plan &p, LazWriter &w, OutputFile *out, CompressResult *result)
{
    const uint64_t points_at = r.layout.OffsetToData + p.vlr.size();
    const unsigned char no_table_yet[8] = {};
    std::vector<unsigned char> head = patched_header(p, r, 0);
    if (!write_all(out, head.data(), head.size()) ||
        !copy_range(in, out, head.size(), p.vlrs_end - head.size()) || !write_all(out, p.vlr.data(), p.vlr.size()) ||
        !copy_range(in, out, p.vlrs_end, r.layout.OffsetToData - p.vlrs_end) ||
        !write_all(out, no_table_yet, sizeof no_table_yet))
        return refuse_errno(result, "cannot write the output: ");
    uint64_t region_bytes = sizeof no_table_yet;
    if (!write_points(in, r, p, w, out, &region_bytes, result))
        return false;
    if (p.evlr_bytes != 0 && !copy_range(in, out, p.evlr_start, p.evlr_bytes))
        return refuse_errno(result, "cannot copy the extended variable length records: ");
    head = patched_header(p, r, points_at + region_bytes);
    const std::array<uint8_t, 8> pointer = laz_table_pointer(w, points_at);
    if (output_write_at(out, head.data(), head.size(), 0).fault != OutputFault::none ||
        output_write_at(out, pointer.data(), pointer.size(), points_at).fault != OutputFault::none)
        return refuse_errno(result, "cannot write the output: ");
    return true;
}

bool open_output(int in, const char *output, OutputFile *out, CompressResult *result)
{
    OutputPolicy policy;
    policy.input_fd = in;
    const OutputStatus opened = output_open(output, policy, out);
    if (opened.fault != OutputFault::none)
        return refuse(result, output_reason(*out, opened));
    if (out->way == OutputWay::stream)
        return refuse(result, "the output is not a file: a LAZ file is written to a file only");
    return true;
}

}  // namespace

bool compress_las(const char *input, const char *output, uint32_t chunk_size, bool accept_fewer,
                  CompressResult *result)
{
    *result = CompressResult{};
    const int in = open_input(input, &result->reason);
    if (in < 0)
        return false;
    LasRead r;
    Plan p;
    LazWriter w;
    OutputFile out;
    bool done = plan_input(in, accept_fewer, &r, &p, result);
    if (done && !laz_start_writer(w, r.layout.PointDataFormatID, r.layout.PointDataRecordLength, chunk_size))
        done = refuse(result, w.reason);
    if (done) {
        p.vlr = laszip_vlr(w);
        done = open_output(in, output, &out, result) && write_output(in, r, p, w, &out, result) &&
               commit_output(&out, &result->reason);
    }
    if (!done)
        output_abandon(&out);
    close(in);
    return done;
}
