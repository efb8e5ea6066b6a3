// LAZ decoding throughput on one core, in points per second: the chunks of a
// sample held in memory, decoded again and again until at least 5 million
// points have been decoded (the 110,000-point autzen sample, format 3, and
// the 122,893-point lone-star sample, format 1), beside the floor: reading
// the same number of the same records from an uncompressed file of them
// (written to the temporary folder once, read back from the page cache).
#include "VELMORA_LiDAR.h"
#include "VELMORA_LiDAR_laz_items10.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint64_t tiled_points = 5000000;

struct Sample {
    LazFile file;
    std::vector<std::vector<uint8_t>> chunks;  // compressed, as the table gives them
    std::string twin_path;                     // the decoded records, uncompressed
    uint64_t records_bytes = 0;
    bool loaded = false;
};

// Reads a sample's chunks into memory and writes its records to a file once.
Sample &sample(const char *name)
{
    static Sample samples[2];
    Sample &s = samples[std::string(name).find("autzen") != std::string::npos ? 0 : 1];
    if (s.loaded)
        return s;
    const std::string path = std::string(LAZ_DATA_DIR) + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY);
    LasRead r;
    if (fd < 0 || laz_open_file(fd, &r, &s.file) != 0) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), s.file.reason.c_str());
        std::exit(1);
    }
    s.twin_path = (std::filesystem::temp_directory_path() / ("bench_laz_" + std::string(name) + ".records")).string();
    FILE *twin = std::fopen(s.twin_path.c_str(), "wb");
    LazChunkBuffer buf;
    for (uint64_t i = 0; i < s.file.chunks.size(); ++i) {
        const LazChunkResult r = laz_read_chunk(fd, s.file, i, buf);
        if (r.decoded != s.file.chunks[i].points) {
            std::fprintf(stderr, "%s: %s\n", name, r.reason.c_str());
            std::exit(1);
        }
        s.chunks.push_back(buf.compressed);
        std::fwrite(buf.records.data(), 1, buf.records.size(), twin);
        s.records_bytes += buf.records.size();
    }
    std::fclose(twin);
    close(fd);
    s.loaded = true;
    return s;
}

void BM_LazDecode(benchmark::State &state, const char *name)
{
    Sample &s = sample(name);
    auto work = std::make_unique<LazWork>();
    uint64_t largest = 0;
    for (const LazChunk &c : s.file.chunks)
        largest = std::max(largest, c.points);
    std::vector<uint8_t> records(largest * s.file.record_length);
    uint64_t points = 0;
    for (auto _ : state) {
        uint64_t decoded = 0;
        while (decoded < tiled_points) {
            for (size_t i = 0; i < s.chunks.size(); ++i) {
                const LazChunkResult r =
                    laz_decode_pointwise_with(*work, s.file.vlr, s.chunks[i].data(), s.chunks[i].size(),
                                              s.file.chunks[i].points, records.data(), s.file.record_length);
                decoded += r.decoded;
            }
            benchmark::DoNotOptimize(records.data());
        }
        points += decoded;
    }
    state.SetItemsProcessed(int64_t(points));
}

// The floor: the same records, uncompressed, read back chunk by chunk.
void BM_UncompressedFloor(benchmark::State &state, const char *name)
{
    Sample &s = sample(name);
    const int fd = open(s.twin_path.c_str(), O_RDONLY);
    uint64_t largest = 0;
    for (const LazChunk &c : s.file.chunks)
        largest = std::max(largest, c.points);
    std::vector<uint8_t> records(largest * s.file.record_length);
    uint64_t points = 0;
    for (auto _ : state) {
        uint64_t read_points = 0;
        while (read_points < tiled_points) {
            uint64_t at = 0;
            for (const LazChunk &c : s.file.chunks) {
                const size_t bytes = c.points * s.file.record_length;
                if (pread(fd, records.data(), bytes, off_t(at)) != ssize_t(bytes))
                    state.SkipWithError("short read");
                at += bytes;
                read_points += c.points;
            }
            benchmark::DoNotOptimize(records.data());
        }
        points += read_points;
    }
    close(fd);
    state.SetItemsProcessed(int64_t(points));
}

BENCHMARK_CAPTURE(BM_LazDecode, autzen_format3, "lazperf_autzen_trim.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UncompressedFloor, autzen_format3, "lazperf_autzen_trim.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LazDecode, lone_star_format1, "pdal_lone-star-split-1.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UncompressedFloor, lone_star_format1, "pdal_lone-star-split-1.laz")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char *name : {"lazperf_autzen_trim.laz", "pdal_lone-star-split-1.laz"})
        std::remove((std::filesystem::temp_directory_path() / ("bench_laz_" + std::string(name) + ".records")).c_str());
    return 0;
}
