// The conversion done the plain way, as the reference for the whole-process
// benchmark: each trajectory file read in one piece into a buffer of PosCnt
// records, one fprintf per line. Valid input only; it checks little.
//   plain_stdio_convert <trajectory.trj | list.txt|.asc> <output.asc|.txt> <1|2>
#include "trajectory.h"

#include "VELMORA_LiDAR.h"

#include <cstdio>
#include <cstdlib>

static void print_header_summary(const char *name, const TrajHdr *hdr)
{
    std::printf("\nFile %s\n", name);
    std::printf("--------------------------\n");
    std::printf("Header Size   %12d\n", hdr->HdrSize);
    std::printf("# PTS         %12d\n", hdr->PosCnt);
    std::printf("Record Size   %12d\n", hdr->PosSize);
    std::printf("Start Time    %18.5f\n", hdr->BegTime);
    std::printf("End Time      %18.5f\n", hdr->EndTime);
    std::printf("OrigNbr       %12d\n", hdr->OrigNbr);
    std::printf("Flight ID     %12d\n", hdr->Number);
}

// Reads the header and all records of one file; null when it cannot be opened.
static TrajPos *read_trajectory(const char *name, TrajHdr *hdr)
{
    // A file that cannot be opened is reported here. The later failures return null without a
    // message.
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr) {
        std::printf("Failed to open required file %s for reading\n", name);
        return nullptr;
    }
    // Seeks to the declared HdrSize, so the records are read from wherever the header says they
    // start. A negative PosCnt is refused before it becomes a size.
    if (std::fread(hdr, sizeof *hdr, 1, f) != 1 || std::fseek(f, hdr->HdrSize, SEEK_SET) != 0 ||
        hdr->PosCnt < 0) {
        std::fclose(f);
        return nullptr;
    }
    print_header_summary(name, hdr);
    // The extra byte means a file with PosCnt 0 still asks for memory, so a null return can only
    // mean the allocation failed.
    TrajPos *pts = static_cast<TrajPos *>(std::malloc(size_t(hdr->PosCnt) * sizeof(TrajPos) + 1));
    if (pts == nullptr) {
        std::printf("\nCannot allocate memory for data in file %s\n", name);
        std::fclose(f);
        return nullptr;
    }
    // A short read, for example from a file cut off before PosCnt records, frees the buffer and
    // counts as a failure.
    if (std::fread(pts, sizeof(TrajPos), size_t(hdr->PosCnt), f) != size_t(hdr->PosCnt)) {
        std::free(pts);
        pts = nullptr;
    }
    std::fclose(f);
    return pts;
}

static int convert_single(const char *name, FILE *fout, TrajHdr *hdr)
{
    TrajPos *pts = read_trajectory(name, hdr);
    if (pts == nullptr)
        return -1;
    // Single-file mode always writes the ID column and 8 decimals of time, whatever output type
    // was asked for.
    for (int i = 0; i < hdr->PosCnt; ++i)
        std::fprintf(fout, "%6.3f %6.3f %6.3f %6.8f %d\n", pts[i].X, pts[i].Y, pts[i].Z,
                     pts[i].Time, hdr->Number);
    std::free(pts);
    return 0;
}

static int convert_list(const char *list, FILE *fout, TrajHdr *hdr, int output_type)
{
    FILE *flist = std::fopen(list, "r");
    if (flist == nullptr) {
        std::printf("Failed to open required file %s for reading\n", list);
        return -1;
    }
    // %79s fills at most 79 characters plus the NUL. A longer name is split into several names.
    char trjfilename[80];
    while (std::fscanf(flist, "%79s", trjfilename) == 1) {
        // The same header buffer is overwritten for each listed file. The first file that fails
        // ends the list, and the lines already written stay in the output.
        TrajPos *pts = read_trajectory(trjfilename, hdr);
        if (pts == nullptr) {
            std::fclose(flist);
            return -1;
        }
        for (int i = 0; i < hdr->PosCnt; ++i) {
            if (output_type == 1)
                std::fprintf(fout, "%6.3f %6.3f %6.3f %6.5f\n", pts[i].X, pts[i].Y, pts[i].Z,
                             pts[i].Time);
            else
                std::fprintf(fout, "%6.3f %6.3f %6.3f %6.5f %d\n", pts[i].X, pts[i].Y, pts[i].Z,
                             pts[i].Time, hdr->Number);
        }
        std::free(pts);
    }
    std::fclose(flist);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::printf("usage: plain_stdio_convert <input> <output> <1|2>\n");
        return -1;
    }
    const int output_type = std::atoi(argv[3]);
    if (output_type != 1 && output_type != 2) {
        std::printf("Output Type should be either 1 or 2\n");
        return -1;
    }
    // 0 selects list mode for .asc or .txt, and -1 selects single-file mode for .trj. Any other
    // extension exits with -1 and no message.
    int list;
    if (check_file_extension(argv[1], "asc") == 0 || check_file_extension(argv[1], "txt") == 0)
        list = 0;
    else if (check_file_extension(argv[1], "trj") == 0)
        list = -1;
    else
        return -1;
    credits();
    if (check_file_extension(argv[2], "asc") != 0 && check_file_extension(argv[2], "txt") != 0)
        return -1;
    // Mode "w" truncates an existing output before any input has been read.
    FILE *fout = std::fopen(argv[2], "w");
    if (fout == nullptr) {
        std::printf("Failed to open file %s for writing\n", argv[2]);
        return -1;
    }
    TrajHdr *hdr = static_cast<TrajHdr *>(std::malloc(sizeof(TrajHdr)));
    if (hdr == nullptr)
        return -1;
    const int status = list == -1 ? convert_single(argv[1], fout, hdr)
                                  : convert_list(argv[1], fout, hdr, output_type);
    std::free(hdr);
    std::fclose(fout);
    // On failure, fout is already closed and keeps whatever was written before the failing file.
    if (status != 0)
        return -1;
    std::printf("\n\n");
    return 0;
}
