// The I/O floor of a conversion, for the whole-process benchmark: reads the
// whole input and writes the given number of bytes, in blocks of 1 MiB with
// plain read and write calls, alternating, and nothing else. No conversion
// can move the same bytes in less time. With --commit it ends as the
// converter ends a run on a regular file: the bytes go to a temporary file
// beside the output, flushed to stable storage and renamed over the output,
// then the folder is flushed.
//   io_floor [--commit] <input> <output> <bytes to write>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

static bool write_all(int fd, const char *bytes, size_t n)
{
    while (n != 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done <= 0)
            return false;
        bytes += done;
        n -= size_t(done);
    }
    return true;
}

static bool flush_folder(const std::string &output)
{
    const size_t slash = output.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const bool flushed = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0)
        close(fd);
    return flushed;
}

int main(int argc, char **argv)
{
    const bool commit = argc == 5 && std::strcmp(argv[1], "--commit") == 0;
    if (argc != 4 && !commit) {
        std::fprintf(stderr, "usage: io_floor [--commit] <input> <output> <bytes to write>\n");
        return 2;
    }
    char **args = argv + (commit ? 2 : 1);
    const std::string output = args[1];
    const size_t slash = output.rfind('/');
    const std::string written = !commit ? output
                                        : output.substr(0, slash + 1) + "." +
                                              output.substr(slash == std::string::npos ? 0 : slash + 1) + ".floor";
    const int in = open(args[0], O_RDONLY);
    const int out = open(written.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("io_floor");
        return 1;
    }
    constexpr size_t kBlock = size_t(1) << 20;
    std::unique_ptr<char[]> block(new char[kBlock]());
    unsigned long long to_write = std::strtoull(args[2], nullptr, 10);
    bool input_left = true;
    while (input_left || to_write != 0) {
        if (input_left) {
            const ssize_t got = read(in, block.get(), kBlock);
            if (got < 0) {
                std::perror("io_floor: read");
                return 1;
            }
            input_left = got != 0;
        }
        const size_t n = to_write < kBlock ? size_t(to_write) : kBlock;
        if (n != 0 && !write_all(out, block.get(), n)) {
            std::perror("io_floor: write");
            return 1;
        }
        to_write -= n;
    }
    close(in);
    if (commit && (fsync(out) != 0 || rename(written.c_str(), output.c_str()) != 0 || !flush_folder(output))) {
        std::perror("io_floor: commit");
        return 1;
    }
    return close(out) == 0 ? 0 : 1;
}
