// The chunks of a LAZ file in chunk order.
#include "VELMORA_LiDAR_laz_chunks.h"

#include <cstdlib>
#include <unistd.h>

namespace {

// The records of a chunk, one after the other on the calling thread.
uint64_t for_each_chunk_in_turn(int fd, const LazFile &f,
                                const std::function<bool(uint64_t, const uint8_t *, const LazChunkResult &)> &consume)
{
    LazReader reader;
    laz_start_reader(reader, fd, f);
    LazChunkResult result;
    uint64_t index = 0, consumed = 0;
    while (laz_next_chunk(reader, &result, &index)) {
        ++consumed;
        if (!consume(index, reader.buffer.records.data(), result))
            break;
    }
    return consumed;
}

}  // namespace

uint64_t laz_for_each_chunk(int fd, const LazFile &f, unsigned threads,
                            const std::function<bool(uint64_t index, const uint8_t *records,
                                                     const LazChunkResult &result)> &consume)
{
    (void)threads;
    return for_each_chunk_in_turn(fd, f, consume);
}

// A whole number 1..LAZ_MAX_THREADS, nothing else, or 0.
static unsigned threads_from_text(const char *text)
{
    if (!text || *text < '1' || *text > '9' || text[1] != '\0')
        return 0;
    const unsigned n = unsigned(*text - '0');
    return n <= LAZ_MAX_THREADS ? n : 0;
}

unsigned laz_default_threads()
{
    if (const unsigned asked = threads_from_text(std::getenv("VELMORA_LAZ_THREADS")))
        return asked;
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 1)
        return 1;
    return cores > long(LAZ_MAX_THREADS) ? LAZ_MAX_THREADS : unsigned(cores);
}
