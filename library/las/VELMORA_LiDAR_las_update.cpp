// The write step of a header update: only the owned header bytes that
// differ from what the records give are written, and flushed.
#include "VELMORA_LiDAR_las_update.h"

#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_scan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Writes each owned range whose computed bytes differ from those read, then
// flushes the file to stable storage; writes nothing when none differs.
bool write_owned_ranges(int fd, LasRead *r)
{
    // The owned fields are stored into a copy so that r->header keeps the bytes as read, against
    // which each range is compared.
    unsigned char image[sizeof r->header];
    std::memcpy(image, r->header, sizeof image);
    las_store_owned_fields(image, r->layout.VersionMinor, r->after);
    LasByteRange ranges[las_max_owned_ranges];
    const size_t range_count = las_owned_ranges(r->layout.VersionMinor, ranges);
    for (size_t k = 0; k < range_count; ++k) {
        const LasByteRange &range = ranges[k];
        // The loop stops at the first range ending past this version's header block, leaving it
        // and every later range unwritten.
        if (range.end > r->layout.header_bytes)
            break;
        const size_t n = range.end - range.first;
        if (std::memcmp(image + range.first, r->header + range.first, n) == 0)
            continue;
        // Only a differing range is written, at its own file offset; bytes between ranges stay as
        // they are.
        if (!file_write_at(fd, image + range.first, n, range.first)) {
            las_refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
            return false;
        }
        r->written = true;
    }
    // The flush happens only after a write, so a header that already matches is neither written
    // nor flushed.
    if (r->written && fsync(fd) != 0) {
        las_refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
        return false;
    }
    return true;
}

}  // namespace

int las_open_for_update(const char *filename, LasPoints points, LasRead *r)
{
    FileOpen why;
    const int fd = open_regular_for_update(filename, &why);
    if (fd >= 0)
        return fd;
    // errno is saved now, before the read-only open and header read can change it, so the final
    // refusal names the writable open's error.
    const int error = errno;
    if (why != FileOpen::missing) {
        las_refuse_open(r, why, error);
        return -1;
    }
    const int in = open_regular_input(filename, &why);
    if (in < 0) {
        las_refuse_open(r, why, errno);
        return -1;
    }
    // A header that fails to read or classify keeps its own refusal, which takes the place of the
    // write failure.
    const int16_t header = las_read_header_descriptor(in, points, r);
    close(in);
    if (header != 0)
        return -1;
    if (r->layout.type_code == las_no_layout)
        las_refuse(r, LasRefusal::no_record_layout, "point data format %d is not defined for LAS 1.%d",
                   int(r->layout.PointDataFormatID), int(r->layout.VersionMinor));
    else
        las_refuse_with_errno(r, LasRefusal::open_for_update, "cannot be opened for writing: ", error);
    return -1;
}

bool las_close_after_update(int fd, bool done, LasRead *r)
{
    // A failed close fails the update only when it was done and bytes were written; otherwise done
    // is returned as given.
    if (close(fd) != 0 && done && r->written) {
        las_refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
        return false;
    }
    return done;
}

int16_t las_write_owned_fields(int fd, LasRead *r)
{
    return write_owned_ranges(fd, r) ? 0 : -1;
}
