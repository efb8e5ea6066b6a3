// Position lines gathered in a buffer and written out a block at a time.
#include "line_writer.h"

#include <fcntl.h>

#include <cstring>

// Starts the disk writing the bytes handed over since it last was asked,
// without waiting for it: the final flush to stable storage then finds most
// of the file written. Only a request; the final flush reports any failure.
static void write_behind(LineWriter *w, int64_t bytes)
{
    w->handed += bytes;
    if (!w->write_behind || w->handed - w->sent < kWriteBehindBytes)
        return;
    if (sync_file_range(fileno(w->out), w->sent, w->handed - w->sent, SYNC_FILE_RANGE_WRITE) != 0)
        w->write_behind = false;  // not a file that can be written back so
    w->sent = w->handed;
}

// Hands the stream the buffered lines and then piece, and the stream hands
// everything to the system: what the system has been given after a flush
// depends only on where the flush ends, not on how its bytes were split.
static bool flush_lines_and(LineWriter *w, const char *piece, size_t n)
{
    const auto hand = [w](const char *bytes, size_t count) {
        return count == 0 || std::fwrite(bytes, 1, count, w->out) == count;
    };
    if (w->out != nullptr && !w->failed && (w->used != 0 || n != 0)) {
        if (hand(w->buffer, w->used) && hand(piece, n) && std::fflush(w->out) == 0)
            write_behind(w, int64_t(w->used + n));
        else
            w->failed = true;
    }
    w->used = 0;
    return !w->failed;
}

bool flush_lines(LineWriter *w)
{
    return flush_lines_and(w, nullptr, 0);
}

bool append_formatted_lines(LineWriter *w, const char *lines, size_t n)
{
    while (n != 0) {
        if (w->failed)
            return false;
        // write_position_lines leaves fewer than kWriterFlushAt bytes buffered.
        const size_t to_mark = kWriterFlushAt - w->used;
        if (n < to_mark) {
            std::memcpy(w->buffer + w->used, lines, n);
            w->used += n;
            return true;
        }
        // The line holding the byte that reaches the mark is the last one written.
        const char *newline = static_cast<const char *>(std::memchr(lines + to_mark - 1, '\n', n - (to_mark - 1)));
        const size_t piece = newline == nullptr ? n : size_t(newline - lines) + 1;
        if (!flush_lines_and(w, lines, piece))
            return false;
        lines += piece;
        n -= piece;
    }
    return !w->failed;
}
