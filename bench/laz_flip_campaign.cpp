// A seeded campaign of single-byte flips inside the chunks of LAZ samples,
// for the reader's damage detection. For each flip the chunk that holds the
// byte is decoded again through the chunk reader (chunks decode on their own
// from the chunk table, so the file's other chunks give what they gave
// before) and the flip is counted as
//   damaged: the reader reports the chunk damaged (fewer points decoded);
//   silent:  every point decodes, but to other records than the sample's;
//   same:    every point decodes to the sample's records (a byte the
//            decoder does not read, such as a layered chunk's point count).
// The silent share is printed for layered chunks (compressor 3) and for
// point-wise chunks (compressor 2) apart, of all flips and of the flips in
// the compressed bytes, that is outside the raw first points, which are
// stored as is and which nothing can check; the goals of at most 5 % and
// 3 % are on the latter. Every sample must first decode whole with no
// damage reported (no false alarm). Exit status 1 when a goal is missed or
// a sample is reported damaged, 2 on a usage or read error.
//
//   laz_flip_campaign [--seed N] [--flips N] [FILE.laz | FOLDER]...
//
// Default: the LAZ samples of the tests, 200 flips a file, seed 1. A
// file's flips depend only on the seed and its name, not on the other files.
#include "VELMORA_LiDAR.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr double layered_goal_percent = 5.0;
constexpr double pointwise_goal_percent = 3.0;

// A raw first point is stored as is: a flip there decodes to another first
// point, and to the predictions that start from it, and nothing in the file
// can tell. Those flips are counted apart; the goals are on the flips in the
// compressed bytes.
constexpr const char raw_point[] = "raw first point";

struct Tally {
    uint64_t files = 0, flips = 0, damaged = 0, silent = 0, same = 0;
    uint64_t raw_flips = 0;                     // of flips, those in a raw first point
    std::map<std::string, uint64_t> silent_in;  // silent flips by where the byte lies
};

double percent(uint64_t part, uint64_t whole) { return whole ? 100.0 * double(part) / double(whole) : 0.0; }

// A seed of its own for each file: FNV-1a of its name, mixed with the seed.
uint64_t file_seed(uint64_t seed, const std::string &name)
{
    uint64_t h = 1469598103934665603ull;
    for (const unsigned char c : name)
        h = (h ^ c) * 1099511628211ull;
    return h ^ (seed * 0x9E3779B97F4A7C15ull);
}

std::vector<uint8_t> read_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file in memory behind a descriptor, so that a flip is one pwrite.
int memory_file(const std::vector<uint8_t> &bytes)
{
    const int fd = memfd_create("laz_flip_campaign", MFD_CLOEXEC);
    if (fd >= 0 && pwrite(fd, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()))
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

bool put_byte(int fd, uint64_t at, uint8_t byte) { return pwrite(fd, &byte, 1, off_t(at)) == 1; }

// The names of a layered chunk's layers, in the order of their sizes.
std::vector<std::string> layer_names(const LazVlr &v)
{
    std::vector<std::string> names;
    for (uint16_t i = 0; i < v.num_items; ++i) {
        const LazItem &item = v.items[i];
        if (item.type == LAZ_POINT14)
            names.insert(names.end(), {"XY", "Z", "classification", "flags", "intensity", "scan angle", "user data",
                                       "point source", "GPS time"});
        else if (item.type == LAZ_RGB14)
            names.push_back("RGB");
        else if (item.type == LAZ_RGBNIR14)
            names.insert(names.end(), {"RGB", "NIR"});
        else if (item.type == LAZ_WAVEPACKET14)
            names.push_back("wave packet");
        else if (item.type == LAZ_BYTE14)
            for (uint16_t b = 0; b < item.size; ++b)
                names.push_back("extra byte " + std::to_string(b + 1));
    }
    return names;
}

// Where in chunk c the byte at file position `at` lies: the raw first
// point, a layered chunk's point count and layer sizes, or which layer
// (point-wise chunks: the stream).
std::string region_of(const LazFile &f, const std::vector<uint8_t> &bytes, const LazChunk &c, uint64_t at)
{
    uint64_t in = at - c.offset;
    if (in < f.record_length)
        return raw_point;
    if (f.vlr.compressor != 3)
        return "stream";
    const std::vector<std::string> names = layer_names(f.vlr);
    const uint64_t sizes = f.record_length + 4;
    if (in < sizes + 4 * names.size())
        return "point count and layer sizes";
    in -= sizes + 4 * names.size();
    for (size_t i = 0; i < names.size(); ++i) {
        uint32_t size;
        std::memcpy(&size, &bytes[c.offset + sizes + 4 * i], 4);
        if (in < size)
            return names[i] + " layer";
        in -= size;
    }
    return "after the layers";
}

// The chunk holding file position `at`.
uint64_t chunk_of(const LazFile &f, uint64_t at)
{
    const auto it = std::upper_bound(f.chunks.begin(), f.chunks.end(), at,
                                     [](uint64_t x, const LazChunk &c) { return x < c.offset; });
    return uint64_t(it - f.chunks.begin()) - 1;
}

// Runs the flips of one file and adds them to its kind's tally.
void campaign(const fs::path &path, uint64_t seed, uint64_t flips, Tally *layered, Tally *pointwise, bool *false_alarm)
{
    const std::string name = path.filename().string();
    const std::vector<uint8_t> bytes = read_bytes(path);
    const int fd = memory_file(bytes);
    if (fd < 0) {
        std::printf("%-36s cannot be read\n", name.c_str());
        return;
    }
    LasRead r;
    LazFile f;
    if (laz_open_file(fd, &r, &f) != 0 || f.sequential ||
        f.chunks.empty()) {
        std::printf("%-36s skipped: %s\n", name.c_str(), !f.reason.empty() ? f.reason.c_str() : "no chunks in a table");
        close(fd);
        return;
    }
    // The sample's own records, chunk by chunk: every chunk must decode whole.
    std::vector<std::vector<uint8_t>> records(f.chunks.size());
    LazChunkBuffer buf;
    uint64_t chunk_bytes = 0;
    for (uint64_t i = 0; i < f.chunks.size(); ++i) {
        const LazChunkResult r = laz_read_chunk(fd, f, i, buf);
        if (r.decoded != f.chunks[i].points) {
            std::printf("%-36s FALSE ALARM on the sample itself: %s\n", name.c_str(), r.reason.c_str());
            *false_alarm = true;
            close(fd);
            return;
        }
        records[i] = buf.records;
        chunk_bytes += f.chunks[i].bytes;
    }
    const uint64_t first_chunk = f.chunks.front().offset;
    const uint64_t last_byte = f.chunks.back().offset + f.chunks.back().bytes;
    Tally t;
    t.files = 1;
    std::mt19937_64 random(file_seed(seed, name));
    for (uint64_t k = 0; k < flips; ++k) {
        const uint64_t at = first_chunk + random() % (last_byte - first_chunk);
        const uint8_t flipped = uint8_t(bytes[at] ^ uint8_t(1 + random() % 255));
        const uint64_t i = chunk_of(f, at);
        if (!put_byte(fd, at, flipped)) {
            std::printf("%-36s cannot be written in memory\n", name.c_str());
            break;
        }
        const LazChunkResult r = laz_read_chunk(fd, f, i, buf);
        if (!put_byte(fd, at, bytes[at])) {
            std::printf("%-36s cannot be written in memory\n", name.c_str());
            break;
        }
        ++t.flips;
        t.raw_flips += at - f.chunks[i].offset < f.record_length;
        if (r.decoded < f.chunks[i].points) {
            ++t.damaged;
        } else if (buf.records != records[i]) {
            ++t.silent;
            ++t.silent_in[region_of(f, bytes, f.chunks[i], at)];
        } else {
            ++t.same;
        }
    }
    close(fd);
    const bool is_layered = f.vlr.compressor == 3;
    std::printf("%-36s %-10s %6zu chunks %8" PRIu64 " bytes %6" PRIu64 " flips %6" PRIu64 " damaged %5" PRIu64
                " silent (%5.1f %%) %5" PRIu64 " same\n",
                name.c_str(), is_layered ? "layered" : "point-wise", f.chunks.size(), chunk_bytes, t.flips,
                t.damaged, t.silent, percent(t.silent, t.flips), t.same);
    Tally &sum = is_layered ? *layered : *pointwise;
    sum.files += t.files;
    sum.flips += t.flips;
    sum.damaged += t.damaged;
    sum.silent += t.silent;
    sum.same += t.same;
    sum.raw_flips += t.raw_flips;
    for (const auto &[region, n] : t.silent_in)
        sum.silent_in[region] += n;
}

// Prints a kind's sums; true when the silent share of the flips in the
// compressed bytes meets the goal.
bool report(const char *kind, const Tally &t, double goal)
{
    const auto raw = t.silent_in.find(raw_point);
    const uint64_t raw_silent = raw == t.silent_in.end() ? 0 : raw->second;
    const uint64_t compressed = t.flips - t.raw_flips, compressed_silent = t.silent - raw_silent;
    const double share = percent(compressed_silent, compressed);
    const bool met = share <= goal;
    std::printf("%s: %" PRIu64 " files, %" PRIu64 " flips: %" PRIu64 " damaged (%.1f %%), %" PRIu64
                " silent (%.1f %%), %" PRIu64 " same (%.1f %%)\n",
                kind, t.files, t.flips, t.damaged, percent(t.damaged, t.flips), t.silent, percent(t.silent, t.flips),
                t.same, percent(t.same, t.flips));
    std::printf("  %" PRIu64 " flips in a raw first point (stored as is, nothing checks it), %" PRIu64 " of them silent\n",
                t.raw_flips, raw_silent);
    std::printf("  %" PRIu64 " flips in the compressed bytes, %" PRIu64 " silent: %.1f %%; goal at most %.0f %%: %s\n",
                compressed, compressed_silent, share, goal, met ? "met" : "MISSED");
    for (const auto &[region, n] : t.silent_in)
        if (region != raw_point)
            std::printf("    silent with the byte in the %s: %" PRIu64 "\n", region.c_str(), n);
    return met;
}

bool whole_number(const char *text, uint64_t *value)
{
    char *end = nullptr;
    *value = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && end && *end == '\0';
}

}  // namespace

int main(int argc, char **argv)
{
    uint64_t seed = 1, flips = 200;
    std::vector<fs::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--seed" || arg == "--flips") && i + 1 < argc) {
            if (!whole_number(argv[++i], arg == "--seed" ? &seed : &flips)) {
                std::fprintf(stderr, "laz_flip_campaign: %s wants a whole number, not '%s'\n", arg.c_str(), argv[i]);
                return 2;
            }
        } else if (fs::is_directory(arg)) {
            for (const fs::directory_entry &e : fs::directory_iterator(arg))
                if (e.path().extension() == ".laz")
                    files.push_back(e.path());
        } else if (fs::is_regular_file(arg)) {
            files.push_back(arg);
        } else {
            std::fprintf(stderr, "usage: laz_flip_campaign [--seed N] [--flips N] [FILE.laz | FOLDER]...\n");
            return 2;
        }
    }
    if (files.empty())
        for (const fs::directory_entry &e : fs::directory_iterator(LAZ_DATA_DIR))
            if (e.path().extension() == ".laz")
                files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::printf("seed %" PRIu64 ", %" PRIu64 " single-byte flips a file inside its chunks\n", seed, flips);
    Tally layered, pointwise;
    bool false_alarm = false;
    for (const fs::path &file : files)
        campaign(file, seed, flips, &layered, &pointwise, &false_alarm);
    const bool layered_met = report("layered", layered, layered_goal_percent);
    const bool pointwise_met = report("point-wise", pointwise, pointwise_goal_percent);
    std::printf("false alarms on the samples: %s\n", false_alarm ? "SOME (above)" : "none");
    return layered_met && pointwise_met && !false_alarm ? 0 : 1;
}
