// Argument and DEM checks: one table per routine. Each row runs through
// velmora_driver in a child process (exact stdout and exit status of the
// routine that ends the process) and through the status-returning core in
// this process (same text, 0 or -1, no exit).
#include "VELMORA_LiDAR.h"
#include "console_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// These texts are compared with the whole captured standard output, so a single changed character
// or newline fails every row that uses them.
const std::string yn_message = "\nASCII Header Flag should be either Y (y) or N (n)\n";
const std::string dem_extension_message =
    "\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n";
const std::string dem_header_message =
    "\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n";

// name becomes the test's suffix, and argument is the routine's only argument. accepted selects
// the expected status: 0 against kFailed through the driver, 0 against -1 in this process.
struct CheckCase {
    std::string name;
    std::string argument;
    std::string out;  // whole standard output
    bool accepted;
    std::vector<std::string> files = {};  // created beside the argument first (DEM only)
};

// Test names already carry the case name; this keeps the listings short.
void PrintTo(const CheckCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs the public routine through the driver in dir.
void expect_driver_result(const char *routine, const CheckCase &c, const std::filesystem::path &dir)
{
    // The argument travels as its own argv entry, so empty strings, spaces and newlines reach the
    // routine unchanged. Running in dir makes relative DEM names resolve against the files created
    // there.
    const RunResult r = run_program({VELMORA_DRIVER_EXE, routine, c.argument}, dir.string());
    EXPECT_EQ(c.out, r.out);
    // Nothing may be written to the error stream, only to standard output.
    EXPECT_EQ("", r.err);
    EXPECT_EQ(c.accepted ? 0 : kFailed, r.status);
}

template <typename Core>
void expect_core_result(Core core, const CheckCase &c)
{
    // The fflush before GetCapturedStdout pushes text still held in the C stdio buffer into the
    // capture; without it, the core's output could be missed or leak into a later test.
    testing::internal::CaptureStdout();
    const int16_t status = core(c.argument.c_str());
    std::fflush(stdout);
    EXPECT_EQ(c.out, testing::internal::GetCapturedStdout());
    EXPECT_EQ(c.accepted ? 0 : -1, status);
}

// Row names serve as gtest parameter names, which allow only letters, digits and underscores, so
// the rows are named that way and each name is used once.
std::string case_name(const testing::TestParamInfo<CheckCase> &info) { return info.param.name; }

// ---------------------------------------------------------------------------
// check_YN

std::vector<CheckCase> yn_cases()
{
    // Only the four single letters are accepted, each with empty output.
    std::vector<CheckCase> cases{
        {"upper_Y", "Y", "", true},
        {"upper_N", "N", "", true},
        {"lower_y", "y", "", true},
        {"lower_n", "n", "", true},
    };
    const std::pair<const char *, const char *> refused[] = {
        {"yes", "yes"}, {"YES", "YES"}, {"empty", ""}, {"No", "No"}, {"both", "YN"},
        {"trailing_space", "Y "}, {"leading_space", " n"}, {"newline", "y\n"},
        {"digit", "1"}, {"other_letter", "x"}, {"high_byte", "\xd9"},
    };
    // Each refused row expects yn_message exactly once and a refusal.
    for (const auto &[name, arg] : refused)
        cases.push_back({name, arg, yn_message, false});
    return cases;
}

class CheckYN : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckYN, DriverGivesExactOutputAndStatus)
{
    TempDir dir;
    expect_driver_result("check_YN", GetParam(), dir.path);
}

TEST_P(CheckYN, ReturnsStatusInProcess)
{
    expect_core_result(check_YN, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, CheckYN, testing::ValuesIn(yn_cases()), case_name);

// ---------------------------------------------------------------------------
// check_numeric_argument

CheckCase numeric_refused(const std::string &name, const std::string &arg)
{
    // The message quotes the argument itself, so the long rows below expect their whole
    // 70,000-character argument echoed back.
    return {name, arg, "\nInvalid argument value (" + arg + ")\n", false};
}

std::vector<CheckCase> numeric_cases()
{
    std::vector<CheckCase> cases;
    // The positions of '-' and '.' are not checked, and an empty argument passes.
    const std::pair<const char *, const char *> accepted[] = {
        {"integer", "12"}, {"negative_decimal", "-3.5"}, {"decimal", "0.25"},
        {"trailing_dot", "7."}, {"leading_dot", ".5"}, {"trailing_hyphen", "5-"},
        {"inner_hyphen", "1-2"}, {"hyphen_dot", "-."}, {"dot_hyphen", ".-"},
        {"empty", ""}, {"zero", "0"}, {"leading_zeros", "007"}, {"all_digits", "0123456789"},
    };
    for (const auto &[name, arg] : accepted)
        cases.push_back({name, arg, "", true});

    const std::pair<const char *, const char *> refused[] = {
        {"exponent", "1e5"}, {"plus", "+3"}, {"two_dots", "1.2.3"}, {"two_hyphens", "--4"},
        {"lone_dot", "."}, {"lone_hyphen", "-"}, {"dots_only", ".."}, {"hyphens_only", "--"},
        {"hyphen_both_ends", "-1-"}, {"leading_space", " 1"}, {"trailing_space", "1 "},
        {"comma", "1,5"}, {"letter_after", "12a"}, {"hex", "0x10"}, {"letter", "a"},
        {"high_byte", "1\xb2"}, {"utf8_superscript", "\xc2\xb2"}, {"tab", "\t"},
    };
    for (const auto &[name, arg] : refused)
        cases.push_back(numeric_refused(name, arg));

    // Beyond 65,535 characters every character still counts.
    const std::string digits(70000, '7');
    // 70,000 digits.
    cases.push_back({"long_digits", digits, "", true});
    // 1 + 40,000 + 1 + 29,998 = 70,000 characters, with one hyphen and one dot.
    const std::string long_decimal = std::string("-") + std::string(40000, '1') + "." + std::string(29998, '2');
    cases.push_back({"long_decimal", long_decimal, "", true});
    // Only the very last of the 70,000 characters is bad.
    cases.push_back(numeric_refused("long_bad_last", std::string(69999, '7') + "x"));
    // 1 + 1 + 69,997 + 1 = 70,000 characters, with the second dot coming last.
    cases.push_back(numeric_refused("long_second_dot_last", std::string("1.") + std::string(69997, '7') + "."));
    cases.push_back(numeric_refused("long_second_hyphen_last", std::string("-") + std::string(69998, '7') + "-"));
    // 65,537 = 1 modulo 65,536: a wrapping count would see a single one.
    cases.push_back(numeric_refused("dots_65537", std::string(65537, '.')));
    // The same count for hyphens: 65,537 mod 65,536 = 1.
    cases.push_back(numeric_refused("hyphens_65537", std::string(65537, '-')));
    return cases;
}

class CheckNumericArgument : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckNumericArgument, DriverGivesExactOutputAndStatus)
{
    TempDir dir;
    expect_driver_result("check_numeric_argument", GetParam(), dir.path);
}

TEST_P(CheckNumericArgument, CoreReturnsStatusWithoutEnding)
{
    // check_numeric_argument ends the process, so it runs only through the driver. The status core
    // runs here.
    expect_core_result(check_numeric_argument_status, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, CheckNumericArgument, testing::ValuesIn(numeric_cases()), case_name);

// ---------------------------------------------------------------------------
// check_DEM

std::string too_short(const std::string &name)
{
    return "\nFile name (" + name + ") is too short\n";
}

std::string no_dot(const std::string &name)
{
    return "\nExtension of file " + name + " should be preceeded by a dot (.)\n";
}

std::string missing_header(const std::string &name, const std::string &hdr)
{
    // The expected text follows the core's order: the asc mismatch, then the failed open of the
    // header, then the header message.
    return not_ext(name, "asc") + "Unable to open file " + hdr + " in file_access()\n" + dem_header_message;
}

std::string too_long(const std::string &name)
{
    return "\nDEM file name " + name + " is longer than 79 characters\n";
}

// A name of exactly length characters ending in ".ext".
std::string name_of_length(size_t length, const std::string &ext)
{
    // ext must have three letters and length must be at least 4. For example, (79, "asc") gives 75
    // 'd's plus ".asc", which is 79 characters.
    return std::string(length - 4, 'd') + "." + ext;
}

std::vector<CheckCase> dem_cases()
{
    // 79 characters is the longest accepted name and 80 the shortest refused one; 300 and 5,000
    // check lengths far past the limit.
    const std::string asc79 = name_of_length(79, "asc");
    const std::string flt79 = name_of_length(79, "flt");
    const std::string hdr79 = name_of_length(79, "hdr");
    const std::string asc80 = name_of_length(80, "asc");
    const std::string flt80 = name_of_length(80, "flt");
    const std::string tif80 = name_of_length(80, "tif");
    const std::string flt300 = name_of_length(300, "flt");
    const std::string asc5000 = name_of_length(5000, "asc");
    // binary_header_appended and binary_header_other_case show that the header name comes from
    // replacing the extension with exactly "hdr". Appending to the full name or changing the case
    // does not satisfy it.
    return {
        // ASCII DEMs need nothing more; the second flt check prints its mismatch.
        {"ascii", "terrain.asc", not_ext("terrain.asc", "flt"), true},
        {"ascii_shortest", "a.asc", not_ext("a.asc", "flt"), true},
        {"ascii_79", asc79, not_ext(asc79, "flt"), true},
        // Binary DEMs need the header beside them.
        {"binary_with_header", "terrain.flt", not_ext("terrain.flt", "asc"), true, {"terrain.hdr"}},
        {"binary_shortest", "a.flt", not_ext("a.flt", "asc"), true, {"a.hdr"}},
        {"binary_two_dots", "archive.tar.flt", not_ext("archive.tar.flt", "asc"), true, {"archive.tar.hdr"}},
        {"binary_in_folder", "dem/terrain.flt", not_ext("dem/terrain.flt", "asc"), true, {"dem/terrain.hdr"}},
        {"binary_79", flt79, not_ext(flt79, "asc"), true, {hdr79}},
        {"binary_without_header", "terrain.flt", missing_header("terrain.flt", "terrain.hdr"), false},
        {"binary_79_without_header", flt79, missing_header(flt79, hdr79), false},
        {"binary_header_appended", "terrain.flt", missing_header("terrain.flt", "terrain.hdr"), false,
         {"terrain.flt.hdr", "terrain.flt"}},
        {"binary_header_other_case", "terrain.flt", missing_header("terrain.flt", "terrain.hdr"), false,
         {"terrain.HDR"}},
        // Other extensions: both mismatch messages, then the DEM message.
        {"tif", "terrain.tif",
         not_ext("terrain.tif", "asc") + not_ext("terrain.tif", "flt") + dem_extension_message, false},
        {"upper_case_asc", "terrain.ASC",
         not_ext("terrain.ASC", "asc") + not_ext("terrain.ASC", "flt") + dem_extension_message, false},
        {"upper_case_flt", "terrain.FLT",
         not_ext("terrain.FLT", "asc") + not_ext("terrain.FLT", "flt") + dem_extension_message, false,
         {"terrain.HDR", "terrain.hdr"}},
        {"header_itself", "terrain.hdr",
         not_ext("terrain.hdr", "asc") + not_ext("terrain.hdr", "flt") + dem_extension_message, false,
         {"terrain.hdr"}},
        {"no_dot", "terrainflt", no_dot("terrainflt") + no_dot("terrainflt") + dem_extension_message, false},
        {"four_letter_extension", "terrain.fltx",
         no_dot("terrain.fltx") + no_dot("terrain.fltx") + dem_extension_message, false},
        {"bare_extension", ".flt", too_short(".flt") + too_short(".flt") + dem_extension_message, false},
        {"empty", "", too_short("") + too_short("") + dem_extension_message, false},
        // 80 characters or more do not fit the name buffers, whatever the extension.
        {"ascii_80", asc80, too_long(asc80), false},
        {"binary_80_with_header", flt80, too_long(flt80), false, {name_of_length(80, "hdr")}},
        {"tif_80", tif80, too_long(tif80), false},
        {"binary_300", flt300, too_long(flt300), false},
        {"ascii_5000", asc5000, too_long(asc5000), false},
    };
}

void create_files(const std::filesystem::path &dir, const std::vector<std::string> &files)
{
    for (const std::string &f : files) {
        // Parent folders are made first, so rows naming a file in a subfolder, such as
        // dem/terrain.hdr, can be created.
        std::filesystem::create_directories((dir / f).parent_path());
        write_file(dir / f, "ncols 1\n");
    }
}

// Makes dir the current folder for the lifetime of the object.
struct InFolder {
    // The member initialiser runs before the constructor body, so previous records the folder in
    // use before the change.
    std::filesystem::path previous = std::filesystem::current_path();
    explicit InFolder(const std::filesystem::path &dir) { std::filesystem::current_path(dir); }
    // The current folder is process-wide, so it must be restored; otherwise later tests would
    // resolve relative paths inside a removed TempDir.
    ~InFolder() { std::filesystem::current_path(previous); }
    // Copying is deleted so that no folder is restored twice.
    InFolder(const InFolder &) = delete;
    InFolder &operator=(const InFolder &) = delete;
};

class CheckDEM : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckDEM, DriverGivesExactOutputAndStatus)
{
    TempDir dir;
    // The files must exist before the routine looks for the header beside the argument.
    create_files(dir.path, GetParam().files);
    expect_driver_result("check_DEM", GetParam(), dir.path);
}

TEST_P(CheckDEM, CoreReturnsStatusWithoutEnding)
{
    TempDir dir;
    create_files(dir.path, GetParam().files);
    // here is declared after dir, so it is destroyed first: the old folder is restored before the
    // temporary folder is removed.
    InFolder here(dir.path);
    // The core resolves the argument against the current folder, which is why the test switches
    // into dir. The driver gets the same effect from its cwd argument.
    expect_core_result(check_DEM_status, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, CheckDEM, testing::ValuesIn(dem_cases()), case_name);

}  // namespace
