// LAZ decoding through laz_for_each_chunk, in points per second, on one
// thread and on two (and on as many as laz_default_threads gives): samples
// tiled into files of at least 5 million points (their chunks repeated, a
// new chunk table), read from the page cache with pread as a program reads
// them, every chunk handed over in order. Beside each, the floor: the same
// records read from an uncompressed file of them, chunk by chunk.
//   format 6, four scanner channels and extra bytes, chunks of 300 points
//   format 8, four scanner channels, RGB and NIR, extra bytes, chunks of 300
//   format 7, chunks of 50,000 points (the PDAL autzen sample)
//   formats 3 and 1, point-wise chunks of 50,000 points
// Rates are per wall second; the CPU column is the whole process's (all
// threads), which tells the threads' overhead on a busy machine. Run it under
// `taskset -c 0` for the one-core figures of the threaded path.
#include "VELMORA_LiDAR.h"
#include "laz_support.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t minimum_points = 5000000;

struct TiledFile {
    fs::path laz, records;  // the tiled file and its records uncompressed
    LazFile file;
    int fd = -1, records_fd = -1;
    uint64_t points = 0;
};

const fs::path &work_dir()
{
    static const TempDir dir;
    return dir.path;
}

TiledFile &tiled(const std::string &name)
{
    static std::map<std::string, TiledFile> files;
    TiledFile &t = files[name];
    if (t.fd >= 0)
        return t;
    const fs::path sample = fs::path(LAZ_DATA_DIR) / name;
    const LazDecodedFile original = decode_laz_file(sample);
    const uint64_t copies = (minimum_points + original.file.point_count - 1) / original.file.point_count;
    t.laz = work_dir() / (name + ".tiled.laz");
    t.records = work_dir() / (name + ".records");
    write_file(t.laz, tile_laz_file(sample, copies));
    std::string records;
    for (uint64_t k = 0; k < copies; ++k)
        records += original.records;
    write_file(t.records, records);
    t.fd = open(t.laz.c_str(), O_RDONLY);
    t.records_fd = open(t.records.c_str(), O_RDONLY);
    LasRead r;
    if (laz_open_file(t.fd, &r, &t.file) != 0) {
        std::fprintf(stderr, "%s: %s\n", t.laz.c_str(), t.file.reason.c_str());
        std::exit(1);
    }
    t.points = t.file.point_count;
    return t;
}

void set_rate(benchmark::State &state, uint64_t points)
{
    state.counters["points/s"] =
        benchmark::Counter(double(points) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["points"] = double(points);
}

// state.range(0): the threads; 0 for laz_default_threads().
void decode(benchmark::State &state, const char *name)
{
    TiledFile &t = tiled(name);
    const unsigned threads = state.range(0) ? unsigned(state.range(0)) : laz_default_threads();
    for (auto _ : state) {
        uint64_t points = 0;
        laz_for_each_chunk(t.fd, t.file, threads,
                           [&points, &state](uint64_t, const uint8_t *records, const LazChunkResult &r) {
                               if (!r.reason.empty())
                                   state.SkipWithError(r.reason.c_str());
                               benchmark::DoNotOptimize(records);
                               points += r.decoded;
                               return true;
                           });
        if (points != t.points)
            state.SkipWithError("points missing");
    }
    state.counters["threads"] = threads;
    set_rate(state, t.points);
}

void read_uncompressed(benchmark::State &state, const char *name)
{
    TiledFile &t = tiled(name);
    uint64_t largest = 0;
    for (const LazChunk &c : t.file.chunks)
        largest = std::max(largest, c.points);
    std::string buffer(largest * t.file.record_length, '\0');
    for (auto _ : state) {
        uint64_t at = 0;
        for (const LazChunk &c : t.file.chunks) {
            const size_t bytes = c.points * t.file.record_length;
            if (pread(t.records_fd, buffer.data(), bytes, off_t(at)) != ssize_t(bytes))
                state.SkipWithError("short read");
            at += bytes;
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    set_rate(state, t.points);
}

#define LAZ_BENCH(label, file)                                                                                     \
    BENCHMARK_CAPTURE(decode, label, file)                                                                         \
        ->Arg(1)                                                                                                   \
        ->Arg(2)                                                                                                   \
        ->Arg(0)                                                                                                   \
        ->UseRealTime()                                                                                            \
        ->MeasureProcessCPUTime()                                                                                  \
        ->Unit(benchmark::kMillisecond);                                                                           \
    BENCHMARK_CAPTURE(read_uncompressed, label, file)->UseRealTime()->Unit(benchmark::kMillisecond)

LAZ_BENCH(format6_four_channels_c300, "gen_pdrf6-1.4_c300.laz");
LAZ_BENCH(format8_four_channels_c300, "gen_pdrf8-1.4_c300.laz");
LAZ_BENCH(format7_autzen_c50000, "gen_autzen_trim_7.laz");
LAZ_BENCH(format3_autzen_c50000, "lazperf_autzen_trim.laz");
LAZ_BENCH(format1_lone_star_c50000, "pdal_lone-star-split-1.laz");

}  // namespace

BENCHMARK_MAIN();
