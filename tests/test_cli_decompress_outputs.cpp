// velmora-las decompress and its output file: what an earlier output keeps
// whatever stops a run (a failed flush, a read-only output, a folder it may
// not write, a file size limit, every terminating signal), the mode and
// owner a new or replaced output gets, the folder flushed after the rename;
// and outputs that are not regular files (standard output under any name, a
// redirection that appends, a pipe, a FIFO, a device), written as streams
// and never renamed over. Rows of a table in the manner of the converter's
// safety table (safety_table.h), and runs stopped by real signals.
#include "laz_support.h"
#include "safety_table.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace safety_table;

namespace {

const std::string kLazDir = TEST_DATA_DIR "/laz/";

// The input of every row, a LAS 1.4 file with extended VLRs after its
// points, and the LAS file it decompresses to byte for byte.
const char kInputSample[] = "laspy_1_4_w_evlr.laz";
const std::string &twin_las()
{
    static const std::string bytes = read_file(TEST_DATA_DIR "/las/laspy_1_4_w_evlr.las");
    return bytes;
}

const std::string kEarlierOutput = "an earlier output\n";
const std::string kEarlierLog = "earlier line 1\nearlier line 2\n";

std::string written_to(const std::string &output)
{
    return "in.laz: 1000 points written to " + output + "\n";
}

// What the expected texts hold in place of the LAS file and of the usage text.
const std::string kLas = "<LAS>";
const std::string kUsageText = "<USAGE>";

std::string usage_text()
{
    static const std::string text = run_program({VELMORA_LAS_EXE, "--help"}).out;
    return text;
}

std::string expanded(std::string text)
{
    for (const auto &[mark, bytes] : {std::pair{kLas, twin_las()}, std::pair{kUsageText, usage_text()}})
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + bytes.size()))
            text.replace(at, mark.size(), bytes);
    return text;
}

// The program started by a shell with its standard output redirected.
std::vector<std::string> stdout_redirected(const std::string &redirection)
{
    return {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection};
}

struct OutputCase {
    std::string name;
    std::vector<Entry> setup;            // after in.laz, out.las and log.txt, always there first
    std::vector<std::string> args;       // after "velmora-las decompress"
    std::string out, err;                // whole standard output and error
    int status;
    std::vector<std::string> unchanged;  // byte for byte as before the run
    std::vector<std::pair<std::string, std::string>> holds = {};  // file, its bytes after the run
    std::vector<std::pair<std::string, mode_t>> modes = {};      // permission bits after the run
    std::vector<std::string> absent = {};  // not created by the run
    std::vector<std::string> env = {};     // faults staged by the preloaded library
    std::vector<std::string> wrap = {};    // a command the program is started through
    Runner runner = Runner::plain;
};

void PrintTo(const OutputCase &c, std::ostream *os) { *os << c.name; }

void check_output_case(const OutputCase &c)
{
    TempDir dir;
    Mounts mounts;
    write_file(dir / "in.laz", read_file(kLazDir + kInputSample));
    write_file(dir / "out.las", kEarlierOutput);
    write_file(dir / "log.txt", kEarlierLog);
    for (const Entry &e : c.setup)
        if (!set_up(dir, e, mounts))
            GTEST_SKIP() << "cannot set up " << e.path << " here: " << std::strerror(errno);
    std::map<std::string, std::string> before;
    for (const std::string &name : c.unchanged)
        before[name] = read_file(dir / name);
    std::vector<std::string> wrap = c.wrap;
    std::string why;
    if (c.runner == Runner::ordinary_user && !ordinary_user_wrap(dir, VELMORA_LAS_EXE, &wrap, &why))
        GTEST_SKIP() << why;

    std::vector<std::string> args = wrap;
    args.insert(args.end(), {VELMORA_LAS_EXE, "decompress"});
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r =
        run_program(args, dir.path.string(), c.env.empty() ? c.env : with_preload(c.env, FAULT_PRELOAD));

    EXPECT_TRUE(r.out == expanded(c.out)) << "standard output: " << r.out.size() << " bytes, " << r.out.substr(0, 200);
    EXPECT_EQ(r.err, expanded(c.err));
    EXPECT_EQ(r.status, c.status);
    for (const std::string &name : c.unchanged)
        EXPECT_TRUE(read_file(dir / name) == before[name]) << name << " changed";
    for (const auto &[name, bytes] : c.holds)
        EXPECT_TRUE(read_file(dir / name) == expanded(bytes)) << name << " holds other bytes";
    for (const auto &[name, mode] : c.modes)
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::mask, fs::perms(mode)) << name;
    for (const std::string &name : c.absent)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
}

// The four ways an earlier decompress let a fault through: its commit
// without a flush, an existing output the user may not write, and the modes
// of a new and of a replaced output.
void add_replaced_outputs(std::vector<OutputCase> &cases)
{
    cases.push_back({"flush_fails_keeps_the_earlier_output", {}, {"in.laz", "out.las"}, "",
                     "velmora-las: in.laz: cannot write the output: Input/output error\n", 1, {"out.las", "log.txt"},
                     {}, {}, {}, {"VELMORA_FAIL_FSYNC=1"}});
    cases.push_back({"flush_fails_creates_no_output", {}, {"in.laz", "new.las"}, "",
                     "velmora-las: in.laz: cannot write the output: Input/output error\n", 1, {"out.las"}, {}, {},
                     {"new.las"}, {"VELMORA_FAIL_FSYNC=1"}});
    cases.push_back({"read_only_output_as_an_ordinary_user", {{Entry::file, "out.las", kEarlierOutput, 0444}},
                     {"in.laz", "out.las"}, "",
                     "velmora-las: in.laz: cannot write the output out.las: Permission denied\n",
                     1, {"out.las"}, {}, {{"out.las", 0444}}, {}, {}, {}, Runner::ordinary_user});
    cases.push_back({"folder_not_writable_as_an_ordinary_user",
                     {{Entry::file, "ro/out.las", kEarlierOutput, 0666}, {Entry::folder, "ro", "", 0555}},
                     {"in.laz", "ro/out.las"}, "",
                     "velmora-las: in.laz: cannot create a temporary file beside ro/out.las: Permission denied\n", 1,
                     {"ro/out.las"}, {}, {}, {}, {}, {}, Runner::ordinary_user});
    // A new output is made like any new file: 0666 less the umask.
    for (const mode_t mask : {mode_t(022), mode_t(077), mode_t(002), mode_t(0)}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%03o", unsigned(mask));
        cases.push_back({std::string("new_output_under_umask_") + octal, {}, {"in.laz", "new.las"},
                         written_to("new.las"), "", 0, {"out.las"}, {{"new.las", kLas}}, {{"new.las", 0666 & ~mask}},
                         {}, {}, shell_first(std::string("umask ") + octal)});
    }
    // A replaced output keeps its permission bits, whatever the umask.
    for (const mode_t mode : {mode_t(0640), mode_t(0604), mode_t(0666), mode_t(0600)}) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
        cases.push_back({std::string("replaced_output_keeps_mode_") + octal,
                         {{Entry::file, "out.las", kEarlierOutput, mode}}, {"in.laz", "out.las"}, written_to("out.las"),
                         "", 0, {"log.txt"}, {{"out.las", kLas}}, {{"out.las", mode}}, {}, {},
                         shell_first("umask 027")});
    }
}

// Refused names and limits: the earlier output stays, no temporary file.
void add_refusals_and_limits(std::vector<OutputCase> &cases)
{
    cases.push_back({"empty_output_name", {}, {"in.laz", ""}, "",
                     "velmora-las: the output file name is empty\n\n" + kUsageText, 2,
                     {"out.las", "log.txt", "in.laz"}});
    cases.push_back({"file_size_limit_keeps_the_earlier_output", {}, {"in.laz", "out.las"}, "",
                     "velmora-las: in.laz: cannot write the output: File too large\n", 1, {"out.las", "log.txt"}, {},
                     {}, {}, {}, shell_first("ulimit -f 8")});
    cases.push_back({"file_size_limit_creates_no_output", {}, {"in.laz", "new.las"}, "",
                     "velmora-las: in.laz: cannot write the output: File too large\n", 1, {"out.las"}, {}, {},
                     {"new.las"}, {}, shell_first("ulimit -f 8")});
    cases.push_back({"fifo_without_a_reader", {{Entry::fifo, "pipe.las"}}, {"in.laz", "pipe.las"}, "",
                     "velmora-las: in.laz: cannot write the output pipe.las: No such device or address\n", 1,
                     {"out.las", "log.txt"}});
    // Standard input is the run's /dev/null, open for reading only.
    cases.push_back({"standard_input_as_the_output", {}, {"in.laz", "/dev/stdin"}, "",
                     "velmora-las: in.laz: cannot write the output /dev/stdin: Bad file descriptor\n", 1,
                     {"out.las", "log.txt"}});
    cases.push_back({"standard_output_appended_to_the_input", {}, {"in.laz", "/dev/stdout"}, "",
                     "velmora-las: in.laz: the output /dev/stdout is the input file itself\n", 1,
                     {"in.laz", "out.las", "log.txt"}, {}, {}, {}, {}, stdout_redirected(">>in.laz")});
}

// Outputs that are not regular files: written as they stand, the summary
// on standard error where the LAS file takes standard output.
void add_streams(std::vector<OutputCase> &cases)
{
    const std::vector<std::string> kept = {"out.las", "log.txt", "in.laz"};
    cases.push_back({"dash_is_standard_output", {}, {"in.laz", "-"}, kLas, written_to("standard output"), 0, kept});
    for (const char *name : {"/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"})
        cases.push_back({test_name_of(std::string("pipe_through_") + name), {}, {"in.laz", name}, kLas,
                         written_to(name), 0, kept});
    cases.push_back({"link_to_dev_stdout", {{Entry::symlink, "link.las", "/dev/stdout"}}, {"in.laz", "link.las"}, kLas,
                     written_to("link.las"), 0, kept});
    cases.push_back({"dev_stdout_appended_to_a_file", {}, {"in.laz", "/dev/stdout"}, "", written_to("/dev/stdout"), 0,
                     {"out.las", "in.laz"}, {{"log.txt", kEarlierLog + kLas}}, {}, {}, {},
                     stdout_redirected(">>log.txt")});
    cases.push_back({"dash_appended_to_a_file", {}, {"in.laz", "-"}, "", written_to("standard output"), 0,
                     {"out.las", "in.laz"}, {{"log.txt", kEarlierLog + kLas}}, {}, {}, {},
                     stdout_redirected(">>log.txt")});
    cases.push_back({"dev_stdout_redirected_to_a_file", {}, {"in.laz", "/dev/stdout"}, "", written_to("/dev/stdout"),
                     0, {"out.las", "in.laz"}, {{"log.txt", kLas}}, {}, {}, {}, stdout_redirected(">log.txt")});
    cases.push_back({"dev_null", {}, {"in.laz", "/dev/null"}, written_to("/dev/null"), "", 0, kept});
}

std::vector<OutputCase> output_cases()
{
    std::vector<OutputCase> cases;
    add_replaced_outputs(cases);
    add_refusals_and_limits(cases);
    add_streams(cases);
    return cases;
}

class DecompressOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(DecompressOutput, LeavesFilesAsStated)
{
    check_output_case(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Outputs, DecompressOutput, testing::ValuesIn(output_cases()),
                         [](const testing::TestParamInfo<OutputCase> &info) { return info.param.name; });

// The temporary file is flushed before the rename, and the folder after it:
// only then does the rename last.
TEST(DecompressFlush, TheFileBeforeTheRenameAndTheFolderAfter)
{
    TempDir dir;
    write_file(dir / "in.laz", read_file(kLazDir + kInputSample));
    write_file(dir / "out.las", kEarlierOutput);
    const std::string log = (dir / "sync.log").string();
    const RunResult r = run_program({VELMORA_LAS_EXE, "decompress", "in.laz", "out.las"}, dir.path.string(),
                                    with_preload({"VELMORA_LOG_SYNC=" + log}, FAULT_PRELOAD));
    EXPECT_EQ(r.out, written_to("out.las"));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "out.las") == twin_las());
    const std::string folder = fs::canonical(dir.path).string();
    const std::string steps = std::regex_replace(read_file(log), std::regex("\\.out\\.las\\.[A-Za-z0-9]{6}"),
                                                 ".out.las.XXXXXX");
    EXPECT_EQ(steps, "fsync " + folder + "/.out.las.XXXXXX\n"
                     "rename ./.out.las.XXXXXX out.las\n"
                     "fsync " + folder + "\n");
}

// Root replacing another user's output gives the new file that user and group.
TEST(DecompressOwner, KeptWhenTheUserMaySetIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another user";
    TempDir dir;
    write_file(dir / "in.laz", read_file(kLazDir + kInputSample));
    write_file(dir / "out.las", kEarlierOutput);
    ASSERT_EQ(chown((dir / "out.las").c_str(), 65534, 65534), 0);
    const RunResult r = velmora_las(dir, {"decompress", "in.laz", "out.las"});
    struct stat st;
    ASSERT_EQ(stat((dir / "out.las").c_str(), &st), 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "out.las") == twin_las());
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

// A FIFO that a process reads is written as a stream, and stays a FIFO.
TEST(DecompressStream, AFifoThatIsRead)
{
    TempDir dir;
    write_file(dir / "in.laz", read_file(kLazDir + kInputSample));
    ASSERT_EQ(mkfifo((dir / "pipe.las").c_str(), 0644), 0);
    const int reader = open((dir / "pipe.las").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const RunResult r = velmora_las(dir, {"decompress", "in.laz", "pipe.las"});
    std::string got;
    char chunk[4096];
    ssize_t n;
    while ((n = read(reader, chunk, sizeof chunk)) > 0)
        got.append(chunk, size_t(n));
    close(reader);
    EXPECT_EQ(r.out, written_to("pipe.las"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(got == twin_las());
    EXPECT_TRUE(fs::is_fifo(dir / "pipe.las"));
}

// A stream takes the header before the points: a damaged chunk found later
// fails the run, with --accept-fewer too, and says what the stream has had.
TEST(DecompressStream, FewerPointsThanTheHeaderStatesFailTheRun)
{
    TempDir dir;
    // Cut inside the second of three chunks of 500 points.
    write_file(dir / "cut.laz", read_file(kLazDir + "gen_simple1_1_c500.laz").substr(0, 12918));
    const RunResult file = velmora_las(dir, {"decompress", "--accept-fewer", "cut.laz", "cut.las"});
    ASSERT_EQ(file.status, 0) << file.err;
    const std::string decoded = read_file(dir / "cut.las");
    const std::string damage = "chunk 2 of 3: the compressed bytes end after 358 of 500 points";

    const RunResult fewer = velmora_las(dir, {"decompress", "--accept-fewer", "cut.laz", "-"});
    EXPECT_EQ(fewer.err, "velmora-las: cut.laz: 858 points written to standard output, 207 fewer than its header "
                         "states (" + damage + "); written as a stream, the output is incomplete\n");
    EXPECT_EQ(fewer.status, 1);
    EXPECT_TRUE(fewer.out == decoded) << fewer.out.size() << " bytes";

    const RunResult refused = velmora_las(dir, {"decompress", "cut.laz", "-"});
    EXPECT_EQ(refused.err, "velmora-las: cut.laz: " + damage +
                               " (--accept-fewer writes the points that decode); standard output has taken 500 of "
                               "the 1065 points\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.out == decoded.substr(0, 227 + 500 * 28)) << refused.out.size() << " bytes";
}

struct NamedSignal {
    const char *name;
    int sig;
};

void PrintTo(const NamedSignal &s, std::ostream *os) { *os << s.name; }

// Every terminating signal a program can act on but SIGXFSZ, which
// decompress ignores so that a write past the file size limit fails.
const NamedSignal kCleanupSignals[] = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},   {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE},
    {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM}, {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
    {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}};

class DecompressSignal : public testing::TestWithParam<NamedSignal> {};

// A signal while the output is written: the temporary file goes, the
// earlier output stays, and the run ends by that signal.
TEST_P(DecompressSignal, LeavesTheEarlierOutputAndNoTemporaryFile)
{
    const int sig = GetParam().sig;
    TempDir dir;
    write_file(dir / "big.laz", read_file(kLazDir + "loadersgl_indoor.laz"));
    write_file(dir / "out.las", kEarlierOutput);
    const RunningProgram p = start_program({VELMORA_LAS_EXE, "decompress", "big.laz", "out.las"},
                                           dir.path.string(), {"VELMORA_LAZ_THREADS=1"});
    bool seen = false;
    for (int k = 0; k < 20000 && !seen; ++k) {
        seen = !hidden_files(dir).empty();
        if (!seen)
            usleep(500);
    }
    if (seen)
        kill(p.pid, sig);
    const RunResult r = finish_program(p);
    ASSERT_TRUE(seen) << "no temporary file appeared: " << r.out << r.err;
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "out.las"), kEarlierOutput);
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, DecompressSignal, testing::ValuesIn(kCleanupSignals),
                         [](const testing::TestParamInfo<NamedSignal> &info) { return std::string(info.param.name); });

}  // namespace
