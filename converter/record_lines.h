// Position records formatted as lines, many at a time: the loop every
// conversion runs, on one thread or on several. Where the processor has
// AVX2, the four coordinates of a record are split into whole part and
// rounded decimals together, and their digits made together; the text is
// byte for byte that of the line formatters (line_format.h), which also
// take every record the vector path does not cover.
#ifndef SELVARONT_RECORD_LINES_H
#define SELVARONT_RECORD_LINES_H

#include "line_writer.h"
#include "VELMORA_LiDAR_trajectory.h"

#include <cstdint>

// Formats one line of a shape per record, records[0] first, until n lines
// are written or the text reaches stop, whichever comes first; returns the
// number of lines written and sets *end to the end of the text. out lies
// before stop, and there is room for kMaxLineBytes past stop.
using RecordLinesFunction = int32_t (*)(char *out, const char *stop, const TrajPos *records,
                                        int32_t n, int32_t id, char **end);

enum class RecordLinesKind {
    scalar,  // the line formatters, one field at a time
    vector   // the four fields of a record at once (AVX2)
};

// Whether this processor runs the vector kind.
bool vector_record_lines_supported();

// The function of a kind; the vector kind only where it is supported.
RecordLinesFunction record_lines_function(LineShape shape, RecordLinesKind kind);

// The fastest function this processor runs for a shape.
RecordLinesFunction record_lines_function(LineShape shape);

// Formats one line per record at the end of w's buffer, flushing it each
// time it reaches kWriterFlushAt: a flush ends after the line that fills
// the buffer to that mark. False (and w->failed set) when a write failed.
bool write_position_lines(LineWriter *w, RecordLinesFunction format_lines, const TrajPos *records,
                          int32_t n, int32_t id);

#endif
