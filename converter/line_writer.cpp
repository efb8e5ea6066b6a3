// Position lines gathered in a buffer and written out a block at a time.
#include "line_writer.h"

#include "line_format.h"
#include "trajectory.h"

bool flush_lines(LineWriter *w)
{
    if (w->used != 0 && w->out != nullptr && !w->failed &&
        std::fwrite(w->buffer, 1, w->used, w->out) != w->used)
        w->failed = true;
    w->used = 0;
    return !w->failed;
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
