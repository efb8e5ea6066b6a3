// Reading trajectory files and writing their positions as text lines.

#include "trajectory.h"

#include "record_lines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

static void print_header_summary(const char *name, const TrajHdr &hdr)
{
    std::printf("\nFile %s\n", name);
    std::printf("--------------------------\n");
    std::printf("Header Size   %12d\n", hdr.HdrSize);
    std::printf("# PTS         %12d\n", hdr.PosCnt);
    std::printf("Record Size   %12d\n", hdr.PosSize);
    std::printf("Start Time    %18.5f\n", hdr.BegTime);
    std::printf("End Time      %18.5f\n", hdr.EndTime);
    std::printf("OrigNbr       %12d\n", hdr.OrigNbr);
    std::printf("Flight ID     %12d\n", hdr.Number);
}

// Size of an open file in bytes, or -1 when it cannot be told.
static int64_t stream_size(FILE *f)
{
    struct stat st;
    if (fstat(fileno(f), &st) != 0)
        return -1;
    return int64_t(st.st_size);
}

static int64_t complete_records(const TrajHdr &hdr, int64_t file_size)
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

// The outcome of a conversion on several threads, reported as on one.
static TrajResult report_blocks(const char *name, BlockResult result)
{
    switch (result) {
    case BlockResult::converted: return TrajResult::converted;
    case BlockResult::read_failed: std::printf("\nFailed to read the positions of file %s\n", name); break;
    case BlockResult::no_memory: std::printf("\nCannot allocate memory for data in file %s\n", name); break;
    case BlockResult::write_failed: return TrajResult::write_failed;
    }
    return TrajResult::refused;
}

static TrajResult write_positions(const char *name, FILE *f, const TrajHdr &hdr,
                                  LineShape shape, LineWriter *w, int threads)
{
    const int32_t count = hdr.PosCnt;
    const int32_t id = hdr.Number;
    if (count == 0)
        return TrajResult::converted;
    if (threads > 1 && count > kRecordsPerBlock)
        return report_blocks(name, convert_position_blocks(f, count, id, shape, w, threads));
    const RecordLinesFunction format_lines = record_lines_function(shape);
    const int32_t block_records = count < kRecordsPerBlock ? count : kRecordsPerBlock;
    std::unique_ptr<TrajPos[]> pts(new (std::nothrow) TrajPos[size_t(block_records)]);
    if (!pts) {
        std::printf("\nCannot allocate memory for data in file %s\n", name);
        return TrajResult::refused;
    }
    for (int32_t done = 0; done < count;) {
        const int32_t want = count - done < block_records ? count - done : block_records;
        if (std::fread(pts.get(), sizeof(TrajPos), size_t(want), f) != size_t(want)) {
            std::printf("\nFailed to read the positions of file %s\n", name);
            return TrajResult::refused;
        }
        if (!write_position_lines(w, format_lines, pts.get(), want, id))
            return TrajResult::write_failed;
        done += want;
    }
    return TrajResult::converted;
}

FILE *open_regular_file(const char *name, const char *mode, FileOpen *why)
{
    const int fd = open_regular_input(name, why);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        *why = FileOpen::missing;
        close(fd);
    }
    return f;
}

void report_input_refusal(const char *name, FileOpen why)
{
    if (why == FileOpen::not_regular)
        std::printf("\nFile %s is not a regular file\n", name);
    else
        std::printf("Failed to open required file %s for reading\n", name);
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

void report_header_refusal(const char *name, const HeaderCheck &check)
{
    const long long file_size = check.file_size;
    switch (check.verdict) {
    case HeaderVerdict::fits: break;
    case HeaderVerdict::size_unknown: std::printf("\nCannot determine the size of file %s\n", name); break;
    case HeaderVerdict::too_short:
        std::printf("\nFile %s is too short for a trajectory header (%lld bytes, %d needed)\n", name,
                    file_size, int(sizeof(TrajHdr)));
        break;
    case HeaderVerdict::unreadable: std::printf("\nFailed to read the header of file %s\n", name); break;
    case HeaderVerdict::offset_outside:
        print_header_summary(name, check.hdr);
        std::printf("\nHeader Size %lld of file %s lies outside the file (%lld bytes)\n",
                    (long long)check.hdr.HdrSize, name, file_size);
        break;
    case HeaderVerdict::count_outside:
        print_header_summary(name, check.hdr);
        std::printf("\nFile %s claims %lld positions but holds %lld complete records\n", name,
                    (long long)check.hdr.PosCnt, (long long)complete_records(check.hdr, check.file_size));
        break;
    }
}

TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w,
                                   int threads)
{
    const HeaderCheck check = check_trajectory_header(f);
    TrajResult result = TrajResult::refused;
    if (check.verdict != HeaderVerdict::fits) {
        report_header_refusal(name, check);
    } else {
        print_header_summary(name, check.hdr);
        const off_t first_record = check.hdr.HdrSize;
        if (fseeko(f, first_record, SEEK_SET) != 0)
            std::printf("\nFailed to read the positions of file %s\n", name);
        else
            result = write_positions(name, f, check.hdr, shape, w, threads);
    }
    std::fclose(f);
    return result;
}

TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w, int threads)
{
    FileOpen why;
    FILE *f = open_regular_file(name, "rb", &why);
    if (f == nullptr) {
        report_input_refusal(name, why);
        return why == FileOpen::missing ? TrajResult::open_failed : TrajResult::refused;
    }
    return convert_open_trajectory(name, f, shape, w, threads);
}
