// update_header and the scans of velmora-las check and info (las_or_laz_scan
// without and with details) on two generated 10-million-point files, a LAS
// 1.2 format 1 file (280 MB) and a LAS 1.4 format 6 file (300 MB), each
// beside a scan of the same file that reads one record per fread, and a
// bare block read that shows what the page cache delivers. The files are written to the
// temporary folder once and removed at the end.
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
#include <type_traits>
#include <vector>

namespace {

// The scale and offsets are shared by both headers and by extents_agree, which rebuilds the header
// extents from raw integers with these same values, so changing them in one place alone breaks the
// check before any benchmark runs.
constexpr uint32_t point_count = 10000000;
constexpr double xy_scale = 0.01, x_offset = 500000.0, y_offset = 4000000.0;

// Bytes is read back from disk after writing and is multiplied by the iteration count for each
// case's throughput; the benchmarks receive pointers to these globals.
struct BenchFile {
    std::string path;
    int64_t bytes = 0;
};

BenchFile file12;  // LAS 1.2, format 1
BenchFile file14;  // LAS 1.4, format 6

LAS12Header bench_header12()
{
    LAS12Header h;
    std::memset(&h, 0, sizeof h);
    // The memset runs first, so every field initialize_header12 does not set starts as zero,
    // including the point counts and extents the update must fill in.
    initialize_header12(&h);
    h.PointDataFormatID = 1;
    h.PointDataRecordLength = sizeof(LAS12fm1);
    h.XScaleFactor = xy_scale;
    h.YScaleFactor = xy_scale;
    h.ZScaleFactor = 0.01;
    h.XOffset = x_offset;
    h.YOffset = y_offset;
    return h;
}

LAS14Header bench_header14()
{
    // Built by hand with OffsetToData equal to the header size, so the points follow the header
    // directly with no variable-length records; counts, legacy counts and extents stay zero for
    // the update to fill.
    LAS14Header h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.LASF, "LASF", 4);
    h.GlobalEncoding = 1u << 4;  // WKT, as formats 6 to 10 require
    h.VersionMajor = 1;
    h.VersionMinor = 4;
    h.HeaderSize = sizeof h;
    h.OffsetToData = sizeof h;
    h.PointDataFormatID = 6;
    h.PointDataRecordLength = sizeof(LAS14fm6);
    h.XScaleFactor = xy_scale;
    h.YScaleFactor = xy_scale;
    h.ZScaleFactor = 0.001;
    h.XOffset = x_offset;
    h.YOffset = y_offset;
    return h;
}

// Survey-like points: a wandering line, returns mostly 1 to 5 (1 to 7
// for format 6) with the odd 0 or highest value.
struct PointSource {
    // Fixed seed, so every run writes the same files, and each write_points call starts a fresh
    // source, so both files get the same sequence of raw values.
    uint32_t seed = 12345;
    void next(uint32_t index, int32_t *x, int32_t *y, int32_t *z, uint32_t *bits)
    {
        // Linear congruential step, wrapping modulo 2^32 through unsigned overflow; x adds the top
        // 12 bits (0 to 4095) to index/4, y is bits 8 to 27 minus 500000 (-500000 to 548575), z is
        // the low 16 bits minus 1000, and bits is the top 4 bits (0 to 15).
        seed = seed * 1664525u + 1013904223u;
        *x = int32_t(index / 4) + int32_t(seed >> 20);
        *y = int32_t(seed >> 8 & 0xfffff) - 500000;
        *z = int32_t(seed & 0xffff) - 1000;
        *bits = seed >> 28;
    }
};

// Writes the header, then every point right after it in chunks of 65536: 152 full chunks and a
// last one of 38528 for the 10,000,000 points.
template <typename Header, typename Point, typename MakePoint>
bool write_points(const std::string &name, const Header &h, MakePoint make_point)
{
    FILE *f = std::fopen(name.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(&h, sizeof h, 1, f) == 1;
    std::vector<Point> chunk(65536);
    PointSource source;
    for (uint32_t done = 0; ok && done < point_count;) {
        const uint32_t n = std::min<uint32_t>(uint32_t(chunk.size()), point_count - done);
        for (uint32_t i = 0; i < n; ++i)
            chunk[i] = make_point(source, done + i);
        ok = std::fwrite(chunk.data(), sizeof(Point), n, f) == n;
        done += n;
    }
    // The fclose result counts too, so a failure to flush buffered points is reported as a failed
    // write.
    return std::fclose(f) == 0 && ok;
}

bool write_file12(const std::string &name)
{
    return write_points<LAS12Header, LAS12fm1>(name, bench_header12(), [](PointSource &s, uint32_t index) {
        int32_t x, y, z;
        uint32_t bits;
        s.next(index, &x, &y, &z, &bits);
        LAS12fm1 p;
        std::memset(&p, 0, sizeof p);
        p.X = x;
        p.Y = y;
        p.Z = z;
        // Bits 0 to 15 shifted down give 0 to 7, which fills the 3-bit return number field, so
        // returns 6, 7 and 0 occur as well as 1 to 5.
        p.bitfield = int8_t(bits >> 1);  // return number 0 to 7
        p.GPSTime = 1000.0 + index * 1e-5;
        return p;
    });
}

bool write_file14(const std::string &name)
{
    return write_points<LAS14Header, LAS14fm6>(name, bench_header14(), [](PointSource &s, uint32_t index) {
        int32_t x, y, z;
        uint32_t bits;
        s.next(index, &x, &y, &z, &bits);
        LAS14fm6 p;
        std::memset(&p, 0, sizeof p);
        p.X = x;
        p.Y = y;
        // Times 10 because the Z scale is 0.001 rather than 0.01, so the heights in metres match
        // the 1.2 file.
        p.Z = z * 10;
        // Return number 1 to 7, 0 and 15 now and then; number of returns 7.
        const uint8_t return_number = bits == 0 ? 0 : bits == 15 ? 15 : uint8_t(1 + bits % 7);
        p.ReturnBits = uint8_t(7u << 4 | return_number);
        p.GPSTime = 1000.0 + index * 1e-5;
        return p;
    });
}

// Sixteen return slots because the 4-bit field of formats 6 to 10 can hold 0 to 15.
struct Totals {
    int32_t maxX = 0, minX = 0, maxY = 0, minY = 0, maxZ = 0, minZ = 0;
    uint64_t count = 0;
    uint64_t by_return[16] = {};  // indexed by return number
};

void add_point(Totals *t, int32_t X, int32_t Y, int32_t Z, unsigned return_number)
{
    // The first point seeds the extremes; without this the zero starting values would stand as
    // extremes whenever every point lies on one side of zero.
    if (t->count == 0) {
        t->maxX = t->minX = X;
        t->maxY = t->minY = Y;
        t->maxZ = t->minZ = Z;
    }
    if (X > t->maxX) t->maxX = X;
    if (X < t->minX) t->minX = X;
    if (Y > t->maxY) t->maxY = Y;
    if (Y < t->minY) t->minY = Y;
    if (Z > t->maxZ) t->maxZ = Z;
    if (Z < t->minZ) t->minZ = Z;
    ++t->by_return[return_number];
    ++t->count;
}

// The scan one record per read call, with the update's rules: true
// extremes, return number in the low 3 bits (formats 0-5) or 4 bits (6-10).
template <typename Header, typename Point, unsigned return_mask>
Totals scan_record_by_record(const char *name)
{
    Totals t;
    FILE *f = std::fopen(name, "rb");
    if (f == nullptr)
        return t;
    Header h;
    // Points are read from where the header says they start; a failed read or seek leaves the
    // totals empty, which the callers catch through the count.
    if (std::fread(&h, sizeof h, 1, f) == 1 && fseeko(f, off_t(h.OffsetToData), SEEK_SET) == 0) {
        Point p;
        while (std::fread(&p, sizeof p, 1, f) == 1) {
            unsigned char bits;
            // In every LAS point format the byte at offset 14 follows X, Y, Z and the 16-bit
            // intensity and holds the return number in its low bits; copying it by offset needs no
            // format-specific member name.
            std::memcpy(&bits, reinterpret_cast<const unsigned char *>(&p) + 14, 1);
            add_point(&t, p.X, p.Y, p.Z, bits & return_mask);
        }
    }
    std::fclose(f);
    return t;
}

Totals scan12(const char *name)
{
    return scan_record_by_record<LAS12Header, LAS12fm1, 0x07>(name);
}

Totals scan14(const char *name)
{
    return scan_record_by_record<LAS14Header, LAS14fm6, 0x0f>(name);
}

// The update prints its success message on every run; keep it off the report.
int16_t update_quietly(const char *name)
{
    // Stdout is flushed before the redirect so earlier output still reaches the terminal, and
    // again before restoring so the update's buffered message goes to /dev/null instead of
    // appearing later on the real output.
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

void update_header_blocks(benchmark::State &state, const BenchFile *file)
{
    // Each iteration rewrites the header of the same file; the first failure ends the case.
    for (auto _ : state) {
        if (update_quietly(file->path.c_str()) != 0) {
            state.SkipWithError("update_header_status failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file->bytes);
}

// What check reads (details false) and info reads (details true).
void las_scan_blocks(benchmark::State &state, const BenchFile *file, bool details)
{
    for (auto _ : state) {
        LasRead r;
        LazScan z;
        // A scan that succeeds but finds other than 10,000,000 points is counted as a failure too.
        if (las_or_laz_scan(file->path.c_str(), details, LasPoints::stored_only, &r, &z) != 0 || r.found.count != point_count) {
            state.SkipWithError("the scan failed");
            break;
        }
        benchmark::DoNotOptimize(r.found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file->bytes);
}

void scan_one_record_per_fread(benchmark::State &state, const BenchFile *file, Totals (*scan)(const char *))
{
    for (auto _ : state) {
        Totals t = scan(file->path.c_str());
        benchmark::DoNotOptimize(t);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file->bytes);
}

// Reads until the first short block; neither file size is a multiple of 1 MiB, so the partial last
// block is read before the loop stops.
void read_only_in_1MiB_blocks(benchmark::State &state, const BenchFile *file)
{
    std::vector<char> block(1 << 20);
    for (auto _ : state) {
        FILE *f = std::fopen(file->path.c_str(), "rb");
        while (std::fread(block.data(), 1, block.size(), f) == block.size())
            benchmark::DoNotOptimize(block.data());
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * file->bytes);
}

bool extents_agree(const Totals &t, double MaxX, double MinX, double MaxY, double MinY, double MaxZ, double MinZ,
                   double z_scale)
{
    // Exact equality holds because the update is expected to derive each extent by the same
    // expression; for example a raw Y of -500000 gives -500000 * 0.01 + 4000000 = 3995000. Z has
    // no offset, since both headers leave it zero.
    return MaxX == double(t.maxX) * xy_scale + x_offset && MinX == double(t.minX) * xy_scale + x_offset &&
           MaxY == double(t.maxY) * xy_scale + y_offset && MinY == double(t.minY) * xy_scale + y_offset &&
           MaxZ == double(t.maxZ) * z_scale && MinZ == double(t.minZ) * z_scale;
}

// The header the update wrote must state what the plain scan finds.
bool update12_agrees_with_plain_scan()
{
    const Totals t = scan12(file12.path.c_str());
    FILE *f = std::fopen(file12.path.c_str(), "rb");
    LAS12Header h;
    const bool read = f != nullptr && std::fread(&h, sizeof h, 1, f) == 1;
    if (f != nullptr)
        std::fclose(f);
    if (!read || t.count != point_count || h.NumberOfPointReturns != t.count)
        return false;
    // Only returns 1 to 5 have header slots in 1.2, so points with returns 0, 6 and 7 appear only
    // in the total.
    for (int k = 0; k < 5; ++k)
        if (h.NumberOfPointsByReturn[k] != t.by_return[k + 1])
            return false;
    return extents_agree(t, h.MaxX, h.MinX, h.MaxY, h.MinY, h.MaxZ, h.MinZ, 0.01);
}

// 1.4 format 6: the 64-bit counts, and legacy counts of 0.
bool update14_agrees_with_plain_scan()
{
    const Totals t = scan14(file14.path.c_str());
    FILE *f = std::fopen(file14.path.c_str(), "rb");
    LAS14Header h;
    const bool read = f != nullptr && std::fread(&h, sizeof h, 1, f) == 1;
    if (f != nullptr)
        std::fclose(f);
    // For format 6 the 64-bit total must match and the 32-bit legacy total must be 0.
    if (!read || t.count != point_count || h.NumberOfPointRecords != t.count || h.LegacyNumberOfPointRecords != 0)
        return false;
    // The 15 slots hold returns 1 to 15; return 0 has no slot.
    for (int k = 0; k < 15; ++k)
        if (h.NumberOfPointsByReturn[k] != t.by_return[k + 1])
            return false;
    for (int k = 0; k < 5; ++k)
        if (h.LegacyNumberOfPointsByReturn[k] != 0)
            return false;
    return extents_agree(t, h.MaxX, h.MinX, h.MaxY, h.MinY, h.MaxZ, h.MinZ, 0.001);
}

template <typename... Args>
void add_bench(const char *name, void (*run)(benchmark::State &, Args...), std::type_identity_t<Args>... args)
{
    // type_identity_t keeps the trailing arguments from taking part in deduction, so Args come
    // from run's signature alone and, for example, false converts to its bool parameter. Real time
    // is measured because the work waits on I/O.
    benchmark::RegisterBenchmark(name, run, args...)->Unit(benchmark::kMillisecond)->UseRealTime()->MinWarmUpTime(0.3);
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
    // mkdtemp replaces the X's in the string's own buffer, which is how the folder name is
    // obtained.
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    file12.path = folder + "/bench_10M_points_1_2_format1.las";
    file14.path = folder + "/bench_10M_points_1_4_format6.las";
    int status = 0;
    if (!write_file12(file12.path) || !write_file14(file14.path)) {
        std::fprintf(stderr, "cannot write the benchmark files in %s\n", folder.c_str());
        status = 1;
    } else {
        file12.bytes = int64_t(std::filesystem::file_size(file12.path));
        file14.bytes = int64_t(std::filesystem::file_size(file14.path));
        // The first update doubles as validation: its header is compared with the record-by-record
        // scan before any benchmark is registered, and the 1.4 file is only checked once the 1.2
        // file passes.
        if (update_quietly(file12.path.c_str()) != 0 || !update12_agrees_with_plain_scan()) {
            std::fprintf(stderr, "update_header disagrees with the record-by-record scan (1.2)\n");
            status = 1;
        } else if (update_quietly(file14.path.c_str()) != 0 || !update14_agrees_with_plain_scan()) {
            std::fprintf(stderr, "update_header disagrees with the record-by-record scan (1.4)\n");
            status = 1;
        } else {
            // Cases are registered only after both files validate, each pointing at the global
            // file it measures.
            add_bench("1.2 format 1: update_header_status (1 MiB blocks)", update_header_blocks, &file12);
            add_bench("1.2 format 1: check's scan, las_or_laz_scan (1 MiB blocks)", las_scan_blocks, &file12, false);
            add_bench("1.2 format 1: info's scan, las_or_laz_scan with details", las_scan_blocks, &file12, true);
            add_bench("1.2 format 1: scan, one fread per record", scan_one_record_per_fread, &file12,
                      scan12);
            add_bench("1.2 format 1: read only, 1 MiB blocks", read_only_in_1MiB_blocks, &file12);
            add_bench("1.4 format 6: update_header_status (1 MiB blocks)", update_header_blocks, &file14);
            add_bench("1.4 format 6: check's scan, las_or_laz_scan (1 MiB blocks)", las_scan_blocks, &file14, false);
            add_bench("1.4 format 6: info's scan, las_or_laz_scan with details", las_scan_blocks, &file14, true);
            add_bench("1.4 format 6: scan, one fread per record", scan_one_record_per_fread, &file14,
                      scan14);
            add_bench("1.4 format 6: read only, 1 MiB blocks", read_only_in_1MiB_blocks, &file14);
            benchmark::RunSpecifiedBenchmarks();
        }
    }
    // Reached on every path, so the folder and both files are removed even after a failed write or
    // check; the error code keeps a removal failure from throwing.
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return status;
}
