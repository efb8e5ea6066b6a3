// The file-name checks, the message table and the banner.
#include "VELMORA_LiDAR.h"
#include "console_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One row per call: the file name, the extension it must carry, the status expected back (0
// accepted, -1 refused) and the exact console text expected.
struct ExtensionCase {
    const char *name;
    const char *extension;
    int16_t status;
    std::string out;
};

TEST(CheckFileExtension, AcceptsOnlyDotAndExactThreeLetters)
{
    // Each refusal prints one message, whose text starts and ends with a line break. The
    // comparison is case-sensitive, so "TRJ" is refused. A name of four characters or fewer, such
    // as "a.tr", is reported as too short before its dot or extension is looked at.
    const ExtensionCase cases[] = {
        {"a.trj", "trj", 0, ""},
        {"flight.trj", "trj", 0, ""},
        {"archive.tar.trj", "trj", 0, ""},
        {"dir.d/x.asc", "asc", 0, ""},
        {".trj", "trj", -1, "\nFile name (.trj) is too short\n"},
        {"", "trj", -1, "\nFile name () is too short\n"},
        {"a.tr", "trj", -1, "\nFile name (a.tr) is too short\n"},
        {"flight.TRJ", "trj", -1, "\nFile extension of flight.TRJ is not .trj\n"},
        {"flight.trj", "asc", -1, "\nFile extension of flight.trj is not .asc\n"},
        {"flight.trjx", "trj", -1, "\nExtension of file flight.trjx should be preceeded by a dot (.)\n"},
        {"flighttrj", "trj", -1, "\nExtension of file flighttrj should be preceeded by a dot (.)\n"},
        // Only three-letter extensions can match: the whole strings are compared.
        {"x.trj", "tr", -1, "\nFile extension of x.trj is not .tr\n"},
        {"x.trj", "trjj", -1, "\nFile extension of x.trj is not .trjj\n"},
    };
    for (const ExtensionCase &c : cases) {
        // Capture starts before each call, so each row's text is compared on its own.
        testing::internal::CaptureStdout();
        const int16_t status = check_file_extension(c.name, c.extension);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.name << " " << c.extension;
        EXPECT_EQ(status, c.status) << c.name << " " << c.extension;
    }
}

// The message names the path as it was passed.
TEST(FileAccess, OpensExistingAndReportsMissing)
{
    TempDir dir;
    write_file(dir / "here.txt", "x");
    const std::string here = (dir / "here.txt").string();
    const std::string missing = (dir / "missing.txt").string();

    testing::internal::CaptureStdout();
    EXPECT_EQ(file_access(here.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_EQ(file_access(missing.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Unable to open file " + missing + " in file_access()\n");
}

// Only codes 1 to 3 have messages; zero, negative, larger and extreme codes must print nothing at
// all.
TEST(ErrorMsg, PrintsTheMessageOfEachCodeAndNothingElse)
{
    const std::pair<int32_t, std::string> cases[] = {
        {1, "\nFile a.las does NOT exist\n"},
        {2, "\nFile a.las already exists\n"},
        {3, "\nSame file name (a.las) has been specified twice\n"},
        {0, ""},
        {4, ""},
        {-1, ""},
        {INT32_MAX, ""},
    };
    // Every code is given the same name, so the rows differ only by code.
    for (const auto &[code, text] : cases) {
        testing::internal::CaptureStdout();
        error_msg(code, "a.las");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), text) << code;
    }
}

TEST(Credits, PrintsTheSixPiecesEndingWithALineBreak)
{
    testing::internal::CaptureStdout();
    credits();
    // The output must equal the whole banner, including its final line break.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kBanner);
}

}  // namespace
