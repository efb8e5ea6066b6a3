// velmora-las run end to end: the built program on LAS files written here or
// copied from the public samples (tests/data/las), comparing whole stdout,
// exit status and the files' bytes.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Ends in a slash, so sample names are appended directly. The TablesCoverEverySample test also
// lists this folder to check that every file in it has a table row.
const std::string samples = std::string(TEST_DATA_DIR) + "/las/";

// Copies a public sample into dir as `name`; returns its bytes.
std::string copy_sample(const TempDir &dir, const std::string &sample, const std::string &name)
{
    // Reads the sample by its path under the samples folder and writes it into the temporary
    // folder under any name the test chooses. The test can then run the program on a file named as
    // it likes. The returned bytes let the caller show afterwards that a command left the file as
    // it was.
    const std::string bytes = read_file(samples + sample);
    write_file(dir / name, bytes);
    return bytes;
}

// The exact help text. Help runs compare it with the whole of stdout, and usage errors compare it
// with the whole of stderr after a reason line and a blank line (see usage_error). Any change to
// the program's help or option list must be made here byte for byte, or every Usage case fails.
const std::string usage =
    "Usage: velmora-las check [--fail-on error|warning] [--json] FILE...\n"
    "       velmora-las info [--json] FILE...\n"
    "       velmora-las update [--dry-run] [--accept-fewer] [--output-dir DIR]\n"
    "                          [--json] FILE...\n"
    "       velmora-las report [--fail-on error|warning] [--json] [-o OUT] FILE...\n"
    "       velmora-las report [--fail-on error|warning] [--json] [-o OUT]\n"
    "                          --from-json CHECK.json...\n"
    "       velmora-las decompress [--accept-fewer] IN.laz OUT.las\n"
    "       velmora-las compress [--chunk-size N] [--accept-fewer] IN.las OUT.laz\n"
    "       velmora-las --help | --version\n"
    "\n"
    "  check           compare each LAS file's header with its point records:\n"
    "                  point counts, counts by return, extents, the point\n"
    "                  region and the VLR headers; one line per finding\n"
    "  info            show each LAS file's header fields and VLRs, and from its\n"
    "                  points the counts, extents, GPS time range and classes\n"
    "  update          rewrite each LAS file's point counts and extents from its\n"
    "                  point records; show every field that changes\n"
    "  report          check every file and sum the delivery: files, verdicts,\n"
    "                  points, codes, coordinate systems, extent, GPS time,\n"
    "                  versions and formats, and each file's footprint\n"
    "  decompress      write the uncompressed LAS file of a LAZ file\n"
    "  compress        write the LAZ file of a LAS file of point format 0-3\n"
    "  OUT.las         a new or earlier LAS file, replaced only once complete;\n"
    "                  - for standard output\n"
    "  FILE            a LAS or LAZ file, whatever its name; or a folder, of\n"
    "                  which every file named *.las or *.laz (any case) below\n"
    "                  it is taken, in the byte order of their paths; files\n"
    "                  are read on all cores at once and reported in order\n"
    "  -n, --dry-run   show what update would change and write nothing\n"
    "      --accept-fewer\n"
    "                  update also a file that holds fewer complete point\n"
    "                  records than its header states; decompress also a\n"
    "                  LAZ file with damaged chunks (the points that decode);\n"
    "                  compress the whole records of a LAS file cut short\n"
    "                  (the point count set to them)\n"
    "      --fail-on error|warning\n"
    "                  the least severity of a finding that makes check or\n"
    "                  report fail (error by default)\n"
    "      --output-dir DIR\n"
    "                  update writes each file's updated copy, changed or\n"
    "                  not, to DIR under its base name; the file is kept\n"
    "      --from-json CHECK.json\n"
    "                  report on the saved output of check --json runs\n"
    "                  (- for standard input) instead of files\n"
    "  -o OUT          report: also write the whole report to OUT, as JSON,\n"
    "                  GeoJSON or one HTML page by its name (.json, .geojson,\n"
    "                  .html); replaced only once complete\n"
    "      --chunk-size N\n"
    "                  compress N points per chunk (default 50000)\n"
    "      --json      write one JSON array with one object per file\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n"
    "\n"
    "Exit status: 0 when no file was refused and check found nothing that fails\n"
    "it, 1 when a file or folder was refused or check found an error (or with\n"
    "--fail-on warning a warning), 2 for a usage error.\n";

// A 1.3 or 1.4 header: las_header's 227 bytes (counts and extents that
// disagree with any points), then the fields these versions add.
LAS14Header las14_header(uint8_t version_minor, uint8_t format, uint16_t record_length)
{
    // The struct is zeroed first, so every field a 1.3 or 1.4 header adds beyond the 1.2 block
    // starts at zero: the 64-bit counts, the waveform start and the EVLR fields. The copy below
    // then lays the 1.2 header over the struct's start. This depends on LAS14Header beginning with
    // the same layout as LAS12Header.
    LAS14Header h;
    std::memset(&h, 0, sizeof h);
    const LAS12Header base = las_header(version_minor, format, record_length);
    std::memcpy(&h, &base, sizeof base);
    h.GlobalEncoding = 0;  // no waveform data packets in the file
    // Any minor version other than 3 gets the 1.4 size. Callers pass only 3 or 4. The layout lines
    // in the tests expect 235 for 1.3 and 375 for 1.4.
    h.HeaderSize = version_minor == 3 ? 235 : 375;
    // No variable length records, so the points follow the header directly. That is why the
    // expected layout lines read "header size 375, offset to points 375".
    h.OffsetToData = h.HeaderSize;
    return h;
}

// Serialises the whole struct and keeps only HeaderSize bytes. A 1.3 header therefore comes out at
// 235 bytes, and the 1.4 fields that the struct still holds are left out.
std::string header_bytes(const LAS14Header &h)
{
    // HeaderSize is copied into a local before the call. The cut length comes from the field as
    // the header states it, not from sizeof.
    const uint16_t size = h.HeaderSize;
    return record_bytes(h).substr(0, size);
}

// ---------------------------------------------------------------------------
// check on every public sample, with the figures of tests/data/las/MANIFEST.md:
// the layout line, then what the manifest's "agree" column and notes say

struct SampleLayout {
    // The sample's file name in tests/data/las. It is also its name in the temporary folder, so
    // the '@' rows and layout lines match the program's output.
    const char *file;
    const char *version;
    // The header's figures as check prints them in the layout line. points is the count the header
    // states, not the number of records in the file.
    int format, record_length, header_size, offset, points;
};

// The manifest's "header count"; for 1.4 the 64-bit count (laspy_1_4_w_evlr
// states 1000 there, and 0 in the legacy count the manifest shows).
const SampleLayout readable_samples[] = {
    {"laspy_1_4_w_evlr.las", "1.4", 6, 30, 375, 2305, 1000},
    {"laspy_extrabytes.las", "1.4", 3, 61, 375, 1389, 1065},
    {"laspy_simple1_1.las", "1.1", 1, 28, 227, 227, 1065},
    {"laspy_simple1_3.las", "1.3", 4, 57, 235, 5785, 999},
    {"laspy_simple1_4.las", "1.4", 7, 36, 375, 571, 22600},
    {"laspy_test1_4.las", "1.4", 6, 30, 375, 2305, 1000},
    {"laspy_unregistered_extra_bytes.las", "1.4", 6, 34, 375, 375, 4},
    {"laspy_vegetation_1_3.las", "1.3", 1, 28, 235, 235, 10683},
    {"lasrs_long-header.las", "1.2", 0, 20, 229, 440, 1},
    {"lasvalidate_las12.las", "1.2", 1, 28, 227, 321, 8144},
    {"lasvalidate_las12_bounding_box.las", "1.2", 1, 28, 227, 321, 8144},
    {"lasvalidate_las12_header_size.las", "1.2", 1, 28, 226, 321, 100},
    {"lasvalidate_las12_number_of_point_records.las", "1.2", 1, 28, 227, 321, 8150},
    {"lasvalidate_las12_number_of_points_by_return.las", "1.2", 1, 28, 227, 321, 8144},
    {"lasvalidate_test.las", "1.0", 0, 20, 227, 901, 11781},
    {"lazperf_point-color.las", "1.2", 2, 26, 227, 1207, 1065},
    {"lazperf_point10-1.0.las", "1.0", 0, 20, 227, 227, 1},
    {"liblas_1.0_0.las", "1.0", 0, 20, 227, 440, 1},
    {"liblas_1.1_0.las", "1.1", 0, 20, 227, 438, 1},
    {"liblas_1.2_0.las", "1.2", 0, 20, 227, 438, 1},
    {"liblas_1.2_2.las", "1.2", 2, 26, 227, 438, 1},
    {"liblas_TO_core_last_clip.las", "1.0", 1, 28, 227, 229, 8},
    {"liblas_certainty3d-color-utm-feet-navd88.las", "1.2", 3, 34, 227, 480, 10126},
    {"pdal_1.2-no-points.las", "1.2", 3, 34, 227, 229, 1065},
    {"pdal_100-points.las", "1.2", 3, 34, 227, 227, 100},
    {"pdal_epsg_4326.las", "1.2", 0, 20, 227, 853, 5380},
    {"pdal_garbage_nVariableLength.las", "1.2", 0, 20, 227, 227, 719},
    {"pdal_lots_of_vlr.las", "1.1", 1, 28, 227, 81891, 1},
    {"pdal_simple.laz", "1.2", 3, 34, 227, 333, 1065},
};

// Builds the first line check prints for a readable file. Only a count of exactly 1 takes the
// singular: lasrs_long-header.las ends ", 1 point", while pdal_100-points.las ends ", 100 points".
std::string layout_line(const SampleLayout &s)
{
    return std::string(s.file) + ": LAS " + s.version + ", point format " + std::to_string(s.format) +
           ", record length " + std::to_string(s.record_length) + ", header size " +
           std::to_string(s.header_size) + ", offset to points " + std::to_string(s.offset) + ", " +
           std::to_string(s.points) + (s.points == 1 ? " point\n" : " points\n");
}

// What check prints after the layout line of each readable sample ('@' is
// the file's name): its findings, its warnings, then the verdict.
struct SampleFindings {
    // Matched by exact string against SampleLayout::file in findings_of.
    const char *file;
    // Text with '@' in place of the file name, handed to naming before comparison.
    const char *lines;
};

// The verdict line counts only errors; warnings never add to it. laspy_simple1_4 has one error and
// five warnings and ends "1 finding". laspy_test1_4 has only warnings and ends "ok". check_status
// reads the exit status from that verdict.
const SampleFindings sample_findings[] = {
    {"laspy_1_4_w_evlr.las",
     "@: ok\n"},
    {"laspy_extrabytes.las",
     "@: ok\n"},
    {"laspy_simple1_1.las",
     "@: ok\n"},
    {"laspy_simple1_3.las",
     "@: error: max X: header -234935841.000, records -234935.841, 234700905159 steps of 0.001\n"
     "@: error: min X: header -235434519.000, records -235434.519, 235199084481 steps of 0.001\n"
     "@: error: max Y: header 800946249.000, records 5800946.249, 795145302751 steps of 0.001\n"
     "@: error: min Y: header 800843145.000, records 5800843.145, 795042301855 steps of 0.001\n"
     "@: error: max Z: header 273811.000, records 273.811, 273537189 steps of 0.001\n"
     "@: error: min Z: header 265094.000, records 265.094, 264828906 steps of 0.001\n"
     "@: 6 findings\n"},
    {"laspy_simple1_4.las",
     "@: error: points by return: header 22600 0 0 0 0 0 0 0 0 0 0 0 0 0 0, records 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
     "@: warning: legacy point count: header 22600, records 0\n"
     "@: warning: legacy points by return: header 22600 0 0 0 0, records 0 0 0 0 0\n"
     "@: warning: 22600 records with return number 0 (counted in no return)\n"
     "@: warning: the file holds a WKT record, but the global encoding's WKT bit is not set\n"
     "@: warning: the coordinate system is geographic (EPSG 4326), but the records reach X 1.000000 to 226.000000, "
     "Y 1.0000000 to 100.0000000: beyond longitude -180 to 180 or latitude -90 to 90\n"
     "@: 1 finding\n"},
    {"laspy_test1_4.las",
     "@: warning: legacy point count: header 1000, records 0\n"
     "@: warning: legacy points by return: header 974 23 2 1 0, records 0 0 0 0 0\n"
     "@: warning: records outside the header's extents by less than half a step: min X 1, min Y 11, max Z 1\n"
     "@: ok\n"},
    {"laspy_unregistered_extra_bytes.las",
     "@: warning: 4 records with return number 0 (counted in no return)\n"
     "@: ok\n"},
    {"laspy_vegetation_1_3.las",
     "@: ok\n"},
    {"lasrs_long-header.las",
     "@: error: max X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: error: min X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: warning: records outside the header's extents by less than half a step: min Y 1\n"
     "@: warning: 1 record with a return number above its number of returns\n"
     "@: 2 findings\n"},
    {"lasvalidate_las12.las",
     "@: warning: 1 record with return number 6 or 7 (counted in no return)\n"
     "@: ok\n"},
    {"lasvalidate_las12_bounding_box.las",
     "@: error: max X: header 309254.50, records 309254.99, 49 steps of 0.01\n"
     "@: error: min X: header 309240.15, records 309240.00, 15 steps of 0.01\n"
     "@: error: max Y: header 6143468.50, records 6143469.99, 149 steps of 0.01\n"
     "@: error: min Y: header 6143455.20, records 6143455.00, 20 steps of 0.01\n"
     "@: error: max Z: header 471.30, records 471.39, 9 steps of 0.01\n"
     "@: error: min Z: header 455.70, records 455.07, 63 steps of 0.01\n"
     "@: warning: 1 record with return number 6 or 7 (counted in no return)\n"
     "@: 6 findings\n"},
    {"lasvalidate_las12_header_size.las",
     "@: error: header size 226 is smaller than the 227-byte header block\n"
     "@: 1 finding\n"},
    {"lasvalidate_las12_number_of_point_records.las",
     "@: error: point count: header 8150, records 8144; it may be truncated\n"
     "@: warning: 1 record with return number 6 or 7 (counted in no return)\n"
     "@: 1 finding\n"},
    {"lasvalidate_las12_number_of_points_by_return.las",
     "@: error: points by return: header 4400 2480 1030 200 30, records 4405 2480 1031 201 26\n"
     "@: warning: 1 record with return number 6 or 7 (counted in no return)\n"
     "@: 1 finding\n"},
    {"lasvalidate_test.las",
     "@: ok\n"},
    {"lazperf_point-color.las",
     "@: ok\n"},
    {"lazperf_point10-1.0.las",
     "@: ok\n"},
    {"liblas_1.0_0.las",
     "@: error: max X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: error: min X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: warning: records outside the header's extents by less than half a step: min Y 1\n"
     "@: warning: 1 record with a return number above its number of returns\n"
     "@: 2 findings\n"},
    {"liblas_1.1_0.las",
     "@: error: max X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: error: min X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: warning: records outside the header's extents by less than half a step: min Y 1\n"
     "@: warning: 1 record with a return number above its number of returns\n"
     "@: 2 findings\n"},
    {"liblas_1.2_0.las",
     "@: error: max X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: error: min X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: warning: records outside the header's extents by less than half a step: min Y 1\n"
     "@: warning: 1 record with a return number above its number of returns\n"
     "@: 2 findings\n"},
    {"liblas_1.2_2.las",
     "@: error: max X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: error: min X: header 470692.45, records 470692.44, 0.75 steps of 0.01\n"
     "@: warning: records outside the header's extents by less than half a step: min Y 1\n"
     "@: warning: 1 record with a return number above its number of returns\n"
     "@: 2 findings\n"},
    {"liblas_TO_core_last_clip.las",
     "@: ok\n"},
    {"liblas_certainty3d-color-utm-feet-navd88.las",
     "@: error: points by return: header 16716940 629381 88148 10126 849, records 0 0 0 10126 0\n"
     "@: error: max X: header 6330335.81797221, records 6330162.95106186, 167910080.25 steps of 0.000001029520742\n"
     "@: error: min X: header 6326651.01970982, records 6326726.53611997, 73351033.25 steps of 0.000001029520742\n"
     "@: error: max Y: header 2071980.61331038, records 2071932.24022285, 39550261.25 steps of 0.000001223078837\n"
     "@: error: min Y: header 2067603.04364031, records 2068062.38543047, 375561882.25 steps of 0.000001223078837\n"
     "@: error: max Z: header 3102.06465193000, records 2975.71188616047, 952251413.25 steps of 0.0000001326884518\n"
     "@: error: min Z: header 2627.15418443000, records 2700.53035005210, 552995868.25 steps of 0.0000001326884518\n"
     "@: 7 findings\n"},
    {"pdal_1.2-no-points.las",
     "@: error: point count: header 1065, records 0; it may be truncated\n"
     "@: error: points by return: header 925 114 21 5 0, records 0 0 0 0 0\n"
     "@: 2 findings\n"},
    {"pdal_100-points.las",
     "@: ok\n"},
    {"pdal_epsg_4326.las",
     "@: error: points by return: header 5380 0 0 0 0, records 0 0 0 0 0\n"
     "@: warning: 5380 records with return number 0 (counted in no return)\n"
     "@: 1 finding\n"},
    {"pdal_garbage_nVariableLength.las",
     "@: error: point count: header 719, records 718; it may be truncated\n"
     "@: error: points by return: header 719 0 0 0 0, records 0 0 0 0 0\n"
     "@: error: max X: header 0.999304589708, records 0.997913769124, 1 step of 0.001390820584\n"
     "@: error: the point region ends in a partial record of 14 bytes\n"
     "@: error: variable length records: header 1069128089, 0 fit before the points\n"
     "@: warning: 718 records with return number 0 (counted in no return)\n"
     "@: 5 findings\n"},
    {"pdal_lots_of_vlr.las",
     "@: ok\n"},
    {"pdal_simple.laz",
     "@: ok\n"},

};

// Finds a sample's findings row and turns its '@' into the file name through naming. The search is
// linear, which is enough for a table of this size.
std::string findings_of(const std::string &file)
{
    for (const SampleFindings &f : sample_findings)
        if (file == f.file)
            return naming(f.lines, file);
    // A sample with no row gives this marker line instead of an empty string. The EXPECT_EQ in the
    // test then fails with the name in view, rather than passing on a silently blank expectation.
    return "(no findings row for " + file + ")\n";
}

// What check prints for one readable sample: the layout line, then the findings lines.
std::string check_out(const SampleLayout &s)
{
    return layout_line(s) + findings_of(s.file);
}

// Expected exit status under the default --fail-on error: 0 when the findings hold ": ok\n",
// otherwise 1. laspy_test1_4, with three warnings and "ok", gives 0; lasrs_long-header, with "2
// findings", gives 1.
int check_status(const SampleLayout &s)
{
    return findings_of(s.file).find(": ok\n") == std::string::npos ? 1 : 0;
}

// A sample check refuses outright: no layout line and nothing on stdout, just one reason line on
// stderr.
struct SampleRefusal {
    const char *file;
    // The program name, the file name, then the reason. It must match the error stream byte for
    // byte.
    const char *err;  // the one line on the error stream
};

// Each file here must be absent from readable_samples, or TablesCoverEverySample counts it twice
// and fails.
const SampleRefusal refused_samples[] = {
    {"lasvalidate_las12_offset_to_point_data.las",
     "velmora-las: lasvalidate_las12_offset_to_point_data.las: OffsetToData 225 lies inside the header (227 bytes)\n"},
    {"lasvalidate_las12_point_data_format.las",
     "velmora-las: lasvalidate_las12_point_data_format.las: point data format 14 is not defined for LAS 1.2\n"},
};

// gtest uses this overload to show the parameter in failure messages as the file name, instead of
// dumping the struct's bytes.
void PrintTo(const SampleLayout &s, std::ostream *os) { *os << s.file; }

// Run once for each row of readable_samples, through the INSTANTIATE below.
class CheckReadableSample : public testing::TestWithParam<SampleLayout> {};

// Checks one sample alone. A single file gets no summary line, so stdout is just the layout line
// and the findings.
TEST_P(CheckReadableSample, PrintsItsLayoutLineAndFindings)
{
    const SampleLayout &s = GetParam();
    TempDir dir;
    // The sample keeps its own name, so the table's names and the '@' rows match what the program
    // prints.
    const std::string original = copy_sample(dir, s.file, s.file);
    const RunResult r = velmora_las(dir, {"check", s.file});
    EXPECT_EQ(r.out, check_out(s));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, check_status(s));
    // check must leave every byte of its input as it was.
    EXPECT_TRUE(read_file(dir / s.file) == original) << "check wrote to the file";
}

// test_name_of builds each instance's name from the sample file name, so a failure names the
// sample it came from.
INSTANTIATE_TEST_SUITE_P(Samples, CheckReadableSample, testing::ValuesIn(readable_samples),
                         [](const testing::TestParamInfo<SampleLayout> &p) { return test_name_of(p.param.file); });

// Prints the refused sample by its file name in gtest messages.
void PrintTo(const SampleRefusal &s, std::ostream *os) { *os << s.file; }

// Run once for each row of refused_samples.
class CheckRefusedSample : public testing::TestWithParam<SampleRefusal> {};

// A refused file prints nothing on stdout, exactly one line on stderr, and exits 1.
TEST_P(CheckRefusedSample, PrintsOneReasonLineOnTheErrorStream)
{
    const SampleRefusal &s = GetParam();
    TempDir dir;
    const std::string original = copy_sample(dir, s.file, s.file);
    const RunResult r = velmora_las(dir, {"check", s.file});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, s.err);
    EXPECT_EQ(r.status, 1);
    // Refusal must not touch the file either.
    EXPECT_TRUE(read_file(dir / s.file) == original);
}

// Names each refused-sample instance after its file, as with the readable ones.
INSTANTIATE_TEST_SUITE_P(Samples, CheckRefusedSample, testing::ValuesIn(refused_samples),
                         [](const testing::TestParamInfo<SampleRefusal> &p) { return test_name_of(p.param.file); });

// Keeps the three tables and the data folder in step. A new sample file with no row fails here,
// and so does a findings row for a file the layout and refusal tables do not list.
TEST(VelmoraLasCheck, TablesCoverEverySample)
{
    // Names from both the readable table and the refused table. A name in both would still count
    // once in the set; the per-file checks below only ask whether it is there.
    std::set<std::string> tabled;
    for (const SampleLayout &s : readable_samples)
        tabled.insert(s.file);
    for (const SampleRefusal &s : refused_samples)
        tabled.insert(s.file);
    for (const SampleFindings &f : sample_findings)
        EXPECT_EQ(tabled.count(f.file), 1u) << f.file << " has findings but no layout row";
    // Every entry in the samples folder is compared, not only *.las. Anything else placed there
    // needs a row or must be MANIFEST.md.
    for (const fs::directory_entry &e : fs::directory_iterator(samples)) {
        const std::string file = e.path().filename().string();
        if (file != "MANIFEST.md") {
            EXPECT_EQ(tabled.count(file), 1u) << file << " has no row here";
        }
    }
}

// Runs check once over all readable samples. The output must be each file's lines in argument
// order, as if run alone, followed by one summary line.
TEST(VelmoraLasCheck, AllSamplesInOneRunPrintWhatEachPrintsAlone)
{
    TempDir dir;
    std::vector<std::string> args{"check"};
    std::string expected;
    int ok = 0, with_findings = 0;
    for (const SampleLayout &s : readable_samples) {
        copy_sample(dir, s.file, s.file);
        args.push_back(s.file);
        expected += check_out(s);
        // Sorts each sample into ok or with findings by the same rule check_status uses for the
        // exit status.
        check_status(s) == 0 ? ++ok : ++with_findings;
    }
    // The summary line appears when several files are given; a single file gets none, as the
    // single-sample tests show.
    expected += std::to_string(std::size(readable_samples)) + " files: " + std::to_string(ok) + " ok, " +
                std::to_string(with_findings) + " with findings, 0 refused\n";
    const RunResult r = velmora_las(dir, args);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    // At least one sample has findings, so the whole run exits 1.
    EXPECT_EQ(r.status, 1);
}

// Two clean files: both "ok", the summary "2 ok", and status 0. This is the only check run here
// over several files that exits 0.
TEST(VelmoraLasCheck, FilesWithoutFindingsExitZero)
{
    TempDir dir;
    copy_sample(dir, "pdal_100-points.las", "a.las");
    copy_sample(dir, "laspy_1_4_w_evlr.las", "b.las");
    const RunResult r = velmora_las(dir, {"check", "a.las", "b.las"});
    EXPECT_EQ(r.out,
              "a.las: LAS 1.2, point format 3, record length 34, header size 227, offset to points 227, 100 points\n"
              "a.las: ok\n"
              "b.las: LAS 1.4, point format 6, record length 30, header size 375, offset to points 2305, 1000 points\n"
              "b.las: ok\n"
              "2 files: 2 ok, 0 with findings, 0 refused\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// A refused file in the middle of a batch: it gets no lines on stdout and the other files are
// still reported. The summary counts it as refused, its reason goes to stderr, and the status
// becomes 1 though no file has findings.
TEST(VelmoraLasCheck, OneRefusedFileAmongGoodOnesMakesTheStatusOne)
{
    TempDir dir;
    copy_sample(dir, "pdal_100-points.las", "a.las");
    copy_sample(dir, "lasvalidate_las12_point_data_format.las", "b.las");
    copy_sample(dir, "laspy_1_4_w_evlr.las", "c.las");
    const RunResult r = velmora_las(dir, {"check", "a.las", "b.las", "c.las"});
    EXPECT_EQ(r.out,
              "a.las: LAS 1.2, point format 3, record length 34, header size 227, offset to points 227, 100 points\n"
              "a.las: ok\n"
              "c.las: LAS 1.4, point format 6, record length 30, header size 375, offset to points 2305, 1000 points\n"
              "c.las: ok\n"
              "3 files: 2 ok, 0 with findings, 1 refused\n");
    EXPECT_EQ(r.err, "velmora-las: b.las: point data format 14 is not defined for LAS 1.2\n");
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// check on files written here: what the samples do not show

struct CheckFixture {
    // The gtest instance name, used by PrintTo and the INSTANTIATE name generator.
    const char *name;
    // Name given to the program. It is also the name written, when bytes is not empty.
    const char *file;
    std::string bytes;  // written as `file` unless empty
    const char *out;    // '@' is the file's name
    // Expected stderr, with '@' for the file name, as in out.
    const char *err;
    // Expected exit status of the check run.
    int status;
};

// Return 1 of 1: the number of returns in bits 3-5 (formats 0-5) or 4-7 (6-10).
int8_t single_return(uint8_t format)
{
    // Both values set return number 1 and number of returns 1. They differ because formats 6-10
    // move the number of returns up one bit, as the comment above says.
    return format <= 5 ? 0x09 : 0x11;
}

// A header from las_header, with counts and extents that disagree, followed by one point at 1, 2,
// 3 that is a single return. OffsetToData is chosen by the caller, so fixtures can point it inside
// the header or past the end. For example, 100000 against 227 + 20 = 247 bytes gives "lies beyond
// the end of the file (247 bytes)".
std::string las12_file(uint8_t version_minor, uint8_t format, uint16_t record_length, uint32_t offset)
{
    LAS12Header h = las_header(version_minor, format, record_length);
    h.OffsetToData = offset;
    return record_bytes(h) + point_records({{1, 2, 3, single_return(format)}}, record_length);
}

// A LAS 1.2 file whose header agrees with its one point.
std::string consistent_las12_file()
{
    // One format 0 point after a 227-byte 1.2 header with no VLRs.
    const std::string bytes = las12_file(2, 0, 20, 227);
    // The header's totals are replaced by those counted from the records, which start at byte 227
    // and are 20 bytes each. The header then agrees with the point, and check prints
    // consistent_out and exits 0.
    return with_header(bytes, with_totals(header_of(bytes), totals_one_by_one(bytes, 227, 20)));
}

// A 1.3 or 1.4 header cut to its HeaderSize, followed by one single-return point. Its counts and
// extents still disagree with the point, because no totals are recomputed.
std::string las14_file(uint8_t version_minor, uint8_t format, uint16_t record_length)
{
    return header_bytes(las14_header(version_minor, format, record_length)) +
           point_records({{1, 2, 3, single_return(format)}}, record_length);
}

// Takes the bytes by value, so the caller's string stays intact and one base file can feed several
// fixtures. The fixtures' expected messages show which bytes they poke: byte 24 reads as the major
// version, 25 as the minor, 100 as the VLR count and 104 as the point format.
std::string with_byte(std::string bytes, size_t at, uint8_t value)
{
    bytes[at] = char(value);
    return bytes;
}

// The output for consistent_las12_file under any name. Several fixtures share it to show that only
// the LASF signature, not the extension, decides how a file is read.
const char *const consistent_out =
    "@: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 1 point\n@: ok\n";

// Built at instantiation time. good and v14 are made once and varied one byte at a time. The
// expectations show two things. Format bytes 0x83 and 0x43 on a 1.2 file are both read as format
// 3, and are then refused for their 20-byte records. 0x86 and 0x81 on 1.4 and 1.3 files are taken
// as compressed and refused for lacking a LASzip VLR. Missing has empty bytes, so no file is
// written and opening it fails.
std::vector<CheckFixture> check_fixtures()
{
    const std::string v14 = las14_file(4, 6, 30);
    const std::string good = consistent_las12_file();
    return {
        {"Missing", "nothere.las", "", "", "velmora-las: @: cannot be opened: No such file or directory\n", 1},
        // The signature decides, whatever the name.
        {"UpperCaseExtension", "points.LAS", good, consistent_out, "", 0},
        {"OtherExtension", "points.xyz", good, consistent_out, "", 0},
        {"NoExtension", "points", good, consistent_out, "", 0},
        {"NoSignature", "sign.las", "LASX" + good.substr(4), "", "velmora-las: @: not a LAS file (no LASF signature)\n",
         1},
        {"TenBytes", "short.las", good.substr(0, 10), "", "velmora-las: @: too short to be a LAS file (10 bytes)\n", 1},
        {"Las12ShorterThanItsHeader", "cut12.las", good.substr(0, 226), "",
         "velmora-las: @: too short to hold its 227-byte header (226 bytes)\n", 1},
        {"Las13ShorterThanItsHeader", "cut13.las", las14_file(3, 1, 28).substr(0, 234), "",
         "velmora-las: @: too short to hold its 235-byte header (234 bytes)\n", 1},
        {"Version2", "v2.las", with_byte(good, 24, 2), "", "velmora-las: @: LAS version 2.2 is not supported\n", 1},
        {"Version1_5", "v15.las", with_byte(good, 25, 5), "", "velmora-las: @: LAS version 1.5 is not supported\n", 1},
        {"Version1_10", "v110.las", with_byte(good, 25, 10), "", "velmora-las: @: LAS version 1.10 is not supported\n",
         1},
        {"Las12Format14", "f14.las", with_byte(good, 104, 14), "",
         "velmora-las: @: point data format 14 is not defined for LAS 1.2\n", 1},
        {"Las12RecordTooShortForFormat3", "f3.las", las12_file(2, 3, 28, 227), "",
         "velmora-las: @: point data format 3 needs records of 34 bytes, not 28\n", 1},
        {"OffsetInsideTheHeader", "near.las", las12_file(2, 0, 20, 226), "",
         "velmora-las: @: OffsetToData 226 lies inside the header (227 bytes)\n", 1},
        {"OffsetBeyondTheEnd", "far.las", las12_file(2, 0, 20, 100000), "",
         "velmora-las: @: OffsetToData 100000 lies beyond the end of the file (247 bytes)\n", 1},
        {"Las12Compressed", "laz12.las", with_byte(good, 104, 0x83), "",
         "velmora-las: @: point data format 3 needs records of 34 bytes, not 20\n", 1},
        {"Las12CompressedBit6", "laz12b6.las", with_byte(good, 104, 0x43), "",
         "velmora-las: @: point data format 3 needs records of 34 bytes, not 20\n", 1},
        {"Las14Compressed", "laz14.las", with_byte(v14, 104, 0x86), "",
         "velmora-las: @: no LASzip VLR (user \"laszip encoded\", record 22204)\n", 1},
        {"Las13Compressed", "laz13.las", with_byte(las14_file(3, 1, 28), 104, 0x81), "",
         "velmora-las: @: no LASzip VLR (user \"laszip encoded\", record 22204)\n", 1},
        {"Las13Format6", "f6.las", las14_file(3, 6, 30), "",
         "velmora-las: @: point data format 6 is not defined for LAS 1.3\n", 1},
        {"Las14Format11", "f11.las", with_byte(v14, 104, 11), "",
         "velmora-las: @: point data format 11 is not defined for LAS 1.4\n", 1},
        {"Las14RecordShorterThanFormat", "rec.las", las14_file(4, 10, 66), "",
         "velmora-las: @: point data format 10 needs records of at least 67 bytes, not 66\n", 1},
        {"Las14ShorterThanItsHeader", "cut.las", v14.substr(0, 300), "",
         "velmora-las: @: too short to hold its 375-byte header (300 bytes)\n", 1},
        // Formats 2 and 3 came with 1.2.
        {"Las10Format2", "f2.las", las12_file(0, 2, 26, 227), "",
         "velmora-las: @: point data format 2 is not defined for LAS 1.0\n", 1},
        {"PartialRecordAtTheEnd", "partial.las", good + std::string(7, '\x55'),
         "@: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 1 point\n"
         "@: error: the point region ends in a partial record of 7 bytes\n@: 1 finding\n", "", 1},
        {"VlrPastThePoints", "vlr.las", with_byte(good, 100, 1),
         "@: LAS 1.2, point format 0, record length 20, header size 227, offset to points 227, 1 point\n"
         "@: error: variable length records: header 1, 0 fit before the points\n@: 1 finding\n", "", 1},
    };
}

// Shows the fixture by its name in gtest messages.
void PrintTo(const CheckFixture &c, std::ostream *os) { *os << c.name; }

// Run once for each entry of check_fixtures().
class CheckFixtureFile : public testing::TestWithParam<CheckFixture> {};

TEST_P(CheckFixtureFile, PrintsExactlyThis)
{
    const CheckFixture &c = GetParam();
    TempDir dir;
    // An empty bytes string means no file is written. The Missing case relies on this to test a
    // name that cannot be opened.
    if (!c.bytes.empty())
        write_file(dir / c.file, c.bytes);
    const RunResult r = velmora_las(dir, {"check", c.file});
    // naming is applied to the expected texts before comparison, so '@' stands for c.file in both
    // stdout and stderr.
    EXPECT_EQ(r.out, naming(c.out, c.file));
    EXPECT_EQ(r.err, naming(c.err, c.file));
    EXPECT_EQ(r.status, c.status);
    // The file is only checked when there was one to write.
    if (!c.bytes.empty()) {
        EXPECT_TRUE(read_file(dir / c.file) == c.bytes) << "check wrote to the file";
    }
}

// The fixture's own name becomes the test name, so each case reads as
// CheckFixtureFile/Fixtures.Name.
INSTANTIATE_TEST_SUITE_P(Fixtures, CheckFixtureFile, testing::ValuesIn(check_fixtures()),
                         [](const testing::TestParamInfo<CheckFixture> &p) { return std::string(p.param.name); });

// LAS 1.4, every point format: a record one byte shorter than the format's
// size is refused, one of exactly its size is read.
struct FormatSize {
    // size is the least record length the format needs. The tests write a 1.4 file with size - 1
    // and one with size.
    int format, size;
};

// The record sizes for 1.4 formats 0 to 10. Each must match the size check reports in "needs
// records of at least N bytes".
const FormatSize format_sizes[] = {{0, 20}, {1, 28}, {2, 26}, {3, 34}, {4, 57}, {5, 63},
                                   {6, 30}, {7, 36}, {8, 38}, {9, 59}, {10, 67}};

// Shows the case as "format N" in gtest messages.
void PrintTo(const FormatSize &f, std::ostream *os) { *os << "format " << f.format; }

class CheckRecordLength : public testing::TestWithParam<FormatSize> {};

TEST_P(CheckRecordLength, ShorterThanTheFormatIsRefusedItsSizeIsRead)
{
    const FormatSize &f = GetParam();
    TempDir dir;
    // short.las is only a header. It is refused for its record length before any point data would
    // matter.
    write_file(dir / "short.las", header_bytes(las14_header(4, uint8_t(f.format), uint16_t(f.size - 1))));
    // One point, and a header that agrees with it.
    write_file(dir / "exact.las", expected_update_13_14(las14_file(4, uint8_t(f.format), uint16_t(f.size))));
    // The refused file comes first, so the summary line must still count it as "1 refused" after
    // exact.las's lines.
    const RunResult r = velmora_las(dir, {"check", "short.las", "exact.las"});
    // The format and size as text, for building both expected messages.
    const std::string format = std::to_string(f.format), size = std::to_string(f.size);
    EXPECT_EQ(r.out, "exact.las: LAS 1.4, point format " + format + ", record length " + size +
                         ", header size 375, offset to points 375, 1 point\nexact.las: ok\n"
                         "2 files: 1 ok, 0 with findings, 1 refused\n");
    // For 1.4 the message says "at least", unlike the 1.2 fixture message "needs records of 34
    // bytes, not 28".
    EXPECT_EQ(r.err, "velmora-las: short.las: point data format " + format + " needs records of at least " + size +
                         " bytes, not " + std::to_string(f.size - 1) + "\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Las14, CheckRecordLength, testing::ValuesIn(format_sizes),
                         [](const testing::TestParamInfo<FormatSize> &p) {
                             // Names like Format0 ... Format10, so a failing format shows in the
                             // test name.
                             return "Format" + std::to_string(p.param.format);
                         });

// The signature decides, not the name: samples under other names.
TEST(VelmoraLasCheck, SamplesUnderOtherNamesGetWhatTheirBytesCallFor)
{
    // sample is the file copied in, and name is what it is called there. out is the expected check
    // output; err and status apply to all three commands.
    struct Case {
        const char *sample, *name, *out, *err;
        int status;
    };
    const Case cases[] = {
        {"pdal_100-points.las", "POINTS.LAS",
         "POINTS.LAS: LAS 1.2, point format 3, record length 34, header size 227, offset to points 227, 100 points\n"
         "POINTS.LAS: ok\n", "", 0},
        {"pdal_100-points.las", "points.laz",
         "points.laz: LAS 1.2, point format 3, record length 34, header size 227, offset to points 227, 100 points\n"
         "points.laz: ok\n", "", 0},
        // A LAZ file is read as LAZ under any name.
        {"pdal_simple.laz", "simple.las",
         "simple.las: LAS 1.2, point format 3, record length 34, header size 227, offset to points 333, 1065 points\n"
         "simple.las: ok\n", "", 0},
        {"pdal_simple.laz", "SIMPLE.LAZ",
         "SIMPLE.LAZ: LAS 1.2, point format 3, record length 34, header size 227, offset to points 333, 1065 points\n"
         "SIMPLE.LAZ: ok\n", "", 0},
    };
    // A fresh folder for each case, so one case's files cannot reach another.
    for (const Case &c : cases) {
        TempDir dir;
        const std::string bytes = copy_sample(dir, c.sample, c.name);
        // check, info and update must all accept the renamed file. Only check's stdout is
        // compared, but every command must keep the status and leave the bytes. Update leaves them
        // because these samples already agree with their headers.
        for (const char *command : {"check", "info", "update"}) {
            const RunResult r = velmora_las(dir, {command, c.name});
            EXPECT_EQ(r.err, c.err) << command << " " << c.name;
            EXPECT_EQ(r.status, c.status) << command << " " << c.name;
            // command is a const char*, so it is wrapped in std::string to compare by content
            // rather than by pointer.
            if (std::string(command) == "check") {
                EXPECT_EQ(r.out, c.out) << c.name;
            }
            EXPECT_TRUE(read_file(dir / c.name) == bytes) << command << " " << c.name;
        }
    }
}

TEST(VelmoraLasCheck, AnEmptyFolderIsRefused)
{
    TempDir dir;
    // The folder's name ends in .las. It is still taken as a folder, and since it holds no LAS or
    // LAZ file it is refused.
    fs::create_directory(dir / "folder.las");
    const RunResult r = velmora_las(dir, {"check", "folder.las"});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velmora-las: folder.las: no LAS or LAZ file in this folder\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VelmoraLasCheck, DoubleDashEndsTheOptions)
{
    TempDir dir;
    // A real file whose name starts with a dash, as the sample lazperf_point10-1.0.las.
    copy_sample(dir, "lazperf_point10-1.0.las", "-n.las");
    // After "--" the word "-n.las" is a file operand, so -n is not read as --dry-run's short form.
    // A single file also means no summary line in the expected output.
    const RunResult r = velmora_las(dir, {"check", "--", "-n.las"});
    EXPECT_EQ(r.out, "-n.las: LAS 1.0, point format 0, record length 20, header size 227, offset to points 227, 1 point\n"
                     "-n.las: ok\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// update: a batch with one bad file among good ones

// a.las, generated: every owned field disagrees with its three points.
// Returns 1 and 2 of two, and a single return.
const std::vector<Point> a_points = {{12345, -2500, 1500, 0x11}, {-600, 700, -250, 0x12}, {300, 45678, 9000, 0x09}};

// Through the scales 0.01, 0.01, 0.001 and offsets 500000, 4000000, 100, the three points give the
// a_changes lines. X 12345 gives 500123.45 and -600 gives 499994.00. Y 45678 gives 4000456.78 and
// -2500 gives 3999975.00. Z 9000 gives 109.000 and -250 gives 99.750. Their flags, 1 of 2, 2 of 2
// and 1 of 1, give counts by return 2 1 0 0 0.
std::string a_file()
{
    // The header states 999 points and holds 3 records, so update refuses a.las unless
    // --accept-fewer is given.
    return record_bytes(las_header(2, 0, 20)) + point_records(a_points, 20);
}

// Expected lines: the extents through scale 0.01, 0.01, 0.001 and offsets
// 500000, 4000000, 100, to the decimals of the scales.
const std::string a_changes =
    "a.las: point count 999 -> 3\n"
    "a.las: points by return 100 101 102 103 104 -> 2 1 0 0 0\n"
    "a.las: max X 1.50 -> 500123.45\n"
    "a.las: min X 2.50 -> 499994.00\n"
    "a.las: max Y 3.50 -> 4000456.78\n"
    "a.las: min Y 4.50 -> 3999975.00\n"
    "a.las: max Z 5.500 -> 109.000\n"
    "a.las: min Z 6.500 -> 99.750\n";

// b.las: version 2.2, refused. c.las: 8150 stated for its 8144 records,
// everything else agrees. d.las: agrees in every field. a.las and c.las
// hold fewer records than they state: the batch runs with --accept-fewer.
const std::string b_refusal = "velmora-las: b.las: LAS version 2.2 is not supported\n";
// c.las differs only in its point count, so only that line changes.
const std::string c_changes = "c.las: point count 8150 -> 8144\n";
// d.las already agrees. Update reports it unchanged and leaves its bytes alone.
const std::string d_unchanged = "d.las: unchanged\n";

struct Batch {
    // The bytes of each file as written, kept to compare after a run.
    std::string a, b, c, d;  // the bytes written
};

// Writes the four-file batch described above, with the same bytes on every call. Tests that run it
// twice, or run a dry run before the real update, therefore start from identical files.
Batch write_batch(const TempDir &dir)
{
    Batch batch;
    batch.a = a_file();
    write_file(dir / "a.las", batch.a);
    // a_file with byte 24 set to 2 reads as LAS version 2.2, which is refused before its points
    // are looked at.
    batch.b = with_byte(a_file(), 24, 2);
    write_file(dir / "b.las", batch.b);
    // The sample's header states 8150 points for its 8144 records. The update's only change is
    // that count.
    batch.c = copy_sample(dir, "lasvalidate_las12_number_of_point_records.las", "c.las");
    batch.d = copy_sample(dir, "pdal_100-points.las", "d.las");
    return batch;
}

// The order here is the order of the output: a, then c, then d, while b's refusal goes to stderr.
const std::vector<std::string> batch_files = {"a.las", "b.las", "c.las", "d.las"};
// The refused b.las has no line on stdout, but it is counted in the summary.
const std::string batch_out = a_changes + c_changes + d_unchanged + "2 updated, 1 unchanged, 1 refused\n";
// A dry run says what it would do.
const std::string dry_run_out = a_changes + c_changes + d_unchanged + "2 would be updated, 1 unchanged, 1 refused\n";

// Appends b to a copy of a, so argument lists can be written as sums such as {"update",
// "--accept-fewer"} + batch_files.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(VelmoraLasUpdate, GoesOnAfterARefusedFileAndUpdatesTheGoodOnes)
{
    TempDir dir;
    const Batch before = write_batch(dir);
    // --accept-fewer lets a.las and c.las be updated, though each holds fewer records than it
    // states.
    const RunResult r = velmora_las(dir, std::vector<std::string>{"update", "--accept-fewer"} + batch_files);
    EXPECT_EQ(r.out, batch_out);
    EXPECT_EQ(r.err, b_refusal);
    EXPECT_EQ(r.status, 1);

    const std::string a = before.a;
    // The expected a.las is built independently: the original header with totals recounted from
    // its records at 227, 20 bytes each.
    expect_same_file(read_file(dir / "a.las"),
                     with_header(a, with_totals(header_of(a), totals_one_by_one(a, 227, 20))), "a.las");
    EXPECT_TRUE(read_file(dir / "b.las") == before.b) << "the refused file changed";
    // For c.las the expected header is the original with only the NumberOfPointReturns field set
    // to 8144, matching the single "point count 8150 -> 8144" line.
    LAS12Header c = header_of(before.c);
    c.NumberOfPointReturns = 8144;
    expect_same_file(read_file(dir / "c.las"), with_header(before.c, c), "c.las");
    // An agreeing file must not be rewritten at all.
    EXPECT_TRUE(read_file(dir / "d.las") == before.d) << "the file that agreed changed";
}

TEST(VelmoraLasUpdate, RefusesFilesHoldingFewerRecordsThanStatedAndWritesNothing)
{
    TempDir dir;
    const Batch before = write_batch(dir);
    // Without --accept-fewer, both short files are refused along with b.las, and only d.las is
    // reported on stdout.
    const RunResult r = velmora_las(dir, std::vector<std::string>{"update"} + batch_files);
    EXPECT_EQ(r.out, d_unchanged + "0 updated, 1 unchanged, 3 refused\n");
    // Refusals come in argument order, so b's line falls between those of a and c. Each
    // fewer-records message names the option that would allow the update.
    EXPECT_EQ(r.err,
              "velmora-las: a.las: holds 3 complete point records where its header states 999; it may be truncated "
              "(--accept-fewer updates it anyway)\n" +
                  b_refusal +
                  "velmora-las: c.las: holds 8144 complete point records where its header states 8150; it may be "
                  "truncated (--accept-fewer updates it anyway)\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "a.las") == before.a);
    EXPECT_TRUE(read_file(dir / "b.las") == before.b);
    EXPECT_TRUE(read_file(dir / "c.las") == before.c);
    EXPECT_TRUE(read_file(dir / "d.las") == before.d);
}

// The same cut file is checked, refused by a plain update and repaired with --accept-fewer, in
// that order, on one file.
TEST(VelmoraLasUpdate, ACopyCutShortIsFoundRefusedAndRepairedOnlyWhenAsked)
{
    TempDir dir;
    const std::string whole = read_file(samples + "lasvalidate_las12.las");
    // 5000 minus the 321-byte offset leaves 4679 bytes. That is 167 whole 28-byte records (4676
    // bytes) plus 3, which is the partial record check reports.
    const std::string cut = whole.substr(0, 5000);  // 167 records and 3 bytes of the next
    write_file(dir / "t.las", cut);
    const std::string layout =
        "t.las: LAS 1.2, point format 1, record length 28, header size 227, offset to points 321, 8144 points\n";
    // The extents and counts by return now come from the 167 surviving records only, so most
    // header fields disagree with them.
    RunResult r = velmora_las(dir, {"check", "t.las"});
    EXPECT_EQ(r.out, layout + "t.las: error: point count: header 8144, records 167; it may be truncated\n"
                              "t.las: error: points by return: header 4405 2480 1031 201 26, records 154 13 0 0 0\n"
                              "t.las: error: max X: header 309254.99, records 309240.94, 1405 steps of 0.01\n"
                              "t.las: error: max Y: header 6143469.99, records 6143469.89, 10 steps of 0.01\n"
                              "t.las: error: min Y: header 6143455.00, records 6143460.73, 573 steps of 0.01\n"
                              "t.las: error: max Z: header 471.39, records 468.56, 283 steps of 0.01\n"
                              "t.las: error: min Z: header 455.07, records 459.32, 425 steps of 0.01\n"
                              "t.las: error: the point region ends in a partial record of 3 bytes\n"
                              "t.las: 8 findings\n");
    EXPECT_EQ(r.status, 1);

    r = velmora_las(dir, {"update", "t.las"});
    EXPECT_EQ(r.out, "0 updated, 0 unchanged, 1 refused\n");
    EXPECT_EQ(r.err, "velmora-las: t.las: holds 167 complete point records where its header states 8144; it may be "
                     "truncated (--accept-fewer updates it anyway)\n");
    EXPECT_EQ(r.status, 1);
    // The refused update must leave the cut file byte for byte.
    EXPECT_TRUE(read_file(dir / "t.las") == cut);

    r = velmora_las(dir, {"update", "--accept-fewer", "t.las"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // After the forced update the header matches the 167 records counted from offset 321 at 28
    // bytes each. The 3 trailing bytes stay.
    expect_same_file(read_file(dir / "t.las"),
                     with_header(cut, with_totals(header_of(cut), totals_one_by_one(cut, 321, 28))), "t.las");
}

// Where the options may stand, in any environment.
struct DryRun {
    // The instance name, shown by PrintTo and used as the test name.
    const char *name;
    // The arguments after the program path, options placed differently in each case.
    std::vector<std::string> args;
    // Extra environment entries, in NAME=value form, passed to run_program.
    std::vector<std::string> env;
};

// The same options before the command, before the files or after them, long or short, with and
// without POSIXLY_CORRECT=1 in the environment. Every case must give the same output as a dry run.
const DryRun dry_runs[] = {
    {"LongBeforeTheFiles", std::vector<std::string>{"update", "--dry-run", "--accept-fewer"} + batch_files, {}},
    {"ShortBeforeTheFiles", std::vector<std::string>{"update", "-n", "--accept-fewer"} + batch_files, {}},
    {"LongBeforeTheCommand", std::vector<std::string>{"--dry-run", "--accept-fewer", "update"} + batch_files, {}},
    {"LongAfterTheFiles",
     std::vector<std::string>{"update"} + batch_files + std::vector<std::string>{"--dry-run", "--accept-fewer"}, {}},
    {"PosixlyCorrectShortBeforeTheFiles", std::vector<std::string>{"update", "-n", "--accept-fewer"} + batch_files,
     {"POSIXLY_CORRECT=1"}},
    {"PosixlyCorrectLongAfterTheFiles",
     std::vector<std::string>{"update", "--accept-fewer"} + batch_files + std::vector<std::string>{"--dry-run"},
     {"POSIXLY_CORRECT=1"}},
};

void PrintTo(const DryRun &d, std::ostream *os) { *os << d.name; }

class UpdateDryRun : public testing::TestWithParam<DryRun> {};

TEST_P(UpdateDryRun, PrintsWhatTheUpdatePrintsAndLeavesEveryByte)
{
    TempDir dir;
    const Batch before = write_batch(dir);
    // argv is built by hand with the program path, because velmora_las is not given an environment
    // while run_program is.
    std::vector<std::string> argv{VELMORA_LAS_EXE};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run_program(argv, dir.path.string(), GetParam().env);
    EXPECT_EQ(r.out, dry_run_out);
    EXPECT_EQ(r.err, b_refusal);
    EXPECT_EQ(r.status, 1);
    // A dry run must leave every file, including the two it reports as changed.
    EXPECT_TRUE(read_file(dir / "a.las") == before.a);
    EXPECT_TRUE(read_file(dir / "b.las") == before.b);
    EXPECT_TRUE(read_file(dir / "c.las") == before.c);
    EXPECT_TRUE(read_file(dir / "d.las") == before.d);

    // The real update afterwards changes what the dry run said it would.
    EXPECT_EQ(velmora_las(dir, std::vector<std::string>{"update", "--accept-fewer"} + batch_files).out, batch_out);
}

// The DryRun name becomes each instance's name under Options.
INSTANTIATE_TEST_SUITE_P(Options, UpdateDryRun, testing::ValuesIn(dry_runs),
                         [](const testing::TestParamInfo<DryRun> &p) { return std::string(p.param.name); });

// Update is idempotent. After the first update the headers agree with the records, so the second
// run needs no --accept-fewer. It finds nothing to change, rewrites nothing and exits 0.
TEST(VelmoraLasUpdate, ASecondRunFindsEveryFileUnchangedAndExitsZero)
{
    TempDir dir;
    write_batch(dir);
    // b.las is left out: its refusal would make both runs exit 1.
    const std::vector<std::string> good = {"a.las", "c.las", "d.las"};
    // An ASSERT, because the second half only means anything if the first update succeeded.
    ASSERT_EQ(velmora_las(dir, std::vector<std::string>{"update", "--accept-fewer"} + good).status, 0);
    const std::string a = read_file(dir / "a.las"), c = read_file(dir / "c.las"), d = read_file(dir / "d.las");

    const RunResult r = velmora_las(dir, std::vector<std::string>{"update"} + good);
    EXPECT_EQ(r.out, "a.las: unchanged\nc.las: unchanged\nd.las: unchanged\n0 updated, 3 unchanged, 0 refused\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "a.las") == a);
    EXPECT_TRUE(read_file(dir / "c.las") == c);
    EXPECT_TRUE(read_file(dir / "d.las") == d);
}

TEST(VelmoraLasUpdate, AFileTheUpdateHasNoLayoutForIsRefused)
{
    TempDir dir;
    // Format 3 in a 1.1 file, which the update refuses by the same rule check uses for format 2 in
    // 1.0.
    const std::string bytes = las12_file(1, 3, 34, 227);
    write_file(dir / "f3.las", bytes);
    const RunResult r = velmora_las(dir, {"update", "f3.las"});
    // A refused file is still counted, so a run with no file updated prints the summary alone.
    EXPECT_EQ(r.out, "0 updated, 0 unchanged, 1 refused\n");
    EXPECT_EQ(r.err, "velmora-las: f3.las: point data format 3 is not defined for LAS 1.1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "f3.las") == bytes);
}

// ---------------------------------------------------------------------------
// update on 1.3 and 1.4 files

struct UpdateSample {
    // Copied under this name, so output lines start with it.
    const char *file;
    // The whole expected stdout of a single update, summary line included.
    const char *out;
};

// From the manifest: laspy_simple1_4 states 22600 first returns (legacy
// fields filled too) while every record has return number 0; the others agree.
const UpdateSample update_samples[] = {
    {"laspy_simple1_4.las",
     "laspy_simple1_4.las: points by return 22600 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -> 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
     "laspy_simple1_4.las: legacy point count 22600 -> 0\n"
     "laspy_simple1_4.las: legacy points by return 22600 0 0 0 0 -> 0 0 0 0 0\n"
     "1 updated, 0 unchanged, 0 refused\n"},
    // Stored extents are unscaled integers; the records lie before the waveform packets.
    {"laspy_simple1_3.las",
     "laspy_simple1_3.las: max X -234935841.000 -> -234935.841\n"
     "laspy_simple1_3.las: min X -235434519.000 -> -235434.519\n"
     "laspy_simple1_3.las: max Y 800946249.000 -> 5800946.249\n"
     "laspy_simple1_3.las: min Y 800843145.000 -> 5800843.145\n"
     "laspy_simple1_3.las: max Z 273811.000 -> 273.811\n"
     "laspy_simple1_3.las: min Z 265094.000 -> 265.094\n"
     "1 updated, 0 unchanged, 0 refused\n"},
    {"laspy_1_4_w_evlr.las", "laspy_1_4_w_evlr.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
    {"laspy_extrabytes.las", "laspy_extrabytes.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
    {"laspy_unregistered_extra_bytes.las",
     "laspy_unregistered_extra_bytes.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
    {"laspy_vegetation_1_3.las", "laspy_vegetation_1_3.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
};

// Shows the sample by its file name in gtest messages.
void PrintTo(const UpdateSample &s, std::ostream *os) { *os << s.file; }

// Run once for each row of update_samples.
class UpdateLas13And14Sample : public testing::TestWithParam<UpdateSample> {};

TEST_P(UpdateLas13And14Sample, PrintsTheChangedFields)
{
    const UpdateSample &s = GetParam();
    TempDir dir;
    const std::string original = copy_sample(dir, s.file, s.file);
    const RunResult r = velmora_las(dir, {"update", s.file});
    EXPECT_EQ(r.out, s.out);
    // Status 0 for every row: none of these samples hold fewer records than they state, so no
    // --accept-fewer is needed.
    EXPECT_EQ(r.status, 0);
    // Only the owned bytes may change: 107-130, 179-226 and, for 1.4, 247-374.
    const std::string after = read_file(dir / s.file);
    // An update must rewrite fields in place. A change of length would move every byte after the
    // header.
    ASSERT_EQ(after.size(), original.size());
    for (size_t at = 0; at < after.size(); ++at) {
        // The owned ranges are the legacy point count and five by-return counts (24 bytes), the
        // six extents as doubles (48 bytes) and, for 1.4, the 64-bit count and fifteen 64-bit
        // by-return counts (128 bytes). Any other byte changed, including in the VLRs, the points
        // or the waveform data of laspy_simple1_3, fails.
        const bool owned = (at >= 107 && at <= 130) || (at >= 179 && at <= 226) || (at >= 247 && at <= 374);
        if (!owned) {
            // An ASSERT, so the first differing byte stops the loop rather than reporting
            // thousands of bytes.
            ASSERT_EQ(after[at], original[at]) << "byte " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, UpdateLas13And14Sample, testing::ValuesIn(update_samples),
                         [](const testing::TestParamInfo<UpdateSample> &p) { return test_name_of(p.param.file); });

TEST(VelmoraLasUpdate, Las14ShowsTheFifteenCountsAndTheLegacyFields)
{
    // Format 6: return numbers are the low four bits, 1 to 15.
    LAS14Header h = las14_header(4, 6, 30);
    // The header states 5 points for the 4 records below, so this update needs --accept-fewer.
    h.NumberOfPointRecords = 5;
    h.NumberOfPointsByReturn[0] = 4;
    // Return numbers 1, 2, 15 and 7 each put one count in slots 1, 2, 15 and 7 of the fifteen. The
    // extents follow: X 31 and -7 give 500000.31 and 499999.93, Y 123456 and 5 give 4001234.56 and
    // 4000000.05, Z 33 and -12345 give 100.033 and 87.655.
    const std::vector<Point> points = {{31, 5, -12345, 1}, {-7, 123456, 33, 2}, {0, 9, 0, 15}, {2, 10, 1, 7}};
    TempDir dir;
    write_file(dir / "f6.las", header_bytes(h) + point_records(points, 30));
    const RunResult r = velmora_las(dir, {"update", "--accept-fewer", "f6.las"});
    // For format 6 the legacy count and legacy counts by return go to 0, whatever they held
    // before.
    EXPECT_EQ(r.out,
              "f6.las: point count 5 -> 4\n"
              "f6.las: points by return 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -> 1 1 0 0 0 0 1 0 0 0 0 0 0 0 1\n"
              "f6.las: legacy point count 999 -> 0\n"
              "f6.las: legacy points by return 100 101 102 103 104 -> 0 0 0 0 0\n"
              "f6.las: max X 1.50 -> 500000.31\n"
              "f6.las: min X 2.50 -> 499999.93\n"
              "f6.las: max Y 3.50 -> 4001234.56\n"
              "f6.las: min Y 4.50 -> 4000000.05\n"
              "f6.las: max Z 5.500 -> 100.033\n"
              "f6.las: min Z 6.500 -> 87.655\n"
              "1 updated, 0 unchanged, 0 refused\n");
    EXPECT_EQ(r.status, 0);
}

TEST(VelmoraLasUpdate, Las14WithFormat1KeepsTheLegacyCountsEqual)
{
    // In contrast with format 6, a 1.4 file with format 1 gets legacy fields equal to the new
    // totals: 2 and 1 1 0 0 0.
    const LAS14Header h = las14_header(4, 1, 28);  // 64-bit count 0, legacy 999
    const std::vector<Point> points = {{31, 5, -12345, 1}, {-7, 123456, 33, 2}};
    TempDir dir;
    write_file(dir / "f1.las", header_bytes(h) + point_records(points, 28));
    // No --accept-fewer: the header states 0 points and holds 2, more than stated, not fewer, so
    // update does not refuse.
    const RunResult r = velmora_las(dir, {"update", "f1.las"});
    EXPECT_EQ(r.out,
              "f1.las: point count 0 -> 2\n"
              "f1.las: points by return 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -> 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "f1.las: legacy point count 999 -> 2\n"
              "f1.las: legacy points by return 100 101 102 103 104 -> 1 1 0 0 0\n"
              "f1.las: max X 1.50 -> 500000.31\n"
              "f1.las: min X 2.50 -> 499999.93\n"
              "f1.las: max Y 3.50 -> 4001234.56\n"
              "f1.las: min Y 4.50 -> 4000000.05\n"
              "f1.las: max Z 5.500 -> 100.033\n"
              "f1.las: min Z 6.500 -> 87.655\n"
              "1 updated, 0 unchanged, 0 refused\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// usage

struct Usage {
    // The instance name, shown by PrintTo and used as the test name.
    const char *name;
    // The arguments after the program path. An empty list tests a run with no arguments.
    std::vector<std::string> args;
    // The whole expected stdout and stderr. Exactly one of the two holds the usage text in each
    // case.
    std::string out, err;
    // 2 for usage errors, 0 for help and version.
    int status;
};

// The reason, a blank line, then the whole usage text, which is what a usage error writes to
// stderr.
std::string usage_error(const std::string &reason)
{
    return "velmora-las: " + reason + "\n\n" + usage;
}

// Argument parsing cases. --chunk-size accepts 1 to 4294967294 only: 0, "5k" and 4294967295 are
// all refused with the same message, and a missing value has its own. --help after a command and a
// file still prints help with status 0.
const Usage usages[] = {
    {"NoArguments", {}, "", usage_error("no command given"), 2},
    {"UnknownCommand", {"convert", "a.las"}, "", usage_error("unknown command 'convert'"), 2},
    {"UnknownLongOption", {"check", "--force", "a.las"}, "", usage_error("invalid option '--force'"), 2},
    {"UnknownShortOption", {"update", "-x", "a.las"}, "", usage_error("invalid option '-x'"), 2},
    {"DryRunGivenAValue", {"update", "--dry-run=yes", "a.las"}, "", usage_error("invalid option '--dry-run=yes'"), 2},
    {"CheckWithoutFiles", {"check"}, "", usage_error("no files given to check"), 2},
    {"UpdateWithoutFiles", {"update", "--dry-run"}, "", usage_error("no files given to update"), 2},
    {"DryRunWithCheck", {"check", "--dry-run", "a.las"}, "", usage_error("--dry-run applies to update only"), 2},
    {"CompressChunkSizeZero", {"compress", "--chunk-size", "0", "a.las", "b.laz"}, "",
     usage_error("--chunk-size takes a number of points from 1 to 4294967294, not '0'"), 2},
    {"CompressChunkSizeNotANumber", {"compress", "--chunk-size", "5k", "a.las", "b.laz"}, "",
     usage_error("--chunk-size takes a number of points from 1 to 4294967294, not '5k'"), 2},
    {"CompressChunkSizeVariable", {"compress", "--chunk-size", "4294967295", "a.las", "b.laz"}, "",
     usage_error("--chunk-size takes a number of points from 1 to 4294967294, not '4294967295'"), 2},
    {"CompressChunkSizeLast", {"compress", "a.las", "b.laz", "--chunk-size"}, "",
     usage_error("--chunk-size needs a number of points"), 2},
    {"ChunkSizeWithCheck", {"check", "--chunk-size", "5", "a.las"}, "",
     usage_error("--chunk-size applies to compress only"), 2},
    {"CompressOneFile", {"compress", "a.las"}, "", usage_error("compress takes one LAS file and one output file"), 2},
    {"CompressToStandardOutput", {"compress", "a.las", "-"}, "",
     usage_error("compress writes a LAZ file, not standard output"), 2},
    {"CompressJson", {"compress", "--json", "a.las", "b.laz"}, "", usage_error("--json does not apply to compress"), 2},
    {"LongHelp", {"--help"}, usage, "", 0},
    {"ShortHelp", {"-h"}, usage, "", 0},
    {"HelpAfterACommand", {"update", "a.las", "--help"}, usage, "", 0},
    {"Version", {"--version"}, std::string("velmora-las ") + PROJECT_VERSION + "\n", "", 0},
};

void PrintTo(const Usage &u, std::ostream *os) { *os << u.name; }

class VelmoraLasUsage : public testing::TestWithParam<Usage> {};

// a.las is present in the folder, so a run that got past parsing would have a file to act on. The
// check below shows no usage error or help touched it.
TEST_P(VelmoraLasUsage, PrintsAndExitsSo)
{
    const Usage &u = GetParam();
    TempDir dir;
    const std::string bytes = a_file();
    write_file(dir / "a.las", bytes);
    const RunResult r = velmora_las(dir, u.args);
    EXPECT_EQ(r.out, u.out);
    EXPECT_EQ(r.err, u.err);
    EXPECT_EQ(r.status, u.status);
    EXPECT_TRUE(read_file(dir / "a.las") == bytes) << "a usage error or help touched a file";
}

// Each Usage name becomes its instance name under Arguments.
INSTANTIATE_TEST_SUITE_P(Arguments, VelmoraLasUsage, testing::ValuesIn(usages),
                         [](const testing::TestParamInfo<Usage> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The examples of the README and the man page, run as they stand

// The lines from the first one that begins with `first` up to the next line
// equal to `end`, without it.
std::string block_of(const std::string &text, const std::string &first, const std::string &end)
{
    // Searching for a newline followed by first means first must begin a line and cannot match the
    // text's very first line.
    const size_t from = text.find("\n" + first);
    // The search starts past the found newline, so end must stand on a whole line of its own after
    // the block's start.
    const size_t to = text.find("\n" + end + "\n", from + 1);
    // A missing start or end gives an empty string, which the callers reject with ASSERT_NE.
    if (from == std::string::npos || to == std::string::npos)
        return "";
    // From the start of first's line through the newline before end. For "x\n$ a\nout\n```\n",
    // from is 1 and to is 9, giving "$ a\nout\n", always ending in a newline.
    return text.substr(from + 1, to - from);
}

// Runs each "$ velmora-las ..." line of an example in dir: the example as
// the runs print it.
std::string rerun_example(const TempDir &dir, const std::string &example)
{
    // Rebuilt by replacing every expected output with the program's real stdout. Equality with the
    // example then means the documentation shows exactly what the runs print. stderr does not take
    // part.
    std::string result;
    size_t at = 0;
    while (at < example.size()) {
        const size_t end = example.find('\n', at);
        const std::string line = example.substr(at, end - at);
        // The block from block_of ends in a newline, so each line found here is followed by one.
        at = end + 1;
        const std::string prompt = "$ velmora-las ";
        // Lines that are not commands are the documented output. They are skipped here and
        // replaced by the run's stdout below.
        if (line.compare(0, prompt.size(), prompt) != 0)
            continue;
        // The arguments are split on single spaces, with no quoting or globbing, so these examples
        // must avoid both.
        std::vector<std::string> args;
        size_t word = prompt.size();
        while (word < line.size()) {
            // When no more spaces follow, find returns npos and min takes the line's end, so the
            // last word is kept.
            const size_t space = std::min(line.find(' ', word), line.size());
            args.push_back(line.substr(word, space - word));
            word = space + 1;
        }
        // The command line itself goes back in unchanged, followed directly by its stdout.
        result += line + "\n" + velmora_las(dir, args).out;
    }
    return result;
}

// Replaces every occurrence. The next search starts after the inserted text, so a replacement that
// contains from is not replaced again. "\\-" becomes "-" throughout.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The example files the README and man page name: north.las is a liblas sample with two errors,
// south.las a laspy 1.4 sample.
class DocumentedExample : public testing::Test {
protected:
    // Runs before each test with a fresh TempDir, so every example sees the same two files.
    void SetUp() override
    {
        copy_sample(dir, "liblas_1.2_0.las", "north.las");
        copy_sample(dir, "laspy_simple1_4.las", "south.las");
    }
    TempDir dir;
};

TEST_F(DocumentedExample, ReadmePrintsWhatTheRunsPrint)
{
    // PROJECT_SOURCE_DIR points at the source tree, so the test reads the README that ships, not a
    // copy.
    const std::string readme = read_file(std::string(PROJECT_SOURCE_DIR) + "/README.md");
    // The block from the first line starting "$ velmora-las check" up to the closing code fence.
    const std::string example = block_of(readme, "$ velmora-las check", "```");
    ASSERT_NE(example, "") << "no velmora-las example in the README";
    // Any edit to the README example, or to the program's output, must keep the two in step.
    EXPECT_EQ(rerun_example(dir, example), example);
}

TEST_F(DocumentedExample, ManPagePrintsWhatTheRunsPrint)
{
    const std::string page = read_file(std::string(PROJECT_SOURCE_DIR) + "/man/velmora-las.1");
    // roff writes hyphens as "\-". The block is found by its escaped form, then unescaped before
    // running.
    const std::string example = replaced(block_of(page, "$ velmora\\-las check north", ".EE"), "\\-", "-");
    ASSERT_NE(example, "") << "no example in the man page";
    EXPECT_EQ(rerun_example(dir, example), example);
}

TEST_F(DocumentedExample, ManPageJsonIsWhatTheRunPrints)
{
    const std::string page = read_file(std::string(PROJECT_SOURCE_DIR) + "/man/velmora-las.1");
    // The JSON example has its own block, starting at its own command line.
    const std::string example = replaced(block_of(page, "$ velmora\\-las check \\-\\-json north.las", ".EE"), "\\-", "-");
    ASSERT_NE(example, "") << "no JSON example in the man page";
    EXPECT_EQ(rerun_example(dir, example), example);
}

// The man page's text of a shell example as the shell reads it.
std::string unescaped_roff(std::string text)
{
    // "\\-" and "\\(aq" are replaced before "\\e". A backslash produced from "\e" is therefore
    // never read again as the start of another escape.
    text = replaced(text, "\\-", "-");
    text = replaced(text, "\\(aq", "'");
    return replaced(text, "\\e", "\\");
}

// Runs each "$ ..." line of an example with the shell in dir, velmora-las
// first in the PATH: the example as the runs print it.
std::string rerun_shell_example(const TempDir &dir, const std::string &example)
{
    // The directory of the built program, put first in PATH so "velmora-las" in the examples runs
    // this build.
    const std::string program_dir = fs::path(VELMORA_LAS_EXE).parent_path().string();
    const char *path = std::getenv("PATH");
    // Without a PATH in the test's environment, /usr/bin:/bin is used so /bin/sh still finds
    // ordinary commands.
    const std::string search = "PATH=" + program_dir + ":" + (path != nullptr ? path : "/usr/bin:/bin");
    std::string result;
    size_t at = 0;
    while (at < example.size()) {
        const size_t end = example.find('\n', at);
        const std::string line = example.substr(at, end - at);
        at = end + 1;
        // Every "$ " line runs, not only velmora-las ones, since these examples use loops, printf
        // and parallel.
        if (line.compare(0, 2, "$ ") != 0)
            continue;
        // The command goes to /bin/sh -c in the temporary folder, so globs such as *.la[sz] expand
        // over the files SetUp copied. Only stdout is kept in the result.
        result += line + "\n" + run_program({"/bin/sh", "-c", line.substr(2)}, dir.path.string(), {search}).out;
    }
    return result;
}

class DeliveryExample : public DocumentedExample {
protected:
    // Adds the files the delivery examples expect next to north.las and south.las.
    void SetUp() override
    {
        DocumentedExample::SetUp();
        // A clean LAS file and a clean LAZ file, so the delivery examples show files that pass
        // beside ones that do not.
        copy_sample(dir, "pdal_100-points.las", "east.las");
        copy_sample(dir, "pdal_simple.laz", "west.laz");
        // A LAZ file cut short in a transfer, inside its second chunk.
        write_file(dir / "cut.laz",
                   read_file(std::string(TEST_DATA_DIR) + "/laz/gen_simple1_1_c500.laz").substr(0, 12918));
    }
};

TEST_F(DeliveryExample, ReadmePrintsWhatTheRunsPrint)
{
    const std::string readme = read_file(std::string(PROJECT_SOURCE_DIR) + "/README.md");
    const std::string example = block_of(readme, "$ velmora-las check --json *.la[sz]", "```");
    ASSERT_NE(example, "") << "no delivery check in the README";
    // Run through the shell, so the glob in the README's command works as a reader would run it.
    EXPECT_EQ(rerun_shell_example(dir, example), example);
}

TEST_F(DeliveryExample, ManPagePrintsWhatTheRunsPrint)
{
    const std::string page = read_file(std::string(PROJECT_SOURCE_DIR) + "/man/velmora-las.1");
    // Each of the four man-page examples is found by its first line and rerun on its own.
    for (const char *first : {"$ velmora\\-las check \\-\\-json *.la[sz]", "$ for f in", "$ printf", "$ parallel"}) {
        // These examples use quotes and backslashes as well as hyphens, so the fuller unescaping
        // is needed.
        const std::string example = unescaped_roff(block_of(page, first, ".EE"));
        ASSERT_NE(example, "") << "no example from " << first;
        EXPECT_EQ(rerun_shell_example(dir, example), example);
    }
}

// With standard output or error closed, no LAS file the run opens takes
// their place: every file is updated as in an ordinary run, and the report
// goes nowhere rather than into a file.
TEST(VelmoraLasUpdate, ClosedStandardDescriptorsAreNeverALasFile)
{
    struct Closing {
        // A shell command run before the program to close standard output, standard error or both.
        const char *shell;
        // Whether stdout is closed, so the run's stdout is expected to be empty.
        bool closes_output;
    };
    for (const Closing closing : {Closing{"exec >&-", true}, Closing{"exec 2>&-", false},
                                  Closing{"exec >&- 2>&-", true}}) {
        SCOPED_TRACE(closing.shell);
        TempDir dir;
        // A second copy of the three files in its own folder gives the reference: what an ordinary
        // update writes.
        fs::create_directory(dir / "ordinary");
        const std::vector<std::string> names{"f0.las", "f1.las", "f2.las"};
        for (const std::string &name : names) {
            copy_sample(dir, "liblas_1.2_0.las", name);
            copy_sample(dir, "liblas_1.2_0.las", "ordinary/" + name);
        }
        // The ordinary run in the subfolder provides both the expected file bytes and the expected
        // stdout.
        const RunResult ordinary = run_program({VELMORA_LAS_EXE, "update", "f0.las", "f1.las", "f2.las"},
                                               (dir / "ordinary").string());
        ASSERT_EQ(ordinary.status, 0);
        // sh -c passes the word after the script as $0, so "$0" is the program. exec replaces the
        // shell with it while the closed descriptors stay closed.
        const std::string script = std::string(closing.shell) + "; exec \"$0\" update f0.las f1.las f2.las";
        const RunResult closed = run_program({"/bin/sh", "-c", script, VELMORA_LAS_EXE}, dir.path.string());
        EXPECT_EQ(closed.status, 0);
        // With only stderr closed, stdout must match the ordinary run line for line.
        EXPECT_EQ(closed.out, closing.closes_output ? "" : ordinary.out);
        EXPECT_EQ(closed.err, "");
        // A file opened while a standard descriptor is closed can receive that descriptor's
        // number, since open takes the lowest free one. Equal bytes here show no report text went
        // into a LAS file.
        for (const std::string &name : names)
            EXPECT_TRUE(read_file(dir / name) == read_file(dir / "ordinary" / name)) << name;
    }
}

TEST(VelmoraLasUpdate, AFileThatIsAlreadyRightKeepsItsModificationTime)
{
    TempDir dir;
    const std::string bytes = copy_sample(dir, "pdal_100-points.las", "right.las");
    const std::string name = (dir / "right.las").string();
    // Access time and modification time, in whole seconds and nanoseconds, set to a fixed past
    // time. A rewrite of the file would show as a new modification time.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    // Flags 0 means the times are set on the file itself, following a symbolic link.
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    const RunResult r = velmora_las(dir, {"update", "right.las"});
    EXPECT_EQ(r.out, "right.las: unchanged\n0 updated, 1 unchanged, 0 refused\n");
    EXPECT_EQ(r.status, 0);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    // The time is unchanged, so the unchanged file was not rewritten, not even with the same
    // bytes.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(read_file(dir / "right.las") == bytes);
}

// ---------------------------------------------------------------------------
// Internal waveform data packets that start at OffsetToData: the bytes there
// are the packets, never point records, so the file holds no points.

struct WaveformAtOffset {
    // Both the instance name and the text written after "LAS" in the layout line.
    const char *name;
    // The minor version and the point format of the generated file.
    uint8_t minor, format;
    // Equal to the format's least size, so the two fake records are each one whole record long.
    uint16_t record_length;
    const char *check_out;   // '@' is the file's name
    // Expected stdout of update --accept-fewer, with '@' for the file name.
    const char *update_out;
};

// The 1.3 case states its counts in the legacy fields (1 1 0 0 0 by return). The 1.4 case uses the
// fifteen 64-bit counts. Both expect no records found.
const WaveformAtOffset waveform_at_offset[] = {
    {"Las13", 3, 1, 28,
     "@: LAS 1.3, point format 1, record length 28, header size 235, offset to points 235, 2 points\n"
     "@: error: point count: header 2, records 0; it may be truncated\n"
     "@: error: points by return: header 1 1 0 0 0, records 0 0 0 0 0\n"
     "@: 2 findings\n",
     "@: point count 2 -> 0\n"
     "@: points by return 1 1 0 0 0 -> 0 0 0 0 0\n"
     "1 updated, 0 unchanged, 0 refused\n"},
    {"Las14", 4, 6, 30,
     "@: LAS 1.4, point format 6, record length 30, header size 375, offset to points 375, 2 points\n"
     "@: error: point count: header 2, records 0; it may be truncated\n"
     "@: error: points by return: header 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0, records 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
     "@: 2 findings\n",
     "@: point count 2 -> 0\n"
     "@: points by return 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0 -> 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
     "1 updated, 0 unchanged, 0 refused\n"},
};

void PrintTo(const WaveformAtOffset &c, std::ostream *os) { *os << c.name; }

class WaveformDataAtOffsetToData : public testing::TestWithParam<WaveformAtOffset> {};

// The packets look like two records and the header counts them so; check
// finds no records, and the update writes zero counts and keeps the extents.
TEST_P(WaveformDataAtOffsetToData, CheckAndUpdateFindNoPoints)
{
    const WaveformAtOffset &c = GetParam();
    LAS14Header h = las14_header(c.minor, c.format, c.record_length);
    h.GlobalEncoding = 2;  // waveform data packets inside the file
    // The waveform packets start exactly where the points would. The bytes after OffsetToData are
    // therefore packets, not records.
    h.StartOfWaveformDataPacketRecord = h.OffsetToData;
    const bool las14 = c.minor == 4;
    // For 1.4 the legacy count stays 0 and the count goes in the 64-bit field. For 1.3 it goes in
    // the legacy field, which that version uses.
    h.LegacyNumberOfPointRecords = las14 ? 0 : 2;
    h.LegacyNumberOfPointsByReturn[0] = h.LegacyNumberOfPointsByReturn[1] = las14 ? 0 : 1;
    // Slots 3 to 5 are cleared because las_header filled them with disagreeing numbers.
    for (int k = 2; k < 5; ++k)
        h.LegacyNumberOfPointsByReturn[k] = 0;
    h.NumberOfPointRecords = las14 ? 2 : 0;
    h.NumberOfPointsByReturn[0] = h.NumberOfPointsByReturn[1] = las14 ? 1 : 0;
    // Two record-sized blocks with extreme coordinates. If they were read as points they would
    // change the extents, and the expected update output shows the extents staying.
    const std::string bytes =
        las14_header_bytes(h) + point_records({{900000, 900000, 9000000, 1}, {-900000, -900000, -9000000, 2}},
                                              c.record_length);
    TempDir dir;
    write_file(dir / "wave.las", bytes);
    const RunResult check = velmora_las(dir, {"check", "wave.las"});
    EXPECT_EQ(check.out, naming(c.check_out, "wave.las"));
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 1);
    EXPECT_TRUE(read_file(dir / "wave.las") == bytes) << "check wrote to the file";
    // --accept-fewer is needed: the header states 2 points where the file holds none.
    const RunResult update = velmora_las(dir, {"update", "--accept-fewer", "wave.las"});
    EXPECT_EQ(update.out, naming(c.update_out, "wave.las"));
    EXPECT_EQ(update.status, 0);
    const std::string after = read_file(dir / "wave.las");
    // Only the counts may change. The expected file is computed from the original bytes.
    expect_same_file14(after, expected_update_13_14(bytes), c.name);
    // After the update the header agrees with the zero records, so a fresh check finds nothing.
    EXPECT_EQ(velmora_las(dir, {"check", "wave.las"}).status, 0) << "the updated file checks ok";
}

INSTANTIATE_TEST_SUITE_P(Versions, WaveformDataAtOffsetToData, testing::ValuesIn(waveform_at_offset),
                         [](const testing::TestParamInfo<WaveformAtOffset> &p) { return std::string(p.param.name); });

}  // namespace
