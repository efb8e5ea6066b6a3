// Preloaded by the whole-process benchmark to time a conversion without its
// flush to stable storage: fsync and fdatasync return at once, so the
// output stays in the page cache like the plain I/O floor's.
#include <unistd.h>

extern "C" int fsync(int)
{
    return 0;
}

extern "C" int fdatasync(int)
{
    return 0;
}
