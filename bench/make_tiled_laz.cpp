// Writes a LAZ file of a sample's chunks repeated until it holds at least
// the given number of points (for bench/laz_whole_process.sh):
//   make_tiled_laz sample.laz tiled.laz points
#include "laz_support.h"
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_tiled_laz sample.laz tiled.laz points\n");
        return 2;
    }
    try {
        const uint64_t wanted = std::strtoull(argv[3], nullptr, 10);
        const uint64_t points = decode_laz_file(argv[1]).file.point_count;
        const uint64_t copies = points ? (wanted + points - 1) / points : 1;
        write_file(argv[2], tile_laz_file(argv[1], copies ? copies : 1));
        std::printf("%s: %llu points\n", argv[2], static_cast<unsigned long long>(copies * points));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_tiled_laz: %s\n", e.what());
        return 1;
    }
    return 0;
}
