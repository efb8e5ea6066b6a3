// The quiet LAS core: every job opens the file once, prints nothing and
// returns its refusal as a code and a reason; what a scan finds against the
// independent model; the update writes only owned bytes that change.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "las_model.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A LAS 1.2 format 1 file whose header agrees with its three points.
const std::vector<Point> three_points = {{12345, -2500, 1500, 1}, {-600, 700, -250, 2}, {300, 45678, 9000, 1}};

// Puts the three points at a 28-byte stride after the 227-byte header, 311 bytes in all, then
// rewrites the header's totals with what totals_one_by_one counts record by record from byte 227,
// so an update finds nothing to change.
std::string consistent_file()
{
    const std::string bytes = record_bytes(las_header(2, 1, 28)) + point_records(three_points, 28);
    return with_header(bytes, with_totals(header_of(bytes), totals_one_by_one(bytes, 227, 28)));
}

// ---------------------------------------------------------------------------
// Refusals as values, nothing printed

struct CoreRefusal {
    // Becomes the test's name through the generator at the instantiation, and its printed form
    // through PrintTo.
    const char *name;
    std::string bytes;
    LasRefusal refusal;
    // Compared whole against LasRead::reason, so any change of wording fails.
    const char *reason;
};

// Prints a failing parameter as its name rather than a dump of its bytes.
void PrintTo(const CoreRefusal &c, std::ostream *os) { *os << c.name; }

// Works on a copy taken by value, so good and v14 stay intact for the next case; at must lie
// inside the string.
std::string with_byte(std::string bytes, size_t at, uint8_t value)
{
    bytes[at] = char(value);
    return bytes;
}

std::vector<CoreRefusal> core_refusals()
{
    const std::string good = consistent_file();
    // A 1.4 format 6 header with 30-byte records and nothing after it: each 1.4 case is refused
    // from its header alone.
    LAS14Header h14 = las14_header(4, 6, 30);
    const std::string v14 = las14_header_bytes(h14);
    // Bytes 24 and 25 hold the major and minor versions, 104 the format, 105 the record length's
    // low byte, and 96 and 98 the first and third bytes of OffsetToData. 227 fits in byte 96
    // alone, so writing 200 there gives 200; a 1 in byte 98 adds 65536, giving 65763 against a
    // 311-byte file. 0x81 and 0x41 are format 1 with bit 7 or bit 6 set, and 0x46 is format 6 with
    // bit 6.
    return {
        {"TooShortForTheSignature", "LAS", LasRefusal::too_short, "too short to be a LAS file (3 bytes)"},
        {"NoSignature", "LASX" + good.substr(4), LasRefusal::not_las, "not a LAS file (no LASF signature)"},
        {"TooShortToClassify", good.substr(0, 106), LasRefusal::too_short, "too short to be a LAS file (106 bytes)"},
        {"Version2", with_byte(good, 24, 2), LasRefusal::version, "LAS version 2.2 is not supported"},
        {"Version1_5", with_byte(good, 25, 5), LasRefusal::version, "LAS version 1.5 is not supported"},
        {"Format14", with_byte(good, 104, 14), LasRefusal::format, "point data format 14 is not defined for LAS 1.2"},
        {"CompressedBit7", with_byte(good, 104, 0x81), LasRefusal::compressed,
         "compressed (LAZ) point data is not supported"},
        {"CompressedBit6", with_byte(good, 104, 0x41), LasRefusal::compressed,
         "compressed (LAZ) point data is not supported"},
        {"Las14CompressedBit6", with_byte(v14, 104, 0x46), LasRefusal::compressed,
         "compressed (LAZ) point data is not supported"},
        {"RecordLength", with_byte(good, 105, 27), LasRefusal::record_length,
         "point data format 1 needs records of 28 bytes, not 27"},
        {"Las14RecordLength", with_byte(v14, 105, 29), LasRefusal::record_length,
         "point data format 6 needs records of at least 30 bytes, not 29"},
        {"HeaderCut", good.substr(0, 226), LasRefusal::header_cut, "too short to hold its 227-byte header (226 bytes)"},
        {"Las14HeaderCut", v14.substr(0, 374), LasRefusal::header_cut,
         "too short to hold its 375-byte header (374 bytes)"},
        {"OffsetInsideTheHeader", with_byte(good, 96, 200), LasRefusal::offset_inside_header,
         "OffsetToData 200 lies inside the header (227 bytes)"},
        {"OffsetBeyondTheEnd", with_byte(good, 98, 1), LasRefusal::offset_beyond_end,
         "OffsetToData 65763 lies beyond the end of the file (311 bytes)"},
    };
}

class CoreRefusalFile : public testing::TestWithParam<CoreRefusal> {};

// Every job refuses the same way, and prints nothing.
TEST_P(CoreRefusalFile, ComesBackAsACodeAndAReason)
{
    const CoreRefusal &c = GetParam();
    TempDir dir;
    const std::string name = (dir / "points.las").string();
    write_file(name, c.bytes);
    // Captureless lambdas convert to this function-pointer type. The update jobs pass true as
    // their third argument, which accepts fewer records than stated, so each refusal can only come
    // from the header; the second argument selects the dry run.
    struct Job {
        const char *what;
        int16_t (*run)(const char *, LasRead *);
    };
    const Job jobs[] = {
        {"header", [](const char *n, LasRead *r) { return las_read_header(n, r); }},
        {"scan", [](const char *n, LasRead *r) { return scan_stored(n, false, r); }},
        {"scan with details", [](const char *n, LasRead *r) { return scan_stored(n, true, r); }},
        {"dry run", [](const char *n, LasRead *r) { return update_stored(n, true, true, r); }},
        {"update", [](const char *n, LasRead *r) { return update_stored(n, false, true, r); }},
    };
    // A fresh LasRead per job keeps one job's refusal from carrying into the next; both streams
    // are captured to show nothing is printed, and the file is reread after every job, the update
    // included, to show it is untouched, compared inside EXPECT_TRUE so a failure prints no binary
    // bytes.
    for (const Job &job : jobs) {
        LasRead r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int16_t status = job.run(name.c_str(), &r);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << job.what;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << job.what;
        EXPECT_EQ(status, -1) << job.what;
        EXPECT_EQ(r.refusal, c.refusal) << job.what;
        EXPECT_EQ(r.reason, c.reason) << job.what;
        EXPECT_TRUE(read_file(name) == c.bytes) << job.what;
    }
}

// Each case name becomes a test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Headers, CoreRefusalFile, testing::ValuesIn(core_refusals()),
                         [](const testing::TestParamInfo<CoreRefusal> &p) { return std::string(p.param.name); });

// A directory, a FIFO and a bound socket exist under .las names but are not regular files, and a
// missing path is refused with the system's error text; no writer ever opens the FIFO, so its case
// only finishes if no job waits in a blocking open for reading.
TEST(LasCore, WhatCannotBeOpenedOrIsNoRegularFile)
{
    TempDir dir;
    fs::create_directory(dir / "folder.las");
    const std::string fifo = (dir / "fifo.las").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A socket exists but cannot be opened at all.
    const std::string socket_path = (dir / "socket.las").string();
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most sizeof sun_path - 1 bytes into the zeroed address leaves the last byte zero,
    // so the path stays terminated even when cut.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file the cases look at; its descriptor stays open until every case
    // has run.
    ASSERT_EQ(bind(s, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    struct Case {
        std::string name;
        LasRefusal refusal;
        const char *reason;
        FileOpen why;
    };
    const Case cases[] = {
        {(dir / "missing.las").string(), LasRefusal::cannot_open, "cannot be opened: No such file or directory",
         FileOpen::missing},
        {(dir / "folder.las").string(), LasRefusal::not_regular, "not a regular file", FileOpen::not_regular},
        {fifo, LasRefusal::not_regular, "not a regular file", FileOpen::not_regular},
        {socket_path, LasRefusal::not_regular, "not a regular file", FileOpen::not_regular},
    };
    for (const Case &c : cases) {
        LasRead r;
        EXPECT_EQ(scan_stored(c.name.c_str(), false, &r), -1) << c.name;
        EXPECT_EQ(r.refusal, c.refusal) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        EXPECT_EQ(update_stored(c.name.c_str(), false, true, &r), -1) << c.name;
        EXPECT_EQ(r.refusal, c.refusal) << c.name;
        // why starts as opened, so the check shows open_regular_input sets it on every failure.
        FileOpen why = FileOpen::opened;
        EXPECT_EQ(open_regular_input(c.name.c_str(), &why), -1) << c.name;
        EXPECT_EQ(why, c.why) << c.name;
    }
    close(s);
}

TEST(LasCore, OpenRegularInputGivesADescriptorOfTheFile)
{
    TempDir dir;
    write_file(dir / "a.las", "LASF");
    // why starts as missing, so the check shows a success sets it to opened.
    FileOpen why = FileOpen::missing;
    const int fd = open_regular_input((dir / "a.las").c_str(), &why);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(why, FileOpen::opened);
    // Zeroed so the four bytes read, the whole file of the eight asked for, form a terminated
    // string for EXPECT_STREQ.
    char bytes[8] = {};
    EXPECT_EQ(read(fd, bytes, sizeof bytes), 4);
    EXPECT_STREQ(bytes, "LASF");
    close(fd);
}

// Records of 1.0 to 1.2 longer than their format carry extra bytes: the
// one scan reads them with their stride, while the contract's classifying
// read keeps to the format's exact length.
TEST(LasCore, Las12ExtraBytesAreReadButNotClassified)
{
    TempDir dir;
    const std::string name = (dir / "extra.las").string();
    // Format 1 with 30-byte records, 227 + 3 × 30 = 317 bytes: the header read refuses the length,
    // but the scan takes the 30-byte stride, finds 3 whole records and no remainder, and keeps 30
    // in its layout.
    write_file(name, record_bytes(las_header(2, 1, 30)) + point_records(three_points, 30));
    LasRead r;
    EXPECT_EQ(las_read_header(name.c_str(), &r), -1);
    EXPECT_EQ(r.refusal, LasRefusal::record_length);
    EXPECT_EQ(r.reason, "point data format 1 needs records of 28 bytes, not 30");
    ASSERT_EQ(scan_stored(name.c_str(), false, &r), 0) << r.reason;
    EXPECT_EQ(r.found.count, 3u);
    EXPECT_EQ(r.found.partial_bytes, 0u);
    EXPECT_EQ(r.layout.PointDataRecordLength, 30);
    // 27 is shorter than format 1's 28, so the scan refuses it as well.
    write_file(name, record_bytes(las_header(2, 1, 27)) + point_records(three_points, 27));
    EXPECT_EQ(scan_stored(name.c_str(), false, &r), -1);
    EXPECT_EQ(r.reason, "point data format 1 needs records of 28 bytes, not 27");
}

TEST(LasCore, Las10WithFormat2HasAHeaderButNoRecordLayout)
{
    TempDir dir;
    const std::string name = (dir / "f2.las").string();
    write_file(name, record_bytes(las_header(0, 2, 26)) + point_records(three_points, 26));
    LasRead r;
    // The header alone is accepted with las_no_layout as its type code; the refusal comes when the
    // scan needs a record layout.
    EXPECT_EQ(las_read_header(name.c_str(), &r), 0);
    EXPECT_EQ(r.layout.type_code, las_no_layout);
    EXPECT_EQ(scan_stored(name.c_str(), false, &r), -1);
    EXPECT_EQ(r.refusal, LasRefusal::no_record_layout);
    EXPECT_EQ(r.reason, "point data format 2 is not defined for LAS 1.0");
}

TEST(LasCore, Las13And14LayoutsHaveTheirOwnTypeCode)
{
    TempDir dir;
    const std::string name = (dir / "v14.las").string();
    // A header-only 1.4 file is enough, since the type code comes from the header.
    write_file(name, las14_header_bytes(las14_header(4, 6, 30)));
    LasRead r;
    ASSERT_EQ(las_read_header(name.c_str(), &r), 0);
    EXPECT_EQ(r.layout.type_code, las_version_13_or_14);
}

// ---------------------------------------------------------------------------
// Opened once per job

struct OpenCount {
    const char *name;
    std::vector<std::string> argv;  // "@" is the file
};

void PrintTo(const OpenCount &c, std::ostream *os) { *os << c.name; }

// Each entry that reads the file: the driver's check_las and update_header and each velmora-las
// subcommand and flag, '@' replaced by the file's path before the run.
const OpenCount open_counts[] = {
    {"CheckLas", {VELMORA_DRIVER_EXE, "check_las", "@"}},
    {"UpdateHeader", {VELMORA_DRIVER_EXE, "update_header", "@"}},
    {"CliCheck", {VELMORA_LAS_EXE, "check", "@"}},
    {"CliInfo", {VELMORA_LAS_EXE, "info", "@"}},
    {"CliDryRun", {VELMORA_LAS_EXE, "update", "--dry-run", "@"}},
    {"CliUpdate", {VELMORA_LAS_EXE, "update", "@"}},
    {"CliJson", {VELMORA_LAS_EXE, "check", "--json", "@"}},
    {"CliReport", {VELMORA_LAS_EXE, "report", "@"}},
};

class OpensTheFileOnce : public testing::TestWithParam<OpenCount> {};

TEST_P(OpensTheFileOnce, CountedThroughThePreloadLibrary)
{
    TempDir dir;
    const std::string file = (dir / "counted.las").string();
    const std::string log = (dir / "opens.txt").string();
    // Header counts that disagree (one point stated, three held), so that
    // the update writes.
    LAS12Header h = las_header(2, 1, 28);
    // One return stated against three records held, so the updating jobs have counts to rewrite
    // and their write is counted too.
    h.NumberOfPointReturns = 1;
    write_file(file, record_bytes(h) + point_records(three_points, 28));
    std::vector<std::string> argv = GetParam().argv;
    for (std::string &a : argv)
        if (a == "@")
            a = file;
    // Emptied before the run so only this run's opens reach the log; its line count must be
    // exactly 1 for every job.
    write_file(log, "");
    const RunResult r = run_program(argv, "", with_preload({"VELMORA_COUNT_OPENS=" + log}, FAULT_PRELOAD));
    // Nothing on stderr, so no job refuses this file.
    EXPECT_EQ(r.err, "");
    const std::string opens = read_file(log);
    EXPECT_EQ(std::count(opens.begin(), opens.end(), '\n'), 1) << opens;
}

INSTANTIATE_TEST_SUITE_P(Jobs, OpensTheFileOnce, testing::ValuesIn(open_counts),
                         [](const testing::TestParamInfo<OpenCount> &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------
// What a scan finds, against the model

TEST(LasCore, ScanWithDetailsMatchesTheModel)
{
    // Format 3 (GPS time at 20, classification at 15) and 1.4 format 7
    // (GPS time at 22, classification at 16), with extra bytes and a
    // trailing partial record.
    struct Case {
        const char *what;
        std::string bytes;
    };
    // f3 ends with 3 stray bytes and f7 with 8, each fewer than a record's 34 or 40, so both scans
    // must report a trailing partial record; records start at 227 and 375.
    std::string f3 = record_bytes(las_header(2, 3, 34)) + point_records(three_points, 34) + "abc";
    std::string f7 = las14_header_bytes(las14_header(4, 7, 40)) + point_records(three_points, 40) + "abcdefgh";
    // Distinct times and classes.
    const double times[3] = {7.5, -2.25, 1e9};
    for (int k = 0; k < 3; ++k) {
        std::memcpy(f3.data() + 227 + 34 * k + 20, &times[k], 8);
        // 0xe0 | (k + 2) puts classes 2, 3 and 4 under three set high bits, while the 1.4 bytes
        // 40, 41 and 42 use the whole byte.
        f3[227 + 34 * k + 15] = char(0xe0 | (k + 2));  // flags in the high bits
        std::memcpy(f7.data() + 375 + 40 * k + 22, &times[k], 8);
        f7[375 + 40 * k + 16] = char(40 + k);
    }
    const Case cases[] = {{"1.2 format 3", f3}, {"1.4 format 7", f7}};
    for (const Case &c : cases) {
        TempDir dir;
        const std::string name = (dir / "points.las").string();
        write_file(name, c.bytes);
        LasRead r;
        ASSERT_EQ(scan_stored(name.c_str(), true, &r), 0) << c.what << ": " << r.reason;
        // The model reads the same bytes on its own; count, remainder, per-return and per-class
        // tallies and the time range must all equal it.
        const las_model::LasUpdateModel m =
            las_model::las_update_model(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size());
        ASSERT_TRUE(m.accepted) << c.what;
        EXPECT_EQ(r.found.count, m.count) << c.what;
        EXPECT_EQ(r.found.partial_bytes, m.partial_bytes) << c.what;
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(r.found.by_return[k], m.by_return[k]) << c.what << " return " << k;
        for (int k = 0; k < 256; ++k)
            EXPECT_EQ(r.found.classes[k], m.classes[k]) << c.what << " class " << k;
        EXPECT_TRUE(r.found.has_gps_time) << c.what;
        // Also checked against literal values, so an error the scan and the model shared would
        // still fail.
        EXPECT_EQ(r.found.min_gps_time, -2.25) << c.what;
        EXPECT_EQ(r.found.max_gps_time, 1e9) << c.what;
        EXPECT_EQ(r.found.min_gps_time, m.min_gps_time) << c.what;
        EXPECT_EQ(r.found.max_gps_time, m.max_gps_time) << c.what;
    }
}

TEST(LasCore, VlrHeadersThatFitBeforeThePoints)
{
    // Two VLRs of 10 and 0 bytes after the header; the points after them.
    const auto vlr = [](uint16_t id, const std::string &data) {
        // v{} zeroes the header, so the byte after each copied text stays zero for the string
        // comparisons below.
        LasVlrHeader v{};
        std::memcpy(v.UserID, "LASF_Projection", 15);
        v.RecordID = id;
        v.RecordLengthAfterHeader = uint16_t(data.size());
        std::memcpy(v.Description, "described", 9);
        return record_bytes(v) + data;
    };
    // With 54-byte VLR headers, the two span 54 + 10 + 54 + 0 = 118 bytes and end at 227 + 118 =
    // 345.
    const std::string vlrs = vlr(34735, "0123456789") + vlr(2112, "");
    struct Case {
        const char *what;
        uint32_t stated;
        uint32_t offset;  // OffsetToData
        uint32_t fitting;
    };
    const uint32_t end = uint32_t(227 + vlrs.size());
    // OffsetToData 344 cuts the second header (bytes 291 to 344), leaving one; 227 + 54 + 9 = 290
    // cuts the first VLR's data (bytes 281 to 290), leaving none; a third stated VLR would start
    // at 345, already at OffsetToData, so two fit.
    const Case cases[] = {
        {"both fit", 2, end, 2},
        {"one more stated than there are", 3, end, 2},
        {"the second one's header crosses OffsetToData", 2, end - 1, 1},
        {"the first one's data crosses OffsetToData", 2, 227 + 54 + 9, 0},
        {"none stated", 0, end, 0},
    };
    for (const Case &c : cases) {
        LAS12Header h = las_header(2, 0, 20);
        h.NumberOfVariableLengthRecords = c.stated;
        h.OffsetToData = c.offset;
        TempDir dir;
        const std::string name = (dir / "v.las").string();
        write_file(name, record_bytes(h) + vlrs + point_records(three_points, 20));
        LasRead r;
        // The scan succeeds in every case; VLRs that do not fit are left out of vlrs, not refused.
        ASSERT_EQ(scan_stored(name.c_str(), true, &r), 0) << c.what;
        EXPECT_EQ(r.vlr_fit.stated, c.stated) << c.what;
        EXPECT_EQ(r.vlr_fit.fitting, c.fitting) << c.what;
        ASSERT_EQ(r.vlrs.size(), size_t(c.fitting)) << c.what;
        if (c.fitting > 0) {
            EXPECT_STREQ(r.vlrs[0].UserID, "LASF_Projection");
            EXPECT_EQ(r.vlrs[0].RecordID, 34735);
            EXPECT_EQ(r.vlrs[0].RecordLengthAfterHeader, 10u);
            EXPECT_STREQ(r.vlrs[0].Description, "described");
            EXPECT_FALSE(r.vlrs[0].extended);
        }
    }
}

// ---------------------------------------------------------------------------
// Waveform data or an extended VLR at OffsetToData: no points at all

TEST(LasCore, WaveformDataOrAnExtendedVlrAtOffsetToDataLeavesNoPoints)
{
    // What follows OffsetToData is the packets or the EVLR, never records.
    const std::string after = point_records({{900000, 900000, 9000000, 1}, {-900000, -900000, -9000000, 2}}, 30);
    struct Case {
        const char *what;
        uint8_t minor;
        uint16_t GlobalEncoding;
        bool waveform_at_offset, evlr_at_offset;
    };
    const Case cases[] = {
        {"1.3, internal waveform data at OffsetToData", 3, 2, true, false},
        {"1.4, internal waveform data at OffsetToData", 4, 2, true, false},
        {"1.4, the first extended VLR at OffsetToData", 4, 0, false, true},
    };
    for (const Case &c : cases) {
        // Minor 3 gets format 1 with 28-byte records (6 - 5 × 1), minor 4 format 6 with 30.
        LAS14Header h = las14_header(c.minor, 6 - 5 * (c.minor == 3), c.minor == 3 ? 28 : 30);
        // 2 sets bit 1, the internal waveform flag of the first two cases; the third leaves it
        // clear and puts one EVLR at OffsetToData instead.
        h.GlobalEncoding = c.GlobalEncoding;
        const uint32_t offset = h.OffsetToData;
        if (c.waveform_at_offset)
            h.StartOfWaveformDataPacketRecord = offset;
        if (c.evlr_at_offset) {
            h.StartOfFirstExtendedVariableLengthRecord = offset;
            h.NumberOfExtendedVariableLengthRecords = 1;
        }
        // The two records sit right at OffsetToData, where a scan that ignored the waveform start
        // or the EVLR would read them as points.
        const std::string bytes = las14_header_bytes(h) + after;
        TempDir dir;
        const std::string name = (dir / "points.las").string();
        write_file(name, bytes);
        LasRead r;
        // The update must find no points, end the point region at OffsetToData, store a legacy
        // count of 0 at byte 107, keep MaxX at 179, and match what expected_update_13_14 derives
        // from the same bytes.
        ASSERT_EQ(update_stored(name.c_str(), false, true, &r), 0) << c.what;
        EXPECT_EQ(r.found.count, 0u) << c.what;
        EXPECT_EQ(r.layout.points_end, offset) << c.what;
        const std::string written = read_file(name);
        EXPECT_EQ(le_at<uint32_t>(written, 107), 0u) << c.what;
        EXPECT_EQ(le_at<double>(written, 179), 1.5) << c.what << ": the stored extents stay";
        expect_same_file14(written, expected_update_13_14(bytes), c.what);
    }
}

// ---------------------------------------------------------------------------
// The update writes only what changes

TEST(LasCore, AnUpdateOfAFileThatIsAlreadyRightWritesNothing)
{
    TempDir dir;
    const std::string name = (dir / "right.las").string();
    const std::string bytes = consistent_file();
    write_file(name, bytes);
    // An old modification time, which a write would replace.
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    LasRead r;
    // Counts agree, so fewer records need not be accepted; written tells whether anything was put
    // to the file.
    ASSERT_EQ(update_stored(name.c_str(), false, false, &r), 0) << r.reason;
    EXPECT_FALSE(r.written);
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(read_file(name) == bytes);

    // The printing routine too: its message, and still no write.
    const RunResult run = run_driver("update_header", name);
    EXPECT_EQ(run.out, updated_message(name));
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
}

TEST(LasCore, AnUpdateWritesOnlyTheRangesThatDiffer)
{
    // Only the extents disagree: the counts' range is not written, so a
    // value another program put there in the meantime would stay. Seen
    // here through the bytes of the range the update read: they are
    // compared, and only a difference is written.
    TempDir dir;
    const std::string name = (dir / "extents.las").string();
    std::string bytes = consistent_file();
    // Only MaxX at byte 179 is wrong; the update must restore exactly the bytes of
    // consistent_file.
    put_le_at<double>(bytes, 179, 1.5);
    write_file(name, bytes);
    LasRead r;
    ASSERT_EQ(update_stored(name.c_str(), false, false, &r), 0) << r.reason;
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(read_file(name) == consistent_file());
}

TEST(LasCore, FewerRecordsThanStatedAreRefusedUnlessAccepted)
{
    TempDir dir;
    const std::string name = (dir / "cut.las").string();
    const std::string whole = consistent_file();
    // Ten bytes cut from the last record: 311 - 10 = 301, leaving 74 bytes of points, two whole
    // 28-byte records and 18 over.
    const std::string cut = whole.substr(0, whole.size() - 10);
    write_file(name, cut);
    LasRead r;
    // Dry run and real update refuse alike and leave the file as it was.
    for (const bool dry_run : {true, false}) {
        EXPECT_EQ(update_stored(name.c_str(), dry_run, false, &r), -1);
        EXPECT_EQ(r.refusal, LasRefusal::fewer_records);
        EXPECT_EQ(r.reason, "holds 2 complete point records where its header states 3; it may be truncated");
        EXPECT_TRUE(read_file(name) == cut);
    }
    // Once fewer records are accepted, the count at byte 107 becomes the 2 records held.
    ASSERT_EQ(update_stored(name.c_str(), false, true, &r), 0);
    EXPECT_EQ(le_at<uint32_t>(read_file(name), 107), 2u);
}

// As an ordinary user (root may write any file).
TEST(LasCore, AReadOnlyFileIsRefusedForUpdateAfterItsHeaderIsJudged)
{
    TempDir dir;
    // Opened to others so an ordinary user can reach the file.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string name = (dir / "ro.las").string();
    const std::string bytes = record_bytes(las_header(2, 1, 28)) + point_records(three_points, 28);
    write_file(name, bytes);
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    // The job runs as an ordinary user and returns status, refusal number and reason as one
    // string; the header passes, so the refusal is the open for writing.
    const std::string got = run_as_ordinary_user([&] {
        LasRead r;
        const int16_t status = update_stored(name.c_str(), false, true, &r);
        return std::to_string(status) + " " + std::to_string(int(r.refusal)) + " " + r.reason;
    });
    EXPECT_EQ(got, "-1 " + std::to_string(int(LasRefusal::open_for_update)) +
                       " cannot be opened for writing: Permission denied");
    EXPECT_TRUE(read_file(name) == bytes);
}

// The same through the programs, as an ordinary user (root may write any file).
TEST(LasCore, AReadOnlyFileIsRefusedByThePrograms)
{
    TempDir dir;
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    const std::string name = (dir / "ro.las").string();
    const std::string bytes = record_bytes(las_header(2, 1, 28)) + point_records(three_points, 28);
    write_file(name, bytes);
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    const std::string bad = (dir / "v2.las").string();
    const std::string bad_bytes = with_byte(bytes, 24, 2);
    write_file(bad, bad_bytes);
    ASSERT_EQ(chmod(bad.c_str(), 0444), 0);
    std::vector<std::string> as_user;
    // As root, setpriv runs each program as uid and gid 65534 with no groups, so the file
    // permissions apply.
    if (geteuid() == 0)
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
        int status;
    };
    // velmora-las prints a summary on stdout and the reason on stderr and exits 1; the driver
    // prints on stdout and exits 255; for v2.las the version refusal comes before any open for
    // writing.
    const Case cases[] = {
        {{VELMORA_LAS_EXE, "update", "--accept-fewer", "ro.las"}, "0 updated, 0 unchanged, 1 refused\n",
         "velmora-las: ro.las: cannot be opened for writing: Permission denied\n", 1},
        {{VELMORA_DRIVER_EXE, "update_header", "ro.las"}, "\nCannot open binary file ro.las for header update\n\n", "",
         255},
        // What the header says comes first.
        {{VELMORA_LAS_EXE, "update", "v2.las"}, "0 updated, 0 unchanged, 1 refused\n",
         "velmora-las: v2.las: LAS version 2.2 is not supported\n", 1},
        {{VELMORA_DRIVER_EXE, "update_header", "v2.las"}, "\nCannot handle las files of version 2.x\n", "", 255},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = as_user;
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(argv, dir.path.string());
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
        EXPECT_EQ(r.status, c.status) << c.args[1];
        // Both files are checked after every case, so no program may write either one.
        EXPECT_TRUE(read_file(name) == bytes);
        EXPECT_TRUE(read_file(bad) == bad_bytes);
    }
}

}  // namespace
