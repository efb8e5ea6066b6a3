// The output module on its own: a file replaced only by a commit, through a
// hidden temporary file beside it; an abandon that leaves the target as it
// was; streams for descriptors and devices; the refusals and their reasons.
// The programs' runs over it are in test_cli_safety_outputs.cpp (the
// converter) and test_cli_decompress_outputs.cpp (velmora-las decompress).
#include "VELMORA_LiDAR.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Lists every dot-file directly in the folder, so any temporary file left behind by a commit, an
// abandon or a refusal shows up here; the tests expect the folder to hold no other dot-files.
std::vector<std::string> hidden_files(const TempDir &dir)
{
    std::vector<std::string> hidden;
    for (const auto &entry : fs::directory_iterator(dir.path))
        if (entry.path().filename().string().starts_with("."))
            hidden.push_back(entry.path().filename().string());
    return hidden;
}

// Keeps only the permission, setuid, setgid and sticky bits, and gives 0 when stat fails, so a
// missing file matches no expected nonzero mode.
mode_t mode_of(const fs::path &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The default policy refuses the console, as the converter does; only this streamed policy lets
// "-" and /dev/fd names through as streams.
OutputPolicy streamed()
{
    OutputPolicy policy;
    policy.console = OutputConsole::streamed;
    return policy;
}

bool ok(const OutputStatus &s) { return s.fault == OutputFault::none; }

// The bytes go to a hidden temporary file beside the target; the commit
// puts them in its place, with the mode a new file gets.
TEST(Output, CommitReplacesTheTargetThroughATemporaryFile)
{
    TempDir dir;
    const std::string target = (dir / "out.las").string();
    write_file(target, "earlier");
    // The mode is set to 0640 before replacing, and the check after the commit expects the target
    // to end with that mode.
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    OutputFile out;
    ASSERT_TRUE(ok(output_open(target.c_str(), OutputPolicy{}, &out)));
    EXPECT_EQ(out.way, OutputWay::replace);
    EXPECT_TRUE(ok(output_write(&out, "new bytes", 9)));
    // Overwrites byte 0 after the sequential write, turning "new bytes" into "New bytes", so a
    // replaced output accepts positional writes.
    EXPECT_TRUE(ok(output_write_at(&out, "N", 1, 0)));
    // Before the commit, exactly one hidden file named after the target exists, and the target
    // still holds its old bytes.
    ASSERT_EQ(hidden_files(dir).size(), 1u);
    EXPECT_TRUE(hidden_files(dir)[0].starts_with(".out.las."));
    EXPECT_EQ(read_file(target), "earlier");
    EXPECT_TRUE(ok(output_commit(&out)));
    EXPECT_EQ(read_file(target), "New bytes");
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
}

TEST(Output, ANewFileGetsTheModeOfAnyNewFile)
{
    TempDir dir;
    const std::string target = (dir / "new.las").string();
    // The umask is restored right after the open, before the commit, so the expected 0640 (027
    // masks group write and all other bits) shows that the mode is fixed when the file is opened.
    const mode_t was = umask(027);
    OutputFile out;
    const OutputStatus opened = output_open(target.c_str(), OutputPolicy{}, &out);
    umask(was);
    ASSERT_TRUE(ok(opened));
    EXPECT_TRUE(ok(output_commit(&out)));
    // A commit with nothing written still creates the target, empty.
    EXPECT_EQ(read_file(target), "");
    EXPECT_EQ(mode_of(target), 0640u);
}

TEST(Output, AbandonLeavesTheTargetAsItWas)
{
    TempDir dir;
    // Runs once over an existing target and once with none; the removal at the end of each pass
    // gives the second pass a folder without the target.
    for (const bool existing : {true, false}) {
        const std::string target = (dir / "out.las").string();
        if (existing)
            write_file(target, "earlier");
        OutputFile out;
        ASSERT_TRUE(ok(output_open(target.c_str(), OutputPolicy{}, &out)));
        EXPECT_TRUE(ok(output_write(&out, "partial", 7)));
        output_abandon(&out);
        EXPECT_EQ(fs::exists(target), existing);
        if (existing) {
            EXPECT_EQ(read_file(target), "earlier");
        }
        EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
        fs::remove(target);
    }
}

// Writers that write through stdio get an unbuffered stream on the output.
TEST(Output, AStdioStreamIsClosedByTheCommit)
{
    TempDir dir;
    const std::string target = (dir / "out.asc").string();
    OutputFile out;
    ASSERT_TRUE(ok(output_open(target.c_str(), OutputPolicy{}, &out)));
    FILE *stream = output_stdio(&out);
    ASSERT_NE(stream, nullptr);
    // A second call hands back the same stream rather than opening another.
    EXPECT_EQ(output_stdio(&out), stream);
    ASSERT_EQ(std::fwrite("1 2 3 4\n", 1, 8, stream), 8u);
    EXPECT_TRUE(ok(output_commit(&out)));
    // The commit closes the stream and clears the pointer, so the caller must not fclose it.
    EXPECT_EQ(out.stream, nullptr);
    EXPECT_EQ(read_file(target), "1 2 3 4\n");
}

// A descriptor named through /dev/fd is written as it stands, never
// renamed over: here a pipe.
TEST(Output, ADescriptorIsAStream)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string name = "/dev/fd/" + std::to_string(ends[1]);
    OutputFile out;
    ASSERT_TRUE(ok(output_open(name.c_str(), streamed(), &out)));
    EXPECT_EQ(out.way, OutputWay::stream);
    EXPECT_FALSE(out.is_standard_output);
    // The output holds a descriptor of its own, not the pipe's number, so the commit closes only
    // that one and the test still closes ends[1] itself.
    EXPECT_NE(out.fd, ends[1]);
    EXPECT_TRUE(ok(output_write(&out, "LASF", 4)));
    // A pipe cannot seek, so the positional write fails with ESPIPE and the stream stays usable
    // for the commit.
    const OutputStatus at = output_write_at(&out, "L", 1, 0);
    EXPECT_EQ(at.fault, OutputFault::write_failed);
    EXPECT_EQ(at.error, ESPIPE);
    EXPECT_TRUE(ok(output_commit(&out)));
    close(ends[1]);
    char got[8] = {};
    EXPECT_EQ(read(ends[0], got, sizeof got), 4);
    EXPECT_EQ(std::string(got), "LASF");
    close(ends[0]);
}

TEST(Output, DashIsStandardOutputWhenStreamed)
{
    OutputFile out;
    ASSERT_TRUE(ok(output_open("-", streamed(), &out)));
    EXPECT_EQ(out.way, OutputWay::stream);
    EXPECT_TRUE(out.is_standard_output);
    output_abandon(&out);
    // Abandoning standard output leaves the descriptor field at -1.
    EXPECT_EQ(out.fd, -1);
}

// Refusals leave nothing made or changed, and say why.
struct Refusal {
    std::string name;
    std::string output;       // in the test's folder unless absolute
    OutputPolicy policy;
    OutputFault fault;
    // "#" likewise stands for the output name as resolved in the test body.
    std::string reason;       // "@" stands for the folder
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class OutputRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(OutputRefusal, NothingIsMadeAndTheReasonSaysWhy)
{
    const Refusal &c = GetParam();
    TempDir dir;
    write_file(dir / "in.laz", "input");
    // hard.las is the same file as in.laz under a second name, so a name check alone cannot catch
    // it.
    ASSERT_EQ(link((dir / "in.laz").c_str(), (dir / "hard.las").c_str()), 0);
    const int input = open((dir / "in.laz").c_str(), O_RDONLY | O_CLOEXEC);
    const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    ASSERT_GE(read_only, 0);
    OutputPolicy policy = c.policy;
    // -2 marks cases built with with_input; they get the test's real input descriptor, the rest
    // keep the policy's own value.
    if (policy.input_fd == -2)
        policy.input_fd = input;
    std::string output = c.output;
    // Descriptor names are built at run time: the read-only one through /dev/fd, the input through
    // /proc/self/fd; other relative names go into the test's folder.
    if (output == "<read-only fd>")
        output = "/dev/fd/" + std::to_string(read_only);
    else if (output == "<input fd>")
        output = "/proc/self/fd/" + std::to_string(input);
    else if (!output.empty() && output[0] != '/')
        output = (dir / output).string();

    OutputFile out;
    const OutputStatus s = output_open(output.c_str(), policy, &out);
    EXPECT_EQ(s.fault, c.fault);
    std::string reason = c.reason;
    // Placeholders are filled in place: every "@" becomes the folder path, then every "#" the
    // output name used above.
    for (size_t at = reason.find('@'); at != std::string::npos; at = reason.find('@'))
        reason.replace(at, 1, dir.path.string());
    for (size_t at = reason.find('#'); at != std::string::npos; at = reason.find('#'))
        reason.replace(at, 1, output);
    EXPECT_EQ(output_reason(out, s), reason);
    // A refusal leaves no open descriptor, no temporary file and the input unchanged.
    EXPECT_EQ(out.fd, -1);
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir / "in.laz"), "input");
    close(input);
    close(read_only);
}

Refusal with_input(Refusal r)
{
    // -2 is never a real descriptor; the test body swaps it for the open input.
    r.policy.input_fd = -2;  // the test's open input
    return r;
}

INSTANTIATE_TEST_SUITE_P(
    Names, OutputRefusal,
    testing::Values(
        Refusal{"empty_name", "", streamed(), OutputFault::empty_name, "the output file name is empty"},
        with_input({"the_input_by_a_hard_link", "hard.las", streamed(), OutputFault::is_input,
                    "the output # is the input file itself"}),
        with_input({"the_input_by_its_descriptor", "<input fd>", streamed(), OutputFault::is_input,
                    "the output # is the input file itself"}),
        Refusal{"a_descriptor_open_for_reading", "<read-only fd>", streamed(), OutputFault::not_writable,
                "cannot write the output #: Bad file descriptor"},
        Refusal{"a_missing_folder", "missing/out.las", OutputPolicy{}, OutputFault::no_temporary,
                "cannot create a temporary file beside #: No such file or directory"},
        Refusal{"a_name_under_a_file", "in.laz/out.las", OutputPolicy{}, OutputFault::unusable,
                "cannot use the output #: Not a directory"}),
    [](const testing::TestParamInfo<Refusal> &info) { return info.param.name; });

// The converter's policy: the console is no output, under any name.
TEST(Output, TheConsoleIsRefusedWhenNotStreamed)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Standard output is redirected to a pipe only while opening and probing, and the results are
    // kept in locals so the checks run after the real standard output is back.
    const int saved = dup(STDOUT_FILENO);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(ends[1], STDOUT_FILENO), STDOUT_FILENO);
    OutputFile out;
    const OutputStatus s = output_open("/dev/stdout", OutputPolicy{}, &out);
    const bool console = output_is_console("/dev/stdout");
    // /dev/null is a device but not the program's standard output or error, so it does not count
    // as the console.
    const bool null_is_console = output_is_console("/dev/null");
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(s.fault, OutputFault::console);
    EXPECT_EQ(output_reason(out, s), "the output /dev/stdout is the program's own standard output or error");
    EXPECT_TRUE(console);
    EXPECT_FALSE(null_is_console);
}

}  // namespace
