// Helpers shared by the fuzz targets: a private scratch folder for the files
// the targets hand to the file-based routines, quiet standard output, and a
// check that stops the run with a message libFuzzer records as a crash.
#ifndef SELVARONT_FUZZ_SUPPORT_H
#define SELVARONT_FUZZ_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

[[noreturn]] inline void fail(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "\nfuzz check failed at %s:%d: %s\n", file, line, what);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition)                                                \
    do {                                                                     \
        if (!(condition))                                                    \
            ::fuzz::fail(#condition, __FILE__, __LINE__);                    \
    } while (0)

// One scratch folder per process, in memory when /dev/shm is there: the
// targets write a file on every input. Removed with its file at exit. The
// paths are plain arrays, which no destructor clears before that.
struct Scratch {
    char dir[4096];
    char file[4096];
};

inline Scratch &scratch()
{
    static Scratch paths;
    return paths;
}

inline void remove_scratch()
{
    if (scratch().file[0] != '\0')
        std::remove(scratch().file);
    rmdir(scratch().dir);
}

inline const char *scratch_dir()
{
    Scratch &s = scratch();
    if (s.dir[0] == '\0') {
        const char *tmp = std::getenv("TMPDIR");
        const char *base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp != nullptr && *tmp ? tmp : "/tmp");
        std::snprintf(s.dir, sizeof s.dir, "%s/selvaront-fuzz-XXXXXX", base);
        if (mkdtemp(s.dir) == nullptr)
            fail("cannot create a scratch folder", __FILE__, __LINE__);
        std::atexit(remove_scratch);
    }
    return s.dir;
}

// The one file a target works on, named `name` inside the scratch folder.
inline const char *scratch_file(const char *name)
{
    Scratch &s = scratch();
    if (s.file[0] == '\0') {
        const char *dir = scratch_dir();
        std::snprintf(s.file, sizeof s.file, "%s/%s", dir, name);
    }
    return s.file;
}

inline void write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(size == 0 || std::fwrite(data, 1, size, f) == size);
    FUZZ_CHECK(std::fclose(f) == 0);
}

inline std::string read_bytes(const std::string &path)
{
    std::string bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, got);
    FUZZ_CHECK(std::ferror(f) == 0);
    std::fclose(f);
    return bytes;
}

// The routines print their summaries and refusals on stdout; the text is
// still formatted, it just goes nowhere.
inline void silence_stdout()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr)
        fail("cannot send stdout to /dev/null", __FILE__, __LINE__);
}

}  // namespace fuzz

#endif
