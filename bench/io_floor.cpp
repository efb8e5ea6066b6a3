// The I/O floor of a conversion, for the whole-process benchmark: reads the
// whole input and writes the given number of bytes, in blocks of 1 MiB with
// plain read and write calls, alternating, and nothing else. No conversion
// can move the same bytes in less time.
//   io_floor <input> <output> <bytes to write>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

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

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: io_floor <input> <output> <bytes to write>\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        std::perror("io_floor");
        return 1;
    }
    constexpr size_t kBlock = size_t(1) << 20;
    std::unique_ptr<char[]> block(new char[kBlock]());
    unsigned long long to_write = std::strtoull(argv[3], nullptr, 10);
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
    return close(out) == 0 ? 0 : 1;
}
