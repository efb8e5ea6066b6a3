// What the footprint adds to check's one scan: the scan of a LAS file
// (4 M synthetic records of format 1 in the order a scanner writes them,
// sweeps across flight lines, written to the temporary folder once and
// read back from the page cache) and of the
// 808,042-point indoor LAZ sample, each without and with the footprint
// grid. The ratio of the pairs' times is the footprint's cost.
#include "VELMORA_LiDAR.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t las_points = 4000000;

// Strips of a survey: lines back and forth, points jittered across them.
const std::string &las_sample()
{
    static std::string path;
    if (!path.empty())
        return path;
    path = (std::filesystem::temp_directory_path() / "bench_footprint.las").string();
    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.VersionMajor = 1;
    h.VersionMinor = 2;
    h.HeaderSize = sizeof h;
    h.OffsetToData = sizeof h;
    h.PointDataFormatID = 1;
    h.PointDataRecordLength = sizeof(LAS12fm1);
    h.NumberOfPointReturns = las_points;
    h.NumberOfPointsByReturn[0] = las_points;
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 0.01;
    h.XOffset = 500000;
    h.YOffset = 4000000;
    std::vector<LAS12fm1> records(las_points);
    int32_t min_x = INT32_MAX, max_x = INT32_MIN, min_y = INT32_MAX, max_y = INT32_MIN;
    uint32_t seed = 1;
    for (uint32_t k = 0; k < las_points; ++k) {
        seed = seed * 1664525u + 1013904223u;
        // 20 lines of 400 sweeps of 500 points across 400 m, 25 m apart.
        const uint32_t line = k / 200000, sweep = k % 200000 / 500, across = k % 500;
        LAS12fm1 &p = records[k];
        std::memset(&p, 0, sizeof p);
        p.X = int32_t(line % 2 ? 400 - sweep : sweep) * 2500 + int32_t((seed >> 16) % 50);
        p.Y = int32_t(line * 30000 + (sweep % 2 ? 499 - across : across) * 80 + (seed >> 20) % 50);
        p.Z = int32_t(seed % 5000);
        p.bitfield = 0x09;
        p.GPSTime = k * 1e-5;
        min_x = std::min(min_x, p.X);
        max_x = std::max(max_x, p.X);
        min_y = std::min(min_y, p.Y);
        max_y = std::max(max_y, p.Y);
    }
    h.MinX = min_x * 0.01 + h.XOffset;
    h.MaxX = max_x * 0.01 + h.XOffset;
    h.MinY = min_y * 0.01 + h.YOffset;
    h.MaxY = max_y * 0.01 + h.YOffset;
    h.MaxZ = 50;
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(&h, sizeof h, 1, f);
    std::fwrite(records.data(), sizeof(LAS12fm1), records.size(), f);
    std::fclose(f);
    return path;
}

void scan(benchmark::State &state, const std::string &path, bool footprint)
{
    uint64_t points = 0;
    for (auto _ : state) {
        LasRead r;
        LazScan z;
        LasFootprint f{};
        const int16_t status = footprint
                                   ? las_or_laz_scan_footprint(path.c_str(), false, LasPoints::compressed_too, &r, &z, &f)
                                   : las_or_laz_scan(path.c_str(), false, LasPoints::compressed_too, &r, &z);
        if (status != 0) {
            state.SkipWithError(r.reason.c_str());
            return;
        }
        points = r.found.count;
        benchmark::DoNotOptimize(f.counts.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * points));
}

void BM_ScanLas(benchmark::State &state)
{
    scan(state, las_sample(), state.range(0) != 0);
}

void BM_ScanLaz(benchmark::State &state)
{
    scan(state, std::string(LAZ_DATA_DIR) + "/loadersgl_indoor.laz", state.range(0) != 0);
}

}  // namespace

// 0: check's scan as it was; 1: with the footprint.
BENCHMARK(BM_ScanLas)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanLaz)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
