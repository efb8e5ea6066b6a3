// The read record of a LAS file: emptied for a new job, and its refusals.
#include "VELMORA_LiDAR_las_read.h"

#include "VELMORA_LiDAR_refusal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Every refusal's reason in words, without the file's name.
void las_refuse(LasRead *r, LasRefusal code, const char *format, ...)
{
    r->refusal = code;
    va_list args;
    va_start(args, format);
    r->reason = reason_vprintf(format, args);
    va_end(args);
}

void las_refuse_with_errno(LasRead *r, LasRefusal code, const char *what, int error)
{
    r->error = error;
    // The reason reads as `what` followed by the errno text, for example "cannot be opened: " and
    // strerror's message.
    las_refuse(r, code, "%s%s", what, std::strerror(error));
}

void las_refuse_open(LasRead *r, FileOpen why, int error)
{
    // A non-regular file has no errno, so error is left unchanged and the reason carries no system
    // text.
    if (why == FileOpen::not_regular)
        las_refuse(r, LasRefusal::not_regular, "not a regular file");
    else
        las_refuse_with_errno(r, LasRefusal::cannot_open, "cannot be opened: ", error);
}

void las_clear_read(LasRead *r)
{
    r->refusal = LasRefusal::none;
    r->error = 0;
    r->reason.clear();
    std::memset(r->header, 0, sizeof r->header);
    r->header_available = 0;
    std::memset(&r->layout, 0, sizeof r->layout);
    // The layout starts as refused (-1), not zero, because zero is las_no_layout, a classified 1.0
    // or 1.1 file.
    r->layout.type_code = las_refused;
    r->before = LasHeaderTotals{};
    r->after = LasHeaderTotals{};
    std::memset(&r->found, 0, sizeof r->found);
    r->vlr_fit = LasVlrFit{};
    r->vlrs.clear();
    r->vlrs_unindexed = 0;
    r->projection = LasProjection{};
    r->extra_bytes_record = LasExtraBytesRecord{};
    // A scan fills a footprint only when this is not null, so it must be set after this call.
    r->footprint = nullptr;
    r->refused_vlrs_read = false;
    r->written = false;
    r->compressed = false;
}
