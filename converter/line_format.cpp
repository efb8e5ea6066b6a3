/*
 * Writes one text line per position record: x, y and z with three decimals each, then t with five
 * or eight decimals and, in two shapes, the id. Columns are separated by single spaces and the
 * line ends in a newline. Each formatter returns the end of its line, where the caller writes the
 * next one.
 */
#include "line_format.h"

#include "fixed_format.h"

using fixed_detail::fixed_chars;
using fixed_detail::int32_chars;

// The three leading columns are the same in every shape.
[[gnu::always_inline]] static inline char *xyz_columns(char *out, double x, double y, double z)
{
    out = fixed_chars(out, x, 3);
    *out++ = ' ';
    out = fixed_chars(out, y, 3);
    *out++ = ' ';
    out = fixed_chars(out, z, 3);
    *out++ = ' ';
    return out;
}

char *format_line_xyzt(char *out, double x, double y, double z, double t)
{
    out = xyz_columns(out, x, y, z);
    out = fixed_chars(out, t, 5);
    *out++ = '\n';
    return out;
}

char *format_line_xyzt_id(char *out, double x, double y, double z, double t, int32_t id)
{
    out = xyz_columns(out, x, y, z);
    out = fixed_chars(out, t, 5);
    *out++ = ' ';
    out = int32_chars(out, id);
    *out++ = '\n';
    return out;
}

char *format_line_xyzt8_id(char *out, double x, double y, double z, double t, int32_t id)
{
    out = xyz_columns(out, x, y, z);
    // Eight decimals skip the three-decimal table, but fixed_chars still takes its one-word path,
    // which covers precisions up to 8.
    out = fixed_chars(out, t, 8);
    *out++ = ' ';
    out = int32_chars(out, id);
    *out++ = '\n';
    return out;
}
