// velmora-las over many files in one run: the same report on any number of
// threads, and update's copies in an output folder, the files kept.
#include "las_fixtures.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string las_samples = std::string(TEST_DATA_DIR) + "/las/";
const std::string laz_samples = std::string(TEST_DATA_DIR) + "/laz/";

RunResult velmora_las_on(const TempDir &dir, const std::vector<std::string> &args, const std::string &threads)
{
    std::vector<std::string> argv{VELMORA_LAS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string(), {"VELMORA_LAZ_THREADS=" + threads});
}

// Every file below a folder, by its path under it, with its bytes.
std::map<std::string, std::string> files_below(const fs::path &folder)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = read_file(e.path());
    return files;
}

// a.las: every owned field disagrees with its three points; b.las: a
// version that is refused; the committed LAS and LAZ samples under las/
// and laz/ (some with findings, some refused).
void write_delivery(const TempDir &dir)
{
    const std::string a = record_bytes(las_header(2, 0, 20)) +
                          point_records({{12345, -2500, 1500, 0x11}, {-600, 700, -250, 0x12}}, 20);
    write_file(dir / "a.las", a);
    std::string b = a;
    b[24] = char(2);
    write_file(dir / "b.las", b);
    fs::create_directory(dir / "las");
    fs::create_directory(dir / "laz");
    fs::create_directory(dir / "out");
    for (const std::string &folder : {las_samples, laz_samples})
        for (const fs::directory_entry &e : fs::directory_iterator(folder))
            if (e.path().extension() == ".las" || e.path().extension() == ".laz")
                fs::copy_file(e.path(), dir / (folder == las_samples ? "las" : "laz") / e.path().filename());
}

struct ThreadsCase {
    const char *name;
    std::vector<std::string> args;
};

class ManyFilesAnyThreads : public testing::TestWithParam<ThreadsCase> {};

// One thread, two and eight give the same standard output, error stream,
// exit status and file bytes: files run in parallel are reported in the
// arguments' order, closing counts included, and a file named twice is
// updated once after the other.
TEST_P(ManyFilesAnyThreads, PrintsAndWritesWhatOneThreadDoes)
{
    const ThreadsCase &c = GetParam();
    TempDir one;
    write_delivery(one);
    const RunResult expected = velmora_las_on(one, c.args, "1");
    const std::map<std::string, std::string> expected_files = files_below(one.path);
    ASSERT_NE(expected.out, "");
    for (const char *threads : {"2", "8"}) {
        TempDir many;
        write_delivery(many);
        const RunResult r = velmora_las_on(many, c.args, threads);
        EXPECT_EQ(r.out, expected.out) << threads << " threads";
        EXPECT_EQ(r.err, expected.err) << threads << " threads";
        EXPECT_EQ(r.status, expected.status) << threads << " threads";
        EXPECT_TRUE(files_below(many.path) == expected_files) << threads << " threads: the files differ";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ManyFilesAnyThreads,
    testing::Values(ThreadsCase{"Check", {"check", "a.las", "b.las", "las", "missing.las", "laz"}},
                    ThreadsCase{"CheckJson", {"check", "--json", "laz", "a.las", "las", "b.las"}},
                    ThreadsCase{"Info", {"info", "las", "laz", "b.las", "a.las"}},
                    ThreadsCase{"InfoJson", {"info", "--json", "a.las", "laz", "las"}},
                    ThreadsCase{"UpdateDryRun", {"update", "--dry-run", "las", "laz", "a.las", "b.las"}},
                    ThreadsCase{"Update", {"update", "--accept-fewer", "las", "a.las", "laz", "b.las", "a.las"}},
                    ThreadsCase{"UpdateJson", {"update", "--json", "laz", "a.las", "las"}},
                    ThreadsCase{"UpdateOutputDir", {"update", "--output-dir", "out", "laz", "a.las", "b.las", "las"}}),
    [](const testing::TestParamInfo<ThreadsCase> &info) { return info.param.name; });

// Runs velmora-las in dir with its error stream on a terminal (a
// pseudo-terminal, raw, read to its end) and its standard output to a file.
RunResult velmora_las_on_terminal(const TempDir &dir, const std::vector<std::string> &args)
{
    TempDir outside;
    const std::string out_path = (outside / "stdout").string();
    std::vector<std::string> words{VELMORA_LAS_EXE};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const std::string cwd = dir.path.string();
    int terminal, side;
    if (openpty(&terminal, &side, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    struct termios raw;
    tcgetattr(side, &raw);
    cfmakeraw(&raw);
    tcsetattr(side, TCSANOW, &raw);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(cwd.c_str()) != 0 || out < 0 || dup2(out, 1) < 0 || dup2(side, 2) < 0)
            _exit(127);
        close(terminal);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(side);
    std::string err;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n > 0)
            err.append(buffer, size_t(n));
        else if (n == 0 || errno != EINTR)
            break;  // EIO once the program has closed its side
    }
    close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    return RunResult{read_file(out_path), err, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// On a terminal a long run shows "check: K of N files" and clears it before
// each line it writes and at its end: taken out, the terminal holds
// exactly the error stream of a run without one, and the count goes up.
// (Whether a run lasts long enough to show it depends on the machine.)
TEST(ManyFilesProgress, ALineOnATerminalOnlyClearedBeforeEveryOtherLineAndAtTheEnd)
{
    TempDir dir;
    write_delivery(dir);
    std::vector<std::string> args{"check", "b.las"};
    for (int k = 0; k < 6; ++k)
        args.insert(args.end(), {"las", "a.las", "laz"});
    const RunResult plain = velmora_las_on(dir, args, "2");
    const RunResult r = velmora_las_on_terminal(dir, args);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, plain.status);
    const std::regex progress("\\rcheck: ([0-9]+) of ([0-9]+) files\\r\x1b\\[K");
    const size_t total = plain.out.empty() ? 0 : size_t(std::stoul(plain.out.substr(plain.out.rfind('\n', plain.out.size() - 2) + 1)));
    size_t last = 0;
    for (std::sregex_iterator m(r.err.begin(), r.err.end(), progress), end; m != end; ++m) {
        EXPECT_GT(std::stoul((*m)[1]), last);
        last = std::stoul((*m)[1]);
        EXPECT_EQ(std::stoul((*m)[2]), total);
    }
    EXPECT_EQ(std::regex_replace(r.err, progress, ""), plain.err);
}

// ---------------------------------------------------------------------------
// update --output-dir

// The delivery as in test_velmora_las: a.las repaired, b.las refused,
// c.las (8150 stated for 8144 records) repaired with --accept-fewer, d.las
// unchanged.
struct Delivery {
    std::map<std::string, std::string> files;  // every file of the folder before the run
};

Delivery write_files(const TempDir &dir)
{
    write_file(dir / "a.las", record_bytes(las_header(2, 0, 20)) +
                                  point_records({{12345, -2500, 1500, 0x11}, {-600, 700, -250, 0x12}}, 20));
    std::string b = read_file(dir / "a.las");
    b[24] = char(2);
    write_file(dir / "b.las", b);
    write_file(dir / "c.las", read_file(las_samples + "lasvalidate_las12_number_of_point_records.las"));
    write_file(dir / "d.las", read_file(las_samples + "pdal_100-points.las"));
    fs::create_directory(dir / "out");
    return Delivery{files_below(dir.path)};
}

const std::vector<std::string> delivery_names = {"a.las", "b.las", "c.las", "d.las"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The copies are what an update in place makes of the files, every byte,
// the unchanged one included; the report is the update's; the files stay
// as they were; a refused file leaves no copy and no temporary file.
TEST(VelmoraLasUpdateOutputDir, WritesEachFilesUpdatedCopyAndKeepsTheFiles)
{
    TempDir in_place;
    write_files(in_place);
    const RunResult updated = velmora_las(in_place, with({"update", "--accept-fewer"}, delivery_names));

    TempDir dir;
    const Delivery before = write_files(dir);
    const RunResult r = velmora_las(dir, with({"update", "--accept-fewer", "--output-dir", "out"}, delivery_names));
    EXPECT_EQ(r.out, updated.out);
    EXPECT_EQ(r.err, "velmora-las: b.las: LAS version 2.2 is not supported\n");
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> expected = before.files;
    for (const char *name : {"a.las", "c.las", "d.las"})
        expected[std::string("out/") + name] = read_file(in_place / name);
    EXPECT_TRUE(files_below(dir.path) == expected) << "the files or their copies are not as expected";
    EXPECT_NE(expected["out/a.las"], before.files.at("a.las")) << "the fixture needs no update";
    EXPECT_EQ(expected["out/d.las"], before.files.at("d.las"));
}

// JSON names each copy; a dry run reports what the update would do and
// writes nothing.
TEST(VelmoraLasUpdateOutputDir, JsonNamesTheCopyAndADryRunWritesNothing)
{
    TempDir dir;
    const Delivery before = write_files(dir);
    RunResult r = velmora_las(dir, {"update", "--json", "--output-dir", "out/", "d.las", "b.las"});
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0].value("output", ""), "out/d.las");
    EXPECT_EQ(j[0].value("result", ""), "unchanged");
    EXPECT_FALSE(j[1].contains("output"));
    EXPECT_EQ(read_file(dir / "out/d.las"), before.files.at("d.las"));

    TempDir dry;
    const Delivery kept = write_files(dry);
    const RunResult plain = velmora_las(dry, with({"update", "--dry-run"}, delivery_names));
    r = velmora_las(dry, with({"update", "--dry-run", "--output-dir", "out"}, delivery_names));
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.err, plain.err);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_TRUE(files_below(dry.path) == kept.files) << "a dry run wrote";
}

struct RefusedCase {
    const char *name;
    std::vector<std::string> args;
    std::string err;
};

class OutputDirRefused : public testing::TestWithParam<RefusedCase> {};

// A folder that is not one, two files with one base name, a file that
// would be its own copy: the run is refused before anything is written.
TEST_P(OutputDirRefused, WritesNothingAndSaysWhy)
{
    const RefusedCase &c = GetParam();
    TempDir dir;
    const Delivery before = write_files(dir);
    fs::create_directory(dir / "sub");
    write_file(dir / "sub/a.las", before.files.at("a.las"));
    write_file(dir / "file", "");
    const std::map<std::string, std::string> expected = files_below(dir.path);
    const RunResult r = velmora_las(dir, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(files_below(dir.path) == expected) << "a file changed or was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputDirRefused,
    testing::Values(
        RefusedCase{"Missing",
                    {"update", "--output-dir", "nowhere", "a.las"},
                    "velmora-las: nowhere: cannot be the output folder: No such file or directory; nothing was "
                    "written\n"},
        RefusedCase{"AFile",
                    {"update", "--output-dir", "file", "a.las"},
                    "velmora-las: file: cannot be the output folder: Not a directory; nothing was written\n"},
        RefusedCase{"OneBaseName",
                    {"update", "--output-dir", "out", "c.las", "a.las", "d.las", "sub"},
                    "velmora-las: a.las and sub/a.las would both be written to out/a.las; nothing was written\n"},
        RefusedCase{"ItsOwnCopy",
                    {"update", "--dry-run", "--output-dir", "sub", "c.las", "sub/a.las"},
                    "velmora-las: sub/a.las: its copy sub/a.las would be the file itself; nothing was written\n"}),
    [](const testing::TestParamInfo<RefusedCase> &info) { return info.param.name; });

TEST(VelmoraLasUpdateOutputDir, IsAnOptionOfUpdateOnlyAndNeedsAFolder)
{
    TempDir dir;
    write_files(dir);
    const struct {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"check", "--output-dir", "out", "a.las"}, "--output-dir applies to update only"},
        {{"info", "--output-dir=out", "a.las"}, "--output-dir applies to update only"},
        {{"update", "a.las", "--output-dir"}, "option '--output-dir' needs a folder"},
        {{"update", "--output-dir=", "a.las"}, "the output folder's name is empty"},
    };
    for (const auto &c : cases) {
        const RunResult r = velmora_las(dir, c.args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "velmora-las: " + c.reason);
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
