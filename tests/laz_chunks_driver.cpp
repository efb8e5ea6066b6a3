// Reads a LAZ file with laz_for_each_chunk on the given number of threads
// and prints each chunk handed over: its index, the points decoded, the
// SHA-256 of its records and the reason; then the number of chunks the
// routine returned. For the tests that stage failures no file can bring
// about (threads that cannot be started).
//   laz_chunks_driver FILE THREADS
#include "VELMORA_LiDAR.h"
#include "sha256.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: laz_chunks_driver FILE THREADS\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    LasRead r;
    LazFile f;
    if (fd < 0 || laz_open_file(fd, &r, &f) != 0) {
        std::fprintf(stderr, "%s: cannot be read as LAZ\n", argv[1]);
        return 1;
    }
    const uint64_t returned = laz_for_each_chunk(
        fd, f, unsigned(std::atoi(argv[2])), [&f](uint64_t index, const uint8_t *records, const LazChunkResult &r) {
            const std::string_view bytes(reinterpret_cast<const char *>(records), r.decoded * f.record_length);
            std::printf("%" PRIu64 " %" PRIu64 " %s %s\n", index, r.decoded, sha256_hex(bytes).c_str(), r.reason.c_str());
            return true;
        });
    std::printf("returned %" PRIu64 "\n", returned);
    close(fd);
    return 0;
}
