// Trajectory records: the header check, the block reader, interpolation.
#include "VELMORA_LiDAR_trajectory.h"

#include "VELMORA_LiDAR_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Size of an open file in bytes, or -1 when it cannot be told.
int64_t stream_size(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

// Checks the header's offset and count against the file size so that no
// read or buffer ever exceeds the file.
TrajHeaderVerdict header_fits_file(const TrajHdr &hdr, int64_t file_size)
{
    const int64_t hdr_size = hdr.HdrSize;
    const int64_t pos_cnt = hdr.PosCnt;
    // The fields are widened to 64 bits so the comparisons and the record count cannot overflow;
    // negative values are refused first.
    if (hdr_size < 0 || hdr_size > file_size)
        return TrajHeaderVerdict::offset_outside;
    if (pos_cnt < 0 || pos_cnt > traj_complete_records(hdr, file_size))
        return TrajHeaderVerdict::count_outside;
    return TrajHeaderVerdict::fits;
}

// Heading difference b - a brought into [-180, 180).
double heading_step(double a, double b)
{
    // fmod keeps the sign of b - a, so d lies in (-360, 360) and one wrap suffices: a 350, b 10
    // gives -340, then 20; a 10, b 350 gives 340, then -20.
    const double d = std::fmod(b - a, 360.0);
    if (d >= 180.0)
        return d - 360.0;
    if (d < -180.0)
        return d + 360.0;
    return d;
}

double heading_in_circle(double h)
{
    const double r = std::fmod(h, 360.0);
    // fmod keeps the sign; -0.0 and tiny negative values land on 0 or 360.
    const double w = r < 0.0 ? r + 360.0 : r;
    // Adding 0.0 turns a remaining -0.0 into +0.0.
    return w >= 360.0 ? 0.0 : w + 0.0;
}

}  // namespace

int64_t traj_complete_records(const TrajHdr &hdr, int64_t file_size)
{
    const int64_t from = hdr.HdrSize;
    // Integer division drops a trailing partial record: HdrSize 944 in a file of 944 + 130 bytes
    // holds 2.
    return from >= file_size ? 0 : (file_size - from) / int64_t(sizeof(TrajPos));
}

TrajHeaderCheck traj_check_header(FILE *f)
{
    TrajHeaderCheck check{TrajHeaderVerdict::size_unknown, stream_size(f), {}};
    if (check.file_size < 0)
        return check;
    if (check.file_size < int64_t(sizeof check.hdr)) {
        check.verdict = TrajHeaderVerdict::too_short;
        return check;
    }
    // Seeks to the start first, so the check does not depend on where the stream was left.
    if (fseeko(f, 0, SEEK_SET) != 0 || std::fread(&check.hdr, sizeof check.hdr, 1, f) != 1) {
        check.verdict = TrajHeaderVerdict::unreadable;
        return check;
    }
    check.verdict = header_fits_file(check.hdr, check.file_size);
    return check;
}

bool traj_open(const char *name, TrajFile *tf)
{
    *tf = TrajFile{};
    FileOpen why;
    const int fd = open_regular_input(name, &why);
    if (fd < 0) {
        // A non-regular path gets its own reason; any other failure is reported with errno's text.
        tf->reason = why == FileOpen::not_regular ? "not a regular file"
                                                  : std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    tf->f = fdopen(fd, "rb");
    if (tf->f == nullptr) {
        tf->reason = std::string("cannot open: ") + std::strerror(errno);
        // fdopen failed, so no FILE owns the descriptor and it is closed directly.
        close(fd);
        return false;
    }
    const TrajHeaderCheck check = traj_check_header(tf->f);
    tf->hdr = check.hdr;
    tf->file_size = check.file_size;
    switch (check.verdict) {
    case TrajHeaderVerdict::size_unknown: tf->reason = "cannot determine the file's size"; break;
    case TrajHeaderVerdict::too_short:
        tf->reason = "not a trajectory file: " + std::to_string(check.file_size) + " bytes, shorter than the " +
                     std::to_string(sizeof(TrajHdr)) + "-byte header";
        break;
    case TrajHeaderVerdict::unreadable: tf->reason = "cannot read the header"; break;
    case TrajHeaderVerdict::offset_outside:
    case TrajHeaderVerdict::count_outside:
    case TrajHeaderVerdict::fits:
        // An offset or count beyond the file is not refused here; only a negative HdrSize or
        // PosCnt is, and whole below limits reading to what the file holds.
        if (check.hdr.HdrSize < 0)
            tf->reason = "not a trajectory file: HdrSize " + std::to_string(check.hdr.HdrSize) + " is negative";
        else if (check.hdr.PosCnt < 0)
            tf->reason = "not a trajectory file: PosCnt " + std::to_string(check.hdr.PosCnt) + " is negative";
        break;
    }
    if (tf->reason.empty()) {
        const int64_t complete = traj_complete_records(tf->hdr, tf->file_size);
        // whole = min(complete records, PosCnt): PosCnt 1000 in a file with room for 998 records
        // gives 998.
        tf->whole = complete < tf->hdr.PosCnt ? complete : tf->hdr.PosCnt;
        // Past the end there is nothing to position at, and nothing to read.
        if (tf->whole > 0 && fseeko(tf->f, off_t(tf->hdr.HdrSize), SEEK_SET) != 0)
            tf->reason = std::string("cannot position at the records: ") + std::strerror(errno);
    }
    if (!tf->reason.empty()) {
        traj_close(tf);
        return false;
    }
    return true;
}

void traj_close(TrajFile *tf)
{
    if (tf->f != nullptr)
        std::fclose(tf->f);
    // Reset to null so a second traj_close does nothing.
    tf->f = nullptr;
}

bool traj_reader_start(TrajReader *r, FILE *f, int64_t count, int32_t room)
{
    r->f = f;
    r->left = count;
    // The block is min(count, room) records, so a short file does not allocate the full room:
    // count 100 gives a 100-record block, and count 0 none.
    r->room = count < room ? int32_t(count) : room;
    r->block.reset();
    if (r->room <= 0)
        return true;
    // nothrow new reports a failed allocation as a null block, hence false.
    r->block.reset(new (std::nothrow) TrajPos[size_t(r->room)]);
    return r->block != nullptr;
}

int32_t traj_reader_next(TrajReader *r)
{
    if (r->left <= 0)
        return 0;
    const int32_t want = r->left < r->room ? int32_t(r->left) : r->room;
    // A short read returns -1 and leaves left unchanged; since want is min(left, room), only the
    // last block is smaller than room.
    if (std::fread(r->block.get(), sizeof(TrajPos), size_t(want), r->f) != size_t(want))
        return -1;
    r->left -= want;
    return want;
}

TrajPos traj_interpolate(const TrajPos &a, const TrajPos &b, double t)
{
    const double span = b.Time - a.Time;
    // Only a span of exactly zero returns a, which avoids a division by zero.
    if (!(span != 0.0))
        return a;
    const double w = (t - a.Time) / span;
    auto along = [w](double from, double to) { return from + (to - from) * w; };
    TrajPos p;
    p.Time = t;
    p.X = along(a.X, b.X);
    p.Y = along(a.Y, b.Y);
    p.Z = along(a.Z, b.Z);
    // The heading moves along the signed short step: 350 to 10 at w 0.5 gives 350 + 10 = 360,
    // brought to 0.
    p.Head = heading_in_circle(a.Head + heading_step(a.Head, b.Head) * w);
    p.Roll = along(a.Roll, b.Roll);
    p.Pitch = along(a.Pitch, b.Pitch);
    // Quality and Mark are taken whole rather than blended, from b only when w exceeds 0.5.
    const TrajPos &nearer = w > 0.5 ? b : a;
    p.Quality = nearer.Quality;
    p.Mark = nearer.Mark;
    return p;
}

bool traj_position_at(const TrajPos *pts, int64_t count, double t, TrajPos *out)
{
    // Negated comparisons, so a NaN t is refused as well.
    if (count <= 0 || !(t >= pts[0].Time) || !(t <= pts[count - 1].Time))
        return false;
    // The first record at or after t, by bisection over increasing times.
    int64_t lo = 0, hi = count - 1;
    // Ends with lo at the first index whose time is at least t: for times 0, 10, 20 and t 15, mid
    // 1 has 10 < 15, so lo becomes 2.
    while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pts[mid].Time < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    // lo 0 can only mean t equals the first time, because a smaller t was refused above; otherwise
    // pts[lo - 1] lies before t.
    if (pts[lo].Time == t || lo == 0) {
        *out = pts[lo];
        return true;
    }
    *out = traj_interpolate(pts[lo - 1], pts[lo], t);
    return true;
}
