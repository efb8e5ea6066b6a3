// Layered chunks (compressor 3, point formats 6-10) are refused until their
// decoder joins the library; this file then goes.
#include "VELMORA_LiDAR_laz.h"

#include <cstdio>

static const char layered_refusal[] = "LAS 1.4 layered compression (point formats 6-10) is not supported yet";

const char *laz_layered_items_refusal(const LazVlr &) { return layered_refusal; }

LazChunkResult laz_decode_layered_chunk(const LazVlr &, const uint8_t *, size_t, uint64_t, uint8_t *, uint16_t)
{
    LazChunkResult r{};
    std::snprintf(r.reason, sizeof r.reason, "%s", layered_refusal);
    return r;
}
