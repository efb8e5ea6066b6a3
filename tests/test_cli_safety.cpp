// Runs that must not destroy data: the built program on links, folders,
// FIFOs, sockets, long names and files that fail while they are read. Each
// row compares the whole stdout and the exit status, and checks which files
// are left byte for byte as they were, which are not created, and what the
// output holds afterwards.
#include "console_text.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One thing to put in the run's folder before the run.
struct Entry {
    enum Kind { file, symlink, hard_link, fifo, folder, socket, removed } kind;
    std::string path;
    std::string bytes = "";  // a file's contents, or a link's target
};

struct SafetyCase {
    std::string name;
    std::vector<Entry> setup;            // after a.trj and b.trj, always there first
    std::vector<std::string> args;       // after the program
    std::string out;                     // whole standard output
    int status;
    std::vector<std::string> unchanged;  // byte for byte as before the run
    std::vector<std::string> absent;     // not created by the run
    std::vector<std::pair<std::string, std::string>> holds = {};  // file, its bytes after the run
    std::vector<std::string> env = {};   // read faults staged by the preloaded library
};

void PrintTo(const SafetyCase &c, std::ostream *os)
{
    *os << c.name;
}

const Flight kA = make_flight("a.trj", 4, 17, 387412.25);
const Flight kB = make_flight("b.trj", 3, 18, 388020.5);
const Flight kC = make_flight("c.trj", 2, 19, 390001.0);

std::string bytes_of(const Flight &f) { return traj_file_bytes(f.hdr, f.pts); }

// More records than one read block: the lines of the first block fill the
// line buffer past its flush mark before the second block is read.
const Flight kShrinking = make_flight("shrinking.trj", 70000, 23, 5000.0);
static_assert(size_t(kRecordsPerBlock) * 26 > kWriterFlushAt,
              "26 bytes, the shortest line: the first block is flushed before the second is read");
// The file keeps the first block and 100 records of the second.
const long long kShrinkTo = 944 + (kRecordsPerBlock + 100) * 64LL;

// What the run prints up to the banner's end for a given input name.
std::string checks_of(const std::string &input)
{
    if (input.ends_with(".trj"))
        return trj_input_messages(input) + kBanner;
    if (input.ends_with(".txt"))
        return not_ext(input, "asc") + kBanner;
    return kBanner;
}

std::string same(const std::string &name) { return "\nSame file name (" + name + ") has been specified twice\n"; }
std::string not_regular(const std::string &name) { return "\nFile " + name + " is not a regular file\n"; }
std::string not_readable(const std::string &name) { return "Failed to open required file " + name + " for reading\n" + kUsage; }
std::string not_writable(const std::string &name) { return "Failed to open file " + name + " for writing\n" + kUsage; }

const std::string kEarlier = "512000.000 4180000.000 1300.000 1.00000 3\n";  // an earlier run's output
const std::string kName80 = std::string(76, 'n') + ".trj";

std::vector<std::string> shrink_env()
{
    return {std::string("SELVARONT_SHRINK_TO=") + std::to_string(kShrinkTo)};
}

std::vector<std::string> failing_list_env() { return {"SELVARONT_FAIL_LIST_READS=1"}; }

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
    return {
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
        // A link that leads to the output only once the output exists.
        {"listed_link_to_an_output_not_yet_created",
         {{Entry::symlink, "link.trj", "out.asc"}, {Entry::file, "list.txt", "a.trj link.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + summary("a.trj", kA.hdr) + same("link.trj"), kFailed,
         {}, {}, {{"out.asc", type2_lines(kA.pts, 17)}}},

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
        // A FIFO output without a reader could be opened: the input is what fails.
        {"output_fifo_without_reader_and_trajectory_missing",
         {{Entry::fifo, "pipe.asc"}},
         {"missing.trj", "pipe.asc", "1"}, checks_of("missing.trj") + not_readable("missing.trj"), kFailed,
         {}, {}},

        // Folders, FIFOs without a writer, sockets and devices are refused by
        // name without blocking: the input at once, a listed one when reached.
        {"folder_as_list",
         {{Entry::folder, "dlist.txt"}, {Entry::file, "out.asc", kEarlier}},
         {"dlist.txt", "out.asc", "2"}, checks_of("dlist.txt") + not_regular("dlist.txt"), kFailed,
         {"out.asc"}, {}},
        {"folder_as_trajectory",
         {{Entry::folder, "folder.trj"}},
         {"folder.trj", "out.asc", "1"}, checks_of("folder.trj") + not_regular("folder.trj"), kFailed,
         {}, {"out.asc"}},
        {"folder_named_in_list",
         {{Entry::folder, "folder.trj"}, {Entry::file, "list.txt", "a.trj folder.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + summary("a.trj", kA.hdr) + not_regular("folder.trj"),
         kFailed, {}, {}, {{"out.asc", type2_lines(kA.pts, 17)}}},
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
         {"list.txt", "out.asc", "2"}, checks_of("list.txt") + summary("a.trj", kA.hdr) + not_regular("pipe.trj"),
         kFailed, {}, {}, {{"out.asc", type2_lines(kA.pts, 17)}}},
        {"socket_as_list",
         {{Entry::socket, "sock.txt"}, {Entry::file, "out.asc", kEarlier}},
         {"sock.txt", "out.asc", "2"}, checks_of("sock.txt") + not_regular("sock.txt"), kFailed,
         {"out.asc"}, {}},
        {"socket_named_in_list",
         {{Entry::socket, "sock.trj"}, {Entry::file, "list.txt", "a.trj sock.trj\n"}},
         {"list.txt", "out.asc", "1"}, checks_of("list.txt") + summary("a.trj", kA.hdr) + not_regular("sock.trj"),
         kFailed, {}, {}, {{"out.asc", type1_lines(kA.pts)}}},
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

        // A file refused after some of its lines were written out takes them
        // back; the lines of earlier files stay.
        {"listed_file_shrinking_while_read",
         {{Entry::file, "shrinking.trj", bytes_of(kShrinking)},
          {Entry::file, "list.txt", "a.trj shrinking.trj b.trj\n"}},
         {"list.txt", "out.asc", "2"},
         checks_of("list.txt") + summary("a.trj", kA.hdr) + summary("shrinking.trj", kShrinking.hdr) +
             "\nFailed to read the positions of file shrinking.trj\n",
         kFailed, {}, {}, {{"out.asc", type2_lines(kA.pts, 17)}}, shrink_env()},
        {"trajectory_shrinking_while_read",
         {{Entry::file, "shrinking.trj", bytes_of(kShrinking)}, {Entry::file, "out.asc", kEarlier}},
         {"shrinking.trj", "out.asc", "2"},
         checks_of("shrinking.trj") + summary("shrinking.trj", kShrinking.hdr) +
             "\nFailed to read the positions of file shrinking.trj\n",
         kFailed, {}, {}, {{"out.asc", ""}}, shrink_env()},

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
         {}, {}, {{"out.asc", ""}}},
    };
}

void make_socket(const fs::path &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (fd < 0 || name.size() >= sizeof address.sun_path)
        throw std::runtime_error("cannot make socket " + name);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    if (!bound)
        throw std::runtime_error("cannot bind socket " + name);
}

void set_up(const TempDir &dir, const Entry &e)
{
    const fs::path path = dir / e.path;
    fs::create_directories(path.parent_path());
    switch (e.kind) {
    case Entry::file: write_file(path, e.bytes); break;
    case Entry::symlink: fs::create_symlink(e.bytes, path); break;
    case Entry::hard_link: fs::create_hard_link(dir / e.bytes, path); break;
    case Entry::fifo:
        if (mkfifo(path.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
        break;
    case Entry::folder: fs::create_directory(path); break;
    case Entry::socket: make_socket(path); break;
    case Entry::removed: fs::remove(path); break;
    }
}

class CliSafety : public testing::TestWithParam<SafetyCase> {};

TEST_P(CliSafety, LeavesFilesAsStated)
{
    const SafetyCase &c = GetParam();
    TempDir dir;
    write_file(dir / "a.trj", bytes_of(kA));
    write_file(dir / "b.trj", bytes_of(kB));
    for (const Entry &e : c.setup)
        set_up(dir, e);
    std::map<std::string, std::string> before;
    for (const std::string &name : c.unchanged)
        before[name] = read_file(dir / name);

    std::vector<std::string> args = c.args;
    args.insert(args.begin(), SELVARONT_EXE);
    const RunResult r = run_program(args, dir.path.string(), c.env.empty() ? c.env : with_preload(c.env, FAULT_PRELOAD));

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    for (const std::string &name : c.unchanged)
        EXPECT_EQ(read_file(dir / name), before[name]) << name;
    for (const std::string &name : c.absent)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto &[name, bytes] : c.holds)
        EXPECT_EQ(read_file(dir / name), bytes) << name;
}

std::string case_name(const testing::TestParamInfo<SafetyCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Refusals, CliSafety, testing::ValuesIn(safety_cases()), case_name);

}  // namespace
