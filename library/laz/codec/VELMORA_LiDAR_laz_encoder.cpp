// The entropy core of the LAZ encoder: start and flush (the per-symbol steps
// are inline in the header).
#include "VELMORA_LiDAR_laz_encoder.h"

void laz_init_encoder(LazEncoder &e, std::vector<uint8_t> &out)
{
    e.out = &out;
    e.base = 0;
    e.length = 0xFFFFFFFFu;
}

void laz_done_encoder(LazEncoder &e)
{
    // A code inside the last interval that needs one byte when the interval
    // is wide, two when not; the decoder has then read up to 3 or 2 more.
    const bool wide = e.length > 2 * laz_min_length;
    if (wide) {
        laz_add_to_base(e, laz_min_length);
        e.length = laz_min_length >> 1;
    } else {
        laz_add_to_base(e, laz_min_length >> 1);
        e.length = laz_min_length >> 9;
    }
    laz_renormalise_encoder(e);
    e.out->push_back(0);
    e.out->push_back(0);
    if (wide)
        e.out->push_back(0);
}
