// Malformed LAS files of tests/data/bad/las: check_las and update_header
// refuse each one with its message naming the file, update_header ends
// with status -1 (its status core returns -1), and no byte of the file
// changes. The files are small images of a 1.2, 1.3 or 1.4 header with two
// point records, each broken in one way (the v1* files come from
// make_fixtures).
#include "VELMORA_LiDAR.h"
#include "console_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

struct BadLas {
    const char *name;
    int check_code;            // what check_las returns
    std::string check_output;  // and prints
    std::string update_output; // what update_header prints: check_las's refusal, or its own
};

std::string too_short(const std::string &name) { return "\nFile " + name + " is too short to be a .las file\n"; }

std::string v1x(const char *minor) { return std::string("\nCannot handle las files of version 1.") + minor + "\n"; }

const BadLas bad_las_files[] = {
    {"empty.las", -1, too_short("empty.las"), too_short("empty.las")},
    {"signature_only.las", -1, too_short("signature_only.las"), too_short("signature_only.las")},
    // A 1.2 file cut one byte before the end of PointDataRecordLength.
    {"cut_before_record_length.las", -1, too_short("cut_before_record_length.las"),
     too_short("cut_before_record_length.las")},
    // An archive's signature in place of LASF.
    {"not_a_las_file.las", -1, "\nnot_a_las_file.las is not a valid .las file\n\n",
     "\nnot_a_las_file.las is not a valid .las file\n\n"},
    {"version_2_0.las", -1, "\nCannot handle las files of version 2.x\n", "\nCannot handle las files of version 2.x\n"},
    // A 1.2 image marked 1.3: its points would start inside the 235-byte header.
    {"version_1_3.las", -1, v1x("3"), "\nOffsetToData 227 of file version_1_3.las lies inside its header (235 bytes)\n"},
    {"version_1_10.las", -1, v1x(":"), v1x(":")},
    {"format_14.las", -1, "\nPointDataFormatID in format_14.las is >. Only 0, 1, 2, or 3 is accepted\n",
     "\nPointDataFormatID in format_14.las is >. Only 0, 1, 2, or 3 is accepted\n"},
    // Format 3 with the compression bit set: '0' + 131 is the byte 0xB3.
    {"compressed_format_131.las", -1,
     "\nPointDataFormatID in compressed_format_131.las is \xB3. Only 0, 1, 2, or 3 is accepted\n",
     "\nPointDataFormatID in compressed_format_131.las is \xB3. Only 0, 1, 2, or 3 is accepted\n"},
    {"length_mismatch.las", -1,
     "\nData format of length_mismatch.las (3) is incompatible with Length of Data Record (28)\n",
     "\nData format of length_mismatch.las (3) is incompatible with Length of Data Record (28)\n"},
    // Readable pairs without a record layout: accepted by the check, refused by the update.
    {"version_1_0_format_2.las", 0, "",
     "\nCannot update header of version_1_0_format_2.las: version 1.0 with point data format 2 has no record layout\n"},
    {"version_1_1_format_3.las", 0, "",
     "\nCannot update header of version_1_1_format_3.las: version 1.1 with point data format 3 has no record layout\n"},
    // A valid 1.2 format 0 header cut at 200 of its 227 bytes.
    {"header_cut_at_200.las", 5, "", "\nFile header_cut_at_200.las is too short to hold a .las header\n"},
    // Points said to start inside the header or past the end of the file.
    {"v12_offset_inside_header.las", 6, "",
     "\nOffsetToData 225 of file v12_offset_inside_header.las lies inside its header (227 bytes)\n"},
    {"v12_offset_past_end.las", 6, "",
     "\nOffsetToData 4000000000 of file v12_offset_past_end.las lies beyond the end of the file (283 bytes)\n"},
    // 1.3 and 1.4: check_las keeps refusing the versions; the update has its own rules.
    {"v13_header_cut_at_230.las", -1, v1x("3"), "\nFile v13_header_cut_at_230.las is too short to hold a .las header\n"},
    {"v13_format_6.las", -1, v1x("3"),
     "\nPointDataFormatID in v13_format_6.las is 6. Only 0 to 5 are accepted for version 1.3\n"},
    {"v13_offset_past_end.las", -1, v1x("3"),
     "\nOffsetToData 292 of file v13_offset_past_end.las lies beyond the end of the file (291 bytes)\n"},
    {"v14_header_cut_at_300.las", -1, v1x("4"), "\nFile v14_header_cut_at_300.las is too short to hold a .las header\n"},
    {"v14_compressed_format_134.las", -1, v1x("4"),
     "\nPointDataFormatID in v14_compressed_format_134.las is 134: compressed point data cannot be read\n"},
    {"v14_format_11.las", -1, v1x("4"),
     "\nPointDataFormatID in v14_format_11.las is 11. Only 0 to 10 are accepted for version 1.4\n"},
    {"v14_format_7_length_35.las", -1, v1x("4"),
     "\nData format of v14_format_7_length_35.las (7) needs records of at least 36 bytes, not 35\n"},
    {"v14_offset_inside_header.las", -1, v1x("4"),
     "\nOffsetToData 227 of file v14_offset_inside_header.las lies inside its header (375 bytes)\n"},
    {"v14_offset_at_374.las", -1, v1x("4"),
     "\nOffsetToData 374 of file v14_offset_at_374.las lies inside its header (375 bytes)\n"},
    {"v13_offset_at_234.las", -1, v1x("3"),
     "\nOffsetToData 234 of file v13_offset_at_234.las lies inside its header (235 bytes)\n"},
};

fs::path bad_las_dir() { return fs::path(TEST_DATA_DIR) / "bad" / "las"; }

RunResult driver(const char *routine, const std::string &name, const TempDir &dir)
{
    return run_program({VELMORA_DRIVER_EXE, routine, name}, dir.path.string());
}

TEST(BadLas, CheckLasRefusesOrCannotPlaceEachFixtureAndLeavesItAlone)
{
    for (const BadLas &bad : bad_las_files) {
        TempDir dir;
        fs::copy_file(bad_las_dir() / bad.name, dir / bad.name);
        const std::string before = read_file(dir / bad.name);
        const RunResult r = driver("check_las", bad.name, dir);
        EXPECT_EQ(r.out, bad.check_output) << bad.name;
        EXPECT_EQ(r.status, bad.check_code & 0xFF) << bad.name;
        EXPECT_EQ(r.err, "") << bad.name;
        EXPECT_TRUE(read_file(dir / bad.name) == before) << bad.name;
    }
}

TEST(BadLas, UpdateHeaderEndsWithStatusMinusOneAndChangesNothing)
{
    for (const BadLas &bad : bad_las_files) {
        TempDir dir;
        fs::copy_file(bad_las_dir() / bad.name, dir / bad.name);
        const std::string before = read_file(dir / bad.name);
        const RunResult r = driver("update_header", bad.name, dir);
        EXPECT_EQ(r.out, bad.update_output) << bad.name;
        EXPECT_EQ(r.status, kFailed) << bad.name;
        EXPECT_EQ(r.err, "") << bad.name;
        EXPECT_TRUE(read_file(dir / bad.name) == before) << bad.name;
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1)
            << bad.name << ": nothing else is written";
    }
}

TEST(BadLas, UpdateHeaderStatusReturnsMinusOneAndChangesNothing)
{
    for (const BadLas &bad : bad_las_files) {
        TempDir dir;
        const fs::path path = dir / bad.name;
        fs::copy_file(bad_las_dir() / bad.name, path);
        const std::string before = read_file(path);
        std::fflush(stdout);
        EXPECT_EQ(update_header_status(path.c_str()), -1) << bad.name;
        std::fflush(stdout);
        EXPECT_TRUE(read_file(path) == before) << bad.name;
    }
}

TEST(BadLas, EveryFileOfTheFolderIsListed)
{
    for (const auto &entry : fs::directory_iterator(bad_las_dir())) {
        const std::string name = entry.path().filename().string();
        bool listed = false;
        for (const BadLas &bad : bad_las_files)
            listed = listed || name == bad.name;
        EXPECT_TRUE(listed) << name;
    }
}

}  // namespace
