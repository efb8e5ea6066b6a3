// Writes a trajectory file for the whole-process benchmark: one survey
// flight of the given number of positions at 200 Hz, written a block at a time.
//   make_bench_trajectory <output.trj> <positions> [flight id]
#include "trajectory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// Zeroes the whole header first, so every field not set here and any padding go to the file as
// zero bytes. HdrSize and PosSize come from the struct sizes, so a reader that seeks to HdrSize
// finds the first TrajPos right after the header.
static TrajHdr bench_header(int32_t positions, int32_t flight_id, double beg, double end)
{
    TrajHdr hdr;
    std::memset(&hdr, 0, sizeof hdr);
    std::memcpy(hdr.Recog, "TRAJ0001", 8);
    hdr.Version = 1;
    hdr.HdrSize = int32_t(sizeof hdr);
    hdr.PosCnt = positions;
    hdr.PosSize = int32_t(sizeof(TrajPos));
    std::strncpy(hdr.Desc, "benchmark flight", sizeof hdr.Desc);
    hdr.BegTime = beg;
    hdr.EndTime = end;
    hdr.OrigNbr = flight_id;
    hdr.Number = flight_id;
    return hdr;
}

constexpr double kStartTime = 387412.25;  // GPS seconds of the week
// Seconds between positions.
constexpr double kStep = 0.005;           // 200 Hz

// An aircraft flying back and forth over UTM flight lines 6 km long, with
// turbulence in position and height.
static TrajPos bench_position(int64_t k)
{
    const double pi = 3.14159265358979323846;
    const double t = kStartTime + kStep * double(k);
    // Metres flown, at 61.3 m per second of elapsed time, wrapped every 12000 m, which is one leg
    // out and one back. For example, k = 20000 is 100 s, so along = 6130 and leg = 12000 − 6130 =
    // 5870, on the way back.
    const double along = std::fmod(61.3 * kStep * double(k), 12000.0);
    const double leg = along < 6000.0 ? along : 12000.0 - along;
    const double wobble = 0.8 * std::sin(0.37 * double(k)) + 2.5 * std::sin(0.051 * double(k));
    TrajPos pos;
    std::memset(&pos, 0, sizeof pos);
    pos.Time = t;
    pos.X = 512340.0 + leg * std::sin(pi / 9) + wobble;
    // Every 195000 positions (975 s), Y moves 400 m to start the next flight line.
    pos.Y = 4181250.0 + leg * std::cos(pi / 9) - wobble + 400.0 * std::floor(double(k) / 195000.0);
    pos.Z = 1385.0 + 6.0 * std::sin(0.023 * double(k)) + 0.35 * std::sin(0.41 * double(k));
    // Heading is 20 on the outbound half and 200 on the return half.
    pos.Head = (along < 6000.0 ? 20.0 : 200.0) + 1.5 * std::sin(0.05 * double(k));
    pos.Roll = 2.0 * std::sin(0.21 * double(k));
    pos.Pitch = 1.2 + 0.6 * std::sin(0.13 * double(k));
    pos.Quality = 1;
    return pos;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::printf("usage: make_bench_trajectory <output.trj> <positions> [flight id]\n");
        return 2;
    }
    const long long positions = std::atoll(argv[2]);
    const int32_t flight_id = argc > 3 ? int32_t(std::atoi(argv[3])) : 4711;
    // Keeps the count inside int32_t, because it is cast into PosCnt. A non-numeric argument reads
    // as 0 and gives a file with a header and no positions.
    if (positions < 0 || positions > 2147483647) {
        std::printf("positions must be 0 to 2147483647\n");
        return 2;
    }
    FILE *f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        std::printf("cannot create %s\n", argv[1]);
        return 1;
    }
    // Time of the last position. With 0 positions the end time equals the start time.
    const double end = kStartTime + kStep * double(positions > 0 ? positions - 1 : 0);
    const TrajHdr hdr = bench_header(int32_t(positions), flight_id, kStartTime, end);
    bool ok = std::fwrite(&hdr, sizeof hdr, 1, f) == 1;
    // Positions are built into one reused block of 65536 and written a block at a time, so memory
    // stays the same for any count.
    std::vector<TrajPos> block(65536);
    for (long long done = 0; ok && done < positions;) {
        const size_t count = size_t(std::min<long long>(positions - done, (long long)block.size()));
        for (size_t k = 0; k < count; ++k)
            block[k] = bench_position(done + int64_t(k));
        ok = std::fwrite(block.data(), sizeof(TrajPos), count, f) == count;
        done += (long long)count;
    }
    // fclose is checked too, because buffered data is only written when the file closes.
    if (std::fclose(f) != 0 || !ok) {
        std::printf("cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
