// velmora-las decompress: header, VLRs without the LASzip VLR, the decoded
// point records, then the extended VLRs, into a temporary file beside the
// output, renamed over it on success.
#include "decompress.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

namespace {

const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file a signal handler removes: a fixed buffer, as the
// handler may only make async-signal-safe calls.
char temp_to_remove[PATH_MAX];
volatile sig_atomic_t temp_is_set = 0;

extern "C" void remove_temp_and_reraise(int sig)
{
    if (temp_is_set)
        unlink(temp_to_remove);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Signals held while the temporary file's name is set or cleared.
struct SignalsHeld {
    sigset_t old;
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : cleanup_signals)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// The output being written: a temporary file beside its target.
struct TempOutput {
    int fd = -1;
    std::string temp, target;
};

bool make_temp(TempOutput *out, mode_t mode, std::string *reason)
{
    std::string pattern = file_temporary_pattern(out->target);
    if (pattern.size() >= sizeof temp_to_remove) {
        *reason = "the output's name is too long";
        return false;
    }
    SignalsHeld held;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = "cannot create a temporary file beside " + out->target + ": " + std::strerror(errno);
        return false;
    }
    std::memcpy(temp_to_remove, pattern.c_str(), pattern.size() + 1);
    temp_is_set = 1;
    out->fd = fd;
    out->temp = pattern;
    if (fchmod(fd, mode) != 0) {
        // The mode of a new file is what matters least; the data are kept.
    }
    return true;
}

void remove_temp(TempOutput *out)
{
    if (out->fd >= 0)
        close(out->fd);
    out->fd = -1;
    if (out->temp.empty())
        return;
    SignalsHeld held;
    unlink(out->temp.c_str());
    temp_is_set = 0;
    out->temp.clear();
}

// Reads exactly count bytes of the input; an input that ends first is an
// input/output error.
bool pread_all(int fd, void *bytes, size_t count, uint64_t at)
{
    if (file_read_exactly(fd, bytes, count, at))
        return true;
    if (errno == 0)
        errno = EIO;
    return false;
}

// Copies [at, at + count) of the input to the output, a block at a time.
bool copy_range(int in, int out, uint64_t at, uint64_t count)
{
    std::vector<unsigned char> block(size_t(std::min<uint64_t>(count, 1 << 20)) + 1);
    while (count > 0) {
        const size_t n = size_t(std::min<uint64_t>(count, block.size()));
        if (!pread_all(in, block.data(), n, at) || !file_write_all(out, block.data(), n))
            return false;
        at += n;
        count -= n;
    }
    return true;
}

// Where the LASzip VLR lies among the VLRs: its header's offset and its
// whole length; false when it is not found.
bool find_laszip_vlr(int fd, const LasRead &r, uint64_t *at, uint64_t *bytes)
{
    const uint64_t count = las_header_u64(r.header, LasHeaderFieldId::NumberOfVariableLengthRecords);
    uint64_t next = las_header_end(r.layout);
    for (uint64_t k = 0; k < count && next + sizeof(LasVlrHeader) <= r.layout.OffsetToData; ++k) {
        LasVlrHeader v;
        if (!pread_all(fd, &v, sizeof v, next))
            return false;
        const uint64_t length = sizeof v + v.RecordLengthAfterHeader;
        if (std::strncmp(v.UserID, "laszip encoded", sizeof v.UserID) == 0 && v.RecordID == 22204) {
            *at = next;
            *bytes = length;
            return next + length <= r.layout.OffsetToData;
        }
        next += length;
    }
    return false;
}

// The extended VLRs of a 1.4 file: where they start and how many bytes
// they take; false when they do not fit in the file.
bool evlr_extent(int fd, const LasRead &r, uint64_t *start, uint64_t *bytes)
{
    *start = *bytes = 0;
    if (r.layout.VersionMinor < 4)
        return true;
    const uint64_t count = las_header_u64(r.header, LasHeaderFieldId::NumberOfExtendedVariableLengthRecords);
    *start = las_header_u64(r.header, LasHeaderFieldId::StartOfFirstExtendedVariableLengthRecord);
    const uint64_t size = r.layout.file_size;
    uint64_t at = *start;
    for (uint64_t k = 0; k < count; ++k) {
        LasEvlrHeader v;
        if (at > size || size - at < sizeof v || !pread_all(fd, &v, sizeof v, at))
            return false;
        const uint64_t length = v.RecordLengthAfterHeader;
        if (length > size - at - sizeof v)
            return false;
        at += sizeof v + length;
    }
    *bytes = at - *start;
    return true;
}

struct Plan {
    std::vector<unsigned char> head;  // the public header block, patched at the end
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
    if (las_read_header_any_descriptor(in, r) != 0)
        return refuse(result, r->reason);
    if (!r->compressed)
        return refuse(result, "its point data are not compressed: nothing to decompress");
    if (r->layout.type_code == las_no_layout)
        return refuse(result, "point data format " + std::to_string(r->layout.PointDataFormatID) +
                                  " is not defined for LAS 1." + std::to_string(r->layout.VersionMinor));
    if (laz_open(in, r->header, r->header_available, f) != 0)
        return refuse(result, std::string(f->reason) +
                                  (laz_is_table_fault(f->refusal) ? "; its chunks cannot be found without it" : ""));
    if (f->table_problem == LazRefusal::table_count)
        return refuse(result, std::string(f->table_reason) + "; the header's point count and the chunk table disagree");
    if (!find_laszip_vlr(in, *r, &p->vlr_at, &p->vlr_bytes))
        return refuse(result, "the LASzip VLR cannot be found among the VLRs");
    if (!evlr_extent(in, *r, &p->evlr_start, &p->evlr_bytes))
        return refuse(result, "its extended variable length records do not fit in the file");
    p->head.resize(r->layout.header_bytes);
    if (!pread_all(in, p->head.data(), p->head.size(), 0))
        return refuse_errno(result, "cannot read the header: ");
    return true;
}

// The output's target must not be the input (links included) and must be
// a regular file if it exists; *mode is the mode the new file gets.
bool check_output(int in, const std::string &target, mode_t *mode, DecompressResult *result)
{
    struct stat is, os;
    if (fstat(in, &is) != 0)
        return refuse_errno(result, "cannot read the input's status: ");
    const mode_t mask = umask(0);
    umask(mask);
    *mode = 0666 & ~mask;
    if (stat(target.c_str(), &os) != 0)
        return errno == ENOENT ? true : refuse_errno(result, "cannot use the output " + target + ": ");
    if (os.st_dev == is.st_dev && os.st_ino == is.st_ino)
        return refuse(result, "the output " + target + " is the input file itself");
    if (!S_ISREG(os.st_mode))
        return refuse(result, "the output " + target + " is not a regular file");
    if (access(target.c_str(), W_OK) != 0)
        return refuse_errno(result, "cannot write the output " + target + ": ");
    *mode = os.st_mode & 07777;
    return true;
}

// Header, VLRs, records, EVLRs; the header once more with the final counts.
bool write_output(int in, const LasRead &r, const LazFile &f, Plan &p, bool accept_fewer, int out,
                  DecompressResult *result)
{
    // The header and VLRs as stored, without the LASzip VLR; the header is
    // written once more at the end with the fields that change.
    const uint64_t after_vlr = p.vlr_at + p.vlr_bytes;
    if (!copy_range(in, out, 0, p.vlr_at) || !copy_range(in, out, after_vlr, r.layout.OffsetToData - after_vlr))
        return refuse_errno(result, "cannot write the output: ");
    bool written = true;
    int write_error = 0;
    laz_for_each_chunk(in, f, laz_default_threads(),
                       [&](uint64_t index, const uint8_t *records, const LazChunkResult &chunk) {
                           if (chunk.decoded < laz_chunk_points(f, index) && result->damage.empty())
                               result->damage = chunk.reason;
                           if (!result->damage.empty() && !accept_fewer)
                               return false;
                           if (!file_write_all(out, records, size_t(chunk.decoded) * f.record_length)) {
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
        return refuse(result, result->damage + " (--accept-fewer writes the points that decode)");
    if (p.evlr_bytes != 0 && !copy_range(in, out, p.evlr_start, p.evlr_bytes))
        return refuse_errno(result, "cannot copy the extended variable length records: ");
    patch_header(p, r, result->written);
    const size_t header_bytes = r.layout.header_bytes;
    if (!file_write_at(out, p.head.data(), header_bytes, 0))
        return refuse_errno(result, "cannot write the output: ");
    return true;
}

bool commit(TempOutput *out, DecompressResult *result)
{
    if (fsync(out->fd) != 0) {
        const int error = errno;
        remove_temp(out);
        errno = error;
        return refuse_errno(result, "cannot write the output: ");
    }
    const int closed = close(out->fd);
    out->fd = -1;
    if (closed != 0) {
        const int error = errno;
        remove_temp(out);
        errno = error;
        return refuse_errno(result, "cannot write the output: ");
    }
    {
        SignalsHeld held;
        if (rename(out->temp.c_str(), out->target.c_str()) != 0) {
            const int error = errno;
            unlink(out->temp.c_str());
            temp_is_set = 0;
            out->temp.clear();
            errno = error;
            return refuse_errno(result, "cannot rename the output into place: ");
        }
        temp_is_set = 0;
        out->temp.clear();
    }
    file_flush_folder(file_folder_of(out->target));
    return true;
}

}  // namespace

void remove_temporary_output_on_signals()
{
    for (const int sig : cleanup_signals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = remove_temp_and_reraise;
        sigemptyset(&now.sa_mask);
        for (const int other : cleanup_signals)
            sigaddset(&now.sa_mask, other);
        sigaction(sig, &now, nullptr);
    }
}

bool decompress_laz(const char *input, const char *output, bool accept_fewer, DecompressResult *result)
{
    *result = DecompressResult{};
    FileOpen why;
    const int in = open_regular_input(input, &why);
    if (in < 0) {
        LasRead r;
        las_clear_read(&r);
        las_refuse_open(&r, why, errno);
        return refuse(result, r.reason);
    }
    LasRead r;
    LazFile f;
    Plan p;
    TempOutput out;
    out.target = file_final_target(output);
    mode_t mode = 0;
    bool done = plan_input(in, &r, &f, &p, result) && check_output(in, out.target, &mode, result) &&
                make_temp(&out, mode, &result->reason) &&
                write_output(in, r, f, p, accept_fewer, out.fd, result) && commit(&out, result);
    result->stated = r.layout.stated_point_count;
    if (!done)
        remove_temp(&out);
    close(in);
    return done;
}
