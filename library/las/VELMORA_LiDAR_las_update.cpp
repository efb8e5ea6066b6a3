// The quiet LAS header update: one scan, then only the owned header bytes
// that differ from what the records give are written, and flushed.
#include "VELMORA_LiDAR_las_update.h"

#include "VELMORA_LiDAR_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Writes each owned range whose computed bytes differ from those read, then
// flushes the file to stable storage; writes nothing when none differs.
bool write_owned_ranges(int fd, LasRead *r)
{
    unsigned char image[sizeof r->header];
    std::memcpy(image, r->header, sizeof image);
    las_store_owned_fields(image, r->layout.VersionMinor, r->after);
    LasByteRange ranges[las_max_owned_ranges];
    const size_t range_count = las_owned_ranges(r->layout.VersionMinor, ranges);
    for (size_t k = 0; k < range_count; ++k) {
        const LasByteRange &range = ranges[k];
        if (range.end > r->layout.header_bytes)
            break;
        const size_t n = range.end - range.first;
        if (std::memcmp(image + range.first, r->header + range.first, n) == 0)
            continue;
        if (!file_write_at(fd, image + range.first, n, range.first)) {
            las_refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
            return false;
        }
        r->written = true;
    }
    if (r->written && fsync(fd) != 0) {
        las_refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
        return false;
    }
    return true;
}

bool fewer_records_than_stated(LasRead *r)
{
    const uint64_t stated = r->layout.stated_point_count;
    if (r->found.count >= stated)
        return false;
    las_refuse(r, LasRefusal::fewer_records,
           "holds %llu complete point records where its header states %llu; it may be truncated",
           (unsigned long long)r->found.count, (unsigned long long)stated);
    return true;
}

}  // namespace

int las_open_for_update(const char *filename, bool compressed_allowed, LasRead *r)
{
    FileOpen why;
    const int fd = open_regular_for_update(filename, &why);
    if (fd >= 0)
        return fd;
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
    const int16_t header =
        compressed_allowed ? las_read_header_any_descriptor(in, r) : las_read_header_descriptor(in, r);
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
    if (close(fd) != 0 && done && r->written) {
        las_refuse_with_errno(r, LasRefusal::write_failed, "cannot write the updated header: ", errno);
        return false;
    }
    return done;
}

int16_t las_update(const char *filename, LasUpdateOptions options, LasRead *r)
{
    if (options.dry_run) {
        if (las_scan(filename, false, r) != 0)
            return -1;
        return !options.accept_fewer && fewer_records_than_stated(r) ? -1 : 0;
    }
    las_clear_read(r);
    const int fd = las_open_for_update(filename, false, r);
    if (fd < 0)
        return -1;
    const bool done = las_scan_descriptor(fd, false, r) == 0 &&
                      !(!options.accept_fewer && fewer_records_than_stated(r)) && write_owned_ranges(fd, r);
    return las_close_after_update(fd, done, r) ? 0 : -1;
}

int16_t las_write_owned_fields(int fd, LasRead *r)
{
    return write_owned_ranges(fd, r) ? 0 : -1;
}
