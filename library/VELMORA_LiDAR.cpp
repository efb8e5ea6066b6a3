// File checks and the console banner.
#include "VELMORA_LiDAR.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Shared by the input and update opens. It returns the descriptor, or -1 with why set, and the
// descriptor is closed on every failing path.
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
        // stat may change errno; restoring it leaves the open error for the caller to read.
        errno = open_error;
        return -1;
    }
    // A failed fstat is treated like a file that is not regular: the file is refused and the
    // descriptor closed.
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
        // Only descriptors 0 to 2 that are closed (F_GETFD fails with EBADF) are reopened to
        // /dev/null. Descriptor 0 gets read-only access and the other two write-only.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open returns the lowest free descriptor, which is usually fd itself; dup2 is needed only
        // when it is not.
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

int16_t file_access(const char *filename)
{
    // The file is only tested for opening in "r" mode and closed at once; nothing is read.
    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) {
        std::printf("Unable to open file %s in file_access()\n", filename);
        return -1;
    }
    std::fclose(f);
    return 0;
}

int16_t check_file_extension(const char *filename, const char *extension)
{
    const size_t n = std::strlen(filename);
    // A name needs at least one character before the dot and three-letter extension, so ".las"
    // (length 4) is refused.
    if (n <= 4) {
        std::printf("\nFile name (%s) is too short\n", filename);
        return -1;
    }
    if (filename[n - 4] != '.') {
        std::printf("\nExtension of file %s should be preceeded by a dot (.)\n", filename);
        return -1;
    }
    char ActualExt[5] = {};
    // Exactly the last three characters are compared, case-sensitively, so "a.LAS" does not match
    // "las".
    std::memcpy(ActualExt, filename + n - 3, 3);
    ActualExt[3] = '\0';
    if (std::strcmp(ActualExt, extension) != 0) {
        std::printf("\nFile extension of %s is not .%s\n", filename, extension);
        return -1;
    }
    return 0;
}

void error_msg(int32_t i, const char *text)
{
    // Codes other than 1, 2 and 3 print nothing.
    switch (i) {
    case 1: std::printf("\nFile %s does NOT exist\n", text); break;
    case 2: std::printf("\nFile %s already exists\n", text); break;
    case 3: std::printf("\nSame file name (%s) has been specified twice\n", text); break;
    default: break;
    }
}

void credits()
{
    std::printf("\nVELMORA LiDAR Utilities");
    std::printf("\n\nDeveloped and maintained by %s", "the VELMORA LiDAR team");
    std::printf("\n%s", "VELMORA Survey Software");
    std::printf("\n%s", "1 Survey Road, Example City");
    std::printf("\n\n** No warranty regarding script behavior is given or implied **");
    std::printf("\n** Acknowledging the author's efforts ensures script updates and availability **\n");
}
