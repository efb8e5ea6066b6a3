// Converts one trajectory file on a given number of threads into an output
// that already holds earlier lines, the way the converter adds a listed
// file's lines after the earlier files'. The tests run it with the fault
// library preloaded, to compare the threaded conversion with the one-thread
// one: the same console text, and the output handed the same bytes.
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
    FILE *out = std::fopen(argv[4], "ab");
    if (out == nullptr) {
        std::printf("cannot open %s\n", argv[4]);
        return 2;
    }
    std::unique_ptr<char[]> buffer(new char[kWriterBytes]);
    LineWriter w{out, buffer.get(), 0, false};

    const TrajResult result = convert_trajectory(argv[3], shape_of(argv[2]), &w, threads);
    // What a failed run leaves in a FIFO or device: only what it was handed.
    const bool flushed = result == TrajResult::converted && flush_lines(&w);
    const bool closed = std::fclose(out) == 0;
    switch (result) {
    case TrajResult::converted: std::printf(flushed && closed ? "converted\n" : "write failed\n"); break;
    case TrajResult::refused: std::printf("refused\n"); break;
    case TrajResult::open_failed: std::printf("open failed\n"); break;
    case TrajResult::write_failed: std::printf("write failed\n"); break;
    }
    return result == TrajResult::converted && flushed && closed ? 0 : 1;
}
