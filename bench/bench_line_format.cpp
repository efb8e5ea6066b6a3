// Nanoseconds per output line: the fast formatter beside snprintf, and the
// record formatters of each kind, for each line shape, on positions of a
// realistic survey flight.
#include "line_writer.h"
#include "trajectory.h"
#include "line_format.h"
#include "record_lines.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Appended as the last field of every _id line; the same value on every line.
constexpr int32_t kFlightId = 4711;

// 8192 positions at 200 Hz of an aircraft on a UTM flight line.
const std::vector<TrajPos> &flight_positions()
{
    // Built once, on the first call, by the static initializer. dt steps by 0.005 s, so the 8192
    // positions span 40.955 s. The sine and cosine terms wobble the digits from line to line.
    // Position 0 gives Time 387412.25, X 512340.0, Y 4181249.2 (the cosine term takes off 0.8) and
    // Z 1385.0.
    static const std::vector<TrajPos> positions = [] {
        std::vector<TrajPos> pts(8192);
        for (size_t k = 0; k < pts.size(); ++k) {
            const double dt = 0.005 * double(k);
            pts[k].Time = 387412.25 + dt;
            pts[k].X = 512340.0 + 61.3 * dt + 0.8 * std::sin(0.37 * double(k));
            pts[k].Y = 4181250.0 + 12.9 * dt - 0.8 * std::cos(0.11 * double(k));
            pts[k].Z = 1385.0 + 6.0 * std::sin(0.023 * double(k));
        }
        return pts;
    }();
    return positions;
}

// Formats one line per iteration into a block as large as the converter's.
template <typename FormatLine>
void run_lines(benchmark::State &state, FormatLine format_line)
{
    const std::vector<TrajPos> &pts = flight_positions();
    // The format functions return the end of the line they wrote. Once the cursor passes
    // kWriterFlushAt it jumps back to the block's start, so every write lands in this one block.
    std::vector<char> block(kWriterBytes);
    char *at = block.data();
    size_t k = 0;
    for (auto _ : state) {
        const TrajPos &p = pts[k];
        at = format_line(at, p);
        if (at >= block.data() + kWriterFlushAt)
            at = block.data();
        // Wraps at 8192, so the positions repeat for as many iterations as the library runs.
        k = (k + 1) % pts.size();
        // Keeps the compiler from dropping the formatting, whose output is never read.
        benchmark::DoNotOptimize(at);
    }
    benchmark::ClobberMemory();
}

void fast_xyzt(benchmark::State &state)
{
    run_lines(state, [](char *out, const TrajPos &p) {
        return format_line_xyzt(out, p.X, p.Y, p.Z, p.Time);
    });
}

void snprintf_xyzt(benchmark::State &state)
{
    run_lines(state, [](char *out, const TrajPos &p) {
        // snprintf returns the count of characters written, not counting the terminating NUL.
        // Adding it to out gives the same end-of-line pointer the fast formatters return. The
        // format gives three decimals for X, Y and Z and five for the time.
        return out + std::snprintf(out, kMaxLineBytes, "%6.3f %6.3f %6.3f %6.5f\n", p.X, p.Y,
                                   p.Z, p.Time);
    });
}

void fast_xyzt_id(benchmark::State &state)
{
    run_lines(state, [](char *out, const TrajPos &p) {
        return format_line_xyzt_id(out, p.X, p.Y, p.Z, p.Time, kFlightId);
    });
}

void snprintf_xyzt_id(benchmark::State &state)
{
    run_lines(state, [](char *out, const TrajPos &p) {
        return out + std::snprintf(out, kMaxLineBytes, "%6.3f %6.3f %6.3f %6.5f %d\n", p.X,
                                   p.Y, p.Z, p.Time, kFlightId);
    });
}

void fast_xyzt8_id(benchmark::State &state)
{
    run_lines(state, [](char *out, const TrajPos &p) {
        return format_line_xyzt8_id(out, p.X, p.Y, p.Z, p.Time, kFlightId);
    });
}

void snprintf_xyzt8_id(benchmark::State &state)
{
    run_lines(state, [](char *out, const TrajPos &p) {
        // Same as the line above, but with eight decimals of time.
        return out + std::snprintf(out, kMaxLineBytes, "%6.3f %6.3f %6.3f %6.8f %d\n", p.X,
                                   p.Y, p.Z, p.Time, kFlightId);
    });
}

// The record formatters the conversion runs (record_lines.h): all 8192
// positions per iteration into one block, reported per line.
void record_lines(benchmark::State &state, LineShape shape, RecordLinesKind kind)
{
    // The vector kind needs AVX2, so on other processors the benchmark is reported as skipped
    // rather than run.
    if (kind == RecordLinesKind::vector && !vector_record_lines_supported()) {
        state.SkipWithError("this processor has no AVX2");
        return;
    }
    const RecordLinesFunction format_lines = record_lines_function(shape, kind);
    const std::vector<TrajPos> &pts = flight_positions();
    // Room for every position at its longest line. stop sits one kMaxLineBytes short of the end;
    // for 8192 positions that is 8191 * kMaxLineBytes.
    std::vector<char> block(pts.size() * kMaxLineBytes);
    const char *stop = block.data() + (pts.size() - 1) * kMaxLineBytes;
    for (auto _ : state) {
        char *end = nullptr;
        benchmark::DoNotOptimize(format_lines(block.data(), stop, pts.data(), int32_t(pts.size()), kFlightId, &end));
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    // One iteration formats all 8192 positions, so the items rate is lines per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(pts.size()));
}

}  // namespace

BENCHMARK_CAPTURE(record_lines, scalar_xyzt, LineShape::xyzt, RecordLinesKind::scalar);
BENCHMARK_CAPTURE(record_lines, vector_xyzt, LineShape::xyzt, RecordLinesKind::vector);
BENCHMARK_CAPTURE(record_lines, scalar_xyzt_id, LineShape::xyzt_id, RecordLinesKind::scalar);
BENCHMARK_CAPTURE(record_lines, vector_xyzt_id, LineShape::xyzt_id, RecordLinesKind::vector);
BENCHMARK_CAPTURE(record_lines, scalar_xyzt8_id, LineShape::xyzt8_id, RecordLinesKind::scalar);
BENCHMARK_CAPTURE(record_lines, vector_xyzt8_id, LineShape::xyzt8_id, RecordLinesKind::vector);
BENCHMARK(fast_xyzt);
BENCHMARK(snprintf_xyzt);
BENCHMARK(fast_xyzt_id);
BENCHMARK(snprintf_xyzt_id);
BENCHMARK(fast_xyzt8_id);
BENCHMARK(snprintf_xyzt8_id);

BENCHMARK_MAIN();
