// Runs that must not cost an earlier output whatever stops them: a
// temporary file that cannot be made, every terminating signal, a rename
// that cannot be done, too little memory for threads, the console as the
// output, two runs at once; lists separated by NUL. Rows of the safety
// table (safety_table.h), and runs stopped by real signals.
#include "safety_table.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <thread>

using namespace safety_table;

namespace {

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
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
        const std::string name = lower(error);
        cases.push_back({"no_temporary_file_" + name + "_keeps_the_output", {earlier}, {"a.trj", "out.asc", "1"},
                         checks_of("a.trj") + not_writable("out.asc"), kFailed, {"out.asc"}, {}, {},
                         {std::string("SELVARONT_TEMP_ERRNO=") + error}});
    }
    cases.push_back({"no_temporary_file_enospc_creates_no_output", {{Entry::file, "list.txt", "a.trj b.trj\n"}},
                     {"list.txt", "out.asc", "2"}, checks_of("list.txt") + not_writable("out.asc"), kFailed, {}, {"out.asc"},
                     {}, {"SELVARONT_TEMP_ERRNO=ENOSPC"}});
    // The folder's own refusal: written in place.
    for (const char *error : {"EACCES", "EROFS"}) {
        const std::string name = lower(error);
        cases.push_back({"no_temporary_file_" + name + "_writes_in_place", {earlier}, {"a.trj", "out.asc", "1"},
                         converted_a + kDone, 0, {}, {}, {{"out.asc", lines_a}},
                         {std::string("SELVARONT_TEMP_ERRNO=") + error}});
    }
    cases.push_back({"output_on_a_file_system_without_free_inodes",
                     {{Entry::tmpfs, "full", "nr_inodes=2,size=1m"}, {Entry::file, "full/out.asc", kEarlier}},
                     {"a.trj", "full/out.asc", "1"}, checks_of("a.trj") + not_writable("full/out.asc"), kFailed,
                     {"full/out.asc"}, {}});
    // Four descriptors: the standard three and one (an inherited fourth is
    // closed first), taken by the earlier output when the temporary file is
    // made.
    cases.push_back({"list_run_out_of_descriptors", {earlier, {Entry::file, "list.txt", "a.trj b.trj\n"}},
                     {"list.txt", "out.asc", "2"}, checks_of("list.txt") + not_writable("out.asc"), kFailed,
                     {"out.asc", "list.txt"}, {}, {}, {}, shell_first("exec 3>&- && ulimit -n 4")});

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
        const std::string name = test_name_of(std::string("output_link_to_") + console);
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

std::vector<SafetyCase> output_failure_cases()
{
    std::vector<SafetyCase> cases;
    add_output_failures(cases);
    return cases;
}

class CliOutputSafety : public testing::TestWithParam<SafetyCase> {};

TEST_P(CliOutputSafety, LeavesFilesAsStated)
{
    check_safety_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(OutputFailures, CliOutputSafety, testing::ValuesIn(output_failure_cases()), case_name);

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

}  // namespace
