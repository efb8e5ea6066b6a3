// Opening inputs as regular files only, and the standard descriptors.
#include "VELMORA_LiDAR_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace {

int open_regular(const char *name, int access, FileOpen *why)
{
    // O_NONBLOCK lets a FIFO without a writer open at once, to be refused
    // below instead of holding the run; reads of regular files ignore it.
    const int fd = open(name, access | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    // st is filled by stat on the name when open fails, and by fstat on the descriptor when it
    // succeeds.
    if (fd < 0) {
        // A socket cannot be opened at all: it is still refused as what it is.
        const int open_error = errno;
        *why = stat(name, &st) == 0 && !S_ISREG(st.st_mode) ? FileOpen::not_regular : FileOpen::missing;
        // stat may overwrite errno, so open's own error is restored for the caller.
        errno = open_error;
        return -1;
    }
    // Checks what was actually opened, not the name again, which could by now lead elsewhere.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = FileOpen::not_regular;
        close(fd);
        return -1;
    }
    *why = FileOpen::opened;
    return fd;
}

}  // namespace

bool file_read_at(int fd, void *bytes, size_t want, uint64_t at, size_t *got)
{
    *got = 0;
    while (*got < want) {
        // The offset advances with what has been read so far, so a partial read resumes where it
        // stopped.
        const ssize_t n = pread(fd, static_cast<unsigned char *>(bytes) + *got, want - *got, off_t(at + *got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // End of file: the loop stops early and still returns true, with *got below want.
        if (n == 0)
            break;
        *got += size_t(n);
    }
    return true;
}

bool file_read_exactly(int fd, void *bytes, size_t want, uint64_t at)
{
    size_t got = 0;
    if (!file_read_at(fd, bytes, want, at, &got))
        return false;
    if (got < want) {
        // errno 0 tells a short file apart from a read error.
        errno = 0;
        return false;
    }
    return true;
}

namespace {

// Writes count bytes with write_some(bytes, count, done), which returns
// what write or pwrite returned.
template <typename WriteSome>
bool write_whole(const void *bytes, size_t count, WriteSome write_some)
{
    const auto *p = static_cast<const unsigned char *>(bytes);
    size_t done = 0;
    while (done < count) {
        // done is passed so that pwrite's offset follows the bytes already written.
        const ssize_t n = write_some(p + done, count - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as a failure, with EIO, instead of being retried.
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool file_write_all(int fd, const void *bytes, size_t count)
{
    return write_whole(bytes, count,
                       [fd](const unsigned char *p, size_t n, size_t) { return write(fd, p, n); });
}

bool file_write_at(int fd, const void *bytes, size_t count, uint64_t at)
{
    return write_whole(bytes, count, [fd, at](const unsigned char *p, size_t n, size_t done) {
        return pwrite(fd, p, n, off_t(at + done));
    });
}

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
        // F_GETFD fails with EBADF only for a closed descriptor; any other outcome leaves the
        // descriptor as it is.
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open takes the lowest free descriptor, which is fd itself when the lower ones are open.
        // Otherwise dup2 moves it there.
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

std::string file_folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // Examples: "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string file_base_name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    // A trailing slash gives an empty name: "a/b/" gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string file_final_target(const std::string &name)
{
    std::string path = name;
    // A readlink failure (not a link, or absent) ends the walk. A relative link counts from its
    // link's folder, unless the path has no slash: from "d/out", "../x" gives "d/../x".
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            break;
        const std::string to(link, size_t(n));
        path = to[0] == '/' || path.find('/') == std::string::npos ? to : file_folder_of(path) + "/" + to;
    }
    return path;
}

std::string file_temporary_pattern(const std::string &target)
{
    // Example: "/a/b.las" gives "/a/.b.las.XXXXXX".
    return file_folder_of(target) + "/." + file_base_name_of(target) + ".XXXXXX";
}

void file_flush_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // An unopenable folder is skipped, and fsync's result is not checked.
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}
