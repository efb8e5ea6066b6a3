// The converter run end to end: the built program on fixtures written here,
// comparing whole stdout, exit status and output bytes.
#include "bad_trajectories.h"
#include "console_text.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Cli : public testing::Test {
protected:
    TempDir dir;
    Flight a = make_flight("a.trj", 4, 17, 387412.25);
    Flight b = make_flight("b.trj", 3, 18, 388020.5);
    Flight c = make_flight("c.trj", 2, -5, 0.125);

    void SetUp() override
    {
        for (const Flight *f : {&a, &b, &c})
            put(*f);
    }
    void put(const Flight &f) { write_file(dir / f.name, traj_file_bytes(f.hdr, f.pts)); }
    RunResult run(std::vector<std::string> args)
    {
        args.insert(args.begin(), SELVARONT_EXE);
        return run_program(args, dir.path.string());
    }
    std::string output(const std::string &name) { return read_file(dir / name); }
};

// Both output types are tried on the same input, and each time the file is compared with
// single_lines, so a single trajectory gives the same five-column text whatever type is asked for.
// The id 17 passed there is a's flight id from the fixture.
TEST_F(Cli, SingleFileWritesFiveColumnsWithEightDecimalsForEitherType)
{
    for (const char *type : {"1", "2"}) {
        const RunResult r = run({"a.trj", "out.asc", type});
        EXPECT_EQ(r.out, trj_input_messages("a.trj") + kBanner + summary("a.trj", a.hdr) + kDone) << type;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(output("out.asc"), single_lines(a.pts, 17)) << type;
    }
}

TEST_F(Cli, ListModeWritesEachFileInListOrderInTheChosenType)
{
    // Names in a list may be split by newlines, tabs, runs of spaces and blank lines. list.asc has
    // no final newline, so the last name ends at end of file.
    write_file(dir / "list.txt", "a.trj\n\tb.trj   c.trj\n\n");
    write_file(dir / "list.asc", "a.trj b.trj c.trj");
    const std::string summaries = summary("a.trj", a.hdr) + summary("b.trj", b.hdr) + summary("c.trj", c.hdr);

    RunResult r = run({"list.txt", "out.asc", "1"});
    // A .txt list prints one not_ext line before the banner because asc is tried before txt. In
    // the second run list.asc matches at once, so the banner comes first, and the output name
    // out.txt shows its asc miss after it.
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + summaries + kDone);
    EXPECT_EQ(r.status, 0);
    // Type 1 lines are built without an id. Type 2 lines carry each file's own id, 17, 18 and -5,
    // so a mixed-up id between files would show.
    EXPECT_EQ(output("out.asc"), type1_lines(a.pts) + type1_lines(b.pts) + type1_lines(c.pts));

    r = run({"list.asc", "out.txt", "2"});
    EXPECT_EQ(r.out, kBanner + not_ext("out.txt", "asc") + summaries + kDone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(output("out.txt"), type2_lines(a.pts, 17) + type2_lines(b.pts, 18) + type2_lines(c.pts, -5));
}

TEST_F(Cli, ArgumentCountIsChecked)
{
    // With no arguments at all, only the banner and usage are printed, without the wrong-count
    // line the other counts get.
    RunResult r = run({});
    EXPECT_EQ(r.out, kBanner + kUsage);
    EXPECT_EQ(r.status, kFailed);

    for (const std::vector<std::string> &args : {std::vector<std::string>{"a.trj"},
                                                  {"a.trj", "out.asc"},
                                                  {"a.trj", "out.asc", "1", "extra"}}) {
        r = run(args);
        EXPECT_EQ(r.out, kBanner + "\nWrong number of arguments\n" + kUsage) << args.size();
        EXPECT_EQ(r.status, kFailed);
    }
    // No wrong count creates the output, so the count is checked before anything is opened.
    EXPECT_FALSE(fs::exists(dir / "out.asc"));
}

TEST_F(Cli, OutputTypeIsTheDecimalConversionOfTheThirdArgument)
{
    // Accepted strings follow leading-decimal parsing: "1x" reads as 1, "2.5" as 2, and " 2" and
    // "+1" as 2 and 1. "x1" and "" read no digits. 4294967297 is 2^32+1, and -4294967294 is 2
    // modulo 2^32.
    const std::pair<const char *, bool> cases[] = {
        {"1", true},     {"2", true},  {"1x", true},        {"2.5", true},
        {" 2", true},    {"+1", true}, {"0", false},        {"3", false},
        {"-1", false},   {"word", false}, {"", false},      {"x1", false},
        // Values beyond int are refused rather than wrapped onto 1 or 2.
        {"4294967297", false}, {"-4294967294", false},
    };
    for (const auto &[type, accepted] : cases) {
        const RunResult r = run({"a.trj", "out.asc", type});
        if (accepted) {
            EXPECT_EQ(r.status, 0) << type;
            EXPECT_EQ(output("out.asc"), single_lines(a.pts, 17)) << type;
        } else {
            // A refused type prints this one line and no banner, so the type is checked before the
            // file names.
            EXPECT_EQ(r.out, "Output Type should be either 1 or 2\n") << type;
            EXPECT_EQ(r.status, kFailed) << type;
        }
        // Removing the output means an accepted case can only pass on text written by its own run.
        fs::remove(dir / "out.asc");
    }
}

TEST_F(Cli, InputNameNeedsTrjAscOrTxt)
{
    const std::string tail = "Trajectory file name extension should either be 'trj', 'asc', or 'txt'\n" + kUsage;
    // Each rejected name prints one message per extension tried, in the order asc, txt, trj.
    // "a.TRJ" fails because the match is case-sensitive. ".trj" has nothing before the dot, and in
    // "a.trjx" the character before the last three is not a dot.
    const std::pair<std::string, std::string> cases[] = {
        {"a.TRJ", not_ext("a.TRJ", "asc") + not_ext("a.TRJ", "txt") + not_ext("a.TRJ", "trj")},
        {"a.dat", not_ext("a.dat", "asc") + not_ext("a.dat", "txt") + not_ext("a.dat", "trj")},
        {".trj", "\nFile name (.trj) is too short\n"
                 "\nFile name (.trj) is too short\n"
                 "\nFile name (.trj) is too short\n"},
        {"a.trjx", "\nExtension of file a.trjx should be preceeded by a dot (.)\n"
                   "\nExtension of file a.trjx should be preceeded by a dot (.)\n"
                   "\nExtension of file a.trjx should be preceeded by a dot (.)\n"},
    };
    for (const auto &[name, messages] : cases) {
        const RunResult r = run({name, "out.asc", "1"});
        EXPECT_EQ(r.out, messages + tail) << name;
        EXPECT_EQ(r.status, kFailed);
    }
    EXPECT_FALSE(fs::exists(dir / "out.asc"));
}

TEST_F(Cli, OutputNameNeedsAscOrTxt)
{
    // The output name is checked after the banner, against asc and then txt, and refusal leaves no
    // out.dat behind.
    const RunResult r = run({"a.trj", "out.dat", "1"});
    EXPECT_EQ(r.out, trj_input_messages("a.trj") + kBanner + not_ext("out.dat", "asc") + not_ext("out.dat", "txt") +
                         "Output file should have 'asc' or 'txt' extension\n" + kUsage);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_FALSE(fs::exists(dir / "out.dat"));
}

TEST_F(Cli, UnopenableOutputIsReportedWithUsage)
{
    // The directory "no" does not exist. The input passed its checks, so the failure is reported
    // after the banner.
    const RunResult r = run({"a.trj", "no/such/out.asc", "1"});
    EXPECT_EQ(r.out, trj_input_messages("a.trj") + kBanner + "Failed to open file no/such/out.asc for writing\n" + kUsage);
    EXPECT_EQ(r.status, kFailed);
}

TEST_F(Cli, UnopenableInputCreatesNoOutput)
{
    // The input is opened before the output, so a missing input leaves no output file. A missing
    // .txt list gets the same message as a missing trajectory.
    RunResult r = run({"missing.trj", "out.asc", "1"});
    EXPECT_EQ(r.out, trj_input_messages("missing.trj") + kBanner +
                         "Failed to open required file missing.trj for reading\n" + kUsage);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_FALSE(fs::exists(dir / "out.asc"));

    r = run({"missing.txt", "out2.asc", "2"});
    EXPECT_EQ(r.out, not_ext("missing.txt", "asc") + kBanner + "Failed to open required file missing.txt for reading\n" + kUsage);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_FALSE(fs::exists(dir / "out2.asc"));
}

TEST_F(Cli, MissingThirdListedFileConvertsNothing)
{
    // Every listed file is opened before the output is touched.
    const std::string earlier = "1.000 2.000 3.000 4.00000 5\n";
    // Earlier content that survives the failed run shows the output was never opened for writing,
    // since opening it would have emptied it.
    write_file(dir / "out.asc", earlier);
    write_file(dir / "list.txt", "a.trj b.trj gone.trj c.trj\n");
    const RunResult r = run({"list.txt", "out.asc", "2"});
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + "Failed to open required file gone.trj for reading\n" + kUsage);
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(output("out.asc"), earlier);
}

TEST_F(Cli, EmptyListGivesEmptyOutputAndSuccess)
{
    // An empty list and one of only whitespace both give an empty output file that exists, along
    // with the done message and status 0.
    for (const char *content : {"", " \n\t\n"}) {
        write_file(dir / "list.txt", content);
        const RunResult r = run({"list.txt", "out.asc", "1"});
        EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + kDone);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(output("out.asc"), "");
    }
}

TEST_F(Cli, AFileListedTwiceIsConvertedTwice)
{
    // Names are not deduplicated. The same file gives two summaries and its lines twice.
    write_file(dir / "list.txt", "b.trj\nb.trj\n");
    const RunResult r = run({"list.txt", "out.asc", "1"});
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + summary("b.trj", b.hdr) + summary("b.trj", b.hdr) + kDone);
    EXPECT_EQ(output("out.asc"), type1_lines(b.pts) + type1_lines(b.pts));
}

TEST_F(Cli, HeaderFieldsShapeTheReadAsTheFileStatesThem)
{
    // No positions: summary only.
    Flight empty{"empty.trj", traj_header(0, 3, 10.5, 20.25), {}};
    // No points are added for empty in the expected output, so a file with zero positions
    // contributes a summary and nothing else.
    put(empty);
    // The stated record size is shown, records are read as 64 bytes.
    Flight odd = make_flight("odd.trj", 3, 4, 1.0);
    odd.hdr.PosSize = 100;
    put(odd);
    // A longer header: the bytes up to HdrSize are skipped.
    Flight longer = make_flight("long.trj", 2, 5, 2.0);
    longer.hdr.HdrSize = 1000;
    put(longer);
    // A shorter header: records start inside the 944-byte area.
    Flight shorter = make_flight("short.trj", 20, 6, 3.0);
    shorter.hdr.HdrSize = 512;
    const std::string shorter_bytes = traj_file_bytes(shorter.hdr, shorter.pts);
    write_file(dir / shorter.name, shorter_bytes);
    // Bytes after the last record are allowed.
    Flight trailing = make_flight("trailing.trj", 2, 8, 4.0);
    write_file(dir / trailing.name, traj_file_bytes(trailing.hdr, trailing.pts, "junk after the records"));

    write_file(dir / "list.txt", "empty.trj odd.trj long.trj short.trj trailing.trj");
    const RunResult r = run({"list.txt", "out.asc", "2"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + summary("empty.trj", empty.hdr) +
                         summary("odd.trj", odd.hdr) + summary("long.trj", longer.hdr) +
                         summary("short.trj", shorter.hdr) + summary("trailing.trj", trailing.hdr) + kDone);
    // The summary shows the header's stated values, 100 and 512, not the sizes actually used for
    // reading.
    EXPECT_NE(r.out.find("Record Size            100\n"), std::string::npos);
    EXPECT_NE(r.out.find("Header Size            512\n"), std::string::npos);
    EXPECT_EQ(output("out.asc"), type2_lines(odd.pts, 4) + type2_lines(longer.pts, 5) +
                                     type2_lines(shorter.pts, 6) + type2_lines(trailing.pts, 8));
}

TEST_F(Cli, EveryDoubleIsPrintedAsPrintfPrintsIt)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values sit at edges of sign, rounding and range: signed zero, infinities, both NaN
    // signs, the smallest subnormal, the smallest normal double and numbers near eighth-decimal
    // rounding points.
    const double values[] = {0.0, -0.0, -0.0004, 0.0005, 0.0625, -0.0625, 1.0625, 2.5e-7, 1e300, -1e300,
                             inf, -inf, nan, -nan, 5e-324, 2.2250738585072014e-308, 999999.9995,
                             123456789012.345678, 0.000005, 0.123456785, -987654.321098765};
    std::vector<TrajPos> pts;
    for (double v : values)
        pts.push_back(traj_pos(v, v, -v, v * 0.5));
    // INT32_MIN is the widest negative flight id.
    Flight hard{"hard.trj", traj_header(int32_t(pts.size()), INT32_MIN), pts};
    put(hard);
    write_file(dir / "list.txt", "hard.trj");

    // One trajectory goes through all three output shapes: single file, type 1 list and type 2
    // list.
    EXPECT_EQ(run({"hard.trj", "single.asc", "1"}).status, 0);
    EXPECT_EQ(output("single.asc"), single_lines(pts, INT32_MIN));
    EXPECT_EQ(run({"list.txt", "type1.asc", "1"}).status, 0);
    EXPECT_EQ(output("type1.asc"), type1_lines(pts));
    EXPECT_EQ(run({"list.txt", "type2.asc", "2"}).status, 0);
    EXPECT_EQ(output("type2.asc"), type2_lines(pts, INT32_MIN));
}

TEST_F(Cli, LargeFileIsWrittenWholeAcrossBlocks)
{
    // More records than one read block and more text than one write block.
    Flight big = make_flight("big.trj", 70000, 21, 5000.0);
    put(big);
    const RunResult r = run({"big.trj", "out.asc", "2"});
    EXPECT_EQ(r.status, 0);
    // Single-file mode again writes single_lines even though type 2 was asked for.
    EXPECT_EQ(output("out.asc"), single_lines(big.pts, 21));
}

TEST_F(Cli, FlightIdsAroundEightDigitsAreWrittenAsPrintfWritesThem)
{
    // Ids of eight digits take a short way to their text; the first of nine
    // and the widest must not. One file of one block, one of more.
    for (const int32_t id : {99999999, 100000000, -100000000, INT32_MAX}) {
        for (const int count : {5, 70000}) {
            // The same name is rewritten on every pass, so each run reads the fixture just made.
            const Flight f = make_flight("id.trj", count, id, 5000.0);
            put(f);
            write_file(dir / "list.txt", "id.trj\n");
            EXPECT_EQ(run({"id.trj", "single.asc", "1"}).status, 0);
            EXPECT_EQ(output("single.asc"), single_lines(f.pts, id)) << id << ", " << count << " positions";
            EXPECT_EQ(run({"list.txt", "type2.asc", "2"}).status, 0);
            EXPECT_EQ(output("type2.asc"), type2_lines(f.pts, id)) << id << ", " << count << " positions";
        }
    }
}

// ---------------------------------------------------------------------------
// Refusals of bad input: status -1, one message naming the file, nothing
// converted and no output made.

TEST_F(Cli, EveryMalformedTrajectoryIsRefusedInBothModes)
{
    for (const BadFile &bad : kBadFiles) {
        // Each malformed fixture is copied from the corpus directory into the temporary one, so
        // the run sees it by its bare name.
        const std::string path = bad_dir() + "/" + bad.name;
        fs::copy_file(path, dir / bad.name, fs::copy_options::overwrite_existing);

        RunResult r = run({bad.name, "single.asc", "1"});
        EXPECT_EQ(r.out, trj_input_messages(bad.name) + kBanner + refusal_of(bad)) << bad.name;
        EXPECT_EQ(r.status, kFailed) << bad.name;
        // In single-file mode a refused input leaves no output file.
        EXPECT_FALSE(fs::exists(dir / "single.asc")) << bad.name;

        // In a list, no file is converted: the checks come before the output.
        write_file(dir / "list.txt", std::string("a.trj ") + bad.name + " b.trj");
        r = run({"list.txt", "list.asc", "2"});
        // In a list the refusal comes after the banner and carries no summary of a.trj, though
        // a.trj is listed first.
        EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + refusal_of(bad)) << bad.name;
        EXPECT_EQ(r.status, kFailed) << bad.name;
        EXPECT_FALSE(fs::exists(dir / "list.asc")) << bad.name;
    }
}

TEST_F(Cli, EveryFileOfTheBadCorpusIsCovered)
{
    // A new malformed fixture must get its expected message above.
    for (const auto &entry : fs::directory_iterator(bad_dir())) {
        if (!entry.is_regular_file())
            continue;  // bad/las holds the LAS fixtures, listed in test_bad_las.cpp
        const std::string name = entry.path().filename().string();
        bool listed = false;
        for (const BadFile &bad : kBadFiles)
            listed = listed || name == bad.name;
        EXPECT_TRUE(listed) << name;
    }
}

TEST_F(Cli, ListedNamesLongerThan79CharactersAreRefused)
{
    // 75 + 4 = 79 characters is the longest name accepted. 76 + 4 = 80 is refused.
    const std::string name79 = std::string(75, 'n') + ".trj";
    const std::string name80 = std::string(76, 'n') + ".trj";
    write_file(dir / name79, traj_file_bytes(b.hdr, b.pts));
    write_file(dir / name80, traj_file_bytes(b.hdr, b.pts));

    write_file(dir / "list.txt", name79 + "\n");
    RunResult r = run({"list.txt", "out.asc", "1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(output("out.asc"), type1_lines(b.pts));

    // Refused before anything is converted: the output keeps the first run's lines.
    write_file(dir / "list.txt", "a.trj\n" + name80 + "\nb.trj\n");
    r = run({"list.txt", "out.asc", "1"});
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + "\nFile name " + name80 +
                         " in list list.txt is longer than 79 characters\n");
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(output("out.asc"), type1_lines(b.pts));

    // A single 100000-character token with no separator is echoed whole in the refusal message.
    const std::string huge(100000, 'h');
    write_file(dir / "list.txt", huge);
    r = run({"list.txt", "out.asc", "1"});
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + "\nFile name " + huge +
                         " in list list.txt is longer than 79 characters\n");
    EXPECT_EQ(r.status, kFailed);
    EXPECT_EQ(output("out.asc"), type1_lines(b.pts));
}

TEST_F(Cli, OutputThatIsTheInputIsRefusedBeforeItIsOpened)
{
    write_file(dir / "list.txt", "a.trj b.trj\n");
    const std::string list = output("list.txt");
    const std::string trj = output("a.trj");
    // Sameness is judged by the file each name reaches, not by its text. The symlink resolves to
    // list.txt and the hard link shares a.trj's file.
    fs::create_symlink("list.txt", dir / "link.asc");
    fs::create_hard_link(dir / "a.trj", dir / "hard.asc");
    fs::create_directory(dir / "sub");

    struct Case {
        std::vector<std::string> args;
        std::string before;  // messages of the checks before the refusal
        std::string named;
    };
    // In every case the message names the second argument, the output. "list.txt" given twice
    // prints the asc miss once for the input and once for the output.
    const Case cases[] = {
        {{"list.txt", "list.txt", "1"}, not_ext("list.txt", "asc") + kBanner + not_ext("list.txt", "asc"), "list.txt"},
        {{"list.txt", "sub/../list.txt", "2"}, not_ext("list.txt", "asc") + kBanner + not_ext("sub/../list.txt", "asc"), "sub/../list.txt"},
        {{"list.txt", "link.asc", "1"}, not_ext("list.txt", "asc") + kBanner, "link.asc"},
        {{"link.asc", "list.txt", "1"}, kBanner + not_ext("list.txt", "asc"), "list.txt"},
        {{"a.trj", "hard.asc", "1"}, trj_input_messages("a.trj") + kBanner, "hard.asc"},
    };
    for (const Case &c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.out, c.before + "\nSame file name (" + c.named + ") has been specified twice\n") << c.args[1];
        EXPECT_EQ(r.status, kFailed) << c.args[1];
        // Both files keep their bytes, so the refusal came before the output was opened for
        // writing.
        EXPECT_EQ(output("list.txt"), list);
        EXPECT_EQ(output("a.trj"), trj);
    }
}

TEST_F(Cli, UnreadableTrajectoriesAreRefusedByName)
{
    // A directory with a .trj name, and a device reached through a symlink, are both refused as
    // not regular. The message carries no usage text.
    fs::create_directory(dir / "folder.trj");
    RunResult r = run({"folder.trj", "out.asc", "1"});
    EXPECT_EQ(r.out, trj_input_messages("folder.trj") + kBanner + "\nFile folder.trj is not a regular file\n");
    EXPECT_EQ(r.status, kFailed);
    EXPECT_FALSE(fs::exists(dir / "out.asc"));

    if (fs::exists("/dev/zero")) {
        fs::create_symlink("/dev/zero", dir / "zero.trj");
        r = run({"zero.trj", "out.asc", "1"});
        EXPECT_EQ(r.out, trj_input_messages("zero.trj") + kBanner + "\nFile zero.trj is not a regular file\n");
        EXPECT_EQ(r.status, kFailed);
        EXPECT_FALSE(fs::exists(dir / "out.asc"));
    }
}

TEST_F(Cli, ListedFileThatIsTheOutputIsRefused)
{
    // Also while the output does not exist yet: it is where it would be made.
    write_file(dir / "list.txt", "a.trj out.asc b.trj\n");
    // The listed out.asc does not exist yet but is still matched to the output, and no output file
    // is made.
    const RunResult r = run({"list.txt", "out.asc", "1"});
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + "\nSame file name (out.asc) has been specified twice\n");
    EXPECT_EQ(r.status, kFailed);
    EXPECT_FALSE(fs::exists(dir / "out.asc"));
}

TEST_F(Cli, FailedWritesEndTheRunWithFailure)
{
    // Writes to /dev/full fail because no space is left, so write failures can be caused on
    // purpose.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    fs::create_symlink("/dev/full", dir / "full.asc");
    Flight big = make_flight("big.trj", 30000, 9, 1.0);  // several MiB of text: fails mid-run
    put(big);
    write_file(dir / "list.txt", "a.trj\n");

    RunResult r = run({"list.txt", "full.asc", "1"});  // fails when the output is closed
    // The summary of a.trj is printed before the write failure, so the header is read and reported
    // before the buffered text fails to reach the file.
    EXPECT_EQ(r.out, not_ext("list.txt", "asc") + kBanner + summary("a.trj", a.hdr) +
                         "\nFailed to write to file full.asc\n");
    EXPECT_EQ(r.status, kFailed);

    // Here the failure comes while text is still being written, and the run still ends with the
    // same message and status.
    r = run({"big.trj", "full.asc", "2"});
    EXPECT_EQ(r.out, trj_input_messages("big.trj") + kBanner + summary("big.trj", big.hdr) +
                         "\nFailed to write to file full.asc\n");
    EXPECT_EQ(r.status, kFailed);
}

TEST(Examples, SampleListConvertsAsCommitted)
{
    TempDir dir;
    // The run uses the examples directory so that flights.txt resolves there. The output goes to
    // an absolute path in a temporary directory, which leaves the committed files unchanged.
    const RunResult r = run_program({SELVARONT_EXE, "flights.txt", (dir / "flights.asc").string(), "2"}, EXAMPLES_DIR);
    EXPECT_EQ(r.status, 0) << r.out;
    // The new type 2 output must match the committed sample byte for byte.
    EXPECT_EQ(read_file(dir / "flights.asc"), read_file(std::string(EXAMPLES_DIR) + "/flights_type2.asc"));
}

}  // namespace
