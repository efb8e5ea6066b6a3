// Trajectory records, and reading trajectory files into position lines.
#ifndef SELVARONT_TRAJECTORY_H
#define SELVARONT_TRAJECTORY_H

#include "block_convert.h"
#include "line_writer.h"

#include "VELMORA_LiDAR.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

static_assert(std::endian::native == std::endian::little,
              "trajectory records are little-endian file images");

// Trajectory file header, 944 bytes at offset 0.
struct __attribute__((packed)) TrajHdr {
    char Recog[8];
    int32_t Version;
    int32_t HdrSize;  // file offset of the first position record
    int32_t PosCnt;   // number of position records
    int32_t PosSize;  // as stated by the file; records are always read as 64 bytes
    char Desc[79];
    char Quality;
    double BegTime;   // at odd-aligned offset 104 because Desc is 79 bytes
    double EndTime;
    int32_t OrigNbr;
    int32_t Number;   // flight identifier
    char VrtVideo[400];
    double VrtBeg;
    double VrtEnd;
    char FwdVideo[400];
};
static_assert(sizeof(TrajHdr) == 944);
static_assert(offsetof(TrajHdr, Version) == 8);
static_assert(offsetof(TrajHdr, HdrSize) == 12);
static_assert(offsetof(TrajHdr, PosCnt) == 16);
static_assert(offsetof(TrajHdr, PosSize) == 20);
static_assert(offsetof(TrajHdr, Desc) == 24);
static_assert(offsetof(TrajHdr, Quality) == 103);
static_assert(offsetof(TrajHdr, BegTime) == 104);
static_assert(offsetof(TrajHdr, EndTime) == 112);
static_assert(offsetof(TrajHdr, OrigNbr) == 120);
static_assert(offsetof(TrajHdr, Number) == 124);
static_assert(offsetof(TrajHdr, VrtVideo) == 128);
static_assert(offsetof(TrajHdr, VrtBeg) == 528);
static_assert(offsetof(TrajHdr, VrtEnd) == 536);
static_assert(offsetof(TrajHdr, FwdVideo) == 544);

// One position record, 64 bytes.
struct __attribute__((packed)) TrajPos {
    double Time;
    double X;
    double Y;
    double Z;
    double Head;
    double Roll;
    double Pitch;
    int32_t Quality;
    int32_t Mark;
};
static_assert(sizeof(TrajPos) == 64);
static_assert(offsetof(TrajPos, X) == 8);
static_assert(offsetof(TrajPos, Y) == 16);
static_assert(offsetof(TrajPos, Z) == 24);
static_assert(offsetof(TrajPos, Quality) == 56);
static_assert(offsetof(TrajPos, Mark) == 60);

// Number of records read per block: memory stays flat whatever the file size.
constexpr int32_t kRecordsPerBlock = 65536;

enum class TrajResult {
    converted,
    open_failed,   // "Failed to open required file" printed; the caller adds usage
    refused,       // message printed: not a regular file, truncated, bad sizes, read error, no memory
    write_failed   // the output could not be written; the caller reports it
};

// Opens an input for reading with the given fopen mode through the library's
// open_regular_input: a FIFO without a writer never holds the run, and only a
// regular file is opened. Prints nothing; why is set when null is returned.
FILE *open_regular_file(const char *name, const char *mode, FileOpen *why);

// Prints why an input cannot be read: "Failed to open required file ...",
// or that it is not a regular file. The caller adds usage to the first.
void report_input_refusal(const char *name, FileOpen why);

// What reading and checking a trajectory header found.
enum class HeaderVerdict {
    fits,            // offset and count lie inside the file
    size_unknown,    // the file's size cannot be told
    too_short,       // shorter than the header
    unreadable,      // the header could not be read
    offset_outside,  // HdrSize negative or past the end
    count_outside    // PosCnt negative, or more records than the file holds
};

struct HeaderCheck {
    HeaderVerdict verdict;
    int64_t file_size;
    TrajHdr hdr;  // as read, when the verdict is fits, offset_outside or count_outside
};

// Reads the header of an opened trajectory file from its start and checks
// its sizes against the file. Prints nothing.
HeaderCheck check_trajectory_header(FILE *f);

// Prints why a header was refused: the header summary first where the
// header could be read, then the reason.
void report_header_refusal(const char *name, const HeaderCheck &check);

// Prints the header summary of an opened trajectory file, checks its sizes
// against the file, writes one line per position and closes the file.
// Positions of more than one block are converted on up to threads threads
// (conversion_threads() by default); 1 keeps everything on the calling
// thread. The output is the same whatever the count.
TrajResult convert_open_trajectory(const char *name, FILE *f, LineShape shape, LineWriter *w,
                                   int threads = conversion_threads());

// The same after opening the file by name; a file that is not a regular
// file is refused.
TrajResult convert_trajectory(const char *name, LineShape shape, LineWriter *w,
                              int threads = conversion_threads());

#endif
