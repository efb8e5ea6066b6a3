// Converts one trajectory file on a given number of threads, appending its
// lines to an existing output the way the converter appends a listed file's
// lines after the earlier files': a refused file's lines are taken back, a
// failed write is reported. The tests run it with the fault library
// preloaded, to compare the threaded conversion with the one-thread one.
//   convert_driver <threads> <1|2|8: line shape> <trajectory> <output>
// Prints what the conversion prints, then one of "converted", "refused",
// "open failed", "write failed"; exits 0 only after "converted".
#include "trajectory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

static LineShape shape_of(const char *arg)
{
    if (std::strcmp(arg, "1") == 0)
        return LineShape::xyzt;
    return std::strcmp(arg, "2") == 0 ? LineShape::xyzt_id : LineShape::xyzt8_id;
}

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::printf("convert_driver <threads> <1|2|8> <trajectory> <output>\n");
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    FILE *out = std::fopen(argv[4], "r+b");
    if (out == nullptr || fseeko(out, 0, SEEK_END) != 0) {
        std::printf("cannot open %s\n", argv[4]);
        return 2;
    }
    std::unique_ptr<char[]> buffer(new char[kWriterBytes]);
    LineWriter w{out, buffer.get(), 0, false};
    w.written = uint64_t(ftello(out));
    const uint64_t mark = lines_mark(&w);

    const TrajResult result = convert_trajectory(argv[3], shape_of(argv[2]), &w, threads);
    if (result == TrajResult::refused)
        discard_lines_since(&w, mark);
    const bool flushed = flush_lines(&w);
    const bool closed = std::fclose(out) == 0;
    switch (result) {
    case TrajResult::converted: std::printf(flushed && closed ? "converted\n" : "write failed\n"); break;
    case TrajResult::refused: std::printf("refused\n"); break;
    case TrajResult::open_failed: std::printf("open failed\n"); break;
    case TrajResult::write_failed: std::printf("write failed\n"); break;
    }
    return result == TrajResult::converted && flushed && closed ? 0 : 1;
}
