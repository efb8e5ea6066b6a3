// Classification and header update on LAS files written by other public
// projects (tests/data/las, described in its MANIFEST.md).
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

namespace {

const std::string samples = std::string(TEST_DATA_DIR) + "/las/";

struct Sample {
    const char *file;
    int16_t code;
    const char *refusal;         // check_las's message for code -1; '@' is the path
    const char *update_refusal;  // the update's message when it refuses the file, else ""
    // From the manifest, for the files the update accepts:
    uint32_t records;     // complete records in the point region
    bool count_agrees;    // header count equals the records
    bool by_return_agrees;
    bool extents_exact;   // header extents equal stored * scale + offset to the bit
};

const char *const v13 = "\nCannot handle las files of version 1.3\n";
const char *const v14 = "\nCannot handle las files of version 1.4\n";

const Sample sample_files[] = {
    {"laspy_1_4_w_evlr.las", -1, v14, "", 1000, false, false, true},
    {"laspy_extrabytes.las", -1, v14, "", 1065, true, true, true},
    {"laspy_simple1_1.las", 4, "", "", 1065, true, true, true},
    {"laspy_simple1_3.las", -1, v13, "", 999, true, true, false},
    {"laspy_simple1_4.las", -1, v14, "", 22600, true, false, true},
    {"laspy_test1_4.las", -1, v14, "", 1000, true, true, false},
    {"laspy_unregistered_extra_bytes.las", -1, v14, "", 4, true, true, true},
    {"laspy_vegetation_1_3.las", -1, v13, "", 10683, true, true, true},
    {"lasrs_long-header.las", 5, "", "", 1, true, true, false},
    {"lasvalidate_las12.las", 6, "", "", 8144, true, true, true},
    {"lasvalidate_las12_bounding_box.las", 6, "", "", 8144, true, true, false},
    {"lasvalidate_las12_header_size.las", 6, "", "", 100, true, true, true},
    {"lasvalidate_las12_number_of_point_records.las", 6, "", "", 8144, false, true, true},
    {"lasvalidate_las12_number_of_points_by_return.las", 6, "", "", 8144, true, false, true},
    // The points are said to start at 225, inside the 227-byte header.
    {"lasvalidate_las12_offset_to_point_data.las", 6, "",
     "\nOffsetToData 225 of file @ lies inside its header (227 bytes)\n", 0, false, false, false},
    {"lasvalidate_las12_point_data_format.las", -1,
     "\nPointDataFormatID in @ is >. Only 0, 1, 2, or 3 is accepted\n", "", 0, false, false, false},
    {"lasvalidate_test.las", 1, "", "", 11781, true, true, true},
    {"lazperf_point-color.las", 7, "", "", 1065, true, true, true},
    {"lazperf_point10-1.0.las", 1, "", "", 1, true, true, true},
    {"liblas_1.0_0.las", 1, "", "", 1, true, true, false},
    {"liblas_1.1_0.las", 3, "", "", 1, true, true, false},
    {"liblas_1.2_0.las", 5, "", "", 1, true, true, false},
    {"liblas_1.2_2.las", 7, "", "", 1, true, true, false},
    {"liblas_TO_core_last_clip.las", 2, "", "", 8, true, true, true},
    {"liblas_certainty3d-color-utm-feet-navd88.las", 8, "", "", 10126, true, false, false},
    // The header claims 1065 points; the file ends two bytes after it.
    {"pdal_1.2-no-points.las", 8, "", "", 0, false, false, false},
    {"pdal_100-points.las", 8, "", "", 100, true, true, true},
    // Every stored Z lies above 10,000,000 (Z scale 0.0001 and more than
    // 1,000 m): the extents still come out exact.
    {"pdal_epsg_4326.las", 5, "", "", 5380, true, false, true},
    {"pdal_garbage_nVariableLength.las", 5, "", "", 718, false, false, false},
    {"pdal_lots_of_vlr.las", 4, "", "", 1, true, true, true},
    {"pdal_simple.laz", -1, "\nFile extension of @ is not .las\n", "", 0, false, false, false},
};

bool updatable(const Sample &s)
{
    return *s.update_refusal == '\0' && (s.code > 0 || s.refusal == v13 || s.refusal == v14);
}

bool version_13_or_14(const Sample &s)
{
    return s.refusal == v13 || s.refusal == v14;
}

// What the update refuses a sample with: its own reason, or the classification's.
std::string update_refusal(const Sample &s)
{
    return *s.update_refusal != '\0' ? s.update_refusal : s.refusal;
}

// Writes `bytes` to a copy named like the sample, runs update_header on
// it, expects success, and returns the copy's bytes after the update.
std::string updated_copy(const std::string &file, const std::string &bytes)
{
    TempDir dir;
    const std::string copy = (dir / file).string();
    write_file(copy, bytes);
    const RunResult r = run_driver("update_header", copy);
    EXPECT_EQ(r.out, updated_message(copy)) << file;
    EXPECT_EQ(r.status, 0) << file;
    return read_file(copy);
}

TEST(LasSamples, CheckLasGivesEachFileItsCode)
{
    for (const Sample &s : sample_files) {
        const std::string path = samples + s.file;
        testing::internal::CaptureStdout();
        const int16_t code = check_las(path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), naming(s.refusal, path)) << s.file;
        EXPECT_EQ(code, s.code) << s.file;
    }
}

TEST(LasSamples, RefusedFilesAreLeftAsTheyWere)
{
    for (const Sample &s : sample_files) {
        if (updatable(s))
            continue;
        TempDir dir;
        const std::string copy = (dir / s.file).string();
        const std::string original = read_file(samples + s.file);
        write_file(copy, original);
        const RunResult r = run_driver("update_header", copy);
        EXPECT_EQ(r.out, naming(update_refusal(s), copy)) << s.file;
        EXPECT_EQ(r.status, 255) << s.file;
        EXPECT_TRUE(read_file(copy) == original) << s.file;
    }
}

TEST(LasSamples, UpdateKeepsWhatAgreedAndCountsEveryCompleteRecord)
{
    for (const Sample &s : sample_files) {
        if (!updatable(s))
            continue;
        const std::string original = read_file(samples + s.file);
        const LAS12Header before = header_of(original);
        const std::string after = updated_copy(s.file, original);
        const LAS12Header a = header_of(after);
        const bool v14 = before.VersionMinor == 4;

        // The count the format keeps: the 64-bit one of 1.4, else the 32-bit one.
        const uint64_t count_before = v14 ? le_at<uint64_t>(original, 247) : uint64_t(before.NumberOfPointReturns);
        const uint64_t count_after = v14 ? le_at<uint64_t>(after, 247) : uint64_t(a.NumberOfPointReturns);
        EXPECT_EQ(count_after, s.records) << s.file;
        if (s.count_agrees) {
            EXPECT_EQ(count_after, count_before) << s.file;
        }
        if (s.by_return_agrees) {
            for (int k = 0; k < 5; ++k) {
                const uint64_t was = v14 ? le_at<uint64_t>(original, 255 + 8 * k) : before.NumberOfPointsByReturn[k];
                const uint64_t now = v14 ? le_at<uint64_t>(after, 255 + 8 * k) : a.NumberOfPointsByReturn[k];
                EXPECT_EQ(now, was) << s.file << " return " << k + 1;
            }
        }
        const double was[6] = {before.MaxX, before.MinX, before.MaxY, before.MinY, before.MaxZ, before.MinZ};
        const double now[6] = {a.MaxX, a.MinX, a.MaxY, a.MinY, a.MaxZ, a.MinZ};
        if (s.extents_exact || s.records == 0) {
            // Bit patterns, so that even a last-bit difference shows. A file
            // without records keeps its stored extents.
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(std::bit_cast<uint64_t>(now[k]), std::bit_cast<uint64_t>(was[k]))
                    << s.file << " extent " << k << ": " << now[k] << " was " << was[k];
        }
        if (s.records == 1) {
            // One point: it is both extremes on every axis.
            LAS12fm0 p;
            std::memcpy(&p, original.data() + before.OffsetToData, sizeof p);
            const double at[3] = {double(p.X) * before.XScaleFactor + before.XOffset,
                                  double(p.Y) * before.YScaleFactor + before.YOffset,
                                  double(p.Z) * before.ZScaleFactor + before.ZOffset};
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(now[k], at[k / 2]) << s.file << " extent " << k;
        }
        if (s.count_agrees && s.by_return_agrees && s.extents_exact && !v14) {
            EXPECT_TRUE(after == original) << s.file << ": a consistent file must come back unchanged";
        }

        // Everything else from a plain reading of the records, and no byte
        // outside the written fields changed.
        if (version_13_or_14(s)) {
            expect_same_file14(after, expected_update_13_14(original), s.file);
        } else {
            const PointTotals totals = totals_one_by_one(original, before.OffsetToData, before.PointDataRecordLength);
            expect_same_file(after, with_header(original, with_totals(before, totals)), s.file);
        }
    }
}

TEST(LasSamples, Version13And14FilesGetTheirFormatsCounts)
{
    struct Case {
        const char *file;
        uint32_t legacy_count;        // at 107
        uint32_t legacy_by_return[5]; // at 111
        uint64_t by_return[7];        // 1.4: the first seven of the fifteen 64-bit counts
    };
    const Case cases[] = {
        // Format 4: the waveform packets after the points are not scanned.
        {"laspy_simple1_3.las", 999, {999, 0, 0, 0, 0}, {}},
        {"laspy_vegetation_1_3.las", 10683, {10683, 0, 0, 0, 0}, {}},
        // Formats 6 and 7 keep the legacy counts at 0, whatever they held.
        {"laspy_test1_4.las", 0, {0, 0, 0, 0, 0}, {974, 23, 2, 1, 0, 0, 0}},
        {"laspy_1_4_w_evlr.las", 0, {0, 0, 0, 0, 0}, {974, 23, 2, 1, 0, 0, 0}},
        // Every point has return number 0: counted in no return.
        {"laspy_simple1_4.las", 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
        // Format 3 in a 1.4 file: the legacy counts hold the same values.
        {"laspy_extrabytes.las", 1065, {925, 114, 21, 5, 0}, {925, 114, 21, 5, 0, 0, 0}},
        // Four points, all with return number 0.
        {"laspy_unregistered_extra_bytes.las", 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        const std::string after = updated_copy(c.file, read_file(samples + c.file));
        EXPECT_EQ(le_at<uint32_t>(after, 107), c.legacy_count) << c.file;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(le_at<uint32_t>(after, 111 + 4 * k), c.legacy_by_return[k]) << c.file << " return " << k + 1;
        if (after[25] != 4)
            continue;
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(le_at<uint64_t>(after, 255 + 8 * k), c.by_return[k]) << c.file << " return " << k + 1;
    }
}

TEST(LasSamples, UnscaledExtentsOfA13FileAreCorrected)
{
    // The stored extents are the stored integers, not real coordinates.
    const std::string original = read_file(samples + "laspy_simple1_3.las");
    const LAS12Header before = header_of(original);
    const LAS12Header a = header_of(updated_copy("laspy_simple1_3.las", original));
    const double XScaleFactor = before.XScaleFactor, XOffset = before.XOffset, MaxX = before.MaxX;
    EXPECT_EQ(double(a.MaxX), MaxX * XScaleFactor + XOffset);
    EXPECT_NE(double(a.MaxX), MaxX);
}

TEST(LasSamples, UpdateRestoresADamagedHeaderOfAConsistentFile)
{
    for (const Sample &s : sample_files) {
        if (!updatable(s) || version_13_or_14(s) || !(s.count_agrees && s.by_return_agrees && s.extents_exact))
            continue;
        const std::string original = read_file(samples + s.file);
        LAS12Header damaged = header_of(original);
        damaged.NumberOfPointReturns = 0;
        for (int k = 0; k < 5; ++k)
            damaged.NumberOfPointsByReturn[k] = 0;
        const double MaxX = damaged.MaxX, MinX = damaged.MinX;
        damaged.MaxX = MinX;  // swapped
        damaged.MinX = MaxX;
        damaged.MaxY = 0.0;
        damaged.MinY = 1e300;
        damaged.MaxZ = -1.0;
        damaged.MinZ = 123456.789;
        const std::string after = updated_copy(s.file, with_header(original, damaged));
        expect_same_file(after, original, s.file);
    }
}

TEST(LasSamples, BrokenCopiesOfOneFileAreRestoredToTheIntactOne)
{
    // The las12 copies differ from las12.las only in the header field each
    // breaks: extents, point count, counts by return.
    const std::string intact = read_file(samples + "lasvalidate_las12.las");
    for (const char *file : {"lasvalidate_las12_bounding_box.las", "lasvalidate_las12_number_of_point_records.las",
                             "lasvalidate_las12_number_of_points_by_return.las"}) {
        const std::string after = updated_copy(file, read_file(samples + file));
        expect_same_file(after, intact, file);
    }
}

TEST(LasSamples, ReturnNumbersOutsideOneToFiveCountOnlyInTheTotal)
{
    struct Case {
        const char *file;
        uint32_t count;
        uint32_t by_return[5];
    };
    const Case cases[] = {
        // Every point has return number 0.
        {"pdal_epsg_4326.las", 5380, {0, 0, 0, 0, 0}},
        // Every point is return 4.
        {"liblas_certainty3d-color-utm-feet-navd88.las", 10126, {0, 0, 0, 10126, 0}},
    };
    for (const Case &c : cases) {
        const LAS12Header a = header_of(updated_copy(c.file, read_file(samples + c.file)));
        EXPECT_EQ(uint32_t(a.NumberOfPointReturns), c.count) << c.file;
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(uint32_t(a.NumberOfPointsByReturn[k]), c.by_return[k]) << c.file << " return " << k + 1;
    }
    // One of the 8144 points has return number 6.
    const LAS12Header a = header_of(updated_copy("lasvalidate_las12.las", read_file(samples + "lasvalidate_las12.las")));
    uint32_t by_return_sum = 0;
    for (int k = 0; k < 5; ++k)
        by_return_sum += a.NumberOfPointsByReturn[k];
    EXPECT_EQ(uint32_t(a.NumberOfPointReturns), 8144u);
    EXPECT_EQ(by_return_sum, 8143u);
}

}  // namespace
