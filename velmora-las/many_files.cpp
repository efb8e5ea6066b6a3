// The share of the cores between files and their LAZ decoding.
#include "many_files.h"

#include "VELMORA_LiDAR.h"

unsigned file_workers(size_t count)
{
    const unsigned cores = laz_default_threads();
    return count < cores ? unsigned(count == 0 ? 1 : count) : cores;
}

unsigned laz_threads_per_file(unsigned workers)
{
    if (workers <= 1)
        return 0;
    const unsigned share = laz_default_threads() / workers;
    return share == 0 ? 1 : share;
}
