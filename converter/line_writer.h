// Buffered output of position lines: lines are gathered in a large buffer
// and written a block at a time.
#ifndef SELVARONT_LINE_WRITER_H
#define SELVARONT_LINE_WRITER_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The three output line shapes.
enum class LineShape {
    xyzt,     // "%6.3f %6.3f %6.3f %6.5f\n"       list mode, output type 1
    xyzt_id,  // "%6.3f %6.3f %6.3f %6.5f %d\n"    list mode, output type 2
    xyzt8_id  // "%6.3f %6.3f %6.3f %6.8f %d\n"    single-file mode
};

struct LineWriter {
    FILE *out;         // may be null: lines are then only formatted (benchmarks, fuzzing)
    char *buffer;
    size_t used;
    bool failed;       // a write to out failed
    // Set where out is a new file that is flushed to stable storage at the
    // end: the lines handed over are then sent on to the disk as they come,
    // so that the final flush waits only for the last of them.
    bool write_behind = false;
    int64_t handed = 0;   // bytes handed to the system
    int64_t sent = 0;     // of those, the bytes whose writing to disk has begun
};
constexpr size_t kWriterFlushAt = size_t(1) << 20;
constexpr size_t kMaxLineBytes = 1400;  // widest line: three %6.3f and one %6.8f of 1e308, an int
constexpr size_t kWriterBytes = kWriterFlushAt + kMaxLineBytes;
// With write_behind, the disk is asked to write every this many bytes.
constexpr int64_t kWriteBehindBytes = int64_t(8) << 20;

// Writes the buffered lines and flushes out, so that the system holds every
// line written so far; false (and failed set) when the write failed.
bool flush_lines(LineWriter *w);

// Adds n bytes of whole lines formatted elsewhere after the buffered ones,
// and hands the system exactly what write_position_lines (record_lines.h)
// would have handed it had it formatted them: each flush ends after the
// line that fills the buffer to kWriterFlushAt. Whole stretches of lines go
// to out straight from lines; only what follows the last such line is
// copied into the buffer. False (and failed set) when a write failed.
bool append_formatted_lines(LineWriter *w, const char *lines, size_t n);

#endif
