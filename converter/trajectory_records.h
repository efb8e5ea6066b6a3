// The trajectory records, as they lie in the file, and the check of a
// header against the file that holds it.
#ifndef SELVARONT_TRAJECTORY_RECORDS_H
#define SELVARONT_TRAJECTORY_RECORDS_H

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

// The number of complete records a file of file_size bytes holds from
// HdrSize on.
int64_t complete_records(const TrajHdr &hdr, int64_t file_size);

#endif
