#include "line_format.h"

#include "Selvaront.h"

#include <cstdio>

char *format_line_xyzt(char *out, double x, double y, double z, double t)
{
    return out + std::snprintf(out, kMaxLineBytes, "%6.3f %6.3f %6.3f %6.5f\n", x, y, z, t);
}

char *format_line_xyzt_id(char *out, double x, double y, double z, double t, int32_t id)
{
    return out + std::snprintf(out, kMaxLineBytes, "%6.3f %6.3f %6.3f %6.5f %d\n", x, y, z, t, id);
}

char *format_line_xyzt8_id(char *out, double x, double y, double z, double t, int32_t id)
{
    return out + std::snprintf(out, kMaxLineBytes, "%6.3f %6.3f %6.3f %6.8f %d\n", x, y, z, t, id);
}
