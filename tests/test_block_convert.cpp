// The conversion of a file on several threads against the conversion on one:
// the same output bytes, the same console text, the same result, for files
// of many blocks, a last partial block, none or one record, hard values and
// the widest lines; the output handed the same bytes by the end of each file
// of a list, so that a disk that fills is found at the same file; and
// (through convert_driver with the fault library preloaded) reads that fail
// part way, after which the output has been handed the same lines.
#include "console_text.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include "block_convert.h"
#include "trajectory.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kThreadCounts[] = {2, 3, 4};  // 4: more than the conversion takes
constexpr int B = kBlockRecords;

// The lines of an earlier listed file, still in the line writer's buffer
// when the next file begins: they must come out first, unchanged.
const std::string kEarlierLines = "512000.000 4180000.000 1300.000 1.00000 3\n"
                                  "512001.000 4180001.000 1301.000 1.10000 3\n";

std::string expected_lines(const std::vector<TrajPos> &pts, LineShape shape, int id)
{
    switch (shape) {
    case LineShape::xyzt: return type1_lines(pts);
    case LineShape::xyzt_id: return type2_lines(pts, id);
    case LineShape::xyzt8_id: return single_lines(pts, id);
    }
    return "";
}

const char *shape_name(LineShape shape)
{
    switch (shape) {
    case LineShape::xyzt: return "xyzt";
    case LineShape::xyzt_id: return "xyzt_id";
    case LineShape::xyzt8_id: return "xyzt8_id";
    }
    return "";
}

// Values whose text is unusual: NaN of either sign, infinities, the widest
// (DBL_MAX, 1e308: 309 digits before the point), negative zero, subnormals,
// values that round up across a power of ten.
const double kHardValues[] = {
    std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    DBL_MAX, -DBL_MAX, 1e308, -1e308, -0.0, 0.0, 5e-324, -2.2250738585072014e-308,
    0.0005, 0.9999995, 9.999999995, 99999999.9995, 1e15, -123456789.123456789, 4294967296.5,
};
constexpr size_t kHardCount = sizeof kHardValues / sizeof kHardValues[0];

// Record k of the hard-value positions: each column walks the table at its
// own offset, so wide and short columns mix within and across lines.
TrajPos hard_position(size_t k)
{
    TrajPos p = traj_pos(kHardValues[(k + 5) % kHardCount], kHardValues[k % kHardCount],
                         kHardValues[(k + 3) % kHardCount], kHardValues[(k + 7) % kHardCount]);
    return p;
}

// flight: a survey flight; hard: kHardValues; widest: -DBL_MAX in every
// column for the first 4,000 records of each of the first two blocks (more
// text than a thread's buffer holds), a flight elsewhere; sixty_four: lines
// of exactly 64 bytes in list type 2 with a two-digit flight id, so that
// lines end exactly on the line writer's flush mark.
enum class Values { flight, hard, widest, sixty_four };

// "5123400000.000 4181250000.000 1385000000000.000 387412.25000 31\n"
TrajPos sixty_four_byte_line(int k)
{
    return traj_pos(387412.25 + 0.1 * k, 5123400000.0 + k, 4181250000.0 + k, 1385000000000.0 + k);
}
static_assert(kWriterFlushAt % 64 == 0, "64-byte lines end on the flush mark");

bool widest_record(int k) { return k % B < 4000 && k < 2 * B; }

std::vector<TrajPos> positions(int count, Values values)
{
    if (values == Values::flight)
        return flight_line(count, 387412.25, 512340.0, 4181250.0, 74.0, 60.0, 1385.0);
    std::vector<TrajPos> pts = flight_line(count, 387412.25, 512340.0, 4181250.0, 74.0, 60.0, 1385.0);
    for (int k = 0; k < count; ++k) {
        if (values == Values::sixty_four)
            pts[size_t(k)] = sixty_four_byte_line(k);
        else if (values == Values::hard)
            pts[size_t(k)] = hard_position(size_t(k));
        else if (widest_record(k))
            pts[size_t(k)] = traj_pos(-DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX);
    }
    return pts;
}

struct Conversion {
    TrajResult result;
    std::string console;
    std::string output;
};

// Converts file with the line writer holding earlier lines, into a fresh
// output file; the console text is what the conversion printed.
Conversion convert_file(const fs::path &file, LineShape shape, int threads, const fs::path &output)
{
    FILE *out = std::fopen(output.c_str(), "wb");
    if (out == nullptr)
        throw std::runtime_error("cannot create " + output.string());
    std::unique_ptr<char[]> buffer(new char[kWriterBytes]);
    std::memcpy(buffer.get(), kEarlierLines.data(), kEarlierLines.size());
    LineWriter w{out, buffer.get(), kEarlierLines.size(), false};
    testing::internal::CaptureStdout();
    const TrajResult result = convert_trajectory(file.c_str(), shape, &w, threads);
    std::fflush(stdout);
    const std::string console = testing::internal::GetCapturedStdout();
    const bool flushed = flush_lines(&w);
    const bool closed = std::fclose(out) == 0;
    EXPECT_TRUE(flushed && closed);
    return {result, console, read_file(output)};
}

struct BlocksCase {
    std::string name;
    int count;
    Values values;
    LineShape shape;
    int32_t header_size = 944;
    std::string trailing = "";  // bytes after the last record
    int32_t id = 23;
};

void PrintTo(const BlocksCase &c, std::ostream *os) { *os << c.name; }

std::vector<BlocksCase> blocks_cases()
{
    return {
        {"no_records", 0, Values::flight, LineShape::xyzt_id},
        {"one_record", 1, Values::flight, LineShape::xyzt8_id},
        {"one_whole_block", B, Values::flight, LineShape::xyzt},
        {"a_block_and_one_record", B + 1, Values::flight, LineShape::xyzt_id},
        {"several_blocks_and_a_partial_one", 3 * B + 5, Values::flight, LineShape::xyzt8_id},
        {"whole_blocks_only", 2 * B, Values::flight, LineShape::xyzt},
        {"more_blocks_than_threads", 4 * B + 100, Values::flight, LineShape::xyzt_id},
        {"records_after_a_longer_header_and_bytes_after_them", 2 * B + 3, Values::flight,
         LineShape::xyzt8_id, 1000, std::string(63, '\x7f')},
        {"hard_values_type_1", B + 77, Values::hard, LineShape::xyzt},
        {"hard_values_type_2", B + 77, Values::hard, LineShape::xyzt_id},
        {"hard_values_single_file", B + 77, Values::hard, LineShape::xyzt8_id},
        // Both blocks' text outgrows a thread's buffer: written in pieces.
        {"widest_lines", B + 4300, Values::widest, LineShape::xyzt8_id},
        // The first flight id of nine digits, past the eight-digit fast path.
        {"nine_digit_flight_id_type_2", B + 5, Values::flight, LineShape::xyzt_id, 944, "", 100000000},
        {"nine_digit_flight_id_single_file", B + 5, Values::flight, LineShape::xyzt8_id, 944, "", 100000000},
    };
}

class ThreadedBlocks : public testing::TestWithParam<BlocksCase> {};

TEST_P(ThreadedBlocks, SameBytesAndConsoleTextAsOneThread)
{
    const BlocksCase &c = GetParam();
    TempDir dir;
    const std::vector<TrajPos> pts = positions(c.count, c.values);
    TrajHdr hdr = flight_header(pts, c.id);
    hdr.HdrSize = c.header_size;
    const fs::path file = dir / "flight.trj";
    write_file(file, traj_file_bytes(hdr, pts, c.trailing));

    const Conversion one = convert_file(file, c.shape, 1, dir / "one.asc");
    EXPECT_EQ(one.result, TrajResult::converted);
    EXPECT_EQ(one.console, summary(file.string(), hdr));
    EXPECT_TRUE(one.output == kEarlierLines + expected_lines(pts, c.shape, c.id)) << "one thread";
    for (const int threads : kThreadCounts) {
        const Conversion many = convert_file(file, c.shape, threads, dir / "many.asc");
        EXPECT_EQ(many.result, one.result) << threads << " threads";
        EXPECT_EQ(many.console, one.console) << threads << " threads";
        EXPECT_TRUE(many.output == one.output) << threads << " threads, " << shape_name(c.shape);
    }
}

std::string blocks_case_name(const testing::TestParamInfo<BlocksCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, ThreadedBlocks, testing::ValuesIn(blocks_cases()), blocks_case_name);

// An output that takes room bytes, then fails as a full disk does.
struct Disk {
    std::string taken;
    size_t room;
};

ssize_t write_until_full(void *cookie, const char *bytes, size_t n)
{
    Disk *disk = static_cast<Disk *>(cookie);
    const size_t fits = std::min(n, disk->room - disk->taken.size());
    if (fits == 0) {
        errno = ENOSPC;
        return -1;
    }
    disk->taken.append(bytes, fits);
    return ssize_t(fits);
}

// Where a file's conversion left the output: what the system had been
// handed and what was still buffered when it returned. A failed write is
// reported by the conversion that hands the system the failing bytes, or
// when the output is closed: both ways must hand over the same bytes at the
// end of every file.
struct FileEnd {
    TrajResult result;
    size_t handed_over;
    size_t buffered;
    bool operator==(const FileEnd &) const = default;
};

void PrintTo(const FileEnd &e, std::ostream *os)
{
    *os << "result " << int(e.result) << ", " << e.handed_over << " bytes handed over, " << e.buffered
        << " buffered";
}

struct ListRun {
    std::vector<FileEnd> ends;
    std::string console;
    std::string disk;
    bool closed;
};

// Converts files in turn into one output, as a list is converted, after
// the earlier lines, until one is not converted; then closes the output.
ListRun convert_list(const std::vector<fs::path> &files, LineShape shape, int threads, size_t room)
{
    Disk disk{"", room};
    FILE *out = fopencookie(&disk, "w", {nullptr, write_until_full, nullptr, nullptr});
    if (out == nullptr)
        throw std::runtime_error("fopencookie failed");
    std::unique_ptr<char[]> buffer(new char[kWriterBytes]);
    std::memcpy(buffer.get(), kEarlierLines.data(), kEarlierLines.size());
    LineWriter w{out, buffer.get(), kEarlierLines.size(), false};
    ListRun run;
    testing::internal::CaptureStdout();
    for (const fs::path &file : files) {
        const TrajResult result = convert_trajectory(file.c_str(), shape, &w, threads);
        run.ends.push_back({result, disk.taken.size(), w.used});
        if (result != TrajResult::converted)
            break;
    }
    std::fflush(stdout);
    run.console = testing::internal::GetCapturedStdout();
    const bool flushed = flush_lines(&w);
    run.closed = std::fclose(out) == 0 && flushed;
    run.disk = disk.taken;
    return run;
}

// Two flights of several blocks each, and the text they make after the
// earlier lines.
struct TwoFlights {
    TempDir dir;
    std::vector<fs::path> files;
    std::string console;
    std::string text = kEarlierLines;

    TwoFlights()
    {
        const int counts[] = {4 * B + 9, B + 3};
        for (int k = 0; k < 2; ++k) {
            const std::vector<TrajPos> pts =
                flight_line(counts[k], 1000.0 * k, 512000.0, 4180000.0 + k, 74.0, 60.0, 1300.0);
            const TrajHdr hdr = flight_header(pts, 7 + k);
            files.push_back(dir / ("flight" + std::to_string(k) + ".trj"));
            write_file(files.back(), traj_file_bytes(hdr, pts));
            console += summary(files.back().string(), hdr);
            text += type2_lines(pts, 7 + k);
        }
    }
};

TEST(ThreadedWrites, HandOverTheSameBytesByTheEndOfEachFile)
{
    const TwoFlights flights;
    const ListRun one = convert_list(flights.files, LineShape::xyzt_id, 1, SIZE_MAX);
    EXPECT_EQ(one.console, flights.console);
    EXPECT_TRUE(one.disk == flights.text);
    EXPECT_TRUE(one.closed);
    for (const int threads : kThreadCounts) {
        const ListRun many = convert_list(flights.files, LineShape::xyzt_id, threads, SIZE_MAX);
        EXPECT_EQ(many.ends, one.ends) << threads << " threads";
        EXPECT_EQ(many.console, one.console) << threads << " threads";
        EXPECT_TRUE(many.disk == one.disk) << threads << " threads";
        EXPECT_TRUE(many.closed) << threads << " threads";
    }
}

struct FullDiskCase {
    std::string name;
    int line;      // the disk fills inside this line of the text (the earlier lines first)
    size_t extra;  // that many bytes of it fit
    int found_by;  // the file whose conversion finds the failure; 2: the close
};

void PrintTo(const FullDiskCase &c, std::ostream *os) { *os << c.name; }

// Where line n of text begins.
size_t line_start(const std::string &text, int n)
{
    size_t at = 0;
    for (int k = 0; k < n; ++k)
        at = text.find('\n', at) + 1;
    return at;
}

class ThreadedWriteFailure : public testing::TestWithParam<FullDiskCase> {};

// The disk fills part way: the failure is found at the same file (or at
// the close) as on one thread, nothing is printed by the conversion itself,
// and the disk holds as much of the text as fitted.
TEST_P(ThreadedWriteFailure, FoundWhereOneThreadFindsIt)
{
    const FullDiskCase &c = GetParam();
    const TwoFlights flights;
    const size_t room = line_start(flights.text, c.line) + c.extra;
    ASSERT_LT(room, flights.text.size());

    const ListRun one = convert_list(flights.files, LineShape::xyzt_id, 1, room);
    EXPECT_TRUE(one.disk == flights.text.substr(0, room));
    EXPECT_FALSE(one.closed);
    EXPECT_EQ(one.console, flights.console.substr(0, one.console.size()));
    ASSERT_EQ(one.ends.size(), size_t(std::min(c.found_by + 1, 2)));
    EXPECT_EQ(one.ends.back().result, c.found_by == 2 ? TrajResult::converted : TrajResult::write_failed);
    for (const int threads : kThreadCounts) {
        const ListRun many = convert_list(flights.files, LineShape::xyzt_id, threads, room);
        EXPECT_EQ(many.ends, one.ends) << threads << " threads";
        EXPECT_EQ(many.console, one.console) << threads << " threads";
        EXPECT_TRUE(many.disk == one.disk) << threads << " threads";
        EXPECT_FALSE(many.closed) << threads << " threads";
    }
}

constexpr int kEarlier = 2;                    // lines before the first flight's
constexpr int kSecond = kEarlier + 4 * B + 9;  // the second flight's first line
constexpr int kEnd = kSecond + B + 3;

std::vector<FullDiskCase> full_disk_cases()
{
    return {
        {"inside_the_earlier_lines", 0, 10, 0},
        {"inside_the_first_block", kEarlier + 5000, 7, 0},
        {"at_the_end_of_the_first_block", kEarlier + B, 0, 0},
        {"inside_the_fourth_block", kEarlier + 3 * B + 700, 20, 0},
        {"in_the_last_lines_of_the_first_file", kSecond - 4, 3, 1},
        {"at_the_start_of_the_second_file", kSecond + 10, 5, 1},
        {"in_the_last_lines_of_the_second_file", kEnd - 3, 1, 2},
    };
}

std::string full_disk_case_name(const testing::TestParamInfo<FullDiskCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(FullDisk, ThreadedWriteFailure, testing::ValuesIn(full_disk_cases()), full_disk_case_name);

// Four blocks, the last one partial; faults staged after the first read
// reach every way of converting.
const int kFaultyCount = 3 * B + 500;
const long long kRecordsAt = 944;

struct FaultCase {
    std::string name;
    std::string file;           // failing.trj or shrinking.trj, as the fault library wants
    std::vector<std::string> env;
    std::string output;         // "" for a file holding the earlier lines; else a path to link to
    std::string tail;           // printed after the header summary
    int status;
    int formatted;              // records whose lines were made before the failure
    Values values = Values::flight;
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

std::string read_failure(const std::string &name)
{
    return "\nFailed to read the positions of file " + name + "\nrefused\n";
}

std::string offset_env(const char *variable, long long offset)
{
    return std::string(variable) + "=" + std::to_string(offset);
}

// How much of text a line writer has handed its output once it has been
// given all of it: up to the end of the last line that filled its buffer to
// kWriterFlushAt.
size_t handed_over(const std::string &text)
{
    size_t start = 0;
    while (text.size() - start >= kWriterFlushAt)
        start = text.find('\n', start + kWriterFlushAt - 1) + 1;
    return start;
}

std::vector<FaultCase> fault_cases()
{
    const char *fail = "SELVARONT_FAIL_READS_PAST";
    const char *shrink = "SELVARONT_SHRINK_TO";
    const long long end = kRecordsAt + kFaultyCount * 64LL;
    return {
        {"read_error_in_the_second_block", "failing.trj", {offset_env(fail, kRecordsAt + (B + 10) * 64LL)}, "",
         read_failure("failing.trj"), 1, B},
        {"read_error_in_the_third_block", "failing.trj", {offset_env(fail, kRecordsAt + (2 * B + 1) * 64LL)}, "",
         read_failure("failing.trj"), 1, 2 * B},
        {"read_error_in_the_last_record", "failing.trj", {offset_env(fail, end - 1)}, "",
         read_failure("failing.trj"), 1, 3 * B},
        {"file_cut_in_the_second_block_while_read", "shrinking.trj",
         {offset_env(shrink, kRecordsAt + (B + 100) * 64LL)}, "", read_failure("shrinking.trj"), 1, B},
        {"file_cut_inside_its_last_record_while_read", "shrinking.trj", {offset_env(shrink, end - 54)}, "",
         read_failure("shrinking.trj"), 1, 3 * B},
        {"read_error_past_the_records", "failing.trj", {offset_env(fail, end)}, "", "converted\n", 0,
         kFaultyCount},
        {"output_on_a_full_device", "failing.trj", {}, "/dev/full", "write failed\n", 1, 0},
        // Every fourth line of a block ends exactly on the flush mark: a
        // flush that ended one line late would hand over a different text.
        {"read_error_in_the_third_block_lines_ending_on_the_flush_mark", "failing.trj",
         {offset_env(fail, kRecordsAt + (2 * B + 1) * 64LL)}, "", read_failure("failing.trj"), 1, 2 * B,
         Values::sixty_four},
        {"lines_ending_on_the_flush_mark_converted_whole", "failing.trj", {}, "", "converted\n", 0, kFaultyCount,
         Values::sixty_four},
    };
}

class ThreadedFaults : public testing::TestWithParam<FaultCase> {};

// The output, holding an earlier file's lines, is handed the same bytes as
// on one thread: after a failed read, the lines up to the writer's last
// flush before it.
TEST_P(ThreadedFaults, SameConsoleTextAndOutputAsOneThread)
{
    const FaultCase &c = GetParam();
    if (!c.output.empty() && !fs::exists(c.output))
        GTEST_SKIP() << "no " << c.output << " here";
    const std::vector<TrajPos> pts = positions(kFaultyCount, c.values);
    const TrajHdr hdr = flight_header(pts, 31);
    const std::string made = expected_lines({pts.begin(), pts.begin() + c.formatted}, LineShape::xyzt_id, 31);
    if (c.values == Values::sixty_four) {
        ASSERT_EQ(expected_lines({pts.front(), pts.back()}, LineShape::xyzt_id, 31).size(), 128u);
    }
    const std::string expected_out =
        kEarlierLines + (c.formatted == kFaultyCount ? made : made.substr(0, handed_over(made)));

    for (const int threads : {1, 2, 3, 4}) {
        TempDir dir;  // the file is cut by some faults: a fresh one each time
        write_file(dir / c.file, traj_file_bytes(hdr, pts));
        if (c.output.empty())
            write_file(dir / "out.asc", kEarlierLines);
        else
            fs::create_symlink(c.output, dir / "out.asc");
        const RunResult r = run_program({CONVERT_DRIVER_EXE, std::to_string(threads), "2", c.file, "out.asc"},
                                        dir.path.string(), with_preload(c.env, FAULT_PRELOAD));
        EXPECT_EQ(r.out, summary(c.file, hdr) + c.tail) << threads << " threads";
        EXPECT_EQ(r.status, c.status) << threads << " threads";
        EXPECT_EQ(r.err, "") << threads << " threads";
        if (c.output.empty()) {
            const std::string out = read_file(dir / "out.asc");
            EXPECT_TRUE(out == expected_out) << threads << " threads: " << out.size() << " bytes, "
                                             << expected_out.size() << " expected";
        }
    }
}

std::string fault_case_name(const testing::TestParamInfo<FaultCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Faults, ThreadedFaults, testing::ValuesIn(fault_cases()), fault_case_name);

TEST(ConversionThreads, AtLeastOneAtMostTheLimitWhateverTheMachine)
{
    EXPECT_GE(conversion_threads(), 1);
    EXPECT_LE(conversion_threads(), kMaxConversionThreads);
}

}  // namespace
