// Loaded into a program with LD_PRELOAD by the tests, to stage faults that
// a test cannot bring about with files alone:
//  - SELVARONT_SHRINK_TO=<bytes>: once a read of whole 64-byte records from a
//    file whose name ends in "shrinking.trj" has succeeded, that file is cut
//    to the given length, as if it were shortened while being read;
//  - SELVARONT_FAIL_LIST_READS=1: every read of a file whose name ends in
//    "failing.txt", after the first, fails with EIO as on a bad disk;
//  - SELVARONT_FAIL_READS_PAST=<offset>: a read of whole 64-byte records from
//    a file whose name ends in "failing.trj" that would reach past the given
//    byte offset fails with EIO and reads nothing, as at a bad sector there,
//    however the reads are split;
//  - VELMORA_FAIL_FSYNC=1: fsync fails with EIO, as when the device reports
//    a lost write;
//  - VELMORA_LOG_SYNC=<file>: every fsync appends "fsync <path>" (the path
//    of the file or folder flushed) and every rename that succeeds "rename
//    <from> <to>" to <file>, so that a test can tell what was flushed to
//    stable storage, and in which order with the rename;
//  - SELVARONT_FULL_AT=<bytes>: writes with fwrite to regular files take the
//    first <bytes> bytes in all, then fail with ENOSPC, as on a full disk;
//  - VELMORA_COUNT_OPENS=<file>: every open of a file whose name ends in
//    "counted.las" (open, openat, fopen and their 64-bit names) appends one
//    line to <file>, so that a test can tell how often a run opened it;
//  - SELVARONT_LOG_WRITEBACK=<file>: every sync_file_range call appends a
//    line "<offset> <bytes>" to <file>, then goes to the C library;
//  - SELVARONT_TEMP_ERRNO=<ENOSPC|EDQUOT|EMFILE|EACCES|EROFS>: mkostemp
//    makes no file and fails with that error, as a full disk, a quota, a
//    process out of descriptors, a folder the user may not write or one on a
//    read-only file system;
//  - SELVARONT_FAIL_RENAME=1: rename fails with EBUSY, as over a file
//    mounted on its own;
//  - SELVARONT_SIGNAL_AFTER_RENAME=<signal>: once a rename has succeeded,
//    the process sends itself that signal;
//  - SELVARONT_SIGNAL_AT=<bytes>:<signal>: once fwrite has taken <bytes>
//    bytes of the run's output in all, the process sends itself that signal.
//  - VELMORA_THREADS_FAIL_AFTER=<n>: once n threads have been started,
//    pthread_create fails with EAGAIN, as when the system has no more threads.
// Nothing else changes: all other calls go straight to the C library.
#include <dlfcn.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using FreadFn = size_t (*)(void *, size_t, size_t, FILE *);

FreadFn real_fread()
{
    static const FreadFn real = reinterpret_cast<FreadFn>(dlsym(RTLD_NEXT, "fread"));
    return real;
}

// Whether the file behind stream has a name ending in suffix; its path goes
// to path.
bool stream_names(FILE *stream, const char *suffix, char (&path)[4096])
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(stream));
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return false;
    path[n] = '\0';
    const size_t length = size_t(n), tail = std::strlen(suffix);
    return length >= tail && std::strcmp(path + length - tail, suffix) == 0;
}

}  // namespace

extern "C" size_t fread(void *ptr, size_t size, size_t count, FILE *stream)
{
    static bool shrunk = false;
    static int list_reads = 0;
    char path[4096];
    if (std::getenv("SELVARONT_FAIL_LIST_READS") != nullptr && stream_names(stream, "failing.txt", path) &&
        list_reads++ > 0) {
        errno = EIO;
        return 0;
    }
    const char *fail_past = std::getenv("SELVARONT_FAIL_READS_PAST");
    if (fail_past != nullptr && size == 64 && stream_names(stream, "failing.trj", path) &&
        ftello(stream) + off_t(size * count) > off_t(std::atoll(fail_past))) {
        errno = EIO;
        return 0;
    }
    const size_t got = real_fread()(ptr, size, count, stream);
    const char *shrink_to = std::getenv("SELVARONT_SHRINK_TO");
    if (shrink_to != nullptr && !shrunk && size == 64 && count > 1 && got == count &&
        stream_names(stream, "shrinking.trj", path))
        shrunk = truncate(path, off_t(std::atoll(shrink_to))) == 0;
    return got;
}

namespace {
void append_line(const char *log, const char *line);
}  // namespace

// VELMORA_LOG_SYNC: what a descriptor names, flushed.
static void log_fsync(int fd)
{
    const char *log = std::getenv("VELMORA_LOG_SYNC");
    if (log == nullptr)
        return;
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    path[n < 0 ? 0 : n] = '\0';
    std::string line = std::string("fsync ") + path + "\n";
    append_line(log, line.c_str());
}

extern "C" int fsync(int fd)
{
    using FsyncFn = int (*)(int);
    static const FsyncFn real = reinterpret_cast<FsyncFn>(dlsym(RTLD_NEXT, "fsync"));
    log_fsync(fd);
    if (std::getenv("VELMORA_FAIL_FSYNC") != nullptr) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}

namespace {

// SELVARONT_SIGNAL_AT: the signal once the output has taken enough bytes.
void signal_at(unsigned long long written)
{
    const char *at = std::getenv("SELVARONT_SIGNAL_AT");
    const char *colon = at == nullptr ? nullptr : std::strchr(at, ':');
    if (colon != nullptr && written >= std::strtoull(at, nullptr, 10))
        raise(std::atoi(colon + 1));
}

}  // namespace

extern "C" size_t fwrite(const void *ptr, size_t size, size_t count, FILE *stream)
{
    using FwriteFn = size_t (*)(const void *, size_t, size_t, FILE *);
    static const FwriteFn real = reinterpret_cast<FwriteFn>(dlsym(RTLD_NEXT, "fwrite"));
    static unsigned long long taken = 0;
    const char *full_at = std::getenv("SELVARONT_FULL_AT");
    struct stat st;
    if ((full_at == nullptr && std::getenv("SELVARONT_SIGNAL_AT") == nullptr) || size == 0 ||
        fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
        return real(ptr, size, count, stream);
    if (full_at == nullptr) {
        const size_t done = real(ptr, size, count, stream);
        taken += done * size;
        signal_at(taken);
        return done;
    }
    const unsigned long long limit = std::strtoull(full_at, nullptr, 10);
    const unsigned long long room = taken < limit ? limit - taken : 0;
    const size_t fits = size_t(std::min<unsigned long long>(count, room / size));
    const size_t done = fits == 0 ? 0 : real(ptr, size, fits, stream);
    taken += done * size;
    if (done < count)
        errno = ENOSPC;
    return done;
}

namespace {

int errno_named(const char *name)
{
    if (std::strcmp(name, "ENOSPC") == 0)
        return ENOSPC;
    if (std::strcmp(name, "EDQUOT") == 0)
        return EDQUOT;
    if (std::strcmp(name, "EMFILE") == 0)
        return EMFILE;
    if (std::strcmp(name, "EACCES") == 0)
        return EACCES;
    if (std::strcmp(name, "EROFS") == 0)
        return EROFS;
    return EIO;
}

}  // namespace

// mkostemp, and the 64-bit name that programs built for large files call.
#define SELVARONT_FAILING_MKOSTEMP(name)                                                     \
    extern "C" int name(char *pattern, int flags)                                            \
    {                                                                                        \
        using Fn = int (*)(char *, int);                                                     \
        static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                \
        if (const char *error = std::getenv("SELVARONT_TEMP_ERRNO")) {                       \
            errno = errno_named(error);                                                      \
            return -1;                                                                       \
        }                                                                                    \
        return real(pattern, flags);                                                         \
    }
SELVARONT_FAILING_MKOSTEMP(mkostemp)
SELVARONT_FAILING_MKOSTEMP(mkostemp64)

extern "C" int rename(const char *from, const char *to)
{
    using RenameFn = int (*)(const char *, const char *);
    static const RenameFn real = reinterpret_cast<RenameFn>(dlsym(RTLD_NEXT, "rename"));
    if (std::getenv("SELVARONT_FAIL_RENAME") != nullptr) {
        errno = EBUSY;
        return -1;
    }
    const int result = real(from, to);
    if (const char *log = std::getenv("VELMORA_LOG_SYNC"); log != nullptr && result == 0)
        append_line(log, (std::string("rename ") + from + " " + to + "\n").c_str());
    const char *sig = std::getenv("SELVARONT_SIGNAL_AFTER_RENAME");
    if (result == 0 && sig != nullptr)
        raise(std::atoi(sig));
    return result;
}

namespace {

// One line appended to the file named log.
void append_line(const char *log, const char *line)
{
    using OpenFn = int (*)(const char *, int, ...);
    static const OpenFn real_open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
    const int fd = real_open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (write(fd, line, std::strlen(line)) < 0) {
        // the log is then short, and the test says so
    }
    close(fd);
}

}  // namespace

extern "C" int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags)
{
    using SyncRangeFn = int (*)(int, off64_t, off64_t, unsigned int);
    static const SyncRangeFn real = reinterpret_cast<SyncRangeFn>(dlsym(RTLD_NEXT, "sync_file_range"));
    if (const char *log = std::getenv("SELVARONT_LOG_WRITEBACK")) {
        char line[64];
        std::snprintf(line, sizeof line, "%lld %lld\n", (long long)offset, (long long)bytes);
        append_line(log, line);
    }
    return real(fd, offset, bytes, flags);
}

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                              void *argument)
{
    using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const CreateFn real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    static std::atomic<long> started{0};
    if (const char *limit = std::getenv("VELMORA_THREADS_FAIL_AFTER"))
        if (started.load() >= std::atol(limit))
            return EAGAIN;
    ++started;
    return real(thread, attributes, start, argument);
}

namespace {

void count_open(const char *path, const char *how)
{
    const char *log = std::getenv("VELMORA_COUNT_OPENS");
    const char suffix[] = "counted.las";
    const size_t length = path == nullptr ? 0 : std::strlen(path), tail = sizeof suffix - 1;
    if (log == nullptr || length < tail || std::strcmp(path + length - tail, suffix) != 0)
        return;
    char line[64];
    std::snprintf(line, sizeof line, "%s\n", how);
    append_line(log, line);
}

mode_t mode_argument(int flags, va_list args)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

#define VELMORA_COUNTED_OPEN(name)                                                           \
    extern "C" int name(const char *path, int flags, ...)                                    \
    {                                                                                        \
        va_list args;                                                                        \
        va_start(args, flags);                                                               \
        const mode_t mode = mode_argument(flags, args);                                      \
        va_end(args);                                                                        \
        count_open(path, #name);                                                             \
        using Fn = int (*)(const char *, int, ...);                                          \
        static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                \
        return real(path, flags, mode);                                                      \
    }
VELMORA_COUNTED_OPEN(open)
VELMORA_COUNTED_OPEN(open64)

#define VELMORA_COUNTED_OPENAT(name)                                                         \
    extern "C" int name(int dir, const char *path, int flags, ...)                           \
    {                                                                                        \
        va_list args;                                                                        \
        va_start(args, flags);                                                               \
        const mode_t mode = mode_argument(flags, args);                                      \
        va_end(args);                                                                        \
        count_open(path, #name);                                                             \
        using Fn = int (*)(int, const char *, int, ...);                                     \
        static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                \
        return real(dir, path, flags, mode);                                                 \
    }
VELMORA_COUNTED_OPENAT(openat)
VELMORA_COUNTED_OPENAT(openat64)

#define VELMORA_COUNTED_FOPEN(name)                                                          \
    extern "C" FILE *name(const char *path, const char *mode)                                \
    {                                                                                        \
        count_open(path, #name);                                                             \
        using Fn = FILE *(*)(const char *, const char *);                                    \
        static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, #name));                \
        return real(path, mode);                                                             \
    }
VELMORA_COUNTED_FOPEN(fopen)
VELMORA_COUNTED_FOPEN(fopen64)
