// velmora-las --json and info, run on every public sample: the JSON read
// back and compared field by field with the file's bytes and with the
// independent recount of las_model.h; non-UTF-8 names; the report to a
// standard output that cannot take it.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "las_model.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The samples folder, fixed at build time through TEST_DATA_DIR. Each parameterised case reads its
// file from here and copies it into a fresh temporary folder before running the tool, so the tool
// never touches the sample itself.
const std::string samples = std::string(TEST_DATA_DIR) + "/las/";

// Returns the folder's file names for the parameterised cases. The manifest and every .laz file
// are left out, so each remaining name becomes one case of SampleJson.
std::vector<std::string> sample_files()
{
    std::vector<std::string> files;
    // LAZ samples are held to their uncompressed twins in test_velmora_laz.
    for (const fs::directory_entry &e : fs::directory_iterator(samples))
        if (e.path().filename() != "MANIFEST.md" && e.path().extension() != ".laz")
            files.push_back(e.path().filename().string());
    // directory_iterator gives no order, so sorting keeps the cases and their names the same from
    // one run to the next.
    std::sort(files.begin(), files.end());
    return files;
}

// The header's counts and extents, read by offset from the format's tables.
json stated_of(const std::string &b)
{
    const uint8_t *d = data_of(b);
    json j;
    // Byte 25 is the minor version. Only 1.4 has 64-bit counts, so for 1.4 those become
    // point_count and points_by_return, and the 32-bit fields move under legacy names.
    const bool v14 = b[25] == 4;
    if (v14) {
        // The 64-bit count is at 247. Fifteen 64-bit counts by return follow it from 255, each 8
        // bytes apart, ending at 375.
        j["point_count"] = las_model::le64(d + 247);
        std::vector<uint64_t> by_return;
        for (int k = 0; k < 15; ++k)
            by_return.push_back(las_model::le64(d + 255 + 8 * k));
        j["points_by_return"] = by_return;
    } else {
        // Before 1.4 the 32-bit count at 107 is the only point count.
        j["point_count"] = las_model::le32(d + 107);
    }
    // Five 32-bit counts by return follow the count at 107: at 111, 115, 119, 123 and 127. They
    // are read for every version and only their key changes.
    std::vector<uint32_t> legacy;
    for (int k = 0; k < 5; ++k)
        legacy.push_back(las_model::le32(d + 111 + 4 * k));
    if (v14) {
        j["legacy_point_count"] = las_model::le32(d + 107);
        j["legacy_points_by_return"] = legacy;
    } else {
        j["points_by_return"] = legacy;
    }
    // The header stores each axis as max then min, 16 bytes per axis from 179. So min X is at 187,
    // min Y at 203 and min Z at 219, and each maximum sits 8 bytes before its minimum.
    j["min"] = {las_model::le_double(d + 187), las_model::le_double(d + 203), las_model::le_double(d + 219)};
    j["max"] = {las_model::le_double(d + 179), las_model::le_double(d + 195), las_model::le_double(d + 211)};
    return j;
}

// What the records give, by the model.
json found_of(const std::string &b, const las_model::LasUpdateModel &m)
{
    json j;
    // The minor version chooses the same layout as stated_of, so both objects have the same keys
    // and compare directly with the tool's own objects.
    const bool v14 = m.minor == 4;
    j["point_count"] = m.count;
    // by_return is indexed by return number and slot 0 is not taken. 1.4 takes returns 1 to 15 and
    // earlier versions 1 to 5, matching the lengths of the stated lists.
    std::vector<uint64_t> by_return(m.by_return + 1, m.by_return + (v14 ? 16 : 6));
    j["points_by_return"] = by_return;
    if (v14) {
        j["legacy_point_count"] = m.legacy_count;
        j["legacy_points_by_return"] = std::vector<uint32_t>(m.legacy_by_return, m.legacy_by_return + 5);
    }
    // With no records there is no extent, so min and max are JSON null rather than numbers.
    if (m.count == 0) {
        j["min"] = nullptr;
        j["max"] = nullptr;
    } else {
        // extents holds max X, min X, max Y, min Y, max Z, min Z in that order, so the even slots
        // are maxima and the odd slots minima.
        j["min"] = {m.extents[1], m.extents[3], m.extents[5]};
        j["max"] = {m.extents[0], m.extents[2], m.extents[4]};
    }
    (void)b;
    return j;
}

// The finding lines of check's text output for one file, without its name.
std::vector<std::string> text_lines(const std::string &out, const std::string &file, bool warnings)
{
    std::vector<std::string> lines;
    size_t at = 0;
    // Walks the output one newline-ended line at a time and keeps only the lines that begin with
    // the file's name and ": ". Of those it keeps the ones whose rest starts with "error: ", or
    // with "warning: " when warnings is set. Example: "a.las: warning: x" with warnings set yields
    // "warning: x".
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        at = end + 1;
        const std::string prefix = file + ": ";
        // Lines about other files do not start with this prefix and are passed over.
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        line = line.substr(prefix.size());
        // 9 and 7 are the lengths of "warning: " and "error: ", so only the leading tag is
        // compared.
        if (line.compare(0, warnings ? 9 : 7, warnings ? "warning: " : "error: ") == 0)
            lines.push_back(line);
    }
    return lines;
}


// Parameterised by sample file name, one case per name from sample_files.
class SampleJson : public testing::TestWithParam<std::string> {};

// The JSON of check must match what the header bytes and las_model's recount say. It must also
// agree with the text run of the same file in status, standard error and finding lines.
TEST_P(SampleJson, CheckReadsBackAsTheBytesAndTheRecountSay)
{
    const std::string file = GetParam();
    TempDir dir;
    const std::string bytes = read_file(samples + file);
    write_file(dir / file, bytes);
    // The text run of the same file comes first, so its status, standard error and finding lines
    // can be held against the JSON run.
    const RunResult text = velmora_las(dir, {"check", file});
    const RunResult r = velmora_las(dir, {"check", "--json", file});
    EXPECT_EQ(r.status, text.status);
    EXPECT_EQ(r.err, text.err);
    const json all = json::parse(r.out);
    // One file was given, so the array holds exactly one entry. ASSERT stops the test before
    // indexing into an empty array.
    ASSERT_EQ(all.size(), 1u);
    const json &j = all[0];
    EXPECT_EQ(j["file"], file);
    const las_model::LasUpdateModel m = las_model::las_update_model(data_of(bytes), bytes.size());
    // When the model refuses the file, the JSON must carry a refusal reason. The text run's
    // standard error must be that same reason behind the program and file names.
    if (!m.accepted) {
        ASSERT_TRUE(j.contains("refused"));
        EXPECT_EQ("velmora-las: " + file + ": " + j["refused"].get<std::string>() + "\n", text.err);
        return;
    }
    EXPECT_FALSE(j.contains("refused"));
    // The version string is built from the minor byte alone, with 1 as the major.
    EXPECT_EQ(j["version"], "1." + std::to_string(int(bytes[25])));
    // The format byte is read unsigned, so a value above 127 still compares as a positive number.
    EXPECT_EQ(j["point_format"], int(uint8_t(bytes[104])));
    EXPECT_EQ(j["record_length"], las_model::le16(data_of(bytes) + 105));
    EXPECT_EQ(j["stated"], stated_of(bytes));
    EXPECT_EQ(j["found"], found_of(bytes, m));
    // Errors and warnings are compared separately, each in the order the text run prints them.
    EXPECT_EQ(finding_lines(j["findings"]), text_lines(text.out, file, false));
    EXPECT_EQ(finding_lines(j["warnings"]), text_lines(text.out, file, true));
}

// An independent walk of the VLR headers from HeaderSize: those that lie
// wholly before OffsetToData.
std::vector<json> vlrs_of(const std::string &b)
{
    std::vector<json> list;
    const uint8_t *d = data_of(b);
    const uint64_t offset = las_model::le32(d + 96);
    // VLRs start at HeaderSize but never before the version's fixed header block: 375 bytes for
    // 1.4, 235 for 1.3 and 227 otherwise. Example: a 1.2 file stating HeaderSize 200 is still
    // walked from 227.
    const uint64_t header_block = b[25] == 4 ? 375 : b[25] == 3 ? 235 : 227;
    uint64_t at = std::max<uint64_t>(las_model::le16(d + 94), header_block);
    // Each VLR header is 54 bytes. The walk ends at the stated count, or sooner once a header no
    // longer fits before OffsetToData.
    for (uint32_t k = 0; k < las_model::le32(d + 100) && at + 54 <= offset; ++k) {
        const uint64_t length = las_model::le16(d + at + 20);
        // A VLR whose payload would run past OffsetToData ends the list, so it and every later one
        // are left out.
        if (at + 54 + length > offset)
            break;
        // User ID is 16 bytes from offset 2 and the description 32 bytes from offset 22, each cut
        // at its first NUL. Record ID is at 18 and the payload length at 20. VLRs found by this
        // walk are all marked not extended.
        list.push_back({{"extended", false},
                        {"user_id", std::string(b.c_str() + at + 2, strnlen(b.c_str() + at + 2, 16))},
                        {"record_id", las_model::le16(d + at + 18)},
                        {"length", length},
                        {"description", std::string(b.c_str() + at + 22, strnlen(b.c_str() + at + 22, 32))}});
        // The next header follows directly after this one's payload.
        at += 54 + length;
    }
    return list;
}

TEST_P(SampleJson, InfoReadsBackAsTheBytesAndTheRecountSay)
{
    const std::string file = GetParam();
    TempDir dir;
    const std::string bytes = read_file(samples + file);
    write_file(dir / file, bytes);
    const RunResult r = velmora_las(dir, {"info", "--json", file});
    const json j = json::parse(r.out)[0];
    const las_model::LasUpdateModel m = las_model::las_update_model(data_of(bytes), bytes.size());
    // info exits 0 for an accepted file and 1 for a refused one; findings do not change its
    // status.
    EXPECT_EQ(r.status, m.accepted ? 0 : 1);
    if (!m.accepted) {
        EXPECT_TRUE(j.contains("refused"));
        return;
    }
    const uint8_t *d = data_of(bytes);
    const json &h = j["header"];
    EXPECT_EQ(h["FileSourceID"], las_model::le16(d + 4));
    EXPECT_EQ(h["GlobalEncoding"], las_model::le16(d + 6));
    // Bit 0 of GlobalEncoding chooses which GPS time name is printed.
    EXPECT_EQ(h["GPSTimeType"], (d[6] & 1) != 0 ? "adjusted standard GPS time" : "GPS week time");
    EXPECT_EQ(h["VersionMajor"], d[24]);
    EXPECT_EQ(h["VersionMinor"], d[25]);
    // The two 32-byte text fields are compared up to their first NUL, or in full when they hold
    // none.
    EXPECT_EQ(h["SystemIdentifier"], std::string(bytes.c_str() + 26, strnlen(bytes.c_str() + 26, 32)));
    EXPECT_EQ(h["GeneratingSoftware"], std::string(bytes.c_str() + 58, strnlen(bytes.c_str() + 58, 32)));
    EXPECT_EQ(h["FileCreationDayOfYear"], las_model::le16(d + 90));
    EXPECT_EQ(h["FileCreationYear"], las_model::le16(d + 92));
    EXPECT_EQ(h["HeaderSize"], las_model::le16(d + 94));
    EXPECT_EQ(h["OffsetToPointData"], las_model::le32(d + 96));
    EXPECT_EQ(h["NumberOfVariableLengthRecords"], las_model::le32(d + 100));
    EXPECT_EQ(h["PointDataFormatID"], d[104]);
    EXPECT_EQ(h["PointDataRecordLength"], las_model::le16(d + 105));
    // Scale factors and offsets are three doubles 8 bytes apart. Max and min interleave per axis,
    // so each of those steps by 16.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(h["ScaleFactor"][k], las_model::le_double(d + 131 + 8 * k));
        EXPECT_EQ(h["Offset"][k], las_model::le_double(d + 155 + 8 * k));
        EXPECT_EQ(h["Max"][k], las_model::le_double(d + 179 + 16 * k));
        EXPECT_EQ(h["Min"][k], las_model::le_double(d + 187 + 16 * k));
    }
    // Only 1.4 headers carry these fields, so only then are they checked.
    if (d[25] == 4) {
        EXPECT_EQ(h["NumberOfPointRecords"], las_model::le64(d + 247));
        EXPECT_EQ(h["StartOfFirstExtendedVariableLengthRecord"], las_model::le64(d + 235));
        EXPECT_EQ(h["NumberOfExtendedVariableLengthRecords"], las_model::le32(d + 243));
    }
    EXPECT_EQ(j["found"], found_of(bytes, m));
    // Extended VLRs are dropped before comparing, since vlrs_of walks only the records between the
    // header and the point data.
    std::vector<json> vlrs;
    for (const json &v : j["vlrs"])
        if (!v["extended"].get<bool>())
            vlrs.push_back(v);
    EXPECT_EQ(json(vlrs), json(vlrs_of(bytes)));
    std::vector<json> classes;
    for (const json &c : j["classes"])
        classes.push_back(c);
    size_t listed = 0;
    // The model counts every class value from 0 to 255. The JSON must list exactly the non-zero
    // counts in ascending class order, so listed walks the JSON list in step with them.
    for (unsigned c = 0; c < 256; ++c) {
        if (m.classes[c] == 0)
            continue;
        // ASSERT stops before indexing past the JSON list when it holds fewer entries than the
        // model has non-zero classes.
        ASSERT_LT(listed, classes.size());
        EXPECT_EQ(classes[listed]["class"], c);
        EXPECT_EQ(classes[listed]["count"], m.classes[c]);
        ++listed;
    }
    // A JSON list with more entries than the model's non-zero classes fails here.
    EXPECT_EQ(listed, classes.size());
    // gps_time is a [min, max] pair when the records carry GPS time, and null otherwise.
    if (m.has_gps_time) {
        EXPECT_EQ(j["gps_time"], json({m.min_gps_time, m.max_gps_time}));
    } else {
        EXPECT_TRUE(j["gps_time"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleJson, testing::ValuesIn(sample_files()),
                         [](const testing::TestParamInfo<std::string> &p) { return test_name_of(p.param); });

// ---------------------------------------------------------------------------
// info as people read it

TEST(VelmoraLasInfo, ShowsTheHeaderTheVlrsAndTheRecount)
{
    // The whole text of info for one sample. It shows the header fields in file order, the VLRs,
    // the coordinate system read from them, and then the recount and class counts.
    TempDir dir;
    write_file(dir / "epsg.las", read_file(samples + "pdal_epsg_4326.las"));
    const RunResult r = velmora_las(dir, {"info", "epsg.las"});
    // The header states 5380 first returns while the recount finds none by return, yet info still
    // exits 0 with nothing on standard error.
    EXPECT_EQ(r.out, "epsg.las:\n"
                     "  FileSourceID: 0\n"
                     "  GlobalEncoding: 0\n"
                     "  GPSTimeType: GPS week time\n"
                     "  ProjectID: 00000000-0000-0000-0000-000000000000\n"
                     "  VersionMajor: 1\n"
                     "  VersionMinor: 2\n"
                     "  SystemIdentifier: MODIFICATION\n"
                     "  GeneratingSoftware: QT Modeler\n"
                     "  FileCreationDayOfYear: 0\n"
                     "  FileCreationYear: 0\n"
                     "  HeaderSize: 227\n"
                     "  OffsetToPointData: 853\n"
                     "  NumberOfVariableLengthRecords: 3\n"
                     "  PointDataFormatID: 0\n"
                     "  PointDataRecordLength: 20\n"
                     "  NumberOfPointRecords: 5380\n"
                     "  NumberOfPointsByReturn: 5380 0 0 0 0\n"
                     "  ScaleFactor: 0.0000001 0.0000001 0.0000001\n"
                     "  Offset: 0.0000000 0.0000000 0.0000000\n"
                     "  Max: -94.6606311 31.0473291 78.1190002\n"
                     "  Min: -94.6834654 31.0367341 39.0810002\n"
                     "  VLR: user LASF_Projection, record 34735, length 64, \"\"\n"
                     "  VLR: user LASF_Projection, record 34736, length 16, \"\"\n"
                     "  VLR: user LASF_Projection, record 34737, length 7, \"\"\n"
                     "  coordinate system: GeoTIFF keys\n"
                     "  horizontal EPSG: 4326\n"
                     "  coordinate system name: WGS 84\n"
                     "  linear unit: degree\n"
                     "  records: 5380\n"
                     "  records by return: 0 0 0 0 0\n"
                     "  records min: -94.6834654 31.0367341 39.0810002\n"
                     "  records max: -94.6606311 31.0473291 78.1190002\n"
                     "  class 0 created, never classified: 5380\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(VelmoraLasInfo, Las14ShowsItsOwnFieldsExtendedVlrsAndGpsTime)
{
    TempDir dir;
    write_file(dir / "evlr.las", read_file(samples + "laspy_1_4_w_evlr.las"));
    const RunResult r = velmora_las(dir, {"info", "evlr.las"});
    // These lines must appear somewhere in the output. The order of the 1.4 fields is held by the
    // field-order test below.
    const std::string out = r.out;
    for (const char *line :
         {"  LegacyNumberOfPointRecords: 0\n", "  NumberOfPointRecords: 1000\n",
          "  StartOfFirstExtendedVariableLengthRecord: 32305\n", "  NumberOfExtendedVariableLengthRecords: 1\n",
          "  records: 1000\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
    }
    // At least one extended VLR line and a GPS time line must be printed.
    EXPECT_NE(out.find("  EVLR: user "), std::string::npos) << out;
    EXPECT_NE(out.find("  GPS time: "), std::string::npos) << out;
    EXPECT_EQ(r.status, 0);
}

// The header fields each version lists, in file order, text and JSON alike:
// 1.0 and 1.1 by the 1.2 names, 1.3 with its waveform start, 1.4 with its
// legacy counts before its own.
TEST(VelmoraLasInfo, ListsEachVersionsHeaderFieldsInFileOrder)
{
    // Fields every version lists first, in file order.
    const std::vector<std::string> common = {
        "FileSourceID",         "GlobalEncoding",        "GPSTimeType",       "ProjectID",
        "VersionMajor",         "VersionMinor",          "SystemIdentifier",  "GeneratingSoftware",
        "FileCreationDayOfYear", "FileCreationYear",     "HeaderSize",        "OffsetToPointData",
        "NumberOfVariableLengthRecords", "PointDataFormatID", "PointDataRecordLength"};
    const std::vector<std::string> extents = {"ScaleFactor", "Offset", "Max", "Min"};
    // Each minor version from 0 to 4 gets a one-point file. 1.3 and 1.4 are built with the 1.4
    // header fixture, and the older versions with the 1.2 layout.
    for (uint8_t minor = 0; minor <= 4; ++minor) {
        std::vector<std::string> want = common;
        // In 1.4 the 32-bit counts appear under Legacy names at their file position. The 64-bit
        // counts come under the plain names after the extended VLR fields, so the 1.4 list ends
        // StartOfWaveformDataPacketRecord, StartOfFirstExtendedVariableLengthRecord,
        // NumberOfExtendedVariableLengthRecords, NumberOfPointRecords, NumberOfPointsByReturn.
        const std::string legacy = minor == 4 ? "Legacy" : "";
        want.push_back(legacy + "NumberOfPointRecords");
        want.push_back(legacy + "NumberOfPointsByReturn");
        want.insert(want.end(), extents.begin(), extents.end());
        if (minor >= 3)
            want.push_back("StartOfWaveformDataPacketRecord");
        if (minor == 4)
            want.insert(want.end(), {"StartOfFirstExtendedVariableLengthRecord",
                                     "NumberOfExtendedVariableLengthRecords", "NumberOfPointRecords",
                                     "NumberOfPointsByReturn"});
        // Format 6 is used for 1.4 and format 1 for the rest, with the record length taken from
        // that format's size.
        const uint8_t format = minor == 4 ? 6 : 1;
        const uint16_t length = las_point_format_size[format];
        const std::string bytes = (minor >= 3 ? las14_header_bytes(las14_header(minor, format, length))
                                              : record_bytes(las_header(minor, format, length))) +
                                  point_record({1, 2, 3, 1}, length);
        TempDir dir;
        write_file(dir / "v.las", bytes);
        // Parsed keeping the order of the keys as printed.
        const RunResult listed = velmora_las(dir, {"info", "--json", "v.las"});
        // Plain nlohmann::json keeps its keys in a sorted map, which would hide the printed order.
        const nlohmann::ordered_json j = nlohmann::ordered_json::parse(listed.out)[0];
        std::vector<std::string> keys;
        for (const auto &item : j["header"].items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, want) << "LAS 1." << int(minor);
        const RunResult text = velmora_las(dir, {"info", "v.las"});
        std::vector<std::string> lines;
        std::istringstream out(text.out);
        // Reads only as many indented lines as there are wanted fields, taking each name before
        // its first colon. Lines after the header fields are never compared.
        for (std::string line; std::getline(out, line) && lines.size() < want.size();)
            if (line.rfind("  ", 0) == 0)
                lines.push_back(line.substr(2, line.find(':') - 2));
        EXPECT_EQ(lines, want) << "LAS 1." << int(minor) << ":\n" << text.out;
    }
}

// The classes' names as the tables of each version give them.
TEST(VelmoraLasInfo, NamesTheStandardClassesOfEachVersion)
{
    struct Case {
        uint8_t minor, format;
        uint8_t value;
        const char *line;
    };
    // The cases pair 1.2 with 1.4. Class 8 is named under 1.2 but printed bare under 1.4, class 13
    // is bare under 1.2, and class 200 has no name.
    const Case cases[] = {
        {2, 0, 2, "  class 2 ground: 1\n"},
        {2, 0, 8, "  class 8 model key-point: 1\n"},
        {2, 0, 12, "  class 12 overlap points: 1\n"},
        {2, 0, 13, "  class 13: 1\n"},
        {4, 6, 9, "  class 9 water: 1\n"},
        {4, 6, 8, "  class 8: 1\n"},
        {4, 6, 17, "  class 17 bridge deck: 1\n"},
        {4, 6, 18, "  class 18 high noise: 1\n"},
        {4, 6, 200, "  class 200: 1\n"},
    };
    for (const Case &c : cases) {
        const uint16_t length = las_point_format_size[c.format];
        std::string bytes = c.minor == 4 ? las14_header_bytes(las14_header(4, c.format, length))
                                         : record_bytes(las_header(c.minor, c.format, length));
        std::string point = point_record({1, 2, 3, 1}, length);
        // The classification byte is at 15 in formats before 6 and at 16 from format 6 on.
        point[c.format >= 6 ? 16 : 15] = char(c.value);
        bytes += point;
        TempDir dir;
        write_file(dir / "c.las", bytes);
        const RunResult r = velmora_las(dir, {"info", "c.las"});
        EXPECT_NE(r.out.find(c.line), std::string::npos) << c.line << "in\n" << r.out;
    }
}

// ---------------------------------------------------------------------------
// JSON of update, of refusals, of names

// The bytes after a record's format fields: described by the Extra Bytes
// record's descriptors, or undescribed; text and JSON.
TEST(VelmoraLasInfo, ExtraBytesAreDescribedOrUndescribed)
{
    // Builds one Extra Bytes descriptor as bytes. The name is copied without its NUL into a zeroed
    // field.
    const auto descriptor = [](uint8_t data_type, const char *name, uint8_t options = 0) {
        LasExtraBytesDescriptor d{};
        d.data_type = data_type;
        d.options = options;
        std::memcpy(d.name, name, std::strlen(name));
        return record_bytes(d);
    };
    struct Case {
        const char *name;
        std::string bytes;
        const char *line;  // the info line, or none
        json extra;        // its JSON object
    } cases[] = {
        {"NoneAtAll", agreeing(record_bytes(las_header(2, 0, 20)) + point_records({{1, 2, 3, 0x09}}, 20)), nullptr,
         nullptr},
        {"NoRecord", agreeing(record_bytes(las_header(2, 0, 24)) + point_records({{1, 2, 3, 0x09}}, 24)),
         "  extra bytes: 4 per record, undescribed (no Extra Bytes record)\n",
         {{"per_record", 4}, {"described", 0}, {"undescribed", 4}, {"record", false}, {"fields", json::array()}}},
        {"PartlyDescribed", las12_with_vlr(1, 34, "LASF_Spec", 4, descriptor(3, "height") + descriptor(0, "raw", 1)),
         "  extra bytes: 6 per record, 3 described (2 fields: height, raw), 3 undescribed\n",
         {{"per_record", 6},
          {"described", 3},
          {"undescribed", 3},
          {"record", true},
          {"fields", {{{"name", "height"}, {"data_type", 3}, {"bytes", 2}},
                      {{"name", "raw"}, {"data_type", 0}, {"bytes", 1}}}}}},
        {"ArrayDescribedWhole", las12_with_vlr(0, 26, "LASF_Spec", 4, descriptor(23, "xyz")),
         "  extra bytes: 6 per record, 6 described (1 field: xyz)\n",
         {{"per_record", 6}, {"described", 6}, {"undescribed", 0}, {"record", true},
          {"fields", {{{"name", "xyz"}, {"data_type", 23}, {"bytes", 6}}}}}},
        {"MoreDescribedThanHeld", las12_with_vlr(0, 21, "LASF_Spec", 4, descriptor(10, "d")),
         "  extra bytes: 1 per record; the Extra Bytes record describes 8 (1 field: d), more than each record "
         "holds\n",
         {{"per_record", 1}, {"described", 8}, {"undescribed", 0}, {"record", true},
          {"fields", {{{"name", "d"}, {"data_type", 10}, {"bytes", 8}}}}}},
        {"UnknownDataType", las12_with_vlr(0, 22, "LASF_Spec", 4, descriptor(1, "a") + descriptor(40, "b") +
                                                                      descriptor(1, "c")),
         "  extra bytes: 2 per record, 1 described (2 fields: a, b (data type 40, of unknown size)), 1 "
         "undescribed\n",
         {{"per_record", 2}, {"described", 1}, {"undescribed", 1}, {"record", true},
          {"fields", {{{"name", "a"}, {"data_type", 1}, {"bytes", 1}},
                      {{"name", "b"}, {"data_type", 40}, {"bytes", nullptr}}}}}},
    };
    // Each case runs info as text and as JSON. The extra bytes line must match exactly, or be
    // absent when line is null. The JSON object must equal extra, and the file must keep its
    // bytes.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "f.las", c.bytes);
        const RunResult text = velmora_las(dir, {"info", "f.las"});
        EXPECT_EQ(text.status, 0) << text.err;
        const size_t at = text.out.find("  extra bytes: ");
        if (c.line == nullptr) {
            EXPECT_EQ(at, std::string::npos) << text.out;
        } else {
            ASSERT_NE(at, std::string::npos) << text.out;
            EXPECT_EQ(text.out.substr(at, text.out.find('\n', at) + 1 - at), c.line);
        }
        const json j = json::parse(velmora_las(dir, {"info", "--json", "f.las"}).out)[0];
        // A missing key is treated as null, so NoneAtAll, where the record length equals the
        // format's size, expects no object at all.
        EXPECT_EQ(j.contains("extra_bytes") ? j["extra_bytes"] : json(nullptr), c.extra);
        EXPECT_TRUE(read_file(dir / "f.las") == c.bytes);
    }
}

// JSON has no infinite numbers: they are written as strings, never null.
TEST(VelmoraLasJson, InfiniteAndNanNumbersAreNamed)
{
    // The header extents get an infinite max X, a negative infinite min Y and a NaN max Z. Both
    // check and info must write these as named strings.
    TempDir dir;
    LAS12Header h = las_header(2, 0, 20);
    h.MaxX = std::numeric_limits<double>::infinity();
    h.MinY = -std::numeric_limits<double>::infinity();
    h.MaxZ = std::numeric_limits<double>::quiet_NaN();
    write_file(dir / "f.las", record_bytes(h) + point_records({{1, 2, 3, 0x09}}, 20));
    for (const char *command : {"check", "info"}) {
        const json stated = json::parse(velmora_las(dir, {command, "--json", "f.las"}).out)[0]["stated"];
        EXPECT_EQ(stated["max"][0], "Infinity") << command;
        EXPECT_EQ(stated["min"][1], "-Infinity") << command;
        EXPECT_EQ(stated["max"][2], "NaN") << command;
    }
}

// a.las has its stated X extent rewritten to the recount, b.las already agrees, and c.las is
// refused for holding fewer records than stated. The refusal alone gives status 1.
TEST(VelmoraLasJson, UpdateListsItsChangesAndResults)
{
    TempDir dir;
    write_file(dir / "a.las", read_file(samples + "liblas_1.2_0.las"));
    write_file(dir / "b.las", read_file(samples + "pdal_100-points.las"));
    write_file(dir / "c.las", read_file(samples + "pdal_1.2-no-points.las"));
    const std::string c = read_file(dir / "c.las");
    const RunResult r = velmora_las(dir, {"update", "--json", "a.las", "b.las", "c.las"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "velmora-las: c.las: holds 0 complete point records where its header states 1065; it may be "
                     "truncated (--accept-fewer updates it anyway)\n");
    const json j = json::parse(r.out);
    ASSERT_EQ(j.size(), 3u);
    EXPECT_EQ(j[0]["result"], "updated");
    // Each change names the field with its value before and after. Here the stated 470692.447538
    // becomes the records' 470692.44 for both max X and min X.
    EXPECT_EQ(j[0]["changes"], json::parse(R"([
        {"field": "max X", "before": 470692.447538, "after": 470692.44},
        {"field": "min X", "before": 470692.447538, "after": 470692.44}])"));
    EXPECT_EQ(j[1]["result"], "unchanged");
    EXPECT_EQ(j[1]["changes"], json::array());
    EXPECT_EQ(j[2]["result"], "refused");
    EXPECT_EQ(j[2]["refused"], "holds 0 complete point records where its header states 1065; it may be truncated "
                               "(--accept-fewer updates it anyway)");
    // A refused entry still carries stated and found, so the counts behind the refusal can be read
    // from the JSON.
    EXPECT_EQ(j[2]["stated"]["point_count"], 1065);
    EXPECT_EQ(j[2]["found"]["point_count"], 0);
    // The refused file must be left byte for byte as it was.
    EXPECT_TRUE(read_file(dir / "c.las") == c);
}

TEST(VelmoraLasJson, ARefusedFileIsItsNameAndItsReason)
{
    TempDir dir;
    // The JSON of a file that cannot be opened holds only its name and reason, in this exact
    // layout with two-space indents. Standard error repeats the reason.
    const RunResult r = velmora_las(dir, {"check", "--json", "missing.las"});
    EXPECT_EQ(r.out, "[\n  {\n    \"file\": \"missing.las\",\n    \"refused\": \"cannot be opened: No such file or "
                     "directory\"\n  }\n]\n");
    EXPECT_EQ(r.err, "velmora-las: missing.las: cannot be opened: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

TEST(VelmoraLasJson, NamesThatAreNotUtf8AreEscaped)
{
    struct Case {
        std::string name;
        std::string in_json;
    };
    // Each name is given to a copy of one sample in a fresh folder and run through check, info and
    // update. Valid UTF-8 is kept as is, while each byte of an invalid sequence is written as a
    // backslash, an x and two hex digits.
    const Case cases[] = {
        {"caf\xe9.las", "caf\\xe9.las"},                 // Latin-1
        {"caf\xc3\xa9.las", "caf\xc3\xa9.las"},          // UTF-8, kept
        {"\xff\xfe.las", "\\xff\\xfe.las"},              // never UTF-8
        {"cut\xe2\x82.las", "cut\\xe2\\x82.las"},        // a sequence cut short
        {"over\xc0\xaf.las", "over\\xc0\\xaf.las"},      // an overlong form
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir / c.name, read_file(samples + "pdal_100-points.las"));
        for (const char *command : {"check", "info", "update"}) {
            const RunResult r = velmora_las(dir, {command, "--json", c.name});
            // All three commands accept the sample, so status 0 shows that an odd name never
            // becomes a refusal.
            EXPECT_EQ(r.status, 0) << command << " " << c.in_json;
            EXPECT_EQ(json::parse(r.out)[0]["file"], c.in_json) << command;
        }
    }
}

// ---------------------------------------------------------------------------
// A report that cannot be written

struct FullOutput {
    // The case's name for GoogleTest; args is the command line after the program path.
    const char *name;
    std::vector<std::string> args;
};

// Lets GoogleTest print the case by its name rather than as raw bytes.
void PrintTo(const FullOutput &f, std::ostream *os) { *os << f.name; }

// Commands that write their report to standard output: check and report as text and JSON, info, a
// dry-run update, help and version.
const FullOutput full_outputs[] = {
    {"Check", {"check", "a.las"}},
    {"CheckJson", {"check", "--json", "a.las"}},
    {"Report", {"report", "a.las"}},
    {"ReportJson", {"report", "--json", "a.las"}},
    {"Info", {"info", "a.las"}},
    {"DryRun", {"update", "--dry-run", "a.las"}},
    {"Help", {"--help"}},
    {"Version", {"--version"}},
};

class ReportToAFullDevice : public testing::TestWithParam<FullOutput> {};

TEST_P(ReportToAFullDevice, SaysSoAndExitsOne)
{
    TempDir dir;
    const std::string bytes = read_file(samples + "pdal_100-points.las");
    write_file(dir / "a.las", bytes);
    // The shell runs the program with standard output on /dev/full, where every write fails with
    // ENOSPC. "sh" fills $0 so the program and its arguments arrive as "$@", and exec lets the
    // program's own status come back.
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh", VELMORA_LAS_EXE};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = run_program(argv, dir.path.string());
    // Nothing is captured from standard output since it went to the device. The failure must
    // appear once on standard error with status 1, and the input file must stay unchanged.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "velmora-las: cannot write the report: No space left on device\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / "a.las") == bytes);
}

INSTANTIATE_TEST_SUITE_P(Commands, ReportToAFullDevice, testing::ValuesIn(full_outputs),
                         [](const testing::TestParamInfo<FullOutput> &p) { return std::string(p.param.name); });

}  // namespace
