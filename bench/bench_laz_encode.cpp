// LAZ encoding throughput, in points per second, on one thread and on two
// (the argument): the records of a sample (decoded once into memory) tiled
// to a million points and written again and again through the LAZ writer
// at the sample's chunk size until at least 5 million points have been
// written (the 110,000-point autzen sample, format 3, and the 122,893-point
// lone-star sample, format 1); the compressed bytes are dropped after every
// million, as a program writing them out would. Two threads against one is
// the ratio of their real times.
#include "VELMORA_LiDAR.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint64_t tiled_points = 5000000, piece_points = 1000000;

struct Sample {
    LazFile file;
    std::vector<uint8_t> records;
};

Sample read_sample(const char *name)
{
    Sample s;
    const std::string path = std::string(LAZ_DATA_DIR) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY);
    LasRead r;
    if (fd < 0 || laz_open_file(fd, &r, &s.file) != 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), s.file.reason.c_str());
        std::exit(1);
    }
    LazChunkBuffer buf;
    for (uint64_t i = 0; i < s.file.chunks.size(); ++i) {
        const LazChunkResult res = laz_read_chunk(fd, s.file, i, buf);
        if (res.decoded != s.file.chunks[i].points) {
            std::fprintf(stderr, "%s: %s\n", name, res.reason.c_str());
            std::exit(1);
        }
        s.records.insert(s.records.end(), buf.records.begin(), buf.records.end());
    }
    close(fd);
    return s;
}

void BM_LazEncode(benchmark::State &state, const char *name)
{
    const Sample s = read_sample(name);
    const unsigned threads = unsigned(state.range(0));
    const size_t length = s.file.record_length;
    std::vector<uint8_t> piece;
    piece.reserve(piece_points * length);
    while (piece.size() < piece_points * length)
        piece.insert(piece.end(), s.records.begin(),
                     s.records.begin() + std::min(s.records.size(), piece_points * length - piece.size()));
    LazWriter w;
    std::vector<uint8_t> out;
    uint64_t points = 0;
    for (auto _ : state) {
        if (!laz_start_writer(w, s.file.point_format, s.file.record_length, s.file.vlr.chunk_size))
            state.SkipWithError(w.reason.c_str());
        uint64_t written = 0;
        while (written < tiled_points) {
            laz_write_points_on_threads(w, piece.data(), piece_points, out, threads);
            benchmark::DoNotOptimize(out.data());
            out.clear();
            written += piece_points;
        }
        laz_finish_writer(w, out);
        out.clear();
        points += written;
    }
    state.SetItemsProcessed(int64_t(points));
}

BENCHMARK_CAPTURE(BM_LazEncode, autzen_format3, "lazperf_autzen_trim.laz")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LazEncode, lone_star_format1, "pdal_lone-star-split-1.laz")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
