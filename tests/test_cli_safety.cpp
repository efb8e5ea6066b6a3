// Runs that must not destroy data: the built program on links, folders,
// FIFOs, sockets, long names, files that fail while they are read, full
// disks and failed flushes, closed standard descriptors. Rows of the safety
// table (safety_table.h); the output written ahead to disk; FIFO outputs
// and owners.
#include "bad_trajectories.h"
#include "safety_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

using namespace safety_table;

namespace {

// More records than one read block: the lines of the first block fill the
// line buffer past its flush mark before the second block is read.
const Flight kShrinking = make_flight("shrinking.trj", 70000, 23, 5000.0);
static_assert(size_t(traj_records_per_block) * 26 > kWriterFlushAt,
              "26 bytes, the shortest line: the first block is flushed before the second is read");
// The file keeps the first block and 100 records of the second.
const long long kShrinkTo = 944 + (traj_records_per_block + 100) * 64LL;

const std::string kName80 = std::string(76, 'n') + ".trj";

std::vector<std::string> shrink_env()
{
    return {std::string("SELVARONT_SHRINK_TO=") + std::to_string(kShrinkTo)};
}

std::vector<std::string> failing_list_env() { return {"SELVARONT_FAIL_LIST_READS=1"}; }

// A disk that fills after the given number of bytes of the run's output.
std::vector<std::string> full_at(long long bytes) { return {"SELVARONT_FULL_AT=" + std::to_string(bytes)}; }

// The header refusals of the malformed corpus, for a single trajectory and
// as the third listed file, each with an earlier output that must stay.
void add_header_refusals(std::vector<SafetyCase> &cases)
{
    for (const BadFile &bad : kBadFiles) {
        const std::string name = bad.name;
        const std::string stem = name.substr(0, name.size() - 4);
        const Entry copy{Entry::copy, name, bad_dir() + "/" + name};
        const Entry earlier{Entry::file, "out.asc", kEarlier};
        cases.push_back({"header_refused_single_" + stem, {copy, earlier}, {name, "out.asc", "1"},
                         checks_of(name) + refusal_of(bad), kFailed, {"out.asc", name}, {}});
        cases.push_back({"header_refused_third_listed_" + stem,
                         {copy, earlier, {Entry::file, "list.txt", "a.trj b.trj " + name + "\n"}},
                         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + refusal_of(bad), kFailed,
                         {"out.asc", "list.txt"}, {}});
    }
}

// A list of well over one read of 64 KiB, all of whose names exist.
std::string long_list()
{
    std::string text;
    while (text.size() < 200000)
        text += "a.trj b.trj\n";
    return text;
}

std::vector<SafetyCase> safety_cases()
{
    const std::string victim = bytes_of(kA);
    std::vector<SafetyCase> cases = {
        // The output named in the list, in every shape: refused before the
        // output is opened, so the file survives.
        {"listed_name_is_the_output",
         {{Entry::file, "keep.asc", victim}, {Entry::file, "list.txt", "keep.asc\n"}},
         {"list.txt", "keep.asc", "2"}, checks_of("list.txt") + same("keep.asc"), kFailed,
         {"keep.asc", "list.txt"}, {}},
        {"second_listed_name_is_the_output",
         {{Entry::file, "keep.asc", victim}, {Entry::file, "list.txt", "a.trj keep.asc b.trj\n"}},
         {"list.txt", "keep.asc", "2"}, checks_of("list.txt") + same("keep.asc"), kFailed,
         {"keep.asc", "a.trj"}, {}},
        {"output_is_a_symbolic_link_to_a_listed_file",
         {{Entry::file, "victim.trj", victim}, {Entry::symlink, "out.asc", "victim.trj"},
          {Entry::file, "list.txt", "victim.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + same("victim.trj"), kFailed,
         {"victim.trj"}, {}},
        {"listed_symbolic_link_to_the_output",
         {{Entry::file, "out.asc", kEarlier}, {Entry::symlink, "link.trj", "out.asc"},
          {Entry::file, "list.txt", "a.trj link.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + same("link.trj"), kFailed,
         {"out.asc"}, {}},
        {"output_is_a_hard_link_to_a_listed_file",
         {{Entry::file, "victim.trj", victim}, {Entry::hard_link, "out.asc", "victim.trj"},
          {Entry::file, "list.txt", "b.trj victim.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + same("victim.trj"), kFailed,
         {"victim.trj"}, {}},
        // A link that leads to where the output will be made.
        {"listed_link_to_an_output_not_yet_created",
         {{Entry::symlink, "link.trj", "out.asc"}, {Entry::file, "list.txt", "a.trj link.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + same("link.trj"), kFailed,
         {}, {"out.asc"}},

        // Inputs that cannot be opened: the output is neither truncated nor created.
        {"missing_trajectory_keeps_the_output",
         {{Entry::file, "out.asc", kEarlier}},
         {"missing.trj", "out.asc", "1"}, checks_of("missing.trj") + not_readable("missing.trj"), kFailed,
         {"out.asc"}, {}},
        {"missing_list_keeps_the_output",
         {{Entry::file, "out.asc", kEarlier}},
         {"missing.txt", "out.asc", "2"}, checks_of("missing.txt") + not_readable("missing.txt"), kFailed,
         {"out.asc"}, {}},
        {"missing_trajectory_creates_no_output",
         {},
         {"missing.trj", "out.asc", "1"}, checks_of("missing.trj") + not_readable("missing.trj"), kFailed,
         {}, {"out.asc"}},
        {"missing_list_creates_no_output",
         {},
         {"missing.txt", "out.asc", "2"}, checks_of("missing.txt") + not_readable("missing.txt"), kFailed,
         {}, {"out.asc"}},
        // An output that could not be written is still reported first.
        {"output_folder_missing_and_trajectory_missing",
         {},
         {"missing.trj", "no/such/out.asc", "1"}, checks_of("missing.trj") + not_writable("no/such/out.asc"), kFailed,
         {}, {"no"}},
        {"output_is_a_folder_and_list_is_a_folder",
         {{Entry::folder, "outdir.asc"}, {Entry::folder, "dlist.txt"}},
         {"dlist.txt", "outdir.asc", "1"}, checks_of("dlist.txt") + not_writable("outdir.asc"), kFailed,
         {}, {}},
        // A FIFO output without a reader cannot be opened: reported first.
        {"output_fifo_without_reader_and_trajectory_missing",
         {{Entry::fifo, "pipe.asc"}},
         {"missing.trj", "pipe.asc", "1"}, checks_of("missing.trj") + not_writable("pipe.asc"), kFailed,
         {}, {}},

        // Folders, FIFOs without a writer, sockets and devices are refused by
        // name without blocking, listed ones too, before anything is converted.
        {"folder_as_list",
         {{Entry::folder, "dlist.txt"}, {Entry::file, "out.asc", kEarlier}},
         {"dlist.txt", "out.asc", "2"}, checks_of("dlist.txt") + not_regular("dlist.txt"), kFailed,
         {"out.asc"}, {}},
        {"folder_as_trajectory",
         {{Entry::folder, "folder.trj"}},
         {"folder.trj", "out.asc", "1"}, checks_of("folder.trj") + not_regular("folder.trj"), kFailed,
         {}, {"out.asc"}},
        {"folder_named_in_list",
         {{Entry::folder, "folder.trj"}, {Entry::file, "list.txt", "a.trj folder.trj b.trj\n"},
          {Entry::file, "out.asc", kEarlier}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + not_regular("folder.trj"), kFailed, {"out.asc"}, {}},
        {"fifo_as_list",
         {{Entry::fifo, "pipe.txt"}, {Entry::file, "out.asc", kEarlier}},
         {"pipe.txt", "out.asc", "2"}, checks_of("pipe.txt") + not_regular("pipe.txt"), kFailed,
         {"out.asc"}, {}},
        {"fifo_as_trajectory",
         {{Entry::fifo, "pipe.trj"}, {Entry::file, "out.asc", kEarlier}},
         {"pipe.trj", "out.asc", "1"}, checks_of("pipe.trj") + not_regular("pipe.trj"), kFailed,
         {"out.asc"}, {}},
        {"fifo_named_in_list",
         {{Entry::fifo, "pipe.trj"}, {Entry::file, "list.txt", "a.trj pipe.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + not_regular("pipe.trj"), kFailed, {}, {"out.asc"}},
        {"socket_as_list",
         {{Entry::socket, "sock.txt"}, {Entry::file, "out.asc", kEarlier}},
         {"sock.txt", "out.asc", "2"}, checks_of("sock.txt") + not_regular("sock.txt"), kFailed,
         {"out.asc"}, {}},
        {"socket_named_in_list",
         {{Entry::socket, "sock.trj"}, {Entry::file, "list.txt", "a.trj sock.trj\n"}},
         {"list.txt", "out.asc", "1"}, checks_of("list.txt") + not_regular("sock.trj"), kFailed, {}, {"out.asc"}},
        {"device_as_trajectory",
         {{Entry::symlink, "null.trj", "/dev/null"}},
         {"null.trj", "out.asc", "1"}, checks_of("null.trj") + not_regular("null.trj"), kFailed,
         {}, {"out.asc"}},

        // Every listed name is checked before anything is converted.
        {"long_listed_name_later_in_the_list",
         {{Entry::file, kName80, bytes_of(kB)}, {Entry::file, "out.asc", kEarlier},
          {Entry::file, "list.txt", "a.trj\n" + kName80 + "\nb.trj\n"}},
         {"list.txt", "out.asc", "1"},
         checks_of("list.txt") + "\nFile name " + kName80 + " in list list.txt is longer than 79 characters\n",
         kFailed, {"out.asc"}, {}},
        {"list_read_error",
         {{Entry::file, "failing.txt", long_list()}, {Entry::file, "out.asc", kEarlier}},
         {"failing.txt", "out.asc", "1"}, checks_of("failing.txt") + "\nFailed to read list file failing.txt\n",
         kFailed, {"out.asc"}, {}, {}, failing_list_env()},

        // A file that fails during the conversion, after lines of it and of
        // earlier files were written out: the earlier output stays whole, or
        // none is made.
        {"listed_file_shrinking_while_read",
         {{Entry::file, "shrinking.trj", bytes_of(kShrinking)},
          {Entry::file, "list.txt", "a.trj shrinking.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"},
         checks_of("list.txt") + summary("a.trj", kA.hdr) + summary("shrinking.trj", kShrinking.hdr) +
             "\nFailed to read the positions of file shrinking.trj\n",
         kFailed, {}, {"out.asc"}, {}, shrink_env()},
        {"listed_file_shrinking_while_read_keeps_the_output",
         {{Entry::file, "shrinking.trj", bytes_of(kShrinking)},
          {Entry::file, "list.txt", "a.trj shrinking.trj b.trj\n"}, {Entry::file, "out.asc", kEarlier}},
         {"list.txt", "out.asc", "2"},
         checks_of("list.txt") + summary("a.trj", kA.hdr) + summary("shrinking.trj", kShrinking.hdr) +
             "\nFailed to read the positions of file shrinking.trj\n",
         kFailed, {"out.asc"}, {}, {}, shrink_env()},
        {"trajectory_shrinking_while_read",
         {{Entry::file, "shrinking.trj", bytes_of(kShrinking)}, {Entry::file, "out.asc", kEarlier}},
         {"shrinking.trj", "out.asc", "2"},
         checks_of("shrinking.trj") + summary("shrinking.trj", kShrinking.hdr) +
             "\nFailed to read the positions of file shrinking.trj\n",
         kFailed, {"out.asc"}, {}, {}, shrink_env()},

        // Listed names are opened as they stand, from the working folder,
        // not from the list's folder.
        {"listed_names_are_relative_to_the_working_folder",
         {{Entry::file, "survey/a.trj", bytes_of(kC)}, {Entry::file, "survey/list.txt", "a.trj\n"}},
         {"survey/list.txt", "out.asc", "2"}, checks_of("survey/list.txt") + summary("a.trj", kA.hdr) + kDone, 0,
         {}, {}, {{"out.asc", type2_lines(kA.pts, 17)}}},
        {"listed_name_is_not_looked_up_in_the_list_folder",
         {{Entry::removed, "a.trj"}, {Entry::file, "survey/a.trj", bytes_of(kC)},
          {Entry::file, "survey/list.txt", "a.trj\n"}},
         {"survey/list.txt", "out.asc", "2"}, checks_of("survey/list.txt") + not_readable("a.trj"), kFailed,
         {}, {"out.asc"}},

        // Write failures: the earlier output stays whole, no temporary file
        // is left. A full disk when the last lines are written out, or in
        // the middle of a long list; a device that loses the flush to disk.
        {"disk_full_at_the_end",
         {{Entry::file, "out.asc", kEarlier}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + "\nFailed to write to file out.asc\n",
         kFailed, {"out.asc"}, {}, {}, full_at(100)},
        {"disk_full_during_a_list",
         {{Entry::file, "long.trj", bytes_of(kLong)}, {Entry::file, "list.txt", "a.trj long.trj b.trj\n"},
          {Entry::file, "out.asc", kEarlier}},
         {"list.txt", "out.asc", "2"},
         checks_of("list.txt") + summary("a.trj", kA.hdr) + summary("long.trj", kLong.hdr) +
             "\nFailed to write to file out.asc\n",
         kFailed, {"out.asc"}, {}, {}, full_at(1000000)},
        {"disk_full_without_an_earlier_output",
         {},
         {"a.trj", "out.asc", "2"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + "\nFailed to write to file out.asc\n",
         kFailed, {}, {"out.asc"}, {}, full_at(0)},
        {"flush_to_disk_fails",
         {{Entry::file, "out.asc", kEarlier}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + "\nFailed to write to file out.asc\n",
         kFailed, {"out.asc"}, {}, {}, {"VELMORA_FAIL_FSYNC=1"}},

        // Standard output closed: the output file never takes its place, so
        // no console text goes into it.
        {"closed_standard_output_in_list_mode",
         {{Entry::file, "list.txt", "a.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"}, "", 0, {}, {},
         {{"out.asc", type2_lines(kA.pts, 17) + type2_lines(kB.pts, 18)}}, {}, shell_first("exec >&-")},

        // What is replaced is the file the output's name leads to: a link
        // stays a link, the permission bits stay, other names of a hard
        // linked output keep the old content.
        {"symbolic_link_output_stays_a_link",
         {{Entry::file, "data/flights.asc", kEarlier}, {Entry::symlink, "out.asc", "data/flights.asc"}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {{"data/flights.asc", single_lines(kA.pts, 17)}}, {}, {}, {"out.asc"}},
        {"chain_of_links_to_a_new_output",
         {{Entry::folder, "data"}, {Entry::symlink, "out.asc", "data/link.asc"},
          {Entry::symlink, "data/link.asc", "new.asc"}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {{"data/new.asc", single_lines(kA.pts, 17)}}, {}, {}, {"out.asc", "data/link.asc"}},
        {"permission_bits_are_kept",
         {{Entry::file, "out.asc", kEarlier, 0604}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {{"out.asc", single_lines(kA.pts, 17)}}, {}, {}, {}, {{"out.asc", 0604}}},
        {"new_output_gets_0666_less_the_umask",
         {},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {{"out.asc", single_lines(kA.pts, 17)}}, {}, shell_first("umask 027"), {}, {{"out.asc", 0640}}},
        {"hard_linked_output_keeps_its_other_name",
         {{Entry::file, "out.asc", kEarlier}, {Entry::hard_link, "other.asc", "out.asc"}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {"other.asc"}, {},
         {{"out.asc", single_lines(kA.pts, 17)}}},

        // Outputs that are not regular files are written as they stand.
        {"output_fifo_without_reader",
         {{Entry::fifo, "pipe.asc"}},
         {"a.trj", "pipe.asc", "1"}, checks_of("a.trj") + not_writable("pipe.asc"), kFailed, {}, {}},
        {"output_link_to_dev_null",
         {{Entry::symlink, "out.asc", "/dev/null"}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {}, {}, {}, {"out.asc"}},

        // No temporary file can be made beside an output whose name is as
        // long as a name may be: it is written in place, and a failed run
        // leaves it empty.
        {"output_written_in_place",
         {{Entry::file, kLongOutput, kEarlier}},
         {"a.trj", kLongOutput, "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {{kLongOutput, single_lines(kA.pts, 17)}}},
        {"output_written_in_place_is_left_empty_by_a_failure",
         {{Entry::file, "shrinking.trj", bytes_of(kShrinking)}, {Entry::file, kLongOutput, kEarlier},
          {Entry::file, "list.txt", "a.trj shrinking.trj\n"}},
         {"list.txt", kLongOutput, "2"},
         checks_of("list.txt") + summary("a.trj", kA.hdr) + summary("shrinking.trj", kShrinking.hdr) +
             "\nFailed to read the positions of file shrinking.trj\n",
         kFailed, {}, {}, {{kLongOutput, ""}}, shrink_env()},

        // An output the user may not write, in a folder they may write.
        {"read_only_output_in_a_writable_folder",
         {{Entry::file, "out.asc", kEarlier, 0444}},
         {"a.trj", "out.asc", "1"}, checks_of("a.trj") + not_writable("out.asc"), kFailed, {"out.asc"}, {},
         {}, {}, {}, {}, {}, Runner::ordinary_user},

        // A folder the user may not write into takes no temporary file: an
        // output there that the user may write is written in place.
        {"output_in_a_folder_the_user_may_not_write",
         {{Entry::file, "locked/out.asc", kEarlier, 0666}, {Entry::folder, "locked", "", 0555}},
         {"a.trj", "locked/out.asc", "1"}, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone, 0, {}, {},
         {{"locked/out.asc", single_lines(kA.pts, 17)}}, {}, {}, {}, {}, Runner::ordinary_user},

        // A list too large to hold is refused by name, not by an abort.
        {"list_too_large_to_hold",
         {{Entry::sparse, "big.txt", "", 0, 600u << 20}, {Entry::file, "out.asc", kEarlier}},
         {"big.txt", "out.asc", "1"}, checks_of("big.txt") + "\nFailed to read list file big.txt\n", kFailed,
         {"out.asc"}, {}, {}, {}, shell_first("ulimit -v 262144"), {}, {}, Runner::memory_limit},
    };
    add_header_refusals(cases);
    return cases;
}

class CliSafety : public testing::TestWithParam<SafetyCase> {};

TEST_P(CliSafety, LeavesFilesAsStated)
{
    check_safety_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Refusals, CliSafety, testing::ValuesIn(safety_cases()), case_name);

// The disk is asked to write a new output while its lines come, in
// consecutive ranges of 8 MiB or more, so that the final flush waits only
// for the rest; an output that is not a new file is not asked. Whatever was
// asked, a failed final flush still leaves the earlier output.
struct WriteBehindCase {
    std::string name;
    bool output_is_dev_null;
    std::vector<std::string> env;
    std::string console_end;
    int status;
    bool asks_the_disk;
};

void PrintTo(const WriteBehindCase &c, std::ostream *os) { *os << c.name; }

class CliWriteBehind : public testing::TestWithParam<WriteBehindCase> {};

// The "<offset> <bytes>" lines of the writeback log, as pairs.
std::vector<std::pair<long long, long long>> writeback_requests(const fs::path &log)
{
    std::vector<std::pair<long long, long long>> requests;
    if (!fs::exists(log))
        return requests;
    std::istringstream lines(read_file(log));
    long long offset, bytes;
    while (lines >> offset >> bytes)
        requests.emplace_back(offset, bytes);
    return requests;
}

TEST_P(CliWriteBehind, AsksTheDiskAheadOnlyForANewFile)
{
    const WriteBehindCase &c = GetParam();
    TempDir dir;
    const Flight east = make_flight("east.trj", 200000, 41, 1000.0);  // 11 MB of lines
    write_file(dir / east.name, bytes_of(east));
    if (c.output_is_dev_null)
        fs::create_symlink("/dev/null", dir / "out.asc");
    else
        write_file(dir / "out.asc", kEarlier);
    std::vector<std::string> env = c.env;
    env.push_back("SELVARONT_LOG_WRITEBACK=" + (dir / "writeback.log").string());

    const RunResult r = run_program({SELVARONT_EXE, "east.trj", "out.asc", "1"}, dir.path.string(),
                                    with_preload(env, FAULT_PRELOAD));
    EXPECT_EQ(r.out, checks_of("east.trj") + summary("east.trj", east.hdr) + c.console_end);
    EXPECT_EQ(r.status, c.status);
    const std::string lines = single_lines(east.pts, 41);
    if (!c.output_is_dev_null) {
        EXPECT_EQ(read_file(dir / "out.asc"), c.status == 0 ? lines : kEarlier);
    }
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});

    const auto requests = writeback_requests(dir / "writeback.log");
    EXPECT_EQ(!requests.empty(), c.asks_the_disk);
    long long asked_to = 0;
    for (const auto &[offset, bytes] : requests) {
        EXPECT_EQ(offset, asked_to);
        EXPECT_GE(bytes, 8ll << 20);
        asked_to = offset + bytes;
    }
    EXPECT_LE(asked_to, (long long)lines.size());
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliWriteBehind,
    testing::Values(WriteBehindCase{"new_file_replacing_an_output", false, {}, kDone, 0, true},
                    WriteBehindCase{"final_flush_fails", false, {"VELMORA_FAIL_FSYNC=1"},
                                    "\nFailed to write to file out.asc\n", kFailed, true},
                    WriteBehindCase{"link_to_dev_null", true, {}, kDone, 0, false}),
    [](const testing::TestParamInfo<WriteBehindCase> &info) { return info.param.name; });

}  // namespace

namespace {

// A FIFO that a process reads is written directly, and stays a FIFO.
TEST(CliFifoOutput, WrittenWhenSomethingReadsIt)
{
    TempDir dir;
    write_file(dir / "a.trj", bytes_of(kA));
    ASSERT_EQ(mkfifo((dir / "pipe.asc").c_str(), 0644), 0);
    const int reader = open((dir / "pipe.asc").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    const RunResult r = run_program({SELVARONT_EXE, "a.trj", "pipe.asc", "1"}, dir.path.string());
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = read(reader, chunk, sizeof chunk)) > 0)
        got.append(chunk, size_t(n));
    close(reader);

    EXPECT_EQ(r.out, checks_of("a.trj") + summary("a.trj", kA.hdr) + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(got, single_lines(kA.pts, 17));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.asc"));
}

// Root rewriting another user's output gives the new file that user and group.
TEST(CliOwner, KeptWhenTheUserMaySetIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    write_file(dir / "a.trj", bytes_of(kA));
    write_file(dir / "out.asc", kEarlier);
    ASSERT_EQ(chown((dir / "out.asc").c_str(), 65534, 65534), 0);

    const RunResult r = run_program({SELVARONT_EXE, "a.trj", "out.asc", "1"}, dir.path.string());
    struct stat st;
    ASSERT_EQ(stat((dir / "out.asc").c_str(), &st), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir / "out.asc"), single_lines(kA.pts, 17));
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

}  // namespace
