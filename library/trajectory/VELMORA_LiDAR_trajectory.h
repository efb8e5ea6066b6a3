// Trajectory files: the header and position records as they lie in the
// file, the check of a header against the file that holds it, a reader that
// streams the positions in bounded blocks, and linear interpolation of a
// position at a time. Quiet: returns values and reasons, prints nothing.
#ifndef VELMORA_LIDAR_TRAJECTORY_H
#define VELMORA_LIDAR_TRAJECTORY_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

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
    double Head;   // degrees
    double Roll;   // degrees
    double Pitch;  // degrees
    int32_t Quality;
    int32_t Mark;
};
static_assert(sizeof(TrajPos) == 64);
static_assert(offsetof(TrajPos, X) == 8);
static_assert(offsetof(TrajPos, Y) == 16);
static_assert(offsetof(TrajPos, Z) == 24);
static_assert(offsetof(TrajPos, Head) == 32);
static_assert(offsetof(TrajPos, Roll) == 40);
static_assert(offsetof(TrajPos, Pitch) == 48);
static_assert(offsetof(TrajPos, Quality) == 56);
static_assert(offsetof(TrajPos, Mark) == 60);

// Records read per block: memory stays flat whatever the file size.
constexpr int32_t traj_records_per_block = 65536;

// What reading and checking a trajectory header found.
enum class TrajHeaderVerdict {
    fits,            // offset and count lie inside the file
    size_unknown,    // the file's size cannot be told
    too_short,       // shorter than the header
    unreadable,      // the header could not be read
    offset_outside,  // HdrSize negative or past the end
    count_outside    // PosCnt negative, or more records than the file holds
};

struct TrajHeaderCheck {
    TrajHeaderVerdict verdict;
    int64_t file_size;
    TrajHdr hdr;  // as read, when the verdict is fits, offset_outside or count_outside
};

// Reads the header of an opened trajectory file from its start and checks
// its sizes against the file (64-bit arithmetic throughout).
TrajHeaderCheck traj_check_header(FILE *f);

// The number of complete records a file of file_size bytes holds from
// HdrSize on; 0 when HdrSize lies past the end. HdrSize must not be negative.
int64_t traj_complete_records(const TrajHdr &hdr, int64_t file_size);

// A trajectory file opened for reading its positions.
struct TrajFile {
    FILE *f = nullptr;
    TrajHdr hdr{};
    int64_t file_size = 0;
    int64_t whole = 0;      // complete records from HdrSize on, at most PosCnt
    std::string reason;     // why the file was refused
};

// Opens name (a regular file only), reads its header and positions the
// stream at HdrSize. A file that holds fewer records than PosCnt is opened
// with whole set to what it holds. Refused, with the reason set and no
// stream left open: a file that cannot be opened, shorter than a header,
// or whose HdrSize or PosCnt is negative. Returns false when refused.
bool traj_open(const char *name, TrajFile *tf);
// Closes the stream (a no-op when closed).
void traj_close(TrajFile *tf);

// Streams count positions from a stream's position, one block at a time.
struct TrajReader {
    FILE *f = nullptr;
    int64_t left = 0;
    int32_t room = 0;
    std::unique_ptr<TrajPos[]> block;
};
// Prepares r to read count positions from f's position in blocks of at most
// room records; the block holds min(count, room). False without the memory.
bool traj_reader_start(TrajReader *r, FILE *f, int64_t count, int32_t room = traj_records_per_block);
// Reads the next block into r->block: the records read, 0 after the last,
// -1 when the stream fails or ends first.
int32_t traj_reader_next(TrajReader *r);

// The record at time t along a (time, position, attitude) line between a
// and b: linear in time for Time, X, Y, Z, Roll and Pitch; Head the short
// way round 0/360, in [0, 360); Quality and Mark those of the nearer record
// (a's at the middle). t outside [a.Time, b.Time] extrapolates; a and b at
// one time give a.
TrajPos traj_interpolate(const TrajPos &a, const TrajPos &b, double t);
// The record at time t along count positions in increasing time: false when
// t lies outside [first time, last time] or count is 0.
bool traj_position_at(const TrajPos *pts, int64_t count, double t, TrajPos *out);

#endif
