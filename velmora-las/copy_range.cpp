// Exact reads and unchanged copies of input ranges.
#include "copy_range.h"

#include <algorithm>
#include <cerrno>
#include <vector>

// A failed read that leaves errno at zero is the input ending first; it becomes EIO, so callers
// that print strerror(errno) show an input/output error.
bool read_input_exactly(int fd, void *bytes, size_t count, uint64_t at)
{
    if (file_read_exactly(fd, bytes, count, at))
        return true;
    if (errno == 0)
        errno = EIO;
    return false;
}

int open_input(const char *name, std::string *reason)
{
    FileOpen why;
    const int in = open_regular_input(name, &why);
    if (in < 0) {
        LasRead r;
        las_clear_read(&r);
        // A cleared LasRead carries only the refusal text here, worded the way the LAS reader
        // words it.
        las_refuse_open(&r, why, errno);
        *reason = r.reason;
    }
    return in;
}

bool commit_output(OutputFile *out, std::string *reason)
{
    const OutputStatus committed = output_commit(out);
    if (committed.fault == OutputFault::none)
        return true;
    *reason = output_reason(*out, committed);
    return false;
}

bool copy_range(int in, OutputFile *out, uint64_t at, uint64_t count)
{
    // The +1 keeps the block non-empty. For count 5, one 5-byte pass copies everything; larger
    // counts move 1 MiB + 1 bytes per pass. A failure leaves in the output what was already
    // written.
    std::vector<unsigned char> block(size_t(std::min<uint64_t>(count, 1 << 20)) + 1);
    while (count > 0) {
        const size_t n = size_t(std::min<uint64_t>(count, block.size()));
        if (!read_input_exactly(in, block.data(), n, at) ||
            output_write(out, block.data(), n).fault != OutputFault::none)
            return false;
        at += n;
        count -= n;
    }
    return true;
}
