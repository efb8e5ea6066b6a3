// Layered LAZ decoding on one core, in points per second: a format-6 sample
// with four scanner channels and extra bytes (1 024 points in chunks of 300)
// and a format-7 sample (110 000 points in chunks of 50 000), each tiled in
// memory to at least 5 million points, every chunk decoded into one reused
// records buffer as a reader does. Beside each, the floor: the same records
// copied from an uncompressed image of them (what reading the uncompressed
// twin from memory costs).
#include "VELMORA_LiDAR_laz.h"
#include "VELMORA_LiDAR_laz14.h"
#include "laz14_samples.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t minimum_points = 5000000;

struct Tiled {
    LazVlr vlr{};
    uint16_t record_length = 0;
    std::vector<uint8_t> compressed;  // the file's chunks, repeated
    std::vector<Laz14Chunk> chunks;   // offsets into compressed
    std::vector<uint8_t> records;     // the decoded records, repeated: the uncompressed image
    uint64_t points = 0;
    uint32_t largest_chunk = 0;
};

Tiled tile(const char *name) {
    Tiled t;
    const Laz14File f = laz14_parse(laz14_read_file(std::string(LAZ14_DATA_DIR) + "/" + name));
    const Laz14Decoded once = laz14_decode_all(f);
    if (!f.error.empty() || !once.ok) {
        std::fprintf(stderr, "%s: cannot decode (%s%s)\n", name, f.error.c_str(), once.result.reason.c_str());
        std::exit(1);
    }
    t.vlr = f.vlr;
    t.record_length = f.record_length;
    while (t.points < minimum_points) {
        for (const Laz14Chunk &c : f.chunks) {
            t.chunks.push_back(Laz14Chunk{t.compressed.size(), c.bytes, c.points});
            t.compressed.insert(t.compressed.end(), f.data.begin() + c.offset, f.data.begin() + c.offset + c.bytes);
            if (c.points > t.largest_chunk) t.largest_chunk = uint32_t(c.points);
        }
        t.records.insert(t.records.end(), once.records.begin(), once.records.end());
        t.points += f.points;
    }
    return t;
}

void decode(benchmark::State &state, const char *name) {
    const Tiled t = tile(name);
    std::vector<uint8_t> buffer(size_t(t.largest_chunk) * t.record_length);
    for (auto _ : state) {
        for (const Laz14Chunk &c : t.chunks) {
            const LazChunkResult r = laz_decode_layered_chunk(t.vlr, t.compressed.data() + c.offset, c.bytes,
                                                              c.points, buffer.data(), t.record_length);
            if (r.decoded != c.points) state.SkipWithError(r.reason.c_str());
            benchmark::DoNotOptimize(buffer.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(t.points) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["points"] = double(t.points);
}

void read_uncompressed(benchmark::State &state, const char *name) {
    const Tiled t = tile(name);
    std::vector<uint8_t> buffer(size_t(t.largest_chunk) * t.record_length);
    for (auto _ : state) {
        size_t at = 0;
        for (const Laz14Chunk &c : t.chunks) {
            const size_t bytes = c.points * t.record_length;
            std::memcpy(buffer.data(), t.records.data() + at, bytes);
            at += bytes;
            benchmark::DoNotOptimize(buffer.data());
        }
        benchmark::ClobberMemory();
    }
    state.counters["points/s"] =
        benchmark::Counter(double(t.points) * double(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK_CAPTURE(decode, format6_four_channels, "gen_pdrf6-1.4_c300.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_uncompressed, format6_four_channels, "gen_pdrf6-1.4_c300.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, format7_autzen, "gen_autzen_trim_7.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(read_uncompressed, format7_autzen, "gen_autzen_trim_7.laz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(decode, format8_four_channels_c256, "loadersgl_pdrf8-1.4.laz")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
