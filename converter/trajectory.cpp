// Reading trajectory files and writing their positions as text lines.

#include "trajectory.h"

#include "block_convert.h"
#include "record_lines.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

// Prints the header fields both for an accepted file and for one refused after its header was read
// (offset_outside, count_outside), so the reader sees the values the refusal is about.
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

// The one reporter of a file's positions, whichever way they were converted:
// prints why they could not be, and gives the file's result.
static TrajResult report_positions(const char *name, BlockResult result)
{
    // read_failed and no_memory print here and then leave the switch to give refused; write_failed
    // returns at once with no message, because the caller reports it.
    switch (result) {
    case BlockResult::converted: return TrajResult::converted;
    case BlockResult::read_failed: std::printf("\nFailed to read the positions of file %s\n", name); break;
    case BlockResult::no_memory: std::printf("\nCannot allocate memory for data in file %s\n", name); break;
    case BlockResult::write_failed: return TrajResult::write_failed;
    }
    return TrajResult::refused;
}

// The positions on the calling thread, a block at a time, through the
// library's reader.
static BlockResult convert_positions_here(FILE *f, int32_t count, int32_t id, LineShape shape, LineWriter *w)
{
    // The line format is chosen once from shape and applied to every block of the file.
    const RecordLinesFunction format_lines = record_lines_function(shape);
    TrajReader reader;
    // A reader that cannot start is reported as no_memory, which is the result convert_positions
    // handles by falling back to this same path.
    if (!traj_reader_start(&reader, f, count))
        return BlockResult::no_memory;
    int32_t n;
    // A positive n is the number of records in the current block and 0 ends the file. A negative n
    // ends the loop too, and the last n decides the result: 0 gives converted, below 0 gives
    // read_failed.
    while ((n = traj_reader_next(&reader)) > 0)
        if (!write_position_lines(w, format_lines, reader.block.get(), n, id))
            return BlockResult::write_failed;
    return n < 0 ? BlockResult::read_failed : BlockResult::converted;
}

static BlockResult convert_positions(FILE *f, const TrajHdr &hdr, LineShape shape, LineWriter *w, int threads)
{
    const int32_t count = hdr.PosCnt;
    // With no positions no reader is started, so an empty file allocates no block.
    if (count == 0)
        return BlockResult::converted;
    // Threads are used only when more than one is allowed and the records fill more than one
    // block. A count of exactly traj_records_per_block stays on the calling thread whatever
    // threads says.
    if (threads > 1 && count > traj_records_per_block) {
        const BlockResult result = convert_position_blocks(f, count, hdr.Number, shape, w, threads);
        // Without the memory for two threads nothing has been read: one
        // thread, which needs less, takes the file.
        if (result != BlockResult::no_memory)
            return result;
    }
    return convert_positions_here(f, count, hdr.Number, shape, w);
}

FILE *open_regular_file(const char *name, const char *mode, FileOpen *why)
{
    // open_regular_input sets why on every path, so it is already set when a negative fd comes
    // back.
    const int fd = open_regular_input(name, why);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, mode);
    // When fdopen fails, why becomes missing so the caller gives open_failed, and the descriptor
    // is closed so it does not leak.
    if (f == nullptr) {
        *why = FileOpen::missing;
        close(fd);
    }
    return f;
}

void report_input_refusal(const char *name, FileOpen why)
{
    // Only not_regular has its own text; every other reason gets the open-failure line, which has
    // no leading newline.
    if (why == FileOpen::not_regular)
        std::printf("\nFile %s is not a regular file\n", name);
    else
        std::printf("Failed to open required file %s for reading\n", name);
}

void report_header_refusal(const char *name, const TrajHeaderCheck &check)
{
    const long long file_size = check.file_size;
    switch (check.verdict) {
    // An accepted header prints nothing here; convert_open_trajectory prints its summary instead.
    case TrajHeaderVerdict::fits: break;
    case TrajHeaderVerdict::size_unknown: std::printf("\nCannot determine the size of file %s\n", name); break;
    case TrajHeaderVerdict::too_short:
        std::printf("\nFile %s is too short for a trajectory header (%lld bytes, %d needed)\n", name,
                    file_size, int(sizeof(TrajHdr)));
        break;
    case TrajHeaderVerdict::unreadable: std::printf("\nFailed to read the header of file %s\n", name); break;
    case TrajHeaderVerdict::offset_outside:
        print_header_summary(name, check.hdr);
        std::printf("\nHeader Size %lld of file %s lies outside the file (%lld bytes)\n",
                    (long long)check.hdr.HdrSize, name, file_size);
        break;
    case TrajHeaderVerdict::count_outside:
        print_header_summary(name, check.hdr);
        // The complete-record count is worked out from the same header and file size that the
        // check used.
        std::printf("\nFile %s claims %lld positions but holds %lld complete records\n", name,
                    (long long)check.hdr.PosCnt, (long long)traj_complete_records(check.hdr, check.file_size));
        break;
    }
}

TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w, int threads)
{
    const TrajHeaderCheck check = traj_check_header(f);
    TrajResult result = TrajResult::refused;
    // A refused header still reaches the fclose below, so the file is closed on every path.
    if (check.verdict != TrajHeaderVerdict::fits) {
        report_header_refusal(name, check);
    } else {
        print_header_summary(name, check.hdr);
        // Records start at HdrSize rather than at sizeof(TrajHdr). A failed seek is reported as
        // read_failed through the same reporter as the conversion results.
        const off_t first_record = check.hdr.HdrSize;
        const BlockResult positions = fseeko(f, first_record, SEEK_SET) != 0
                                          ? BlockResult::read_failed
                                          : convert_positions(f, check.hdr, shape, w, threads);
        result = report_positions(name, positions);
    }
    // The function takes ownership of f; the caller must not use or close it afterwards.
    std::fclose(f);
    return result;
}

TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w)
{
    return convert_open_trajectory(name, f, shape, w, conversion_threads());
}

TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w, int threads)
{
    FileOpen why;
    // The file is opened in binary mode, so the record bytes are read unchanged.
    FILE *f = open_regular_file(name, "rb", &why);
    if (f == nullptr) {
        report_input_refusal(name, why);
        // A missing file gives open_failed, so the caller can add usage; a file that is not
        // regular gives refused.
        return why == FileOpen::missing ? TrajResult::open_failed : TrajResult::refused;
    }
    return convert_open_trajectory(name, f, shape, w, threads);
}

TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w)
{
    return convert_trajectory(name, shape, w, conversion_threads());
}
