// Preloaded by the whole-process benchmark to time a conversion without its
// flush to stable storage: fsync, fdatasync and sync_file_range return at
// once, so the output stays in the page cache like the plain I/O floor's.
#include <fcntl.h>
#include <unistd.h>

extern "C" int fsync(int)
{
    return 0;
}

extern "C" int fdatasync(int)
{
    return 0;
}

// The conversion's early writeback requests, too: nothing goes to the disk.
extern "C" int sync_file_range(int, off64_t, off64_t, unsigned int)
{
    return 0;
}
