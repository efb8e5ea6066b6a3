// laz_for_each_chunk: on any number of threads, the same chunks handed over
// in the same order with the same results and bytes as on one thread, on
// whole samples, on damaged copies and when the caller stops early; and the
// number of threads a program is told to use.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

#include "laz_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const fs::path laz_dir = fs::path(TEST_DATA_DIR) / "laz";
const unsigned thread_counts[] = {2, 4, 8};

// Every chunk handed over once, in order, complete or with its reason.
void expect_whole_file(const LazHandedFile &h)
{
    ASSERT_EQ(h.opened, 0) << h.file.reason;
    ASSERT_EQ(h.returned, laz_chunk_count(h.file));
    ASSERT_EQ(h.chunks.size(), h.returned);
    for (uint64_t i = 0; i < h.chunks.size(); ++i) {
        EXPECT_EQ(h.chunks[i].index, i);
        EXPECT_EQ(h.chunks[i].records.size(), h.chunks[i].decoded * h.file.record_length);
    }
}

void expect_same_on_every_thread_count(const fs::path &file, uint64_t stop_after = 0)
{
    const LazHandedFile one = hand_over_laz_chunks(file, 1, stop_after);
    for (unsigned threads : thread_counts) {
        const LazHandedFile many = hand_over_laz_chunks(file, threads, stop_after);
        EXPECT_EQ(many.returned, one.returned) << threads << " threads";
        ASSERT_EQ(many.chunks.size(), one.chunks.size()) << threads << " threads";
        for (size_t i = 0; i < one.chunks.size(); ++i)
            EXPECT_TRUE(many.chunks[i] == one.chunks[i])
                << threads << " threads, chunk " << i << ": index " << many.chunks[i].index << ", "
                << many.chunks[i].decoded << " points, '" << many.chunks[i].reason << "'; one thread: index "
                << one.chunks[i].index << ", " << one.chunks[i].decoded << " points, '" << one.chunks[i].reason << "'";
    }
}

// The samples this reader opens that hold more than one chunk.
std::vector<std::string> samples_with_chunks()
{
    std::vector<std::string> names;
    for (const fs::directory_entry &e : fs::directory_iterator(laz_dir)) {
        if (e.path().extension() != ".laz")
            continue;
        const LazDecodedFile d = decode_laz_file(e.path());
        if (d.opened == 0 && laz_chunk_count(d.file) > 1)
            names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const testing::TestParamInfo<std::string> &info)
{
    return test_name_of(info.param.substr(0, info.param.size() - 4));
}

class LazChunksSample : public testing::TestWithParam<std::string> {};

TEST_P(LazChunksSample, SameChunksOnEveryThreadCount)
{
    const fs::path file = laz_dir / GetParam();
    const LazHandedFile one = hand_over_laz_chunks(file, 1);
    expect_whole_file(one);
    // One thread hands over what the chunk reader decodes.
    const LazDecodedFile reader = decode_laz_file(file);
    std::string records;
    for (const LazHandedChunk &c : one.chunks)
        records += c.records;
    EXPECT_TRUE(records == reader.records);
    expect_same_on_every_thread_count(file);
}

INSTANTIATE_TEST_SUITE_P(Samples, LazChunksSample, testing::ValuesIn(samples_with_chunks()), test_name);

TEST(LazChunks, TheSamplesHoldFilesOfManyChunks)
{
    const std::vector<std::string> names = samples_with_chunks();
    EXPECT_GE(names.size(), 8u);
    // More chunks than the threads keep in flight.
    EXPECT_NE(std::find(names.begin(), names.end(), "laspy_simple.copc.laz"), names.end());
    EXPECT_EQ(laz_chunk_count(decode_laz_file(laz_dir / "laspy_simple.copc.laz").file), 65u);
}

// The benchmarks' tiled files: a sample's chunks repeated make a file of
// its records repeated, handed over alike on one thread and on several.
TEST(LazChunks, TiledCopiesHoldTheRecordsRepeated)
{
    for (const char *name : {"gen_pdrf8-1.4_c300.laz", "gen_simple1_1_c500.laz"}) {
        const LazDecodedFile original = decode_laz_file(laz_dir / name);
        TempDir dir;
        write_file(dir / "tiled.laz", tile_laz_file(laz_dir / name, 5));
        const LazHandedFile one = hand_over_laz_chunks(dir / "tiled.laz", 1);
        expect_whole_file(one);
        EXPECT_EQ(one.file.point_count, 5 * original.file.point_count);
        std::string records;
        for (const LazHandedChunk &c : one.chunks)
            records += c.records;
        EXPECT_TRUE(records == original.records + original.records + original.records + original.records +
                                   original.records)
            << name;
        expect_same_on_every_thread_count(dir / "tiled.laz");
    }
}

// Damaged copies of a point-wise file (format 1, chunks of 500, 500 and 65
// points) and of a layered one (format 7, chunks of 10000, 10000 and 2600).
struct Damage {
    const char *name;
    const char *sample;
    bool layered;
    // The image made from the sample's image, its point data offset and the
    // chunk byte counts.
    std::string (*make)(std::string image, uint64_t data, const std::vector<uint32_t> &bytes);
    std::optional<uint64_t> damaged_chunk;  // the chunk that must come with a reason
    bool sequential;                        // the copy has no usable table
};
void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

uint64_t chunk_start(uint64_t data, const std::vector<uint32_t> &bytes, size_t i)
{
    uint64_t at = data + 8;
    for (size_t k = 0; k < i; ++k)
        at += bytes[k];
    return at;
}

std::string flip_in_chunk_1(std::string image, uint64_t data, const std::vector<uint32_t> &bytes, uint64_t at)
{
    image[chunk_start(data, bytes, 1) + at] ^= 0x5A;
    return image;
}

// The last chunk cut to `keep` bytes, the table rewritten to say so.
std::string cut_last_chunk(std::string image, uint64_t data, const std::vector<uint32_t> &bytes, uint32_t keep,
                           const std::vector<uint32_t> &points)
{
    const uint64_t last = chunk_start(data, bytes, bytes.size() - 1);
    std::vector<LazTableEntry> entries;
    for (size_t i = 0; i < bytes.size(); ++i)
        entries.push_back({points[i], i + 1 == bytes.size() ? keep : bytes[i]});
    image = image.substr(0, last + keep);
    patch_i64(image, data, int64_t(image.size()));
    return image + encode_chunk_table(entries, false);
}

const Damage damages[] = {
    {"pointwise, a byte flipped in chunk 1", "gen_simple1_1_c500.laz", false,
     [](std::string image, uint64_t data, const std::vector<uint32_t> &bytes) {
         return flip_in_chunk_1(std::move(image), data, bytes, 100);
     },
     1, false},
    {"pointwise, the last chunk cut", "gen_simple1_1_c500.laz", false,
     [](std::string image, uint64_t data, const std::vector<uint32_t> &bytes) {
         return cut_last_chunk(std::move(image), data, bytes, bytes[2] / 2, {500, 500, 65});
     },
     2, false},
    {"pointwise, no table: read in order", "gen_simple1_1_c500.laz", false,
     [](std::string image, uint64_t data, const std::vector<uint32_t> &) {
         patch_i64(image, data, int64_t(image.size()) + 1000);
         return image;
     },
     std::nullopt, true},
    {"pointwise, no table and a byte flipped in chunk 1", "gen_simple1_1_c500.laz", false,
     [](std::string image, uint64_t data, const std::vector<uint32_t> &bytes) {
         image = flip_in_chunk_1(std::move(image), data, bytes, 100);
         patch_i64(image, data, int64_t(image.size()) + 1000);
         return image;
     },
     1, true},
    {"layered, a byte flipped in chunk 1", "gen_simple1_4_c10000.laz", true,
     [](std::string image, uint64_t data, const std::vector<uint32_t> &bytes) {
         return flip_in_chunk_1(std::move(image), data, bytes, 40);
     },
     1, false},
    {"layered, the last chunk cut", "gen_simple1_4_c10000.laz", true,
     [](std::string image, uint64_t data, const std::vector<uint32_t> &bytes) {
         return cut_last_chunk(std::move(image), data, bytes, bytes[2] / 2, {10000, 10000, 2600});
     },
     2, false},
};

class LazChunksDamage : public testing::TestWithParam<Damage> {};

TEST_P(LazChunksDamage, SameChunksAndReasonsOnEveryThreadCount)
{
    const Damage &d = GetParam();
    const fs::path sample = laz_dir / d.sample;
    const std::string image = read_file(sample);
    TempDir dir;
    const fs::path copy = dir / "damaged.laz";
    write_file(copy, d.make(image, laz_point_data_offset(image), laz_chunk_bytes(sample)));

    const LazHandedFile one = hand_over_laz_chunks(copy, 1);
    ASSERT_EQ(one.opened, 0) << one.file.reason;
    EXPECT_EQ(one.file.sequential, d.sequential);
    for (const LazHandedChunk &c : one.chunks) {
        const bool damaged = c.decoded < laz_chunk_points(one.file, c.index);
        EXPECT_EQ(damaged, d.damaged_chunk == c.index) << "chunk " << c.index << ": " << c.reason;
    }
    if (d.sequential && d.damaged_chunk) {
        // In a file read in order nothing follows a damaged chunk.
        EXPECT_EQ(one.chunks.size(), *d.damaged_chunk + 1);
    } else {
        expect_whole_file(one);
    }
    expect_same_on_every_thread_count(copy);
}

std::string damage_name(const testing::TestParamInfo<Damage> &info)
{
    std::string name = info.param.name;
    std::string out;
    for (char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(Copies, LazChunksDamage, testing::ValuesIn(damages), damage_name);

// Small chunks are handed over in runs: a file of many more runs than the
// threads keep in flight, stopped inside a run, at the end of one and at
// the start of the next, hands over the same chunks on every thread count.
TEST(LazChunks, RunsOfSmallChunksAreHandedOverInOrder)
{
    TempDir dir;
    write_file(dir / "tiled.laz", tile_laz_file(laz_dir / "gen_simple1_1_c500.laz", 40));
    const LazHandedFile one = hand_over_laz_chunks(dir / "tiled.laz", 1);
    expect_whole_file(one);
    ASSERT_EQ(one.chunks.size(), 120u);
    for (uint64_t stop_after : {0, 1, 15, 16, 17, 119})
        expect_same_on_every_thread_count(dir / "tiled.laz", stop_after);
}

// Workers without memory for a run's records leave its chunks to the
// calling thread: the same chunks, in the same order, as on one thread.
TEST(LazChunks, WorkersShortOfMemoryLeaveChunksToTheCallingThread)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizer's allocator stands in for malloc";
    TempDir dir;
    write_file(dir / "tiled.laz", tile_laz_file(laz_dir / "gen_simple1_1_c500.laz", 40));
    const std::string file = (dir / "tiled.laz").string();
    const RunResult one = run_program({LAZ_CHUNKS_DRIVER_EXE, file, "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\nreturned 120\n"), std::string::npos) << one.out;
    // A chunk's records (500 of 28 bytes) and its decoder's models fit under
    // the limit; the records of a run of 16 chunks do not.
    for (const char *threads : {"2", "4"}) {
        const RunResult r = run_program({LAZ_CHUNKS_DRIVER_EXE, file, threads}, "",
                                        with_preload({"VELMORA_FAIL_ALLOC_OVER=150000"}, ALLOC_FAULT_PRELOAD));
        EXPECT_EQ(r.status, 0) << threads << " threads: " << r.err;
        EXPECT_EQ(r.out, one.out) << threads << " threads";
    }
}

// Chunks that claim 35,000,000 points each (980 MB of records apiece) but
// hold 500: read under a limit of memory far below one claim, on one thread
// and on two, every chunk decodes its own points and says where its bytes
// ended, exactly as without the limit. Whole address space limited through
// the shell's ulimit (RLIMIT_AS), and any single allocation over 1 MB made
// to fail.
TEST(LazChunks, ClaimedPointsTakeNoMemoryTheChunksBytesDoNotGive)
{
    if (sanitized)
        GTEST_SKIP() << "the sanitizer's allocator and shadow memory need more than the limit";
    TempDir dir;
    write_file(dir / "claims.laz", laz_claiming_points(laz_dir / "gen_simple1_1_c500.laz", 3, 0xFFFFFFFFu, 105000000));
    const std::string file = (dir / "claims.laz").string();
    const RunResult free_run = run_program({LAZ_CHUNKS_DRIVER_EXE, file, "1"});
    ASSERT_EQ(free_run.status, 0) << free_run.err;
    for (const char *reason : {" chunk 1 of 3: the compressed bytes end after 500 of 35000000 points\n",
                               " chunk 2 of 3: the compressed bytes end after 500 of 35000000 points\n",
                               " chunk 3 of 3: the compressed bytes end after 65 of 35000000 points\nreturned 3\n"})
        EXPECT_NE(free_run.out.find(reason), std::string::npos) << free_run.out;
    for (const char *threads : {"1", "2"}) {
        const RunResult limited_space = run_program(
            {"/bin/sh", "-c", "ulimit -v 524288 && exec \"$0\" \"$@\"", LAZ_CHUNKS_DRIVER_EXE, file, threads});
        EXPECT_EQ(limited_space.status, 0) << threads << " threads: " << limited_space.err;
        EXPECT_EQ(limited_space.out, free_run.out) << threads << " threads";
        const RunResult small_allocations = run_program({LAZ_CHUNKS_DRIVER_EXE, file, threads}, "",
                                                        with_preload({"VELMORA_FAIL_ALLOC_OVER=1000000"}, ALLOC_FAULT_PRELOAD));
        EXPECT_EQ(small_allocations.status, 0) << threads << " threads: " << small_allocations.err;
        EXPECT_EQ(small_allocations.out, free_run.out) << threads << " threads";
    }
}

// consume returning false on the k-th chunk: k chunks handed over and
// counted, on a file of more chunks than the threads keep in flight.
TEST(LazChunks, StopsWhereTheCallerSays)
{
    const fs::path file = laz_dir / "laspy_simple.copc.laz";
    for (uint64_t stop_after : {1, 2, 17, 64, 65}) {
        for (unsigned threads : {1, 2, 4, 8}) {
            const LazHandedFile h = hand_over_laz_chunks(file, threads, stop_after);
            EXPECT_EQ(h.returned, stop_after) << threads << " threads";
            ASSERT_EQ(h.chunks.size(), stop_after) << threads << " threads";
            for (uint64_t i = 0; i < stop_after; ++i)
                EXPECT_EQ(h.chunks[i].index, i);
        }
        expect_same_on_every_thread_count(file, stop_after);
    }
}

// An exception out of consume reaches the caller after the workers are gone.
TEST(LazChunks, AnExceptionFromTheCallerStopsTheWorkers)
{
    const fs::path file = laz_dir / "laspy_simple.copc.laz";
    for (unsigned threads : {1, 4}) {
        const LazDecodedFile d = decode_laz_file(file);
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint64_t seen = 0;
        EXPECT_THROW(laz_for_each_chunk(fd, d.file, threads,
                                        [&seen](uint64_t, const uint8_t *, const LazChunkResult &) -> bool {
                                            if (++seen == 3)
                                                throw std::runtime_error("stop");
                                            return true;
                                        }),
                     std::runtime_error);
        EXPECT_EQ(seen, 3u);
        close(fd);
    }
}

// Threads that cannot be started: the chunks are decoded on those that
// were, or on the calling thread alone, and handed over as on one thread.
TEST(LazChunks, ThreadsThatCannotStartLeaveTheWorkToFewer)
{
    const std::string file = (laz_dir / "laspy_simple.copc.laz").string();
    const RunResult one = run_program({LAZ_CHUNKS_DRIVER_EXE, file, "1"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("\nreturned 65\n"), std::string::npos) << one.out;
    for (const char *started : {"0", "1", "3"}) {
        const RunResult r = run_program({LAZ_CHUNKS_DRIVER_EXE, file, "4"}, "",
                                        with_preload({std::string("VELMORA_THREADS_FAIL_AFTER=") + started},
                                                     FAULT_PRELOAD));
        EXPECT_EQ(r.status, 0) << started << " threads started: " << r.err;
        EXPECT_EQ(r.out, one.out) << started << " threads started";
        EXPECT_EQ(r.err, "") << started << " threads started";
    }
}

// The environment variable, restored after each case.
struct ThreadsVariable {
    std::optional<std::string> saved;
    ThreadsVariable()
    {
        if (const char *v = std::getenv("VELMORA_LAZ_THREADS"))
            saved = v;
    }
    ~ThreadsVariable()
    {
        if (saved)
            setenv("VELMORA_LAZ_THREADS", saved->c_str(), 1);
        else
            unsetenv("VELMORA_LAZ_THREADS");
    }
};

// The cores this thread may run on.
unsigned allowed_cores()
{
    cpu_set_t allowed;
    EXPECT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    return unsigned(std::clamp<long>(CPU_COUNT(&allowed), 1, LAZ_MAX_THREADS));
}

TEST(LazChunks, DefaultThreadsAreTheCoresOrTheVariable)
{
    ThreadsVariable keep;
    const unsigned cores = allowed_cores();
    unsetenv("VELMORA_LAZ_THREADS");
    EXPECT_EQ(laz_default_threads(), cores);
    const struct {
        const char *value;
        unsigned threads;
    } cases[] = {{"1", 1}, {"2", 2}, {"5", 5}, {"8", 8},
                 // Not a number of threads this reader uses: the cores.
                 {"0", cores}, {"9", cores}, {"16", cores}, {"", cores}, {"two", cores}, {"2x", cores},
                 {" 2", cores}, {"-1", cores}};
    for (const auto &c : cases) {
        setenv("VELMORA_LAZ_THREADS", c.value, 1);
        EXPECT_EQ(laz_default_threads(), c.threads) << "VELMORA_LAZ_THREADS='" << c.value << "'";
    }
}

// A process held to one core (taskset, a container's CPU set) decodes on
// one thread, the fastest way there; the variable still overrides it.
TEST(LazChunks, OneAllowedCoreMeansOneThread)
{
    ThreadsVariable keep;
    unsetenv("VELMORA_LAZ_THREADS");
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    int first = 0;
    while (!CPU_ISSET(first, &before))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const unsigned threads = laz_default_threads();
    setenv("VELMORA_LAZ_THREADS", "2", 1);
    const unsigned asked = laz_default_threads();
    sched_setaffinity(0, sizeof before, &before);
    EXPECT_EQ(threads, 1u);
    EXPECT_EQ(asked, 2u);
}

}  // namespace
