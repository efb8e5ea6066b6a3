// velmora-las decompress: header, VLRs without the LASzip VLR, the decoded
// point records, then the extended VLRs, through the library's output
// module: a file replaced only once it is complete, or a stream.
#include "decompress.h"
#include "copy_range.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct Plan {
    std::vector<unsigned char> head;  // the public header block as stored; patched copies are written
    uint64_t vlr_at, vlr_bytes;       // the LASzip VLR, left out
    uint64_t evlr_start, evlr_bytes;
};

// The header fields that the LASzip VLR's removal and the new point region
// change.
void patch_header(Plan &p, const LasRead &r, uint64_t records)
{
    using enum LasHeaderFieldId;
    unsigned char *h = p.head.data();
    las_set_header_u64(h, PointDataFormatID, las_header_u64(h, PointDataFormatID) & 0x3F);
    const uint32_t offset_to_data = uint32_t(r.layout.OffsetToData - p.vlr_bytes);
    las_set_header_u64(h, OffsetToPointData, offset_to_data);
    las_set_header_u64(h, NumberOfVariableLengthRecords, las_header_u64(h, NumberOfVariableLengthRecords) - 1);
    const uint64_t points_end = offset_to_data + records * r.layout.PointDataRecordLength;
    const uint64_t old_offset = r.layout.OffsetToData;
    if (r.layout.VersionMinor >= 3) {
        // Waveform data after the points move with what follows the points.
        const uint64_t wave = las_header_u64(h, StartOfWaveformDataPacketRecord);
        if (wave != 0 && wave >= old_offset)
            las_set_header_u64(h, StartOfWaveformDataPacketRecord,
                               p.evlr_bytes != 0 && wave >= p.evlr_start ? points_end + (wave - p.evlr_start)
                                                                         : points_end);
    }
    if (r.layout.VersionMinor >= 4) {
        const uint64_t first = las_header_u64(h, StartOfFirstExtendedVariableLengthRecord);
        if (first != 0 && first >= old_offset)
            las_set_header_u64(h, StartOfFirstExtendedVariableLengthRecord, points_end);
    }
}

bool refuse(DecompressResult *result, const std::string &reason)
{
    result->reason = reason;
    return false;
}

bool refuse_errno(DecompressResult *result, const std::string &what)
{
    return refuse(result, what + std::strerror(errno));
}

// Reads the LAZ input and prepares what precedes and follows the points.
bool plan_input(int in, LasRead *r, LazFile *f, Plan *p, DecompressResult *result)
{
    if (las_read_header_descriptor(in, LasPoints::compressed_too, r) != 0)
        return refuse(result, r->reason);
    if (!r->compressed)
        return refuse(result, "its point data are not compressed: nothing to decompress");
    if (r->layout.type_code == las_no_layout)
        return refuse(result, "point data format " + std::to_string(r->layout.PointDataFormatID) +
                                  " is not defined for LAS 1." + std::to_string(r->layout.VersionMinor));
    if (las_read_vlrs(in, false, r) != 0)
        return refuse(result, r->reason);
    if (laz_open(in, *r, f) != 0)
        return refuse(result, std::string(f->reason) +
                                  (laz_is_table_fault(f->refusal) ? "; its chunks cannot be found without it" : ""));
    if (f->table_problem == LazRefusal::table_count)
        return refuse(result, std::string(f->table_reason) + "; the header's point count and the chunk table disagree");
    // The LASzip VLR is left out of the output: the index says where it lies.
    const LasVlrEntry *laszip = las_find_vlr(*r, laszip_user_id, laszip_record_id);
    p->vlr_at = laszip->at;
    p->vlr_bytes = sizeof(LasVlrHeader) + laszip->RecordLengthAfterHeader;
    // The extended VLRs of 1.4 are copied whole, so all of them must fit.
    const LasVlrFit &fit = r->vlr_fit;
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

// What a stream has had when its run stops: its header went out before the
// points, and nothing can take it back.
std::string stream_has_had(const OutputFile &out, const LasRead &r, const DecompressResult &result)
{
    if (out.way != OutputWay::stream)
        return "";
    return "; " + decompress_output_shown(out.name.c_str()) + " has taken " + std::to_string(result.written) +
           " of the " + std::to_string(r.layout.stated_point_count) + " points";
}

// The header as stored, patched for the points its header states, then the
// VLRs as stored, without the LASzip VLR.
bool write_header_and_vlrs(int in, const LasRead &r, const Plan &p, OutputFile *out, DecompressResult *result)
{
    Plan patched = p;
    patch_header(patched, r, r.layout.stated_point_count);
    const size_t header_bytes = r.layout.header_bytes;
    const uint64_t after_vlr = p.vlr_at + p.vlr_bytes;
    if (output_write(out, patched.head.data(), header_bytes).fault != OutputFault::none ||
        !copy_range(in, out, header_bytes, p.vlr_at - header_bytes) ||
        !copy_range(in, out, after_vlr, r.layout.OffsetToData - after_vlr))
        return refuse_errno(result, "cannot write the output: ");
    return true;
}

// A file gets its header once more with the points written. A stream took
// it first, as a whole decode makes it: fewer points (or more) fail the run.
bool finish_header(const LasRead &r, const Plan &p, OutputFile *out, DecompressResult *result)
{
    if (out->way == OutputWay::stream) {
        if (result->written == r.layout.stated_point_count)
            return true;
        return refuse(result, decompress_written(*result, out->name.c_str()) +
                                  "; written as a stream, the output is incomplete");
    }
    Plan patched = p;
    patch_header(patched, r, result->written);
    if (output_write_at(out, patched.head.data(), r.layout.header_bytes, 0).fault != OutputFault::none)
        return refuse_errno(result, "cannot write the output: ");
    return true;
}

// Header, VLRs, records, EVLRs; for a file, the header once more with the
// final counts.
bool write_output(int in, const LasRead &r, const LazFile &f, const Plan &p, bool accept_fewer, OutputFile *out,
                  DecompressResult *result)
{
    if (!write_header_and_vlrs(in, r, p, out, result))
        return false;
    bool written = true;
    int write_error = 0;
    laz_for_each_chunk(in, f, laz_default_threads(),
                       [&](uint64_t index, const uint8_t *records, const LazChunkResult &chunk) {
                           if (chunk.decoded < laz_chunk_points(f, index) && result->damage.empty())
                               result->damage = chunk.reason;
                           if (!result->damage.empty() && !accept_fewer)
                               return false;
                           if (output_write(out, records, size_t(chunk.decoded) * f.record_length).fault !=
                               OutputFault::none) {
                               written = false;
                               write_error = errno;
                               return false;
                           }
                           result->written += chunk.decoded;
                           return true;
                       });
    if (!written) {
        errno = write_error;
        return refuse_errno(result, "cannot write the output: ");
    }
    if (!result->damage.empty() && !accept_fewer)
        return refuse(result, result->damage + " (--accept-fewer writes the points that decode)" +
                                  stream_has_had(*out, r, *result));
    if (p.evlr_bytes != 0 && !copy_range(in, out, p.evlr_start, p.evlr_bytes))
        return refuse_errno(result, "cannot copy the extended variable length records: ");
    return finish_header(r, p, out, result);
}

bool open_output(int in, const char *output, OutputFile *out, DecompressResult *result)
{
    OutputPolicy policy;
    policy.console = OutputConsole::streamed;
    policy.in_place_fallback = false;
    policy.input_fd = in;
    const OutputStatus opened = output_open(output, policy, out);
    result->output_is_standard_output = out->is_standard_output;
    return opened.fault == OutputFault::none || refuse(result, output_reason(*out, opened));
}

}  // namespace

std::string decompress_output_shown(const char *output)
{
    return std::strcmp(output, "-") == 0 ? "standard output" : output;
}

std::string decompress_written(const DecompressResult &d, const char *output)
{
    std::string text = std::to_string(d.written) + " point" + (d.written == 1 ? "" : "s") + " written to " +
                       decompress_output_shown(output);
    if (d.written < d.stated)
        text += ", " + std::to_string(d.stated - d.written) + " fewer than its header states (" + d.damage + ")";
    else if (d.written > d.stated)
        text += ", " + std::to_string(d.written - d.stated) + " more than its header states";
    return text;
}

bool decompress_laz(const char *input, const char *output, bool accept_fewer, DecompressResult *result)
{
    *result = DecompressResult{};
    const int in = open_input(input, &result->reason);
    if (in < 0)
        return false;
    LasRead r;
    LazFile f;
    Plan p;
    OutputFile out;
    const bool planned = plan_input(in, &r, &f, &p, result);
    result->stated = r.layout.stated_point_count;
    const bool done = planned && open_output(in, output, &out, result) &&
                      write_output(in, r, f, p, accept_fewer, &out, result) && commit_output(&out, &result->reason);
    if (!done)
        output_abandon(&out);
    close(in);
    return done;
}
