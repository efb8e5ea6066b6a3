// Position lines gathered in a buffer and written out a block at a time.
#include "line_writer.h"

#include "line_format.h"
#include "trajectory.h"

#include <unistd.h>

bool flush_lines(LineWriter *w)
{
    if (w->used != 0 && w->out != nullptr && !w->failed &&
        std::fwrite(w->buffer, 1, w->used, w->out) != w->used)
        w->failed = true;
    if (!w->failed)
        w->written += w->used;
    w->used = 0;
    return !w->failed;
}

uint64_t lines_mark(const LineWriter *w)
{
    return w->written + w->used;
}

void discard_lines_since(LineWriter *w, uint64_t mark)
{
    if (mark >= w->written) {
        w->used = size_t(mark - w->written);
        return;
    }
    w->used = 0;
    if (w->out == nullptr) {
        w->written = mark;
        return;
    }
    // An output that is not a regular file (a FIFO, a device) cannot be cut
    // back: what it has taken is gone, and the run ends anyway.
    if (std::fflush(w->out) == 0 && ftruncate(fileno(w->out), off_t(mark)) == 0 &&
        fseeko(w->out, off_t(mark), SEEK_SET) == 0)
        w->written = mark;
}

bool write_position_line(LineWriter *w, LineShape shape, const TrajPos &pos, int32_t id)
{
    char *at = w->buffer + w->used;
    const double x = pos.X, y = pos.Y, z = pos.Z, t = pos.Time;
    switch (shape) {
    case LineShape::xyzt: at = format_line_xyzt(at, x, y, z, t); break;
    case LineShape::xyzt_id: at = format_line_xyzt_id(at, x, y, z, t, id); break;
    case LineShape::xyzt8_id: at = format_line_xyzt8_id(at, x, y, z, t, id); break;
    }
    w->used = size_t(at - w->buffer);
    return w->used < kWriterFlushAt || flush_lines(w);
}
