// Reading a trajectory header and checking its sizes against the file.
#include "trajectory_records.h"

#include <sys/stat.h>

// Size of an open file in bytes, or -1 when it cannot be told.
static int64_t stream_size(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

int64_t complete_records(const TrajHdr &hdr, int64_t file_size)
{
    return (file_size - int64_t(hdr.HdrSize)) / int64_t(sizeof(TrajPos));
}

// Checks the header's offset and count against the file size (64-bit
// arithmetic throughout) so that no read or buffer ever exceeds the file.
static HeaderVerdict header_fits_file(const TrajHdr &hdr, int64_t file_size)
{
    const int64_t hdr_size = hdr.HdrSize;
    const int64_t pos_cnt = hdr.PosCnt;
    if (hdr_size < 0 || hdr_size > file_size)
        return HeaderVerdict::offset_outside;
    if (pos_cnt < 0 || pos_cnt > complete_records(hdr, file_size))
        return HeaderVerdict::count_outside;
    return HeaderVerdict::fits;
}

HeaderCheck check_trajectory_header(FILE *f)
{
    HeaderCheck check{HeaderVerdict::size_unknown, stream_size(f), {}};
    if (check.file_size < 0)
        return check;
    if (check.file_size < int64_t(sizeof check.hdr)) {
        check.verdict = HeaderVerdict::too_short;
        return check;
    }
    if (fseeko(f, 0, SEEK_SET) != 0 || std::fread(&check.hdr, sizeof check.hdr, 1, f) != 1) {
        check.verdict = HeaderVerdict::unreadable;
        return check;
    }
    check.verdict = header_fits_file(check.hdr, check.file_size);
    return check;
}
