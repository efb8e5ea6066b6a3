// Opening inputs as regular files only, and the standard descriptors.
#include "VELMORA_LiDAR_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

int open_regular(const char *name, int access, FileOpen *why)
{
    // O_NONBLOCK lets a FIFO without a writer open at once, to be refused
    // below instead of holding the run; reads of regular files ignore it.
    const int fd = open(name, access | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        // A socket cannot be opened at all: it is still refused as what it is.
        const int open_error = errno;
        *why = stat(name, &st) == 0 && !S_ISREG(st.st_mode) ? FileOpen::not_regular : FileOpen::missing;
        errno = open_error;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = FileOpen::not_regular;
        close(fd);
        return -1;
    }
    *why = FileOpen::opened;
    return fd;
}

}  // namespace

int open_regular_input(const char *name, FileOpen *why)
{
    return open_regular(name, O_RDONLY, why);
}

int open_regular_for_update(const char *name, FileOpen *why)
{
    return open_regular(name, O_RDWR, why);
}

void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}
