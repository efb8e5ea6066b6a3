// velmora-las run end to end: the built program on LAS files written here or
// copied from the public samples (tests/data/las), comparing whole stdout,
// exit status and the files' bytes.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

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

const std::string samples = std::string(TEST_DATA_DIR) + "/las/";

// Runs velmora-las in dir, so that the files are named as the test names them.
RunResult velmora_las(const TempDir &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{VELMORA_LAS_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path.string());
}

// Copies a public sample into dir as `name`; returns its bytes.
std::string copy_sample(const TempDir &dir, const std::string &sample, const std::string &name)
{
    const std::string bytes = read_file(samples + sample);
    write_file(dir / name, bytes);
    return bytes;
}

std::string name_of(std::string text)
{
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

const std::string usage =
    "Usage: velmora-las check FILE...\n"
    "       velmora-las update [--dry-run] FILE...\n"
    "       velmora-las --help | --version\n"
    "\n"
    "  check          show each LAS file's version, point format, record length,\n"
    "                 header size, offset to the points and stated point count\n"
    "  update         rewrite each LAS file's point counts and extents from its\n"
    "                 point records; show every field that changes\n"
    "  -n, --dry-run  show what update would change and write nothing\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n"
    "\n"
    "Exit status: 0 when every file was read (check) or updated or left\n"
    "unchanged (update), 1 when a file was refused, 2 for a usage error.\n";

// A 1.3 or 1.4 header: las_header's 227 bytes (counts and extents that
// disagree with any points), then the fields these versions add.
LAS14Header las14_header(uint8_t version_minor, uint8_t format, uint16_t record_length)
{
    LAS14Header h;
    std::memset(&h, 0, sizeof h);
    const LAS12Header base = las_header(version_minor, format, record_length);
    std::memcpy(&h, &base, sizeof base);
    h.GlobalEncoding = 0;  // no waveform data packets in the file
    h.HeaderSize = version_minor == 3 ? 235 : 375;
    h.OffsetToData = h.HeaderSize;
    return h;
}

std::string header_bytes(const LAS14Header &h)
{
    const uint16_t size = h.HeaderSize;
    return record_bytes(h).substr(0, size);
}

// ---------------------------------------------------------------------------
// check on every public sample, with the figures of tests/data/las/MANIFEST.md

struct SampleLayout {
    const char *file;
    const char *version;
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
};

std::string layout_line(const SampleLayout &s)
{
    return std::string(s.file) + ": LAS " + s.version + ", point format " + std::to_string(s.format) +
           ", record length " + std::to_string(s.record_length) + ", header size " +
           std::to_string(s.header_size) + ", offset to points " + std::to_string(s.offset) + ", " +
           std::to_string(s.points) + (s.points == 1 ? " point\n" : " points\n");
}

struct SampleRefusal {
    const char *file;
    const char *out;  // the library's reason, then the line naming the file
};

const SampleRefusal refused_samples[] = {
    {"lasvalidate_las12_offset_to_point_data.las",
     "\nOffsetToData 225 of file lasvalidate_las12_offset_to_point_data.las lies inside its header (227 bytes)\n"
     "lasvalidate_las12_offset_to_point_data.las: not a readable LAS file\n"},
    {"lasvalidate_las12_point_data_format.las",
     "\nPointDataFormatID in lasvalidate_las12_point_data_format.las is >. Only 0, 1, 2, or 3 is accepted\n"
     "lasvalidate_las12_point_data_format.las: not a readable LAS file\n"},
    {"pdal_simple.laz",
     "\nFile extension of pdal_simple.laz is not .las\n"
     "pdal_simple.laz: not a readable LAS file\n"},
};

void PrintTo(const SampleLayout &s, std::ostream *os) { *os << s.file; }

class CheckReadableSample : public testing::TestWithParam<SampleLayout> {};

TEST_P(CheckReadableSample, PrintsItsLayoutLine)
{
    const SampleLayout &s = GetParam();
    TempDir dir;
    copy_sample(dir, s.file, s.file);
    const RunResult r = velmora_las(dir, {"check", s.file});
    EXPECT_EQ(r.out, layout_line(s));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Samples, CheckReadableSample, testing::ValuesIn(readable_samples),
                         [](const testing::TestParamInfo<SampleLayout> &p) { return name_of(p.param.file); });

void PrintTo(const SampleRefusal &s, std::ostream *os) { *os << s.file; }

class CheckRefusedSample : public testing::TestWithParam<SampleRefusal> {};

TEST_P(CheckRefusedSample, PrintsTheReasonAndNamesTheFile)
{
    const SampleRefusal &s = GetParam();
    TempDir dir;
    const std::string original = copy_sample(dir, s.file, s.file);
    const RunResult r = velmora_las(dir, {"check", s.file});
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / s.file) == original);
}

INSTANTIATE_TEST_SUITE_P(Samples, CheckRefusedSample, testing::ValuesIn(refused_samples),
                         [](const testing::TestParamInfo<SampleRefusal> &p) { return name_of(p.param.file); });

TEST(VelmoraLasCheck, TablesCoverEverySample)
{
    std::set<std::string> tabled;
    for (const SampleLayout &s : readable_samples)
        tabled.insert(s.file);
    for (const SampleRefusal &s : refused_samples)
        tabled.insert(s.file);
    for (const fs::directory_entry &e : fs::directory_iterator(samples)) {
        const std::string file = e.path().filename().string();
        if (file != "MANIFEST.md") {
            EXPECT_EQ(tabled.count(file), 1u) << file << " has no row here";
        }
    }
}

TEST(VelmoraLasCheck, AllSamplesInOneRunExitZeroWhenEveryFileIsReadable)
{
    TempDir dir;
    std::vector<std::string> args{"check"};
    std::string expected;
    for (const SampleLayout &s : readable_samples) {
        copy_sample(dir, s.file, s.file);
        args.push_back(s.file);
        expected += layout_line(s);
    }
    const RunResult r = velmora_las(dir, args);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
}

TEST(VelmoraLasCheck, OneUnreadableFileAmongReadableOnesMakesTheStatusOne)
{
    TempDir dir;
    copy_sample(dir, "pdal_100-points.las", "a.las");
    copy_sample(dir, "lasvalidate_las12_point_data_format.las", "b.las");
    copy_sample(dir, "laspy_1_4_w_evlr.las", "c.las");
    const RunResult r = velmora_las(dir, {"check", "a.las", "b.las", "c.las"});
    EXPECT_EQ(r.out,
              "a.las: LAS 1.2, point format 3, record length 34, header size 227, offset to points 227, 100 points\n"
              "\nPointDataFormatID in b.las is >. Only 0, 1, 2, or 3 is accepted\n"
              "b.las: not a readable LAS file\n"
              "c.las: LAS 1.4, point format 6, record length 30, header size 375, offset to points 2305, 1000 points\n");
    EXPECT_EQ(r.status, 1);
}

// ---------------------------------------------------------------------------
// check on files written here: what the samples do not show

struct CheckFixture {
    const char *name;
    const char *file;
    std::string bytes;  // written as `file` unless empty
    const char *out;    // '@' is the file's name
    int status;
};

std::string las12_file(uint8_t version_minor, uint8_t format, uint16_t record_length, uint32_t offset)
{
    LAS12Header h = las_header(version_minor, format, record_length);
    h.OffsetToData = offset;
    return record_bytes(h) + point_records({{1, 2, 3, 1}}, record_length);
}

std::string las14_file(uint8_t version_minor, uint8_t format, uint16_t record_length)
{
    return header_bytes(las14_header(version_minor, format, record_length)) +
           point_records({{1, 2, 3, 1}}, record_length);
}

std::string with_byte(std::string bytes, size_t at, uint8_t value)
{
    bytes[at] = char(value);
    return bytes;
}

std::vector<CheckFixture> check_fixtures()
{
    const std::string v14 = las14_file(4, 6, 30);
    return {
        {"Missing", "nothere.las", "",
         "Unable to open file @ in file_access()\n\nFile @ does NOT exist\n@: not a readable LAS file\n", 1},
        {"UpperCaseExtension", "points.LAS", las12_file(2, 0, 20, 227),
         "\nFile extension of @ is not .las\n@: not a readable LAS file\n", 1},
        {"NoSignature", "sign.las", "LASX" + las12_file(2, 0, 20, 227).substr(4),
         "\n@ is not a valid .las file\n\n@: not a readable LAS file\n", 1},
        {"TenBytes", "short.las", las12_file(2, 0, 20, 227).substr(0, 10),
         "\nFile @ is too short to be a .las file\n@: not a readable LAS file\n", 1},
        {"Las12ShorterThanItsHeader", "cut12.las", las12_file(2, 0, 20, 227).substr(0, 226),
         "\nFile @ is too short to hold a .las header\n@: not a readable LAS file\n", 1},
        {"Las13ShorterThanItsHeader", "cut13.las", las14_file(3, 1, 28).substr(0, 234),
         "\nFile @ is too short to hold a .las header\n@: not a readable LAS file\n", 1},
        {"Version2", "v2.las", with_byte(las12_file(2, 0, 20, 227), 24, 2),
         "\nCannot handle las files of version 2.x\n@: not a readable LAS file\n", 1},
        {"Version1_5", "v15.las", with_byte(las12_file(2, 0, 20, 227), 25, 5),
         "\nCannot handle las files of version 1.5\n@: not a readable LAS file\n", 1},
        {"Las12RecordTooShortForFormat3", "f3.las", las12_file(2, 3, 28, 227),
         "\nData format of @ (3) is incompatible with Length of Data Record (28)\n@: not a readable LAS file\n", 1},
        {"OffsetBeyondTheEnd", "far.las", las12_file(2, 0, 20, 100000),
         "\nOffsetToData 100000 of file @ lies beyond the end of the file (247 bytes)\n"
         "@: not a readable LAS file\n", 1},
        {"Las14Compressed", "laz14.las", with_byte(v14, 104, 0x86),
         "\nPointDataFormatID in @ is 134: compressed point data cannot be read\n@: not a readable LAS file\n", 1},
        {"Las13Compressed", "laz13.las", with_byte(las14_file(3, 1, 28), 104, 0x81),
         "\nPointDataFormatID in @ is 129: compressed point data cannot be read\n@: not a readable LAS file\n", 1},
        {"Las13Format6", "f6.las", las14_file(3, 6, 30),
         "\nPointDataFormatID in @ is 6. Only 0 to 5 are accepted for version 1.3\n@: not a readable LAS file\n", 1},
        {"Las14Format11", "f11.las", with_byte(v14, 104, 11),
         "\nPointDataFormatID in @ is 11. Only 0 to 10 are accepted for version 1.4\n@: not a readable LAS file\n", 1},
        {"Las14RecordShorterThanFormat", "rec.las", las14_file(4, 10, 66),
         "\nData format of @ (10) needs records of at least 67 bytes, not 66\n@: not a readable LAS file\n", 1},
        {"Las14ShorterThanItsHeader", "cut.las", v14.substr(0, 300),
         "\nFile @ is too short to hold a .las header\n@: not a readable LAS file\n", 1},
        // Readable, whatever its record length, although the update has no
        // record layout for it.
        {"Las10Format2", "f2.las", las12_file(0, 2, 99, 227),
         "@: LAS 1.0, point format 2, record length 99, header size 227, offset to points 227, 999 points\n", 0},
        {"Las14Format10WithExtraBytes", "f10.las", las14_file(4, 10, 70),
         "@: LAS 1.4, point format 10, record length 70, header size 375, offset to points 375, 0 points\n", 0},
    };
}

void PrintTo(const CheckFixture &c, std::ostream *os) { *os << c.name; }

class CheckFixtureFile : public testing::TestWithParam<CheckFixture> {};

TEST_P(CheckFixtureFile, PrintsExactlyThis)
{
    const CheckFixture &c = GetParam();
    TempDir dir;
    if (!c.bytes.empty())
        write_file(dir / c.file, c.bytes);
    const RunResult r = velmora_las(dir, {"check", c.file});
    EXPECT_EQ(r.out, naming(c.out, c.file));
    EXPECT_EQ(r.status, c.status);
    if (!c.bytes.empty()) {
        EXPECT_TRUE(read_file(dir / c.file) == c.bytes) << "check wrote to the file";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckFixtureFile, testing::ValuesIn(check_fixtures()),
                         [](const testing::TestParamInfo<CheckFixture> &p) { return std::string(p.param.name); });

// LAS 1.4, every point format: a record one byte shorter than the format's
// size is refused, one of exactly its size is read.
struct FormatSize {
    int format, size;
};

const FormatSize format_sizes[] = {{0, 20}, {1, 28}, {2, 26}, {3, 34}, {4, 57}, {5, 63},
                                   {6, 30}, {7, 36}, {8, 38}, {9, 59}, {10, 67}};

void PrintTo(const FormatSize &f, std::ostream *os) { *os << "format " << f.format; }

class CheckRecordLength : public testing::TestWithParam<FormatSize> {};

TEST_P(CheckRecordLength, ShorterThanTheFormatIsRefusedItsSizeIsRead)
{
    const FormatSize &f = GetParam();
    TempDir dir;
    write_file(dir / "short.las", header_bytes(las14_header(4, uint8_t(f.format), uint16_t(f.size - 1))));
    write_file(dir / "exact.las", las14_file(4, uint8_t(f.format), uint16_t(f.size)));
    const RunResult r = velmora_las(dir, {"check", "short.las", "exact.las"});
    const std::string format = std::to_string(f.format), size = std::to_string(f.size);
    EXPECT_EQ(r.out, "\nData format of short.las (" + format + ") needs records of at least " + size + " bytes, not " +
                         std::to_string(f.size - 1) + "\nshort.las: not a readable LAS file\n" +
                         "exact.las: LAS 1.4, point format " + format + ", record length " + size +
                         ", header size 375, offset to points 375, 0 points\n");
    EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(Las14, CheckRecordLength, testing::ValuesIn(format_sizes),
                         [](const testing::TestParamInfo<FormatSize> &p) {
                             return "Format" + std::to_string(p.param.format);
                         });

TEST(VelmoraLasCheck, AFolderIsNotAReadableLasFile)
{
    TempDir dir;
    fs::create_directory(dir / "folder.las");
    const RunResult r = velmora_las(dir, {"check", "folder.las"});
    EXPECT_EQ(r.out, "\nFile folder.las is not a regular file\nfolder.las: not a readable LAS file\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VelmoraLasCheck, DoubleDashEndsTheOptions)
{
    TempDir dir;
    copy_sample(dir, "lazperf_point10-1.0.las", "-n.las");
    const RunResult r = velmora_las(dir, {"check", "--", "-n.las"});
    EXPECT_EQ(r.out, "-n.las: LAS 1.0, point format 0, record length 20, header size 227, offset to points 227, 1 point\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// update: a batch with one bad file among good ones

// a.las, generated: every owned field disagrees with its three points.
const std::vector<Point> a_points = {{12345, -2500, 1500, 1}, {-600, 700, -250, 2}, {300, 45678, 9000, 1}};

std::string a_file()
{
    return record_bytes(las_header(2, 0, 20)) + point_records(a_points, 20);
}

// Expected lines: the extents through scale 0.01, 0.01, 0.001 and offsets
// 500000, 4000000, 100, in shortest round-trip form.
const std::string a_changes =
    "a.las: point count 999 -> 3\n"
    "a.las: points by return 100 101 102 103 104 -> 2 1 0 0 0\n"
    "a.las: max X 1.5 -> 500123.45\n"
    "a.las: min X 2.5 -> 499994\n"
    "a.las: max Y 3.5 -> 4000456.78\n"
    "a.las: min Y 4.5 -> 3999975\n"
    "a.las: max Z 5.5 -> 109\n"
    "a.las: min Z 6.5 -> 99.75\n";

// b.las: version 2.0, refused. c.las: 8150 stated for its 8144 records,
// everything else agrees. d.las: agrees in every field.
const std::string b_refusal = "\nCannot handle las files of version 2.x\nb.las: refused\n";
const std::string c_changes = "c.las: point count 8150 -> 8144\n";
const std::string d_unchanged = "d.las: unchanged\n";

struct Batch {
    std::string a, b, c, d;  // the bytes written
};

Batch write_batch(const TempDir &dir)
{
    Batch batch;
    batch.a = a_file();
    write_file(dir / "a.las", batch.a);
    batch.b = with_byte(a_file(), 24, 2);
    write_file(dir / "b.las", batch.b);
    batch.c = copy_sample(dir, "lasvalidate_las12_number_of_point_records.las", "c.las");
    batch.d = copy_sample(dir, "pdal_100-points.las", "d.las");
    return batch;
}

const std::vector<std::string> batch_files = {"a.las", "b.las", "c.las", "d.las"};
const std::string batch_out = a_changes + b_refusal + c_changes + d_unchanged + "2 updated, 1 unchanged, 1 refused\n";

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(VelmoraLasUpdate, GoesOnAfterARefusedFileAndUpdatesTheGoodOnes)
{
    TempDir dir;
    const Batch before = write_batch(dir);
    const RunResult r = velmora_las(dir, std::vector<std::string>{"update"} + batch_files);
    EXPECT_EQ(r.out, batch_out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);

    const std::string a = before.a;
    expect_same_file(read_file(dir / "a.las"),
                     with_header(a, with_totals(header_of(a), totals_one_by_one(a, 227, 20))), "a.las");
    EXPECT_TRUE(read_file(dir / "b.las") == before.b) << "the refused file changed";
    LAS12Header c = header_of(before.c);
    c.NumberOfPointReturns = 8144;
    expect_same_file(read_file(dir / "c.las"), with_header(before.c, c), "c.las");
    EXPECT_TRUE(read_file(dir / "d.las") == before.d) << "the file that agreed changed";
}

// Where the dry-run option may stand.
struct DryRun {
    const char *name;
    std::vector<std::string> args;
};

const DryRun dry_runs[] = {
    {"LongBeforeTheFiles", std::vector<std::string>{"update", "--dry-run"} + batch_files},
    {"ShortBeforeTheFiles", std::vector<std::string>{"update", "-n"} + batch_files},
    {"LongBeforeTheCommand", std::vector<std::string>{"--dry-run", "update"} + batch_files},
    {"LongAfterTheFiles", std::vector<std::string>{"update"} + batch_files + std::vector<std::string>{"--dry-run"}},
};

void PrintTo(const DryRun &d, std::ostream *os) { *os << d.name; }

class UpdateDryRun : public testing::TestWithParam<DryRun> {};

TEST_P(UpdateDryRun, PrintsWhatTheUpdatePrintsAndLeavesEveryByte)
{
    TempDir dir;
    const Batch before = write_batch(dir);
    const RunResult r = velmora_las(dir, GetParam().args);
    EXPECT_EQ(r.out, batch_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "a.las") == before.a);
    EXPECT_TRUE(read_file(dir / "b.las") == before.b);
    EXPECT_TRUE(read_file(dir / "c.las") == before.c);
    EXPECT_TRUE(read_file(dir / "d.las") == before.d);

    // The real update afterwards prints the same.
    EXPECT_EQ(velmora_las(dir, std::vector<std::string>{"update"} + batch_files).out, r.out);
}

INSTANTIATE_TEST_SUITE_P(Options, UpdateDryRun, testing::ValuesIn(dry_runs),
                         [](const testing::TestParamInfo<DryRun> &p) { return std::string(p.param.name); });

TEST(VelmoraLasUpdate, ASecondRunFindsEveryFileUnchangedAndExitsZero)
{
    TempDir dir;
    write_batch(dir);
    const std::vector<std::string> good = {"a.las", "c.las", "d.las"};
    ASSERT_EQ(velmora_las(dir, std::vector<std::string>{"update"} + good).status, 0);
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
    const std::string bytes = las12_file(1, 3, 34, 227);
    write_file(dir / "f3.las", bytes);
    const RunResult r = velmora_las(dir, {"update", "f3.las"});
    EXPECT_EQ(r.out,
              "\nCannot update header of f3.las: version 1.1 with point data format 3 has no record layout\n"
              "f3.las: refused\n0 updated, 0 unchanged, 1 refused\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "f3.las") == bytes);
}

// ---------------------------------------------------------------------------
// update on 1.3 and 1.4 files

struct UpdateSample {
    const char *file;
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
     "laspy_simple1_3.las: max X -234935841 -> -234935.84100000001\n"
     "laspy_simple1_3.las: min X -235434519 -> -235434.519\n"
     "laspy_simple1_3.las: max Y 800946249 -> 5800946.249\n"
     "laspy_simple1_3.las: min Y 800843145 -> 5800843.145\n"
     "laspy_simple1_3.las: max Z 273811 -> 273.811\n"
     "laspy_simple1_3.las: min Z 265094 -> 265.094\n"
     "1 updated, 0 unchanged, 0 refused\n"},
    {"laspy_1_4_w_evlr.las", "laspy_1_4_w_evlr.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
    {"laspy_extrabytes.las", "laspy_extrabytes.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
    {"laspy_unregistered_extra_bytes.las",
     "laspy_unregistered_extra_bytes.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
    {"laspy_vegetation_1_3.las", "laspy_vegetation_1_3.las: unchanged\n0 updated, 1 unchanged, 0 refused\n"},
};

void PrintTo(const UpdateSample &s, std::ostream *os) { *os << s.file; }

class UpdateLas13And14Sample : public testing::TestWithParam<UpdateSample> {};

TEST_P(UpdateLas13And14Sample, PrintsTheChangedFields)
{
    const UpdateSample &s = GetParam();
    TempDir dir;
    const std::string original = copy_sample(dir, s.file, s.file);
    const RunResult r = velmora_las(dir, {"update", s.file});
    EXPECT_EQ(r.out, s.out);
    EXPECT_EQ(r.status, 0);
    // Only the owned bytes may change: 107-130, 179-226 and, for 1.4, 247-374.
    const std::string after = read_file(dir / s.file);
    ASSERT_EQ(after.size(), original.size());
    for (size_t at = 0; at < after.size(); ++at) {
        const bool owned = (at >= 107 && at <= 130) || (at >= 179 && at <= 226) || (at >= 247 && at <= 374);
        if (!owned) {
            ASSERT_EQ(after[at], original[at]) << "byte " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, UpdateLas13And14Sample, testing::ValuesIn(update_samples),
                         [](const testing::TestParamInfo<UpdateSample> &p) { return name_of(p.param.file); });

TEST(VelmoraLasUpdate, Las14ShowsTheFifteenCountsAndTheLegacyFields)
{
    // Format 6: return numbers are the low four bits, 1 to 15.
    LAS14Header h = las14_header(4, 6, 30);
    h.NumberOfPointRecords = 5;
    h.NumberOfPointsByReturn[0] = 4;
    const std::vector<Point> points = {{31, 5, -12345, 1}, {-7, 123456, 33, 2}, {0, 9, 0, 15}, {2, 10, 1, 7}};
    TempDir dir;
    write_file(dir / "f6.las", header_bytes(h) + point_records(points, 30));
    const RunResult r = velmora_las(dir, {"update", "f6.las"});
    EXPECT_EQ(r.out,
              "f6.las: point count 5 -> 4\n"
              "f6.las: points by return 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -> 1 1 0 0 0 0 1 0 0 0 0 0 0 0 1\n"
              "f6.las: legacy point count 999 -> 0\n"
              "f6.las: legacy points by return 100 101 102 103 104 -> 0 0 0 0 0\n"
              "f6.las: max X 1.5 -> 500000.31\n"
              "f6.las: min X 2.5 -> 499999.93\n"
              "f6.las: max Y 3.5 -> 4001234.56\n"
              "f6.las: min Y 4.5 -> 4000000.05\n"
              "f6.las: max Z 5.5 -> 100.033\n"
              "f6.las: min Z 6.5 -> 87.655\n"
              "1 updated, 0 unchanged, 0 refused\n");
    EXPECT_EQ(r.status, 0);
}

TEST(VelmoraLasUpdate, Las14WithFormat1KeepsTheLegacyCountsEqual)
{
    const LAS14Header h = las14_header(4, 1, 28);  // 64-bit count 0, legacy 999
    const std::vector<Point> points = {{31, 5, -12345, 1}, {-7, 123456, 33, 2}};
    TempDir dir;
    write_file(dir / "f1.las", header_bytes(h) + point_records(points, 28));
    const RunResult r = velmora_las(dir, {"update", "f1.las"});
    EXPECT_EQ(r.out,
              "f1.las: point count 0 -> 2\n"
              "f1.las: points by return 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -> 1 1 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
              "f1.las: legacy point count 999 -> 2\n"
              "f1.las: legacy points by return 100 101 102 103 104 -> 1 1 0 0 0\n"
              "f1.las: max X 1.5 -> 500000.31\n"
              "f1.las: min X 2.5 -> 499999.93\n"
              "f1.las: max Y 3.5 -> 4001234.56\n"
              "f1.las: min Y 4.5 -> 4000000.05\n"
              "f1.las: max Z 5.5 -> 100.033\n"
              "f1.las: min Z 6.5 -> 87.655\n"
              "1 updated, 0 unchanged, 0 refused\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// usage

struct Usage {
    const char *name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
};

std::string usage_error(const std::string &reason)
{
    return "velmora-las: " + reason + "\n\n" + usage;
}

const Usage usages[] = {
    {"NoArguments", {}, "", usage_error("no command given"), 2},
    {"UnknownCommand", {"convert", "a.las"}, "", usage_error("unknown command 'convert'"), 2},
    {"UnknownLongOption", {"check", "--force", "a.las"}, "", usage_error("invalid option '--force'"), 2},
    {"UnknownShortOption", {"update", "-x", "a.las"}, "", usage_error("invalid option '-x'"), 2},
    {"DryRunGivenAValue", {"update", "--dry-run=yes", "a.las"}, "", usage_error("invalid option '--dry-run=yes'"), 2},
    {"CheckWithoutFiles", {"check"}, "", usage_error("no files given to check"), 2},
    {"UpdateWithoutFiles", {"update", "--dry-run"}, "", usage_error("no files given to update"), 2},
    {"DryRunWithCheck", {"check", "--dry-run", "a.las"}, "", usage_error("--dry-run applies to update only"), 2},
    {"LongHelp", {"--help"}, usage, "", 0},
    {"ShortHelp", {"-h"}, usage, "", 0},
    {"HelpAfterACommand", {"update", "a.las", "--help"}, usage, "", 0},
    {"Version", {"--version"}, std::string("velmora-las ") + PROJECT_VERSION + "\n", "", 0},
};

void PrintTo(const Usage &u, std::ostream *os) { *os << u.name; }

class VelmoraLasUsage : public testing::TestWithParam<Usage> {};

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

INSTANTIATE_TEST_SUITE_P(Arguments, VelmoraLasUsage, testing::ValuesIn(usages),
                         [](const testing::TestParamInfo<Usage> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// The examples of the README and the man page, run as they stand

// The lines from the first one that begins with `first` up to the next line
// equal to `end`, without it.
std::string block_of(const std::string &text, const std::string &first, const std::string &end)
{
    const size_t from = text.find("\n" + first);
    const size_t to = text.find("\n" + end + "\n", from + 1);
    if (from == std::string::npos || to == std::string::npos)
        return "";
    return text.substr(from + 1, to - from);
}

// Runs each "$ velmora-las ..." line of an example in dir: the example as
// the runs print it.
std::string rerun_example(const TempDir &dir, const std::string &example)
{
    std::string result;
    size_t at = 0;
    while (at < example.size()) {
        const size_t end = example.find('\n', at);
        const std::string line = example.substr(at, end - at);
        at = end + 1;
        const std::string prompt = "$ velmora-las ";
        if (line.compare(0, prompt.size(), prompt) != 0)
            continue;
        std::vector<std::string> args;
        size_t word = prompt.size();
        while (word < line.size()) {
            const size_t space = std::min(line.find(' ', word), line.size());
            args.push_back(line.substr(word, space - word));
            word = space + 1;
        }
        result += line + "\n" + velmora_las(dir, args).out;
    }
    return result;
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

class DocumentedExample : public testing::Test {
protected:
    void SetUp() override
    {
        copy_sample(dir, "liblas_1.2_0.las", "north.las");
        copy_sample(dir, "laspy_simple1_4.las", "south.las");
    }
    TempDir dir;
};

TEST_F(DocumentedExample, ReadmePrintsWhatTheRunsPrint)
{
    const std::string readme = read_file(std::string(PROJECT_SOURCE_DIR) + "/README.md");
    const std::string example = block_of(readme, "$ velmora-las check", "```");
    ASSERT_NE(example, "") << "no velmora-las example in the README";
    EXPECT_EQ(rerun_example(dir, example), example);
}

TEST_F(DocumentedExample, ManPagePrintsWhatTheRunsPrint)
{
    const std::string page = read_file(std::string(PROJECT_SOURCE_DIR) + "/man/velmora-las.1");
    const std::string example = replaced(block_of(page, "$ velmora\\-las check", ".EE"), "\\-", "-");
    ASSERT_NE(example, "") << "no example in the man page";
    EXPECT_EQ(rerun_example(dir, example), example);
}

}  // namespace
