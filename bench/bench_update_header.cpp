// update_header on a generated 10-million-point LAS 1.2 format 1 file
// (280 MB), beside a scan of the same file that reads one record per
// fread, and a bare block read that shows what the page cache delivers.
// The file is written to the temporary folder once and removed at the end.
#include "VELMORA_LiDAR.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr uint32_t point_count = 10000000;

std::string bench_file;
int64_t bench_file_bytes = 0;

LAS12Header bench_header()
{
    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    initialize_header12(&h);
    h.PointDataFormatID = 1;
    h.PointDataRecordLength = sizeof(LAS12fm1);
    h.XScaleFactor = 0.01;
    h.YScaleFactor = 0.01;
    h.ZScaleFactor = 0.01;
    h.XOffset = 500000.0;
    h.YOffset = 4000000.0;
    return h;
}

// Survey-like points: a wandering line with returns 1 to 5 and the odd 0 or 7.
bool write_bench_file(const std::string &name)
{
    FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr)
        return false;
    const LAS12Header h = bench_header();
    bool ok = std::fwrite(&h, sizeof h, 1, f) == 1;
    std::vector<LAS12fm1> chunk(65536);
    uint32_t seed = 12345;
    for (uint32_t done = 0; ok && done < point_count;) {
        const uint32_t n = std::min<uint32_t>(uint32_t(chunk.size()), point_count - done);
        for (uint32_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            LAS12fm1 p;
            std::memset(&p, 0, sizeof p);
            p.X = int32_t((done + i) / 4) + int32_t(seed >> 20);
            p.Y = int32_t(seed >> 8 & 0xfffff) - 500000;
            p.Z = int32_t(seed & 0xffff) - 1000;
            p.bitfield = int8_t(seed >> 29);
            p.GPSTime = 1000.0 + (done + i) * 1e-5;
            chunk[i] = p;
        }
        ok = std::fwrite(chunk.data(), sizeof(LAS12fm1), n, f) == n;
        done += n;
    }
    return std::fclose(f) == 0 && ok;
}

struct Totals {
    int32_t maxX, minX, maxY, minY, maxZ, minZ;
    uint32_t count;
    uint32_t by_return[5];
};

// The scan one record per read call, with the same starting values and rules.
Totals scan_record_by_record(const char *name)
{
    Totals t{-2147483646, 2147483646, -2147483646, 2147483646, -10000000, 10000000, 0, {0, 0, 0, 0, 0}};
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr)
        return t;
    LAS12Header h;
    if (std::fread(&h, sizeof h, 1, f) == 1 && std::fseek(f, long(h.OffsetToData), SEEK_SET) == 0) {
        LAS12fm1 p;
        while (std::fread(&p, sizeof p, 1, f) == 1) {
            const int32_t X = p.X, Y = p.Y, Z = p.Z;
            if (X > t.maxX) t.maxX = X;
            if (X < t.minX) t.minX = X;
            if (Y > t.maxY) t.maxY = Y;
            if (Y < t.minY) t.minY = Y;
            if (Z > t.maxZ) t.maxZ = Z;
            if (Z < t.minZ) t.minZ = Z;
            const int r = p.bitfield & 7;
            if (r >= 1 && r <= 5)
                ++t.by_return[r - 1];
            ++t.count;
        }
    }
    std::fclose(f);
    return t;
}

// The update prints its success message on every run; keep it off the report.
int16_t update_quietly(const char *name)
{
    std::fflush(stdout);
    const int saved = dup(1);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    const int16_t status = update_header_status(name);
    std::fflush(stdout);
    dup2(saved, 1);
    close(devnull);
    close(saved);
    return status;
}

void update_header_blocks(benchmark::State &state)
{
    for (auto _ : state) {
        if (update_quietly(bench_file.c_str()) != 0) {
            state.SkipWithError("update_header_status failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bench_file_bytes);
}

void scan_one_record_per_fread(benchmark::State &state)
{
    for (auto _ : state) {
        Totals t = scan_record_by_record(bench_file.c_str());
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bench_file_bytes);
}

void read_only_in_1MiB_blocks(benchmark::State &state)
{
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        FILE *f = std::fopen(bench_file.c_str(), "rb");
        while (std::fread(block.data(), 1, block.size(), f) == block.size())
            benchmark::DoNotOptimize(block.data());
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bench_file_bytes);
}

// The header the update wrote must state what the plain scan finds.
bool update_agrees_with_plain_scan()
{
    const Totals t = scan_record_by_record(bench_file.c_str());
    FILE *f = std::fopen(bench_file.c_str(), "rb");
    LAS12Header h;
    const bool read = f != nullptr && std::fread(&h, sizeof h, 1, f) == 1;
    if (f != nullptr)
        std::fclose(f);
    if (!read || h.NumberOfPointReturns != t.count)
        return false;
    for (int k = 0; k < 5; ++k)
        if (h.NumberOfPointsByReturn[k] != t.by_return[k])
            return false;
    return h.MaxX == double(t.maxX) * 0.01 + 500000.0 && h.MinX == double(t.minX) * 0.01 + 500000.0 &&
           h.MaxY == double(t.maxY) * 0.01 + 4000000.0 && h.MinY == double(t.minY) * 0.01 + 4000000.0 &&
           h.MaxZ == double(t.maxZ) * 0.01 && h.MinZ == double(t.minZ) * 0.01;
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    bench_file = folder + "/bench_10M_points.las";
    int status = 0;
    if (!write_bench_file(bench_file)) {
        std::fprintf(stderr, "cannot write %s\n", bench_file.c_str());
        status = 1;
    } else {
        bench_file_bytes = int64_t(std::filesystem::file_size(bench_file));
        if (update_quietly(bench_file.c_str()) != 0 || !update_agrees_with_plain_scan()) {
            std::fprintf(stderr, "update_header disagrees with the record-by-record scan\n");
            status = 1;
        } else {
            benchmark::RegisterBenchmark("update_header_status (1 MiB blocks)", update_header_blocks)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);
            benchmark::RegisterBenchmark("scan, one fread per record", scan_one_record_per_fread)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);
            benchmark::RegisterBenchmark("read only, 1 MiB blocks", read_only_in_1MiB_blocks)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);
            benchmark::RunSpecifiedBenchmarks();
        }
    }
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
