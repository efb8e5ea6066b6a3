// Output line formatting, byte-identical to the C library's printf.
#ifndef SELVARONT_LINE_FORMAT_H
#define SELVARONT_LINE_FORMAT_H

#include <cstdint>

// Each writes one line at out (room for kMaxLineBytes) and returns its end.
char *format_line_xyzt(char *out, double x, double y, double z, double t);
char *format_line_xyzt_id(char *out, double x, double y, double z, double t, int32_t id);
char *format_line_xyzt8_id(char *out, double x, double y, double z, double t, int32_t id);

#endif
