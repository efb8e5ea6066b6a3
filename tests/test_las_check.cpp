// LAS classification on generated files: every type code, every refusal
// message, the single-character printing of version and format values.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One case for expect_check_las: label tags failures, bytes become the entire file, code is what
// check_las must return and out is the exact standard output.
struct CheckCase {
    const char *label;
    std::string bytes;
    int16_t code;
    std::string out;  // '@' is the file name
};

// Serialises las_header's record for the given minor version, point format and record length
// through record_bytes, leaving the major version as las_header sets it.
std::string header(uint8_t minor, uint8_t format, uint16_t length)
{
    return record_bytes(las_header(minor, format, length));
}

// Same record with VersionMajor overwritten after las_header builds it; the record length is fixed
// at 20, and every caller expects a refusal that comes before any length check.
std::string header_with_major(uint8_t major, uint8_t minor, uint8_t format)
{
    LAS12Header h = las_header(minor, format, 20);
    h.VersionMajor = major;
    return record_bytes(h);
}

// One path, case.las in a fresh TempDir, serves every case: each case overwrites the file,
// captures stdout around a single check_las call, then compares the capture with out after naming
// puts the path in place of '@', and the return with code.
void expect_check_las(const std::vector<CheckCase> &cases)
{
    TempDir dir;
    const std::string name = (dir / "case.las").string();
    for (const CheckCase &c : cases) {
        write_file(name, c.bytes);
        testing::internal::CaptureStdout();
        const int16_t code = check_las(name.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), naming(c.out, name)) << c.label;
        EXPECT_EQ(code, c.code) << c.label;
    }
}

// Codes 1 to 8 number the accepted pairs in order: minors 0 and 1 take formats 0 and 1, minor 2
// takes formats 0 to 3, so 1.2 format 2 is the seventh pair and returns 7; the matching lengths
// are 20, 28, 26 and 34.
TEST(CheckLas, ReturnsTheTypeCodeOfEachSupportedPairSilently)
{
    expect_check_las({
        {"1.0 format 0", header(0, 0, 20), 1, ""},
        {"1.0 format 1", header(0, 1, 28), 2, ""},
        {"1.1 format 0", header(1, 0, 20), 3, ""},
        {"1.1 format 1", header(1, 1, 28), 4, ""},
        {"1.2 format 0", header(2, 0, 20), 5, ""},
        {"1.2 format 1", header(2, 1, 28), 6, ""},
        {"1.2 format 2", header(2, 2, 26), 7, ""},
        {"1.2 format 3", header(2, 3, 34), 8, ""},
        // Only the first 107 bytes are read: a header cut right after the
        // record length is still classified.
        {"1.2 format 3, 107 bytes", header(2, 3, 34).substr(0, 107), 8, ""},
    });
}

// Before 1.2, formats 2 and 3 return 0 with no message, and the length is never held against them:
// 0, 20 and 65535 give 0 just as the matching 26 and 34 do.
TEST(CheckLas, ReturnsZeroForFormatsTwoAndThreeBefore12WhateverTheRecordLength)
{
    expect_check_las({
        {"1.0 format 2", header(0, 2, 26), 0, ""},
        {"1.0 format 3", header(0, 3, 34), 0, ""},
        {"1.1 format 2", header(1, 2, 26), 0, ""},
        {"1.1 format 3", header(1, 3, 34), 0, ""},
        {"1.0 format 2, length 20", header(0, 2, 20), 0, ""},
        {"1.1 format 3, length 0", header(1, 3, 0), 0, ""},
        {"1.1 format 3, length 65535", header(1, 3, 65535), 0, ""},
    });
}

// A format the version allows, but with a record length other than its own, returns -1; the format
// prints as one character, the length in decimal.
TEST(CheckLas, RefusesARecordLengthThatDoesNotFitTheFormat)
{
    const char *msg = "\nData format of @ (%c) is incompatible with Length of Data Record (%s)\n";
    // snprintf fills %c and %s while '@' is left for naming to replace.
    auto out = [msg](char format, const char *length) {
        char text[200];
        std::snprintf(text, sizeof text, msg, format, length);
        return std::string(text);
    };
    expect_check_las({
        {"1.2 format 3, 28", header(2, 3, 28), -1, out('3', "28")},
        {"1.2 format 3, 35", header(2, 3, 35), -1, out('3', "35")},
        {"1.2 format 2, 0", header(2, 2, 0), -1, out('2', "0")},
        {"1.0 format 0, 28", header(0, 0, 28), -1, out('0', "28")},
        {"1.1 format 1, 20", header(1, 1, 20), -1, out('1', "20")},
        // The unsigned 16-bit length prints as a positive number.
        {"1.2 format 0, 65535", header(2, 0, 65535), -1, out('0', "65535")},
    });
}

// Any format above 3 prints as the character '0' + format in 8-bit arithmetic: 48 + 10 = 58 is
// ':', 48 + 131 = 179 is 0xb3, and 48 + 255 = 303, less 256, is 47, '/'.
TEST(CheckLas, RefusesOtherFormatsPrintingOneCharacter)
{
    const std::string msg = "\nPointDataFormatID in @ is %. Only 0, 1, 2, or 3 is accepted\n";
    // std::string::replace rather than printf, so the NUL byte of the format 208 case stays inside
    // the expected text instead of ending it.
    auto out = [&msg](const std::string &shown) {
        std::string text = msg;
        return text.replace(text.find('%'), 1, shown);
    };
    expect_check_las({
        {"format 4", header(2, 4, 20), -1, out("4")},
        {"format 9", header(2, 9, 20), -1, out("9")},
        {"format 10", header(2, 10, 20), -1, out(":")},
        {"format 14", header(2, 14, 28), -1, out(">")},
        {"format 17", header(2, 17, 20), -1, out("A")},
        {"format 131 (compressed 3)", header(2, 131, 34), -1, out("\xb3")},
        {"format 207: '0' + 207 wraps to 255", header(2, 207, 20), -1, out("\xff")},
        {"format 208: '0' + 208 wraps to 0", header(2, 208, 20), -1, out(std::string(1, '\0'))},
        {"format 255: '0' + 255 wraps to '/'", header(2, 255, 20), -1, out("/")},
        {"format 4 in 1.0", header(0, 4, 20), -1, out("4")},
    });
}

// A major version other than 1 prints '0' + major and '.x'; major 1 with a minor above 2 prints
// '1.' and '0' + minor, so minor 17 gives 48 + 17 = 65, 'A'.
TEST(CheckLas, RefusesOtherVersionsPrintingOneCharacterEach)
{
    expect_check_las({
        {"2.0", header_with_major(2, 0, 0), -1, "\nCannot handle las files of version 2.x\n"},
        {"0.2", header_with_major(0, 2, 0), -1, "\nCannot handle las files of version 0.x\n"},
        {"10.0", header_with_major(10, 0, 0), -1, "\nCannot handle las files of version :.x\n"},
        {"255.0", header_with_major(255, 0, 0), -1, "\nCannot handle las files of version /.x\n"},
        // The major version is judged before the minor and the format.
        {"2.7 format 9", header_with_major(2, 7, 9), -1, "\nCannot handle las files of version 2.x\n"},
        {"1.3", header(3, 1, 28), -1, "\nCannot handle las files of version 1.3\n"},
        {"1.4", header(4, 6, 30), -1, "\nCannot handle las files of version 1.4\n"},
        {"1.10", header(10, 0, 20), -1, "\nCannot handle las files of version 1.:\n"},
        {"1.17", header(17, 0, 20), -1, "\nCannot handle las files of version 1.A\n"},
        {"1.255", header(255, 0, 20), -1, "\nCannot handle las files of version 1./\n"},
        // The minor version is judged before the format.
        {"1.3 format 14", header(3, 14, 20), -1, "\nCannot handle las files of version 1.3\n"},
    });
}

// The signature decides once four bytes exist: a six-byte file without LASF is not valid, while
// LASF alone is too short.
TEST(CheckLas, RefusesAMissingSignature)
{
    // Only the signature differs from an accepted 1.2 format 1 file, and it is compared with case.
    std::string lowercase = header(2, 1, 28);
    lowercase.replace(0, 4, "lasf");
    // 8 + 200 = 208 bytes, past the 107 that are read, so the refusal cannot be the too-short
    // message.
    std::string text_file = "X, Y, Z\n" + std::string(200, ' ');
    expect_check_las({
        {"lasf", lowercase, -1, "\n@ is not a valid .las file\n\n"},
        {"text", text_file, -1, "\n@ is not a valid .las file\n\n"},
        // Four bytes are enough to judge the signature.
        {"short text", "NOTLAS", -1, "\n@ is not a valid .las file\n\n"},
    });
}

// Fewer than four bytes, or LASF followed by fewer than 107 in all, is too short even when the
// bytes present already show a refused version, as the 30-byte file with major 2 does.
TEST(CheckLas, RefusesAFileTooShortForTheBytesItReads)
{
    const std::string good = header(2, 1, 28);
    const std::string msg = "\nFile @ is too short to be a .las file\n";
    expect_check_las({
        {"empty", "", -1, msg},
        {"three bytes", "LAS", -1, msg},
        {"signature only", "LASF", -1, msg},
        {"up to the version", good.substr(0, 26), -1, msg},
        // Without its last byte the record length is unread: no verdict
        // from bytes that are not there, neither a code nor a mismatch.
        {"106 bytes", good.substr(0, 106), -1, msg},
        {"106 bytes, 1.0 format 2", header(0, 2, 26).substr(0, 106), -1, msg},
        {"version 2 in a 30-byte file", header_with_major(2, 0, 0).substr(0, 30), -1, msg},
    });
}

// Existence and name are judged through the driver run in dir with a bare name; every file holds
// an accepted 1.2 format 1 header, so only the name can cause each refusal, and each exits with
// status 255.
TEST(CheckLas, ProbesTheFileAndItsNameBeforeReadingIt)
{
    TempDir dir;
    const std::string las = header(2, 1, 28);
    write_file(dir / "points.LAS", las);
    write_file(dir / "points.laz", las);
    write_file(dir / "pointslas", las);
    write_file(dir / ".las", las);
    struct NameCase {
        const char *name;
        std::string out;
    };
    // The extension must be lowercase .las preceded by a dot, a name that is only the extension is
    // too short, and a missing file prints two lines, the first naming file_access().
    const NameCase cases[] = {
        {"missing.las", "Unable to open file missing.las in file_access()\n\nFile missing.las does NOT exist\n"},
        {"points.LAS", "\nFile extension of points.LAS is not .las\n"},
        {"points.laz", "\nFile extension of points.laz is not .las\n"},
        {"pointslas", "\nExtension of file pointslas should be preceeded by a dot (.)\n"},
        {".las", "\nFile name (.las) is too short\n"},
    };
    for (const NameCase &c : cases) {
        const RunResult r = run_program({VELMORA_DRIVER_EXE, "check_las", c.name}, dir.path.string());
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.status, 255) << c.name;
    }
}

}  // namespace
