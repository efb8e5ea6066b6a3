// Reading trajectory files and writing their positions as text lines.

#include "trajectory.h"

#include <fcntl.h>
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

// Checks the header's offset and count against the file size (64-bit
// arithmetic throughout) so that no read or buffer ever exceeds the file.
static bool header_fits_file(const char *name, const TrajHdr &hdr, int64_t file_size)
{
    const int64_t hdr_size = hdr.HdrSize;
    const int64_t pos_cnt = hdr.PosCnt;
    if (hdr_size < 0 || hdr_size > file_size) {
        std::printf("\nHeader Size %lld of file %s lies outside the file (%lld bytes)\n",
                    (long long)hdr_size, name, (long long)file_size);
        return false;
    }
    const int64_t complete_records = (file_size - hdr_size) / int64_t(sizeof(TrajPos));
    if (pos_cnt < 0 || pos_cnt > complete_records) {
        std::printf("\nFile %s claims %lld positions but holds %lld complete records\n",
                    name, (long long)pos_cnt, (long long)complete_records);
        return false;
    }
    return true;
}

static TrajResult write_positions(const char *name, FILE *f, const TrajHdr &hdr,
                                  LineShape shape, LineWriter *w)
{
    const int32_t count = hdr.PosCnt;
    const int32_t id = hdr.Number;
    if (count == 0)
        return TrajResult::converted;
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
        for (int32_t k = 0; k < want; ++k)
            if (!write_position_line(w, shape, pts[size_t(k)], id))
                return TrajResult::write_failed;
        done += want;
    }
    return TrajResult::converted;
}

FILE *open_regular_file(const char *name, const char *mode, InputOpen *why)
{
    // O_NONBLOCK lets a FIFO without a writer open at once, to be refused
    // below instead of holding the run; reads of regular files ignore it.
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // A socket cannot be opened at all: it is still refused as what it is.
        *why = stat(name, &st) == 0 && !S_ISREG(st.st_mode) ? InputOpen::not_regular : InputOpen::missing;
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = InputOpen::not_regular;
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, mode);
    if (f == nullptr) {
        *why = InputOpen::missing;
        close(fd);
        return nullptr;
    }
    *why = InputOpen::opened;
    return f;
}

void report_input_refusal(const char *name, InputOpen why)
{
    if (why == InputOpen::not_regular)
        std::printf("\nFile %s is not a regular file\n", name);
    else
        std::printf("Failed to open required file %s for reading\n", name);
}

TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w)
{
    const int64_t file_size = stream_size(f);
    if (file_size < 0) {
        std::printf("\nCannot determine the size of file %s\n", name);
        std::fclose(f);
        return TrajResult::refused;
    }
    TrajHdr hdr;
    if (file_size < int64_t(sizeof hdr)) {
        std::printf("\nFile %s is too short for a trajectory header (%lld bytes, %d needed)\n",
                    name, (long long)file_size, int(sizeof hdr));
        std::fclose(f);
        return TrajResult::refused;
    }
    if (std::fread(&hdr, sizeof hdr, 1, f) != 1) {
        std::printf("\nFailed to read the header of file %s\n", name);
        std::fclose(f);
        return TrajResult::refused;
    }
    print_header_summary(name, hdr);
    TrajResult result = TrajResult::refused;
    if (header_fits_file(name, hdr, file_size)) {
        const off_t first_record = hdr.HdrSize;
        if (fseeko(f, first_record, SEEK_SET) != 0)
            std::printf("\nFailed to read the positions of file %s\n", name);
        else
            result = write_positions(name, f, hdr, shape, w);
    }
    std::fclose(f);
    return result;
}

TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w)
{
    InputOpen why;
    FILE *f = open_regular_file(name, "rb", &why);
    if (f == nullptr) {
        report_input_refusal(name, why);
        return why == InputOpen::missing ? TrajResult::open_failed : TrajResult::refused;
    }
    return convert_open_trajectory(name, f, shape, w);
}
