// Classification and header update on LAS files written by other public
// projects (tests/data/las, described in its MANIFEST.md).
#include "VELMORA_LiDAR.h"
#include "test_las_fixtures.h"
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
    const char *refusal;  // for code -1; '@' is the path
    // From the manifest, for the files the update accepts:
    uint32_t records;     // complete records from OffsetToData to the end
    bool count_agrees;    // header count equals the records
    bool by_return_agrees;
    bool extents_exact;   // header extents equal stored * scale + offset to the bit
    // Every stored Z is above 10,000,000, the starting value of the lowest
    // Z, so the update sets MinZ from that value, not from any point.
    bool min_z_from_start_value = false;
};

const Sample sample_files[] = {
    {"laspy_1_4_w_evlr.las", -1, "\nCannot handle las files of version 1.4\n", 0, false, false, false},
    {"laspy_simple1_1.las", 4, "", 1065, true, true, true},
    {"laspy_vegetation_1_3.las", -1, "\nCannot handle las files of version 1.3\n", 0, false, false, false},
    {"lasrs_long-header.las", 5, "", 1, true, true, false},
    {"lasvalidate_las12.las", 6, "", 8144, true, true, true},
    {"lasvalidate_las12_bounding_box.las", 6, "", 8144, true, true, false},
    {"lasvalidate_las12_header_size.las", 6, "", 100, true, true, true},
    {"lasvalidate_las12_number_of_point_records.las", 6, "", 8144, false, true, true},
    {"lasvalidate_las12_number_of_points_by_return.las", 6, "", 8144, true, false, true},
    {"lasvalidate_las12_offset_to_point_data.las", 6, "", 103, false, false, false},
    {"lasvalidate_las12_point_data_format.las", -1,
     "\nPointDataFormatID in @ is >. Only 0, 1, 2, or 3 is accepted\n", 0, false, false, false},
    {"lasvalidate_test.las", 1, "", 11781, true, true, true},
    {"lazperf_point-color.las", 7, "", 1065, true, true, true},
    {"lazperf_point10-1.0.las", 1, "", 1, true, true, true},
    {"liblas_1.0_0.las", 1, "", 1, true, true, false},
    {"liblas_1.1_0.las", 3, "", 1, true, true, false},
    {"liblas_1.2_0.las", 5, "", 1, true, true, false},
    {"liblas_1.2_2.las", 7, "", 1, true, true, false},
    {"liblas_TO_core_last_clip.las", 2, "", 8, true, true, true},
    {"liblas_certainty3d-color-utm-feet-navd88.las", 8, "", 10126, true, false, false},
    {"pdal_1.2-no-points.las", 8, "", 0, false, false, false},
    {"pdal_100-points.las", 8, "", 100, true, true, true},
    {"pdal_epsg_4326.las", 5, "", 5380, true, false, true, true},
    {"pdal_garbage_nVariableLength.las", 5, "", 718, false, false, false},
    {"pdal_lots_of_vlr.las", 4, "", 1, true, true, true},
    {"pdal_simple.laz", -1, "\nFile extension of @ is not .las\n", 0, false, false, false},
};

std::string naming(std::string text, const std::string &path)
{
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, path);
}

size_t record_size_of_code(int16_t code)
{
    switch (code) {
    case 1: case 3: case 5: return 20;
    case 2: case 4: case 6: return 28;
    case 7: return 26;
    default: return 34;
    }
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
        if (s.code > 0)
            continue;
        TempDir dir;
        const std::string copy = (dir / s.file).string();
        const std::string original = read_file(samples + s.file);
        write_file(copy, original);
        const RunResult r = run_driver("update_header", copy);
        EXPECT_EQ(r.out, naming(s.refusal, copy)) << s.file;
        EXPECT_EQ(r.status, 255) << s.file;
        EXPECT_TRUE(read_file(copy) == original) << s.file;
    }
}

TEST(LasSamples, UpdateKeepsWhatAgreedAndCountsEveryCompleteRecord)
{
    for (const Sample &s : sample_files) {
        if (s.code <= 0)
            continue;
        const std::string original = read_file(samples + s.file);
        const LAS12Header before = header_of(original);
        const std::string after = updated_copy(s.file, original);
        const LAS12Header a = header_of(after);

        EXPECT_EQ(uint32_t(a.NumberOfPointReturns), s.records) << s.file;
        if (s.count_agrees) {
            EXPECT_EQ(uint32_t(a.NumberOfPointReturns), uint32_t(before.NumberOfPointReturns)) << s.file;
        }
        if (s.by_return_agrees) {
            for (int k = 0; k < 5; ++k)
                EXPECT_EQ(uint32_t(a.NumberOfPointsByReturn[k]), uint32_t(before.NumberOfPointsByReturn[k]))
                    << s.file << " return " << k + 1;
        }
        if (s.extents_exact) {
            // Bit patterns, so that even a last-bit difference shows.
            const double MinZ = s.min_z_from_start_value ? 10000000.0 * before.ZScaleFactor + before.ZOffset
                                                         : double(before.MinZ);
            const double was[6] = {before.MaxX, before.MinX, before.MaxY, before.MinY, before.MaxZ, MinZ};
            const double now[6] = {a.MaxX, a.MinX, a.MaxY, a.MinY, a.MaxZ, a.MinZ};
            for (int k = 0; k < 6; ++k)
                EXPECT_EQ(std::bit_cast<uint64_t>(now[k]), std::bit_cast<uint64_t>(was[k]))
                    << s.file << " extent " << k << ": " << now[k] << " was " << was[k];
        }
        if (s.count_agrees && s.by_return_agrees && s.extents_exact) {
            EXPECT_TRUE(after == original) << s.file << ": a consistent file must come back unchanged";
        }

        // Everything else from a plain reading of the records, and no byte
        // outside the written fields changed.
        const PointTotals totals = totals_one_by_one(original, before.OffsetToData, record_size_of_code(s.code));
        expect_same_file(after, with_header(original, with_totals(before, totals)), s.file);
    }
}

TEST(LasSamples, UpdateRestoresADamagedHeaderOfAConsistentFile)
{
    for (const Sample &s : sample_files) {
        if (s.code <= 0 || !(s.count_agrees && s.by_return_agrees && s.extents_exact))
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

TEST(LasSamples, HeaderWithoutPointsGetsTheStartingExtremes)
{
    // The header claims 1065 points; the file ends two bytes after it.
    const std::string original = read_file(samples + "pdal_1.2-no-points.las");
    const std::string after = updated_copy("pdal_1.2-no-points.las", original);
    expect_same_file(after, with_header(original, with_totals(header_of(original), no_points())),
                     "pdal_1.2-no-points.las");
}

TEST(LasSamples, OnePointFilesGetThatPointAsBothExtremes)
{
    for (const char *file : {"lasrs_long-header.las", "lazperf_point10-1.0.las", "liblas_1.0_0.las",
                             "liblas_1.1_0.las", "liblas_1.2_0.las", "liblas_1.2_2.las", "pdal_lots_of_vlr.las"}) {
        const std::string original = read_file(samples + file);
        const LAS12Header h = header_of(original);
        LAS12fm0 p;
        std::memcpy(&p, original.data() + h.OffsetToData, sizeof p);
        const double X = double(p.X) * h.XScaleFactor + h.XOffset;
        const double Y = double(p.Y) * h.YScaleFactor + h.YOffset;
        const double Z = double(p.Z) * h.ZScaleFactor + h.ZOffset;
        const LAS12Header a = header_of(updated_copy(file, original));
        EXPECT_EQ(double(a.MaxX), X) << file;
        EXPECT_EQ(double(a.MinX), X) << file;
        EXPECT_EQ(double(a.MaxY), Y) << file;
        EXPECT_EQ(double(a.MinY), Y) << file;
        EXPECT_EQ(double(a.MaxZ), Z) << file;
        EXPECT_EQ(double(a.MinZ), Z) << file;
    }
}

}  // namespace
