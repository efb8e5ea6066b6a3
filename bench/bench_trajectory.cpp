// Trajectory reading throughput, in positions and bytes per second, on a
// flight of 1,000,000 positions at 200 Hz written once to a temporary folder
// and read back from the page cache:
//   - PlainRead: the file's bytes read in 1 MiB blocks, nothing else (the
//     read half of the converter's I/O floor, bench/io_floor);
//   - BlockReader: every position through traj_reader_start/next, the floor
//     for anything the library computes from a trajectory;
//   - Summarize: traj_summarize, the figures and faults that `velmora-traj
//     info` and `check` print (two passes over the records).
// Summarize against BlockReader is the cost over reading. ClaimedCount
// summarizes a file whose header claims 2^31-1 positions but holds 1,000:
// the work follows the records present, not PosCnt. Each case reports the
// process's peak resident memory so far; ClaimedCount runs first.
#include "VELMORA_LiDAR_trajectory.h"
#include "VELMORA_LiDAR_trajectory_stats.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t flight_positions = 1000000;
constexpr int64_t claimed_positions_held = 1000;
constexpr double start_time = 412870.5;  // GPS seconds of the week
constexpr double step = 0.005;           // 200 Hz

std::string bench_folder;

const std::string &folder()
{
    if (bench_folder.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_trajectory_XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        bench_folder = pattern;
    }
    return bench_folder;
}

TrajHdr flight_header(int32_t pos_cnt, double end_time)
{
    TrajHdr hdr;
    std::memset(&hdr, 0, sizeof hdr);
    std::memcpy(hdr.Recog, "TRAJ0001", 8);
    hdr.Version = 1;
    hdr.HdrSize = int32_t(sizeof hdr);
    hdr.PosCnt = pos_cnt;
    hdr.PosSize = int32_t(sizeof(TrajPos));
    std::strncpy(hdr.Desc, "trajectory benchmark", sizeof hdr.Desc);
    hdr.BegTime = start_time;
    hdr.EndTime = end_time;
    hdr.OrigNbr = 31;
    hdr.Number = 31;
    return hdr;
}

// A survey aircraft at 65 m/s flying 8 km lines east and west, 500 m apart
// and moving north, turning on a half circle at each end (banked 14
// degrees), with turbulence in position, height and attitude.
TrajPos flight_position(int64_t k)
{
    const double pi = 3.14159265358979323846;
    const double speed = 65.0, line = 8000.0, radius = 250.0;
    const double turn = pi * radius;
    const double s = std::fmod(speed * step * double(k), 2.0 * (line + turn));
    const double lap = std::floor(speed * step * double(k) / (2.0 * (line + turn)));
    double east, north, head, bank = 0.0;
    if (s < line) {
        east = s, north = 0.0, head = 90.0;
    } else if (s < line + turn) {
        const double a = (s - line) / radius;
        east = line + radius * std::sin(a), north = radius - radius * std::cos(a), head = 90.0 - a * 180.0 / pi;
        bank = -14.0;
    } else if (s < 2.0 * line + turn) {
        east = line - (s - line - turn), north = 2.0 * radius, head = 270.0;
    } else {
        const double a = (s - 2.0 * line - turn) / radius;
        east = -radius * std::sin(a), north = 3.0 * radius - radius * std::cos(a), head = 270.0 + a * 180.0 / pi;
        bank = 14.0;
    }
    const double x = double(k);
    TrajPos pos;
    std::memset(&pos, 0, sizeof pos);
    pos.Time = start_time + step * x;
    pos.X = 431200.0 + east + 0.6 * std::sin(0.0029 * x);
    pos.Y = 5405300.0 + north + 4.0 * radius * lap + 0.6 * std::cos(0.0031 * x);
    pos.Z = 1150.0 + 5.0 * std::sin(0.0017 * x) + 0.3 * std::sin(0.043 * x);
    pos.Head = std::fmod(head + 1.2 * std::sin(0.005 * x) + 720.0, 360.0);
    pos.Roll = bank + 1.5 * std::sin(0.021 * x);
    pos.Pitch = 1.0 + 0.5 * std::sin(0.013 * x);
    pos.Quality = 1;
    return pos;
}

// Writes a header claiming pos_cnt positions, then the first `held` of the
// flight, a block at a time.
std::string write_flight(const char *name, int32_t pos_cnt, int64_t held)
{
    const std::string path = folder() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    const TrajHdr hdr = flight_header(pos_cnt, start_time + step * double(held - 1));
    bool ok = f != nullptr && std::fwrite(&hdr, sizeof hdr, 1, f) == 1;
    std::vector<TrajPos> block(65536);
    for (int64_t done = 0; ok && done < held;) {
        const size_t count = size_t(std::min<int64_t>(held - done, int64_t(block.size())));
        for (size_t k = 0; k < count; ++k)
            block[k] = flight_position(done + int64_t(k));
        ok = std::fwrite(block.data(), sizeof(TrajPos), count, f) == count;
        done += int64_t(count);
    }
    if (f == nullptr || std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
    return path;
}

const std::string &flight_file()
{
    static const std::string path = write_flight("flight.trj", int32_t(flight_positions), flight_positions);
    return path;
}

const std::string &claiming_file()
{
    static const std::string path = write_flight("claiming.trj", 2147483647, claimed_positions_held);
    return path;
}

void report(benchmark::State &state, int64_t positions, int64_t bytes)
{
    state.SetItemsProcessed(positions);
    state.SetBytesProcessed(bytes);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
}

void open_or_fail(const std::string &path, TrajFile *tf)
{
    if (!traj_open(path.c_str(), tf)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), tf->reason.c_str());
        std::exit(1);
    }
}

void BM_PlainRead(benchmark::State &state)
{
    const std::string &path = flight_file();
    std::vector<char> block(size_t(1) << 20);
    int64_t bytes = 0;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        ssize_t got;
        while ((got = read(fd, block.data(), block.size())) > 0)
            bytes += got;
        benchmark::DoNotOptimize(block.data());
        close(fd);
    }
    report(state, int64_t(state.iterations()) * flight_positions, bytes);
}

// Every position read through the library's block reader; the times are
// summed so that the reads cannot be left out.
void BM_BlockReader(benchmark::State &state)
{
    const std::string &path = flight_file();
    int64_t positions = 0, bytes = 0;
    for (auto _ : state) {
        TrajFile tf;
        open_or_fail(path, &tf);
        TrajReader r;
        if (!traj_reader_start(&r, tf.f, tf.whole))
            state.SkipWithError("no memory for the block");
        double sum = 0.0;
        int32_t n;
        while ((n = traj_reader_next(&r)) > 0) {
            for (int32_t k = 0; k < n; ++k)
                sum += r.block[size_t(k)].Time;
            positions += n;
        }
        if (n < 0)
            state.SkipWithError("cannot read the positions");
        benchmark::DoNotOptimize(sum);
        bytes += tf.file_size;
        traj_close(&tf);
    }
    report(state, positions, bytes);
}

void summarize(benchmark::State &state, const std::string &path)
{
    int64_t positions = 0, bytes = 0;
    for (auto _ : state) {
        TrajFile tf;
        open_or_fail(path, &tf);
        TrajSummary s;
        std::string reason;
        if (!traj_summarize(&tf, 0.0, &s, &reason))
            state.SkipWithError(reason.c_str());
        // The flight is clean: a fault here means the track is not what it claims.
        else if (s.time_order.count + s.non_finite.count + s.gaps.count + s.spikes.count != 0)
            state.SkipWithError("the benchmark flight has faults");
        benchmark::DoNotOptimize(s.path_length);
        positions += s.positions;
        bytes += tf.file_size;
        traj_close(&tf);
    }
    report(state, positions, bytes);
}

void BM_Summarize(benchmark::State &state) { summarize(state, flight_file()); }

// A header claiming 2^31-1 positions over 1,000 records: summarized in the
// time and memory of the 1,000.
void BM_ClaimedCount(benchmark::State &state) { summarize(state, claiming_file()); }

BENCHMARK(BM_ClaimedCount)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Summarize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!bench_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(bench_folder, ignored);
    }
    return 0;
}
