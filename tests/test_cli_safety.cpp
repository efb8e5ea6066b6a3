// Runs that must not destroy data: the built program on links, folders,
// FIFOs, sockets, long names, files that fail while they are read, full
// disks, signals and two runs at once. Each row compares the whole stdout
// and the exit status, and checks which files are left byte for byte as they
// were, which are not created, what the output holds afterwards, and that no
// temporary file is left behind.
#include "bad_trajectories.h"
#include "console_text.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One thing to put in the run's folder before the run.
struct Entry {
    enum Kind { file, symlink, hard_link, fifo, folder, socket, removed, copy, sparse, tmpfs, bind_mount } kind;
    std::string path;
    // a file's contents, a link's target, the file a copy is made of, a
    // tmpfs's mount options, or the file bind-mounted on path
    std::string bytes = "";
    mode_t mode = 0;         // permission bits to set, when not 0
    uintmax_t size = 0;      // a sparse file's length: bytes, then a hole
};

// How the program is started.
enum class Runner {
    plain,
    ordinary_user,  // as nobody when the tests run as root
    memory_limit    // under a 256 MiB address space limit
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
    std::vector<std::string> wrap = {};  // a command the program is started through
    std::vector<std::string> links = {};                     // still symbolic links after the run
    std::vector<std::pair<std::string, mode_t>> modes = {};  // permission bits after the run
    Runner runner = Runner::plain;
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

// A disk that fills after the given number of bytes of the run's output.
std::vector<std::string> full_at(long long bytes) { return {"SELVARONT_FULL_AT=" + std::to_string(bytes)}; }

// More lines than the line buffer holds: written out during the run.
const Flight kLong = make_flight("long.trj", 70000, 24, 6000.0);

// The program started by a shell that first runs the given command.
std::vector<std::string> shell_first(const std::string &command)
{
    return {"/bin/sh", "-c", command + " && exec \"$0\" \"$@\""};
}

// An output name as long as a name may be, whose hidden temporary name
// beside it would be too long: the output is then written in place.
const std::string kLongOutput = std::string(246, 'o') + ".asc";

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

std::string signal_env(int bytes, int sig)
{
    return "SELVARONT_SIGNAL_AT=" + std::to_string(bytes) + ":" + std::to_string(sig);
}

struct NamedSignal {
    const char *name;
    int sig;
};

// Every terminating signal a program can act on.
const NamedSignal kTerminatingSignals[] = {
    {"hup", SIGHUP},   {"int", SIGINT},   {"quit", SIGQUIT}, {"pipe", SIGPIPE}, {"alrm", SIGALRM},
    {"term", SIGTERM}, {"usr1", SIGUSR1}, {"usr2", SIGUSR2}, {"xcpu", SIGXCPU}, {"xfsz", SIGXFSZ},
    {"vtalrm", SIGVTALRM}, {"prof", SIGPROF}};

// The program started with its standard output on a FIFO that no process
// reads any more: its first write there raises SIGPIPE.
std::vector<std::string> console_reader_gone()
{
    return {"/bin/sh", "-c",
            "mkfifo dead.fifo && exec 3<>dead.fifo 4>dead.fifo 3<&- && rm dead.fifo && exec \"$0\" \"$@\" >&4 4>&-"};
}

// A list naming a.trj often enough that the console text outgrows a stdio
// buffer while the output is being written.
std::string many_a_trj()
{
    std::string text;
    for (int k = 0; k < 40; ++k)
        text += "a.trj\n";
    return text;
}

// What a run must not cost: a temporary file that cannot be made for other
// reasons than the folder, signals in every way of writing, a rename that
// cannot be done, memory too short for threads, an output that is the
// console itself, names separated by NUL.
void add_output_failures(std::vector<SafetyCase> &cases)
{
    const Entry earlier{Entry::file, "out.asc", kEarlier};
    const Entry long_trj{Entry::file, "long.trj", bytes_of(kLong)};
    const std::string converted_a = checks_of("a.trj") + summary("a.trj", kA.hdr);
    const std::string lines_a = single_lines(kA.pts, 17);

    // No space, no inodes, a quota or no descriptors: refused, not written in place.
    for (const char *error : {"ENOSPC", "EDQUOT", "EMFILE"}) {
        std::string name = error;
        for (char &c : name)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        cases.push_back({"no_temporary_file_" + name + "_keeps_the_output", {earlier}, {"a.trj", "out.asc", "1"},
                         checks_of("a.trj") + not_writable("out.asc"), kFailed, {"out.asc"}, {}, {},
                         {std::string("SELVARONT_TEMP_ERRNO=") + error}});
    }
    cases.push_back({"no_temporary_file_enospc_creates_no_output", {{Entry::file, "list.txt", "a.trj b.trj\n"}},
                     {"list.txt", "out.asc", "2"}, checks_of("list.txt") + not_writable("out.asc"), kFailed, {}, {"out.asc"},
                     {}, {"SELVARONT_TEMP_ERRNO=ENOSPC"}});
    // The folder's own refusal: written in place.
    cases.push_back({"no_temporary_file_eacces_writes_in_place", {earlier}, {"a.trj", "out.asc", "1"},
                     converted_a + kDone, 0, {}, {}, {{"out.asc", lines_a}}, {"SELVARONT_TEMP_ERRNO=EACCES"}});
    cases.push_back({"output_on_a_file_system_without_free_inodes",
                     {{Entry::tmpfs, "full", "nr_inodes=2,size=1m"}, {Entry::file, "full/out.asc", kEarlier}},
                     {"a.trj", "full/out.asc", "1"}, checks_of("a.trj") + not_writable("full/out.asc"), kFailed,
                     {"full/out.asc"}, {}});
    cases.push_back({"list_run_out_of_descriptors", {earlier, {Entry::file, "list.txt", "a.trj b.trj\n"}},
                     {"list.txt", "out.asc", "2"}, checks_of("list.txt") + not_writable("out.asc"), kFailed,
                     {"out.asc", "list.txt"}, {}, {}, {}, shell_first("ulimit -n 4")});

    cases.push_back({"names_separated_by_nul", {earlier, {Entry::file, "list.txt", std::string("a.trj\0b.trj\0\0a.trj\n", 19)}},
                     {"list.txt", "out.asc", "2"},
                     checks_of("list.txt") + summary("a.trj", kA.hdr) + summary("b.trj", kB.hdr) +
                         summary("a.trj", kA.hdr) + kDone,
                     0, {"list.txt"}, {}, {{"out.asc", type2_lines(kA.pts, 17) + type2_lines(kB.pts, 18) + type2_lines(kA.pts, 17)}}});

    // Each signal after the first lines were written: the earlier output
    // stays, an output written in place is left empty. The console text
    // still in the program's stdio buffer ends with it.
    for (const NamedSignal &s : kTerminatingSignals) {
        cases.push_back({std::string("signal_") + s.name + "_keeps_the_output", {long_trj, earlier},
                         {"long.trj", "out.asc", "1"}, "", 128 + s.sig, {"out.asc"}, {}, {}, {signal_env(1, s.sig)}});
        cases.push_back({std::string("signal_") + s.name + "_empties_an_output_written_in_place",
                         {long_trj, {Entry::file, kLongOutput, kEarlier}}, {"long.trj", kLongOutput, "1"}, "",
                         128 + s.sig, {}, {}, {{kLongOutput, ""}}, {signal_env(1, s.sig)}});
    }
    cases.push_back({"console_pipe_closed_by_its_reader", {earlier, {Entry::file, "list.txt", many_a_trj()}},
                     {"list.txt", "out.asc", "2"}, "", 128 + SIGPIPE, {"out.asc"}, {}, {}, {}, console_reader_gone()});
    cases.push_back({"output_past_the_file_size_limit", {long_trj, earlier}, {"long.trj", "out.asc", "1"}, "",
                     128 + SIGXFSZ, {"out.asc"}, {}, {}, {}, shell_first("ulimit -f 100")});
    cases.push_back({"output_written_in_place_past_the_file_size_limit", {long_trj, {Entry::file, kLongOutput, kEarlier}},
                     {"long.trj", kLongOutput, "1"}, "", 128 + SIGXFSZ, {}, {}, {{kLongOutput, ""}}, {},
                     shell_first("ulimit -f 100")});
    // From the rename on the run has succeeded: a signal then no longer counts.
    cases.push_back({"signal_just_after_the_rename", {earlier}, {"a.trj", "out.asc", "1"}, converted_a + kDone, 0,
                     {}, {}, {{"out.asc", lines_a}}, {"SELVARONT_SIGNAL_AFTER_RENAME=15"}});

    // A rename that cannot be done: foreseen, or its lines copied in place.
    cases.push_back({"rename_refused_copies_the_lines_in_place", {earlier}, {"a.trj", "out.asc", "1"},
                     converted_a + kDone, 0, {}, {}, {{"out.asc", lines_a}}, {"SELVARONT_FAIL_RENAME=1"}});
    cases.push_back({"rename_refused_for_a_new_output", {}, {"a.trj", "out.asc", "1"}, converted_a + kDone, 0, {}, {},
                     {{"out.asc", lines_a}}, {"SELVARONT_FAIL_RENAME=1"}});
    cases.push_back({"output_mounted_on_its_own",
                     {{Entry::file, "store.asc", kEarlier}, {Entry::file, "out.asc", ""},
                      {Entry::bind_mount, "out.asc", "store.asc"}},
                     {"a.trj", "out.asc", "1"}, converted_a + kDone, 0, {}, {},
                     {{"out.asc", lines_a}, {"store.asc", lines_a}}});
    cases.push_back({"another_users_output_in_a_sticky_folder",
                     {{Entry::file, "shared/out.asc", kEarlier, 0666}, {Entry::folder, "shared", "", 01777}},
                     {"a.trj", "shared/out.asc", "1"}, converted_a + kDone, 0, {}, {},
                     {{"shared/out.asc", lines_a}}, {}, {}, {}, {}, Runner::ordinary_user});

    // Too little memory for the threads' buffers: one thread converts.
    cases.push_back({"threads_without_the_memory_for_them", {long_trj, earlier}, {"long.trj", "out.asc", "1"},
                     checks_of("long.trj") + summary("long.trj", kLong.hdr) + kDone, 0, {}, {},
                     {{"out.asc", single_lines(kLong.pts, 24)}}, {}, shell_first("ulimit -v 16000"), {}, {},
                     Runner::memory_limit});

    // The console itself as the output, whatever standard output is.
    for (const char *console : {"/dev/stdout", "/proc/self/fd/1", "/dev/stderr", "/proc/self/fd/2"}) {
        std::string name = std::string("output_link_to_") + console;
        for (char &c : name)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        cases.push_back({name, {{Entry::symlink, "out.asc", console}}, {"a.trj", "out.asc", "1"},
                         checks_of("a.trj") + not_writable("out.asc"), kFailed, {"a.trj"}, {}, {}, {}, {}, {"out.asc"}});
    }
    cases.push_back({"output_link_to_dev_stdout_and_a_missing_trajectory", {{Entry::symlink, "out.asc", "/dev/stdout"}},
                     {"missing.trj", "out.asc", "1"}, checks_of("missing.trj") + not_writable("out.asc"), kFailed, {}, {},
                     {}, {}, {}, {"out.asc"}});
    cases.push_back({"output_link_to_dev_stdout_redirected_to_a_file", {{Entry::symlink, "out.asc", "/dev/stdout"}},
                     {"a.trj", "out.asc", "1"}, "", kFailed, {}, {},
                     {{"console.txt", checks_of("a.trj") + not_writable("out.asc")}}, {}, shell_first("exec >console.txt"),
                     {"out.asc"}});
    cases.push_back({"output_is_the_file_standard_output_goes_to", {{Entry::file, "console.asc", ""}},
                     {"a.trj", "console.asc", "1"}, "", kFailed, {}, {},
                     {{"console.asc", checks_of("a.trj") + not_writable("console.asc")}}, {},
                     shell_first("exec >console.asc")});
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
    add_output_failures(cases);
    return cases;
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

// File systems mounted for a run, unmounted before its folder is removed.
struct Mounts {
    std::vector<fs::path> points;
    Mounts() = default;
    Mounts(const Mounts &) = delete;
    Mounts &operator=(const Mounts &) = delete;
    ~Mounts()
    {
        for (auto at = points.rbegin(); at != points.rend(); ++at)
            umount2(at->c_str(), MNT_DETACH);
    }
};

// False when a mount cannot be made here (it needs root and a system that
// allows it).
bool set_up(const TempDir &dir, const Entry &e, Mounts &mounts)
{
    const fs::path path = dir / e.path;
    fs::create_directories(path.parent_path());
    switch (e.kind) {
    case Entry::tmpfs:
        fs::create_directory(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, e.bytes.c_str()) != 0)
            return false;
        mounts.points.push_back(path);
        break;
    case Entry::bind_mount:
        if (mount((dir / e.bytes).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        mounts.points.push_back(path);
        break;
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
    case Entry::copy: fs::copy_file(e.bytes, path, fs::copy_options::overwrite_existing); break;
    case Entry::sparse:
        write_file(path, e.bytes);
        fs::resize_file(path, e.size);
        break;
    }
    if (e.mode != 0)
        fs::permissions(path, fs::perms(e.mode));
    return true;
}

// Names of hidden files anywhere in the folder: temporary files left behind.
std::vector<std::string> hidden_files(const TempDir &dir)
{
    std::vector<std::string> hidden;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path))
        if (entry.path().filename().string().starts_with("."))
            hidden.push_back(fs::relative(entry.path(), dir.path).string());
    return hidden;
}

bool under_sanitizer_or_valgrind()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    const char *valgrind = std::getenv("SELVARONT_TEST_VALGRIND");
    return valgrind != nullptr && *valgrind != '\0';
#endif
}

const char *const kSetpriv = "/usr/bin/setpriv";

// The command that starts a program as nobody, from a root test run.
std::vector<std::string> as_nobody()
{
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return {};
    return {kSetpriv, "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
            "--clear-groups"};
}

// Lets everyone write into the run's folder, so that nobody may run there;
// its subfolders keep their own permissions.
void open_folder_to_all(const TempDir &dir)
{
    fs::permissions(dir.path, fs::perms::all);
}

class CliSafety : public testing::TestWithParam<SafetyCase> {};

TEST_P(CliSafety, LeavesFilesAsStated)
{
    const SafetyCase &c = GetParam();
    TempDir dir;
    Mounts mounts;
    write_file(dir / "a.trj", bytes_of(kA));
    write_file(dir / "b.trj", bytes_of(kB));
    for (const Entry &e : c.setup)
        if (!set_up(dir, e, mounts))
            GTEST_SKIP() << "cannot mount " << e.path << " here: " << std::strerror(errno);
    std::map<std::string, std::string> before;
    for (const std::string &name : c.unchanged)
        before[name] = read_file(dir / name);

    std::vector<std::string> wrap = c.wrap;
    if (c.runner == Runner::memory_limit && under_sanitizer_or_valgrind())
        GTEST_SKIP() << "sanitizer and valgrind runs need more address space than the limit allows";
    if (c.runner == Runner::ordinary_user && geteuid() == 0) {
        wrap = as_nobody();
        if (wrap.empty() || !fs::exists(kSetpriv))
            GTEST_SKIP() << "no user nobody or no setpriv to run as an ordinary user";
        open_folder_to_all(dir);
        std::vector<std::string> probe = wrap;
        probe.push_back(SELVARONT_EXE);
        if (run_program(probe, dir.path.string()).status != kFailed)
            GTEST_SKIP() << "nobody may not run the built program from here";
    }

    std::vector<std::string> args = wrap;
    args.push_back(SELVARONT_EXE);
    args.insert(args.end(), c.args.begin(), c.args.end());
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
    for (const std::string &name : c.links)
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    for (const auto &[name, mode] : c.modes)
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::mask, fs::perms(mode)) << name;
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
}

std::string case_name(const testing::TestParamInfo<SafetyCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Refusals, CliSafety, testing::ValuesIn(safety_cases()), case_name);

// A trajectory of tens of millions of records that takes no disk space: its
// header, then a hole. Converting it takes long enough to be interrupted.
void write_sparse_trajectory(const fs::path &path, int32_t records, int32_t flight_id)
{
    write_file(path, traj_file_bytes(traj_header(records, flight_id), {}));
    fs::resize_file(path, sizeof(TrajHdr) + uintmax_t(records) * sizeof(TrajPos));
}

// Waits until a hidden temporary file in the folder has taken lines of the
// run; false when none has after a minute.
bool wait_for_temporary_lines(const TempDir &dir)
{
    for (int tries = 0; tries < 6000; ++tries) {
        for (const auto &entry : fs::directory_iterator(dir.path)) {
            std::error_code ec;
            if (entry.path().filename().string().starts_with(".") && fs::file_size(entry.path(), ec) > 0 && !ec)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits until the output written in place has taken lines of the run;
// false when it has not after a minute.
bool wait_for_lines_in_place(const fs::path &output)
{
    for (int tries = 0; tries < 6000; ++tries) {
        std::error_code ec;
        if (fs::file_size(output, ec) > kEarlier.size() && !ec)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct SignalCase {
    std::string name;
    int sig;
    bool leaves_temporary_file = false;  // a signal no program can act on
    bool in_place = false;               // the output is written in place
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class CliSignal : public testing::TestWithParam<SignalCase> {};

// A run ended by a signal in the middle of its output removes its temporary
// file and ends by that signal; the earlier output stays whole, and an
// output written in place is left empty. SIGKILL can leave the temporary
// file, never a damaged output.
TEST_P(CliSignal, LeavesTheEarlierOutputAndNoFile)
{
    const int sig = GetParam().sig;
    const std::string output = GetParam().in_place ? kLongOutput : "out.asc";
    TempDir dir;
    write_sparse_trajectory(dir / "huge.trj", 30000000, 31);
    write_file(dir / output, kEarlier);

    const RunningProgram run = start_program({SELVARONT_EXE, "huge.trj", output, "1"}, dir.path.string());
    const bool writing = GetParam().in_place ? wait_for_lines_in_place(dir / output) : wait_for_temporary_lines(dir);
    kill(run.pid, writing ? sig : SIGKILL);
    const RunResult r = finish_program(run);

    ASSERT_TRUE(writing) << "the run wrote no lines within a minute";
    EXPECT_EQ(r.status, 128 + sig);
    // The console text still in the program's stdio buffer ends with it.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / output), GetParam().in_place ? "" : kEarlier);
    const std::vector<std::string> hidden = hidden_files(dir);
    if (GetParam().leaves_temporary_file) {
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_TRUE(hidden[0].starts_with(".out.asc.") && hidden[0].size() == 15) << hidden[0];
    } else {
        EXPECT_EQ(hidden, std::vector<std::string>{});
    }
}

std::string signal_name(const testing::TestParamInfo<SignalCase> &info) { return info.param.name; }

std::vector<SignalCase> signal_cases()
{
    std::vector<SignalCase> cases;
    for (const NamedSignal &s : kTerminatingSignals) {
        std::string name = std::string("SIG") + s.name;
        for (char &c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        cases.push_back({name, s.sig});
        if (s.sig == SIGTERM || s.sig == SIGINT || s.sig == SIGHUP || s.sig == SIGQUIT)
            cases.push_back({"in_place_" + name, s.sig, false, true});
    }
    cases.push_back({"SIGKILL", SIGKILL, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Signals, CliSignal, testing::ValuesIn(signal_cases()), signal_name);

class CliTwoRuns : public testing::TestWithParam<std::string> {};

// Two runs writing one output at once: each succeeds, and the output holds
// the whole output of one of them, never a mix; written in place, the
// second waits for the first.
TEST_P(CliTwoRuns, OutputHoldsOneRunWhole)
{
    const std::string output = GetParam() == "in_place" ? kLongOutput : "out.asc";
    TempDir dir;
    const Flight east = make_flight("east.trj", 200000, 41, 1000.0);
    const Flight west = make_flight("west.trj", 150000, 42, 90000.0);
    write_file(dir / east.name, bytes_of(east));
    write_file(dir / west.name, bytes_of(west));
    write_file(dir / output, kEarlier);

    const RunningProgram first = start_program({SELVARONT_EXE, "east.trj", output, "1"}, dir.path.string());
    const RunningProgram second = start_program({SELVARONT_EXE, "west.trj", output, "1"}, dir.path.string());
    const RunResult r1 = finish_program(first);
    const RunResult r2 = finish_program(second);

    EXPECT_EQ(r1.out, checks_of("east.trj") + summary("east.trj", east.hdr) + kDone);
    EXPECT_EQ(r2.out, checks_of("west.trj") + summary("west.trj", west.hdr) + kDone);
    EXPECT_EQ(r1.status, 0);
    EXPECT_EQ(r2.status, 0);
    const std::string got = read_file(dir / output);
    EXPECT_TRUE(got == single_lines(east.pts, 41) || got == single_lines(west.pts, 42))
        << "the output holds " << got.size() << " bytes";
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Outputs, CliTwoRuns, testing::Values("replaced", "in_place"),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param; });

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
