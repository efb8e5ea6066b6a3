// velmora-las on LAZ files, end to end: the built program on the LAZ
// samples (tests/data/laz) against their uncompressed twins, on damaged
// copies made here, the refusals, COPC files and decompress.
#include "VELMORA_LiDAR.h"
#include "laz_support.h"
#include "sha256.h"
#include "test_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

const std::string laz_dir = std::string(TEST_DATA_DIR) + "/laz/";
const std::string las_dir = std::string(TEST_DATA_DIR) + "/las/";

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The files of a folder other than the ones named: a temporary file left behind shows here.
std::vector<std::string> other_files(const TempDir &dir, const std::vector<std::string> &known)
{
    std::vector<std::string> others;
    for (const auto &entry : fs::directory_iterator(dir.path)) {
        const std::string name = entry.path().filename().string();
        if (std::find(known.begin(), known.end(), name) == known.end())
            others.push_back(name);
    }
    return others;
}

// ---------------------------------------------------------------------------
// Every sample with a twin: check, info and update agree field for field,
// and decompress gives the twin's records (the whole twin where the LAZ file
// was written from it unchanged).

struct Twin {
    const char *laz;
    const char *twin;          // in tests/data/laz or tests/data/las
    bool whole_file;           // decompress gives the twin byte for byte
    bool generating_software;  // the compressor wrote its own name into the header
    bool same_header;          // else the compressor rewrote more (the legacy counts, HeaderSize):
                               // only what the records give is compared
};

const Twin twins[] = {
    {"gen_lasvalidate_test_c5000.laz", "las/lasvalidate_test.las", false, true, true},
    {"gen_simple1_1_c500.laz", "las/laspy_simple1_1.las", false, true, true},
    {"gen_point-color_c500.laz", "las/lazperf_point-color.las", false, true, true},
    {"gen_pdal_100-points_c40.laz", "las/pdal_100-points.las", false, true, true},
    {"lazperf_1815.laz", "laz/lazperf_1815.las", false, false, true},
    {"lazperf_point10-1.0.laz", "las/lazperf_point10-1.0.las", true, false, true},
    {"lazrs_extra-bytes.laz", "laz/lazrs_extra-bytes.las", true, false, true},
    {"lazperf_no-points-1.3.laz", "laz/lazperf_no-points-1.3.las", true, false, true},
    {"laspy_1_4_w_evlr.laz", "las/laspy_1_4_w_evlr.las", true, false, true},
    {"loadersgl_pdrf6-1.4.laz", "laz/loadersgl_pdrf6-1.4.las", true, false, true},
    {"loadersgl_pdrf8-1.4.laz", "laz/loadersgl_pdrf8-1.4.las", true, false, true},
    {"loadersgl_pdrf9-1.4.laz", "laz/loadersgl_pdrf9-1.4.las", true, false, true},
    {"loadersgl_pdrf7-v4-1.4.laz", "laz/loadersgl_pdrf7-v4-1.4.las", false, false, false},
    {"gen_pdrf6-1.4_c300.laz", "laz/loadersgl_pdrf6-1.4.las", false, true, false},
    {"gen_pdrf8-1.4_c300.laz", "laz/loadersgl_pdrf8-1.4.las", false, true, false},
    {"gen_test1_4_c300.laz", "las/laspy_test1_4.las", false, true, false},
    {"gen_simple1_4_c10000.laz", "las/laspy_simple1_4.las", false, true, false},
};

void PrintTo(const Twin &t, std::ostream *os) { *os << t.laz; }

// The header fields that compression changes (and the VLR list with them).
bool compression_field(const std::string &field, const Twin &t)
{
    return field == "PointDataFormatID" || field == "OffsetToPointData" || field == "NumberOfVariableLengthRecords" ||
           field == "StartOfFirstExtendedVariableLengthRecord" ||
           (t.generating_software && field == "GeneratingSoftware");
}

// A run's JSON report without what is the file's own: its name, the LAZ and
// COPC descriptions, the VLR list and the header fields compression changes.
Json comparable(const std::string &out, const Twin &t)
{
    Json j = Json::parse(out);
    for (Json &file : j) {
        if (!t.same_header) {
            Json kept;
            for (const char *key : {"version", "point_format", "record_length", "found", "gps_time", "classes",
                                    "coordinate_system"})
                if (file.contains(key))
                    kept[key] = file[key];
            // The records' warnings, not those on the coordinate system's records
            // or on the legacy counts the header states.
            kept["warnings"] = Json::array();
            for (const Json &w : file.value("warnings", Json::array()))
                if (w["message"].get<std::string>().find("WKT") == std::string::npos &&
                    w["message"].get<std::string>().find("coordinate system") == std::string::npos &&
                    w["code"].get<std::string>().rfind("legacy-", 0) == std::string::npos)
                    kept["warnings"].push_back(w);
            file = kept;
            continue;
        }
        file.erase("file");
        file.erase("laz");
        file.erase("copc");
        // The VLRs, and what is read from them, are the compressor's: it adds its
        // own and may rewrite the coordinate system's records.
        file.erase("vlrs");
        file.erase("vlr_total");
        file.erase("crs");
        if (file.contains("header")) {
            Json kept;
            for (const auto &[field, value] : file["header"].items())
                if (!compression_field(field, t))
                    kept[field] = value;
            file["header"] = kept;
        }
    }
    return j;
}

class LazTwin : public testing::TestWithParam<Twin> {};

// Copies the LAZ sample and its twin into one folder as a.laz and a.las, so that each report can
// differ only by the file's name, which replaced() swaps before the comparison. The JSON runs of
// check, info and a dry-run update are compared, then check's text. At the end the LAZ copy must
// still hold its original bytes.
TEST_P(LazTwin, CheckInfoAndUpdateAgreeWithTheTwin)
{
    const Twin &t = GetParam();
    // The folder is fresh for each row, so nothing that an earlier row's commands wrote can show
    // up in this row's reports.
    TempDir dir;
    const std::string laz = read_file(laz_dir + t.laz);
    write_file(dir / "a.laz", laz);
    write_file(dir / "a.las", read_file(std::string(TEST_DATA_DIR) + "/" + t.twin));
    // A dry-run update goes through the same reading as a real update but must not write, so it
    // can run on the copies before the final byte check.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"check"}, {"info"}, {"update", "--dry-run"}}) {
        // The argument vector is built once and only its last element is swapped, so both runs get
        // the same command and options.
        std::vector<std::string> args = command;
        args.push_back("--json");
        args.push_back("a.laz");
        const RunResult z = velmora_las(dir, args);
        // Swapping the final element turns the LAZ run's arguments into the twin run's arguments,
        // with no other difference between the two runs.
        args.back() = "a.las";
        const RunResult s = velmora_las(dir, args);
        // A twin whose header and VLRs differ from the LAZ's may be judged
        // differently on them; the records must still agree.
        if (t.same_header) {
            // The exit status is compared only where the headers match. A twin with rewritten
            // legacy counts may get a header finding that the LAZ file does not get, or the other
            // way round.
            EXPECT_EQ(z.status, s.status) << command[0];
        }
        // The error stream is compared in every row, rewritten header or not. The only difference
        // allowed there is the file's name.
        EXPECT_EQ(replaced(z.err, "a.laz", "a.las"), s.err) << command[0];
        // A command that writes nothing for the twin must write nothing for the LAZ file as well.
        // The check comes first because Json::parse would throw on an empty string.
        if (s.out.empty()) {
            EXPECT_EQ(z.out, "");
            continue;
        }
        // Both reports go through the same reduction for this row, so the keys that are dropped
        // are dropped on both sides.
        EXPECT_EQ(comparable(z.out, t), comparable(s.out, t)) << command[0];
    }
    // The text of check too, apart from where the points start.
    const RunResult z = velmora_las(dir, {"check", "a.laz"}), s = velmora_las(dir, {"check", "a.las"});
    // Removes the offset clause from a check layout line. For example, "header size 227, offset to
    // points 327, 1065 points" becomes "header size 227, 1065 points", since the LASzip VLR moves
    // where the points start.
    const auto without_offset = [](std::string text) {
        const size_t at = text.find(", offset to points ");
        if (at != std::string::npos)
            text.erase(at, text.find(',', at + 2) - at);
        return text;
    };
    if (t.same_header) {
        EXPECT_EQ(without_offset(replaced(z.out, "a.laz", "a.las")), without_offset(s.out));
    }
    // Compares against the bytes read before any command ran, so a write by any of the four runs
    // is caught, not just one by the last run.
    EXPECT_TRUE(read_file(dir / "a.laz") == laz) << "check, info or a dry run wrote to the file";
}

// Runs a real update on both copies. It then requires that only the header's count and extent
// bytes change in the LAZ file, and that a second update finds nothing left to write.
TEST_P(LazTwin, UpdateWritesTheTwinsHeaderFieldsAndLeavesThePointsAlone)
{
    const Twin &t = GetParam();
    TempDir dir;
    const std::string laz = read_file(laz_dir + t.laz);
    write_file(dir / "a.laz", laz);
    write_file(dir / "a.las", read_file(std::string(TEST_DATA_DIR) + "/" + t.twin));
    // Each copy is updated from its own records. Where the headers match, both summaries must be
    // the same apart from the name.
    const RunResult z = velmora_las(dir, {"update", "a.laz"}), s = velmora_las(dir, {"update", "a.las"});
    if (t.same_header) {
        EXPECT_EQ(replaced(z.out, "a.laz", "a.las"), s.out);
    }
    EXPECT_EQ(z.status, s.status);
    // Updated, both hold the fields their records give.
    if (!t.same_header) {
        const Json zj = Json::parse(velmora_las(dir, {"check", "--json", "a.laz"}).out);
        const Json sj = Json::parse(velmora_las(dir, {"check", "--json", "a.las"}).out);
        EXPECT_EQ(zj[0]["stated"], sj[0]["stated"]);
    }
    const std::string after = read_file(dir / "a.laz");
    // Update rewrites the file in place. A change in size would mean the points or the VLRs moved.
    ASSERT_EQ(after.size(), laz.size());
    // Only the owned header bytes may change: 107-130, 179-226, 247-374.
    for (size_t at = 0; at < laz.size(); ++at) {
        const bool owned = (at >= 107 && at < 131) || (at >= 179 && at < 227) || (at >= 247 && at < 375);
        if (!owned && after[at] != laz[at]) {
            ADD_FAILURE() << "byte " << at << " changed";
            // Stops at the first changed byte, so a broken update reports one failure instead of
            // thousands.
            break;
        }
    }
    // A second update must find nothing to change. This holds only if the first update wrote every
    // field the records give.
    EXPECT_EQ(velmora_las(dir, {"update", "a.laz"}).out, "a.laz: unchanged\n0 updated, 1 unchanged, 0 refused\n");
}

// Decompresses each sample and compares the point records with its twin's in every row. The whole
// file is compared only where whole_file is set. The output is then checked by velmora-las itself,
// and no temporary file may remain.
TEST_P(LazTwin, DecompressGivesTheTwinsRecords)
{
    const Twin &t = GetParam();
    TempDir dir;
    write_file(dir / "a.laz", read_file(laz_dir + t.laz));
    const std::string twin = read_file(std::string(TEST_DATA_DIR) + "/" + t.twin);
    // The output name is new in the folder, so the run also shows that decompress creates its
    // output rather than needing one to exist already.
    const RunResult r = velmora_las(dir, {"decompress", "a.laz", "out.las"});
    // Without a zero status the output may be missing, so the test stops here rather than reading
    // it.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string out = read_file(dir / "out.las");
    // las_point_records is applied to both files, so differences in header or VLRs do not count
    // here. Only the records must be equal.
    EXPECT_TRUE(las_point_records(out) == las_point_records(twin));
    if (t.whole_file) {
        EXPECT_TRUE(out == twin) << "not the twin byte for byte";
    }
    // The output is a LAS file that velmora-las reads as such, with the twin's figures.
    const RunResult o = velmora_las(dir, {"check", "--json", "out.las"});
    // The twin is copied into the same folder, so both check runs work the same way under a name
    // of their own.
    write_file(dir / "twin.las", twin);
    const RunResult w = velmora_las(dir, {"check", "--json", "twin.las"});
    // comparable() drops the VLR list and the compression fields. The decompressed file may
    // therefore carry VLRs that differ from the twin's, as long as the figures read from the
    // records agree.
    EXPECT_EQ(comparable(o.out, t), comparable(w.out, t));
    // Any name other than these three would be a temporary file that decompress left behind.
    EXPECT_EQ(other_files(dir, {"a.laz", "out.las", "twin.las"}), std::vector<std::string>{});
}

// Each instance is named after its sample file through test_name_of, so a failing row is
// identified by its file.
INSTANTIATE_TEST_SUITE_P(Samples, LazTwin, testing::ValuesIn(twins),
                         [](const testing::TestParamInfo<Twin> &p) { return test_name_of(p.param.laz); });

// A header that understates its own size does not move the VLRs into it:
// the LAZ file and its twin, both with HeaderSize 20 bytes short, get the
// same finding and the same figures, and the LAZ file's points still decode.
TEST(LazTwinHeaderSize, AShortHeaderSizeIsTheSameFindingForBothTwins)
{
    TempDir dir;
    std::string laz = read_file(laz_dir + "loadersgl_pdrf6-1.4.laz");
    std::string las = read_file(laz_dir + "loadersgl_pdrf6-1.4.las");
    // Offset 94 is the LAS HeaderSize field, 16 bits wide. Writing 355 into a 1.4 file makes the
    // header 20 bytes smaller than its fixed 375-byte block, in both copies.
    patch_u16(laz, 94, 355);
    patch_u16(las, 94, 355);
    write_file(dir / "a.laz", laz);
    write_file(dir / "a.las", las);
    const RunResult z = velmora_las(dir, {"check", "a.laz"}), s = velmora_las(dir, {"check", "a.las"});
    // Both copies must fail check on the same finding. Neither may treat the 20 bytes as the start
    // of its VLRs.
    EXPECT_EQ(z.status, 1);
    EXPECT_EQ(s.status, 1);
    // The finding belongs on the output stream. The error stream stays empty because the file is
    // still read.
    EXPECT_EQ(z.err, "");
    EXPECT_NE(s.out.find("a.las: error: header size 355 is smaller than the 375-byte header block\n"), std::string::npos)
        << s.out;
    // The LAZ file's points start after its LASzip VLR, 100 bytes later.
    EXPECT_EQ(replaced(replaced(z.out, "a.laz", "a.las"), "offset to points 1297", "offset to points 1197"), s.out);
    const RunResult d = velmora_las(dir, {"decompress", "a.laz", "out.las"});
    EXPECT_EQ(d.status, 0) << d.err;
    // The shortened HeaderSize must not stop the points from decoding. Their records must still
    // equal the twin's.
    EXPECT_EQ(las_point_records(read_file(dir / "out.las")), las_point_records(las));
}

// Samples without a twin: the records decompress writes hash to the manifest's figure.
struct Hashed {
    const char *laz;
    const char *sha256;
};

// The digests are compared as exact lowercase hex strings, so a digest written in upper case here
// would fail.
const Hashed hashed[] = {
    {"lazperf_autzen_trim.laz", "f4eb6d80bf1fa507ffdcdaa73606d09041982659a50ee3895957e0b2b347f54b"},
    {"pdal_lone-star-split-1.laz", "b3703e49ad62933cd3a1363fb6547d79e01b8a7b5fc55f8d2d4b7f019215d8ed"},
    {"gen_autzen_trim_7.laz", "abe6e3290b015121a5b1202770ad01128866a60d95508239f442556698360881"},
    {"copcjs_ellipsoid-1.4.laz", "55166e53a2de04ccf2866757203e71a131f9f5c2623684680e2e118ef5c176a7"},
    {"copcjs_ellipsoid.copc.laz", "f441db6de8fe6d198cbdbe9b16c372b229f6e31f392e81e4a6918a9e669c0746"},
    {"laspy_simple.copc.laz", "361eda6829430490b1bba3a2665408642d16211f6c349b2f11edf451c8164422"},
    {"pdal_autzen_clip_native.copc.laz", "7ac65a4ee0e592bd4f74b72e46f94c501764716a8b5908b26e6088f669ff8193"},
};

void PrintTo(const Hashed &h, std::ostream *os) { *os << h.laz; }

class LazHashed : public testing::TestWithParam<Hashed> {};

TEST_P(LazHashed, DecompressedRecordsHashToTheManifest)
{
    const Hashed &h = GetParam();
    TempDir dir;
    // The program is run directly on the sample in the data folder, through an absolute path. Only
    // the output goes to the temporary folder, and decompress must not modify its input.
    const RunResult r = run_program({VELMORA_LAS_EXE, "decompress", laz_dir + h.laz, (dir / "out.las").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The header and VLRs of the output are left out of the hash, so only the decoded points are
    // pinned.
    EXPECT_EQ(sha256_hex(las_point_records(read_file(dir / "out.las"))), h.sha256);
}

INSTANTIATE_TEST_SUITE_P(Samples, LazHashed, testing::ValuesIn(hashed),
                         [](const testing::TestParamInfo<Hashed> &p) { return test_name_of(p.param.laz); });

// The same figures on 1, 2 and 4 threads.
TEST(VelmoraLaz, ThreadsDoNotChangeAByte)
{
    // The autzen sample is used here, presumably because it has several chunks, so the thread
    // counts can differ in how the chunks are decoded.
    TempDir dir;
    write_file(dir / "a.laz", read_file(laz_dir + "lazperf_autzen_trim.laz"));
    std::string first;
    // Each entry is a NAME=value pair passed to run_program as environment, setting the thread
    // count for that run alone.
    for (const char *threads : {"VELMORA_LAZ_THREADS=1", "VELMORA_LAZ_THREADS=2", "VELMORA_LAZ_THREADS=4"}) {
        const RunResult r = run_program({VELMORA_LAS_EXE, "info", "--json", "a.laz"}, dir.path.string(), {threads});
        EXPECT_EQ(r.status, 0);
        // The first run's output becomes the reference, and the later runs must match it byte for
        // byte.
        if (first.empty())
            first = r.out;
        EXPECT_EQ(r.out, first) << threads;
    }
}

// ---------------------------------------------------------------------------
// Damaged copies of gen_simple1_1_c500.laz (3 chunks of 500, 500 and 65
// points; the chunk table at 15918) and of gen_pdrf6-1.4_c300.laz (layered).

const std::string layout_simple =
    "@: LAS 1.1, point format 1, record length 28, header size 227, offset to points 327, 1065 points\n";

struct Damage {
    // The test's name, which is also the name of its gtest instance.
    const char *name;
    // Takes the sample's bytes and returns the damaged copy. It works on a copy passed by value,
    // so the sample itself is never changed.
    std::string (*make)(std::string);
    // The file name in the laz folder that make is applied to.
    const char *source;
    const char *check_out;  // '@' is the file's name
    // The update refusal expected on the error stream, with '@' for the file's name. A null here
    // means update must instead report the file as unchanged.
    const char *update_err;
};

// Keeps 12918 bytes, 3000 fewer than the chunk table's offset of 15918. The cut falls in the
// second chunk, after 358 of its 500 points, which gives 500 + 358 = 858 decoded points.
std::string cut_in_second_chunk(std::string s) { return s.substr(0, 12918); }
std::string flipped_in_first_chunk(std::string s)
{
    // 327 is the offset to points, and 8 more bytes step over the chunk table pointer stored
    // there. The flip then lands 2000 bytes into the first chunk's compressed data.
    s[327 + 8 + 2000] ^= 0x55;
    return s;
}
std::string table_removed(std::string s)
{
    // Zeroes the 64-bit chunk table offset at the start of the point data. The chunks themselves
    // stay intact, so they can still be found in sequence.
    patch_i64(s, 327, 0);
    return s;
}
std::string table_past_the_end(std::string s)
{
    // For the 15935-byte sample this writes 16035, the figure quoted in the expected finding.
    patch_i64(s, 327, int64_t(s.size()) + 100);
    return s;
}
// The first layer size of the first chunk of the layered sample (its points
// start at 1297, records of 34 bytes) points far past the chunk.
std::string layer_past_its_chunk(std::string s)
{
    // 1297 is the start of the points, 8 the table pointer, 34 the raw first record and 4 the
    // chunk's point count. 0x7fffff equals 8388607, the layer size quoted in the refusal.
    patch_u32(s, 1297 + 8 + 34 + 4, 0x7fffff);
    return s;
}

// Rows with a null check_out are held only to the exit status, not to the exact check text. The
// two table rows expect no update refusal, because the chunks are found in sequence and their
// points match the header.
const Damage damages[] = {
    {"CutInsideTheSecondChunk", cut_in_second_chunk, "gen_simple1_1_c500.laz",
     "@: error: the chunk table's offset 15918 lies past the end of the file (12918 bytes); the chunks were found one "
     "after the other\n"
     "@: error: chunk 2 of 3: the compressed bytes end after 358 of 500 points\n"
     "@: error: chunk 3 of 3 not read: where they start is unknown after a damaged chunk\n"
     "@: error: points: header 1065, decoded 858\n"
     "@: error: point count: header 1065, records 858; it may be truncated\n"
     "@: error: points by return: header 925 114 21 5 0, records 736 97 21 4 0\n"
     "@: error: max X: header 638982.55, records 638972.01, 1054 steps of 0.01\n"
     "@: error: max Y: header 853535.43, records 852938.16, 59727 steps of 0.01\n"
     "@: 8 findings\n",
     "velmora-las: @: decodes 858 of the 1065 points its header states (chunk 2 of 3: the compressed bytes end after "
     "358 of 500 points) (--accept-fewer updates it anyway)\n"},
    {"FlippedByteInAChunk", flipped_in_first_chunk, "gen_simple1_1_c500.laz", nullptr,
     "velmora-las: @: decodes 906 of the 1065 points its header states (chunk 1 of 3: the compressed data is corrupt "
     "after 341 of 500 points) (--accept-fewer updates it anyway)\n"},
    {"ChunkTableRemoved", table_removed, "gen_simple1_1_c500.laz",
     "@: error: the chunk table is missing (its offset is 0); the chunks were found one after the other\n@: 1 finding\n",
     nullptr},
    {"ChunkTablePastTheEnd", table_past_the_end, "gen_simple1_1_c500.laz",
     "@: error: the chunk table's offset 16035 lies past the end of the file (15935 bytes); the chunks were found one after "
     "the other\n@: 1 finding\n",
     nullptr},
    {"LayerPastItsChunk", layer_past_its_chunk, "gen_pdrf6-1.4_c300.laz", nullptr,
     "velmora-las: @: decodes 724 of the 1024 points its header states (chunk 1 of 4: the channel, returns and XY "
     "layer (8388607 bytes) runs past the end of the chunk (9998 bytes)) (--accept-fewer updates it anyway)\n"},
};

void PrintTo(const Damage &d, std::ostream *os) { *os << d.name; }

class DamagedLaz : public testing::TestWithParam<Damage> {};

// check names the damage; update refuses (or, where the table alone is
// lost, writes nothing, as the points agree); decompress refuses without
// touching an earlier output; the damaged file stays as it was.
TEST_P(DamagedLaz, FindingsAndRefusalsLeaveTheFilesAsTheyWere)
{
    // Applies the row's damage, then runs check, update and, where update refuses, decompress. The
    // damaged file, an existing output and the folder's file list must all come out as they were.
    const Damage &d = GetParam();
    TempDir dir;
    const std::string bytes = d.make(read_file(laz_dir + d.source));
    write_file(dir / "bad.laz", bytes);
    // Existing content for the output file, which every refusing decompress must leave exactly as
    // it found it.
    write_file(dir / "out.las", "an earlier output");
    const RunResult check = velmora_las(dir, {"check", "bad.laz"});
    // Every damage counts as a finding, so check exits with status 1. It still reads the file, so
    // its error stream stays empty.
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "");
    if (d.check_out != nullptr) {
        // The layout line is prefixed only for the simple sample. The layered row has no
        // check_out, so its prefix is never used.
        const std::string layout = std::string(d.source) == "gen_simple1_1_c500.laz" ? layout_simple : "";
        EXPECT_EQ(check.out, replaced(layout + d.check_out, "@", "bad.laz"));
    }
    const RunResult update = velmora_las(dir, {"update", "bad.laz"});
    if (d.update_err != nullptr) {
        EXPECT_EQ(update.status, 1);
        EXPECT_EQ(update.err, replaced(d.update_err, "@", "bad.laz"));
        EXPECT_EQ(update.out, "0 updated, 0 unchanged, 1 refused\n");
        // Decompress is tried only where update refuses, because only then are the points short.
        // Its refusal must point the user to --accept-fewer.
        const RunResult decompress = velmora_las(dir, {"decompress", "bad.laz", "out.las"});
        EXPECT_EQ(decompress.status, 1);
        EXPECT_EQ(decompress.out, "");
        EXPECT_NE(decompress.err.find("(--accept-fewer writes the points that decode)"), std::string::npos)
            << decompress.err;
        EXPECT_EQ(read_file(dir / "out.las"), "an earlier output");
    } else {
        // A lost or misplaced table alone leaves the points intact and matching the header, so
        // update has nothing to write and reports the file as unchanged.
        EXPECT_EQ(update.out, "bad.laz: unchanged\n0 updated, 1 unchanged, 0 refused\n");
    }
    EXPECT_TRUE(read_file(dir / "bad.laz") == bytes) << "the damaged file was written";
    // A leftover temporary file, from update or from decompress, would show up as a third name
    // here.
    EXPECT_EQ(other_files(dir, {"bad.laz", "out.las"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Copies, DamagedLaz, testing::ValuesIn(damages),
                         [](const testing::TestParamInfo<Damage> &p) { return std::string(p.param.name); });

// The damage findings as JSON objects: their codes in order, and the
// figures of the LAZ ones.
TEST(DamagedLazCodes, EachFindingHasItsCodeAndFigures)
{
    // Builds the damaged copy in a folder of its own and returns the findings array of the first,
    // and only, file in the JSON report.
    const auto findings_of = [](const Damage &d) {
        TempDir dir;
        write_file(dir / "bad.laz", d.make(read_file(laz_dir + d.source)));
        return Json::parse(velmora_las(dir, {"check", "--json", "bad.laz"}).out)[0]["findings"];
    };
    // damages[0] is the cut copy and damages[2] the removed table. Reordering the damages table
    // would make these lookups test the wrong copies.
    const Json cut = findings_of(damages[0]);
    std::vector<std::string> codes;
    for (const Json &f : cut)
        codes.push_back(f["code"]);
    // The eight codes follow the eight text findings of the cut copy in the same order. The two
    // "extent" findings are the max X and the max Y.
    EXPECT_EQ(codes, std::vector<std::string>({"laz-table", "laz-chunk", "laz-chunks-unread", "laz-points", "point-count",
                                               "return-count", "extent", "extent"}));
    // The fields repeat the text's figures: chunk 2 decoded 358 of 500 points, chunk 3 of 3 was
    // not read, and 858 of the header's 1065 points were decoded.
    EXPECT_EQ(cut[0]["chunks_found"], "in sequence");
    EXPECT_EQ(cut[1]["chunk"], 2);
    EXPECT_EQ(cut[1]["decoded"], 358);
    EXPECT_EQ(cut[1]["points"], 500);
    EXPECT_EQ(cut[2]["first"], 3);
    EXPECT_EQ(cut[2]["last"], 3);
    EXPECT_EQ(cut[2]["chunks"], 3);
    EXPECT_EQ(cut[3]["header"], 1065);
    EXPECT_EQ(cut[3]["decoded"], 858);
    // A removed table alone gives exactly one finding, an error under the same code that the cut
    // copy's first finding uses.
    const Json removed = findings_of(damages[2]);
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0]["code"], "laz-table");
    EXPECT_EQ(removed[0]["severity"], "error");
}

// With --accept-fewer, decompress writes the points that decode and says
// how many are missing.
TEST(DamagedLaz, AcceptFewerWritesThePointsThatDecode)
{
    TempDir dir;
    const std::string laz = read_file(laz_dir + "gen_simple1_1_c500.laz");
    write_file(dir / "cut.laz", cut_in_second_chunk(laz));
    // --accept-fewer turns the refusal into a written file. The summary reports the shortfall of
    // 1065 - 858 = 207 points together with the chunk's reason.
    const RunResult r = velmora_las(dir, {"decompress", "--accept-fewer", "cut.laz", "cut.las"});
    EXPECT_EQ(r.out, "cut.laz: 858 points written to cut.las, 207 fewer than its header states (chunk 2 of 3: the "
                     "compressed bytes end after 358 of 500 points)\n");
    EXPECT_EQ(r.status, 0);
    const std::string twin_records = las_point_records(read_file(las_dir + "laspy_simple1_1.las"));
    const std::string out = read_file(dir / "cut.las");
    // The LAS 1.1 header is 227 bytes. The comparison takes everything after it, so the output
    // must hold no VLR there and exactly 858 records of 28 bytes each.
    EXPECT_TRUE(out.substr(227) == twin_records.substr(0, 858 * 28)) << "the first 858 records of the twin";
}

// update --accept-fewer writes a count only where it reads back: not from
// the points of a chunk that did not decode whole (a file cut inside its
// second chunk), but where the file is cut where a chunk ends: the count
// written is then the points of the whole chunks, and they read back.
TEST(DamagedLaz, AcceptFewerWritesOnlyACountThatReadsBack)
{
    TempDir dir;
    const std::string laz = read_file(laz_dir + "gen_simple1_1_c500.laz");
    const std::string cut_inside = cut_in_second_chunk(laz);
    write_file(dir / "cut.laz", cut_inside);
    // The cut copy decodes 858 points, but 858 is not a whole number of chunks. Even
    // --accept-fewer must refuse, and the message offers decompress instead.
    const RunResult refused = velmora_las(dir, {"update", "--accept-fewer", "cut.laz"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "0 updated, 0 unchanged, 1 refused\n");
    EXPECT_EQ(refused.err, "velmora-las: cut.laz: decodes 858 of the 1065 points its header states (chunk 2 of 3: "
                           "the compressed bytes end after 358 of 500 points); a count of 858 would not read back "
                           "from its chunks (decompress --accept-fewer writes the points that decode into a new LAS "
                           "file)\n");
    EXPECT_TRUE(read_file(dir / "cut.laz") == cut_inside);

    // Gives the compressed size of each chunk in the intact sample, used here to cut the file
    // exactly at the end of a chunk.
    const std::vector<uint32_t> bytes = laz_chunk_bytes(laz_dir + "gen_simple1_1_c500.laz");
    // Keeps the header, the VLRs, the 8-byte table pointer and the first two chunks whole. The
    // third chunk and the table are dropped, which leaves 2 × 500 = 1000 points that decode
    // completely.
    write_file(dir / "two.laz", laz.substr(0, laz_point_data_offset(laz) + 8 + bytes[0] + bytes[1]));
    const RunResult updated = velmora_las(dir, {"update", "--accept-fewer", "two.laz"});
    EXPECT_EQ(updated.status, 0) << updated.err;
    // Only the updated count is checked. Other lines may follow in the summary, such as the
    // extents and the return counts.
    EXPECT_NE(updated.out.find("two.laz: point count 1065 -> 1000\n"), std::string::npos) << updated.out;
    const RunResult check = velmora_las(dir, {"check", "two.laz"});
    // After the update, the file must read back without any finding about decoded points or the
    // point count.
    EXPECT_EQ(check.out.find("decoded"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("point count"), std::string::npos) << check.out;
}

// The header's point count and the chunk table disagree: check reports it;
// update and decompress refuse, naming both figures, whatever the header
// says (reading by the header's count alone would drop points silently),
// and leave the file and an earlier output as they were.
struct Disagreement {
    // The instance name. Each row builds its whole file through make, with no argument.
    const char *name;
    std::string (*make)();
    // Only this line has to appear in check's output. Other findings may come before or after it.
    const char *finding;  // check's line about the table
    // The same reason appears in update's and in decompress's refusal, with and without
    // --accept-fewer.
    const char *reason;   // update's and decompress's refusal
};

// 1,065 points in three chunks of 500, 500 and 65; the header lowered to 1,000.
std::string header_count_lowered()
{
    std::string s = read_file(laz_dir + "gen_simple1_1_c500.laz");
    // Offset 107 is the LAS 1.1 point count. Lowering it to 1000 leaves the three chunks and their
    // table as they were.
    patch_u32(s, 107, 1000);
    return s;
}
// The same chunks as variable chunks: the table lists 500, 500 and 65.
std::string variable_table_holds_more()
{
    std::string s = header_count_lowered();
    // In the LASzip VLR payload, +12 is the chunk size. All ones marks variable chunks, which are
    // then read from the table's own point counts, as the row's finding says.
    patch_u32(s, laszip_vlr_payload(s) + 12, 0xFFFFFFFFu);
    const uint64_t data = laz_point_data_offset(s);
    const std::vector<uint32_t> bytes = laz_chunk_bytes(laz_dir + "gen_simple1_1_c500.laz");
    // The table goes directly after the third chunk. The file is cut there, and a new variable
    // table is appended that lists each chunk's point count and byte size.
    const uint64_t table = data + 8 + bytes[0] + bytes[1] + bytes[2];
    return s.substr(0, table) + encode_chunk_table({{500, bytes[0]}, {500, bytes[1]}, {65, bytes[2]}}, true);
}

// With fixed chunks, 1000 points in chunks of 500 make 2, yet the table lists 3. With variable
// chunks the table's 500 + 500 + 65 = 1065 points exceed the header's 1000.
const Disagreement disagreements[] = {
    {"HeaderCountBelowFixedChunks", header_count_lowered,
     "the chunk table lists 3 chunks, but 1000 points in chunks of 500 make 2; the chunks were found one after the "
     "other",
     "the chunk table lists 3 chunks, but 1000 points in chunks of 500 make 2; the header's point count and the chunk "
     "table disagree"},
    {"HeaderCountBelowVariableChunks", variable_table_holds_more,
     "the chunk table holds 1065 points, more than the header's 1000; the chunks were read as the table lists them",
     "the chunk table holds 1065 points, more than the header's 1000; the header's point count and the chunk table "
     "disagree"},
};

void PrintTo(const Disagreement &d, std::ostream *os) { *os << d.name; }

class HeaderAndTableDisagree : public testing::TestWithParam<Disagreement> {};

TEST_P(HeaderAndTableDisagree, CheckReportsItUpdateAndDecompressRefuse)
{
    const Disagreement &d = GetParam();
    TempDir dir;
    const std::string bytes = d.make();
    write_file(dir / "bad.laz", bytes);
    write_file(dir / "out.las", "an earlier output");
    const RunResult check = velmora_las(dir, {"check", "bad.laz"});
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.out.find(std::string("bad.laz: error: ") + d.finding + "\n"), std::string::npos) << check.out;
    const std::string refusal = std::string("velmora-las: bad.laz: ") + d.reason + "\n";
    // --accept-fewer does not override this refusal. A count that disagrees with the table is not
    // a shortfall of decoded points.
    for (const char *accept : {"--dry-run", "--accept-fewer"}) {
        const RunResult update = velmora_las(dir, {"update", accept, "bad.laz"});
        EXPECT_EQ(update.status, 1) << accept;
        EXPECT_EQ(update.err, refusal) << accept;
        // A dry run uses "would be updated" in its summary. The refused count is 1 either way.
        EXPECT_EQ(update.out, std::string(accept) == "--dry-run" ? "0 would be updated, 0 unchanged, 1 refused\n"
                                                                 : "0 updated, 0 unchanged, 1 refused\n")
            << accept;
    }
    // args[1] is the LAZ name or the --accept-fewer flag, and it labels which of the two runs
    // failed.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"decompress", "bad.laz", "out.las"},
                                                  {"decompress", "--accept-fewer", "bad.laz", "out.las"}}) {
        const RunResult decompress = velmora_las(dir, args);
        EXPECT_EQ(decompress.status, 1) << args[1];
        EXPECT_EQ(decompress.out, "") << args[1];
        EXPECT_EQ(decompress.err, refusal) << args[1];
    }
    // Four refusals in a row must still leave the existing output's content untouched.
    EXPECT_EQ(read_file(dir / "out.las"), "an earlier output");
    EXPECT_TRUE(read_file(dir / "bad.laz") == bytes) << "the file was written";
    EXPECT_EQ(other_files(dir, {"bad.laz", "out.las"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Copies, HeaderAndTableDisagree, testing::ValuesIn(disagreements),
                         [](const testing::TestParamInfo<Disagreement> &p) { return std::string(p.param.name); });

// update --accept-fewer never writes a count the chunk table cannot hold:
// with a damaged middle chunk of fixed-size chunks, the points after it
// would no longer be found. It refuses and says
// how to keep the points that decode; decompress --accept-fewer keeps them.
TEST(DamagedLaz, AcceptFewerNeverWritesACountTheChunksCannotHold)
{
    TempDir dir;
    std::string bytes = read_file(laz_dir + "gen_pdrf6-1.4_c300.laz");
    // The compressed size of each chunk, used to step over chunk 1 and reach the second chunk's
    // first layer size.
    const std::vector<uint32_t> chunk_bytes = laz_chunk_bytes(laz_dir + "gen_pdrf6-1.4_c300.laz");
    // Chunk 2's first layer size (after its raw first point and its point count).
    patch_u32(bytes, 1297 + 8 + chunk_bytes[0] + 34 + 4, 0x7fffff);
    write_file(dir / "mid.laz", bytes);
    const RunResult update = velmora_las(dir, {"update", "--accept-fewer", "mid.laz"});
    EXPECT_EQ(update.status, 1);
    EXPECT_EQ(update.out, "0 updated, 0 unchanged, 1 refused\n");
    // 724 is 1024 less chunk 2's 300 points: chunks 1, 3 and 4 decode. With fixed 300-point
    // chunks, no count of 724 can skip a middle chunk, so update refuses.
    EXPECT_EQ(update.err,
              "velmora-las: mid.laz: decodes 724 of the 1024 points its header states (chunk 2 of 4: the channel, "
              "returns and XY layer (8388607 bytes) runs past the end of the chunk (10033 bytes)); a count of 724 "
              "would not read back from its chunks (decompress --accept-fewer writes the points that decode into a "
              "new LAS file)\n");
    EXPECT_TRUE(read_file(dir / "mid.laz") == bytes) << "the file was written";
    // The LAS written here has no chunks. There, a count of 724 reads back, so an update with
    // --accept-fewer rewrites it and check then finds nothing.
    const RunResult kept = velmora_las(dir, {"decompress", "--accept-fewer", "mid.laz", "mid.las"});
    EXPECT_EQ(kept.status, 0) << kept.err;
    const RunResult count = velmora_las(dir, {"update", "--accept-fewer", "mid.las"});
    EXPECT_NE(count.out.find("mid.las: point count 1024 -> 724\n"), std::string::npos) << count.out;
    EXPECT_EQ(velmora_las(dir, {"check", "mid.las"}).status, 0);
}

// A byte flipped inside the XY layer of a layered chunk (the second of
// gen_test1_4_c300.laz, its layers from 4928 on): the reason names that
// layer, though the scan angle layer, which it tells when to read, runs out
// first. check reports the damaged chunk and what its points make of the
// header; update refuses; decompress refuses and leaves an earlier output,
// and with --accept-fewer writes the points before the damage showed.
TEST(DamagedLaz, AFlippedXYLayerByteDamagesItsChunkForEveryCommand)
{
    TempDir dir;
    std::string bytes = read_file(laz_dir + "gen_test1_4_c300.laz");
    // Flips one byte 544 bytes into the second chunk's layers, which start at 4928. This is the
    // case the comment above describes.
    bytes[4928 + 544] ^= 0x55;
    write_file(dir / "bad.laz", bytes);
    write_file(dir / "out.las", "an earlier output");
    // The reason is shared by check, update and both decompress runs. Each run must quote it
    // unchanged.
    const std::string reason =
        "chunk 2 of 4: the channel, returns and XY layer holds corrupt data, at point 155 of the chunk";
    const RunResult check = velmora_las(dir, {"check", "bad.laz"});
    // Chunk 2 keeps 154 of its 300 points, so 1000 - 146 = 854 are decoded. The records decoded
    // before the damage showed carry stray return numbers, extents and a GPS time that is not a
    // number, and these are all reported.
    EXPECT_EQ(check.out,
              "bad.laz: LAS 1.4, point format 6, record length 30, header size 375, offset to points 2399, 1000 points\n"
              "bad.laz: error: " + reason + "; 154 of 300 points decoded\n"
              "bad.laz: error: points: header 1000, decoded 854\n"
              "bad.laz: error: point count: header 1000, records 854; it may be truncated\n"
              "bad.laz: error: points by return: header 974 23 2 1 0 0 0 0 0 0 0 0 0 0 0, records 811 23 2 3 2 0 0 0 0 0 0 0 "
              "1 5 5\n"
              "bad.laz: error: min X: header 1694038.44563770, records 1693813.00733664, 193590107.21 steps of "
              "0.00000116451354\n"
              "bad.laz: error: max Y: header 1816497.97626283, records 1816823.01892212, 279123970.68 steps of "
              "0.000001164510015\n"
              "bad.laz: error: min Y: header 1816492.70627043, records 1815742.56955630, 644165103.32 steps of "
              "0.000001164510015\n"
              "bad.laz: error: max Z: header 5599.06968645454, records 9090.38804640004, 3480378708.3 steps of "
              "0.000001003143236\n"
              "bad.laz: warning: 2 records with return number 0 (counted in no return)\n"
              "bad.laz: warning: 12 records with a return number above its number of returns\n"
              "bad.laz: warning: 1 record with a GPS time that is not a number (left out of the GPS time range)\n"
              "bad.laz: 8 findings\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 1);
    const RunResult update = velmora_las(dir, {"update", "bad.laz"});
    EXPECT_EQ(update.out, "0 updated, 0 unchanged, 1 refused\n");
    EXPECT_EQ(update.err, "velmora-las: bad.laz: decodes 854 of the 1000 points its header states (" + reason +
                              ") (--accept-fewer updates it anyway)\n");
    EXPECT_EQ(update.status, 1);
    const RunResult decompress = velmora_las(dir, {"decompress", "bad.laz", "out.las"});
    EXPECT_EQ(decompress.out, "");
    EXPECT_EQ(decompress.err, "velmora-las: bad.laz: " + reason + " (--accept-fewer writes the points that decode)\n");
    EXPECT_EQ(decompress.status, 1);
    EXPECT_EQ(read_file(dir / "out.las"), "an earlier output");
    const RunResult fewer = velmora_las(dir, {"decompress", "--accept-fewer", "bad.laz", "fewer.las"});
    // 146 is the shortfall, 1000 - 854.
    EXPECT_EQ(fewer.out, "bad.laz: 854 points written to fewer.las, 146 fewer than its header states (" + reason + ")\n");
    EXPECT_EQ(fewer.err, "");
    EXPECT_EQ(fewer.status, 0);
    const std::string twin = las_point_records(read_file(las_dir + "laspy_test1_4.las"));
    const std::string written = read_file(dir / "fewer.las");
    // The header and VLRs up to the points, less the LASzip VLR (54 + 40 bytes), then the points.
    ASSERT_EQ(written.size(), 2399 - 94 + 854 * 30u);
    const std::string records = written.substr(2399 - 94);
    // The 854 records are 300 from chunk 1, 154 from chunk 2 and 400 from chunks 3 and 4. Written
    // records from 454 on must therefore equal the twin's records from 600 on.
    EXPECT_TRUE(records.substr(0, 300 * 30) == twin.substr(0, 300 * 30)) << "the first chunk, exactly";
    EXPECT_TRUE(records.substr(454 * 30) == twin.substr(600 * 30)) << "the last two chunks, exactly";
    EXPECT_TRUE(read_file(dir / "bad.laz") == bytes);
    EXPECT_EQ(other_files(dir, {"bad.laz", "out.las", "fewer.las"}), std::vector<std::string>{});
}

// A layered file whose table is lost: its chunks cannot be found, which
// check reports and update and decompress refuse.
TEST(DamagedLaz, LayeredFileWithoutItsTable)
{
    TempDir dir;
    std::string bytes = read_file(laz_dir + "gen_pdrf6-1.4_c300.laz");
    // Zeroes the table pointer at the start of the points. Unlike the simple sample's chunks, the
    // layered chunks are not found in sequence, and 0 points decode.
    patch_i64(bytes, 1297, 0);
    write_file(dir / "l.laz", bytes);
    const RunResult check = velmora_las(dir, {"check", "l.laz"});
    EXPECT_EQ(check.out, "l.laz: LAS 1.4, point format 6, record length 34, header size 375, offset to points 1297, "
                         "1024 points\n"
                         "l.laz: error: the chunk table is missing (its offset is 0); the chunks cannot be found without it\n"
                         "l.laz: error: points: header 1024, decoded 0\n"
                         "l.laz: 2 findings\n");
    EXPECT_EQ(check.status, 1);
    const Json j = Json::parse(velmora_las(dir, {"check", "--json", "l.laz"}).out)[0];
    EXPECT_EQ(j["findings"][0]["code"], "laz-table-lost");
    EXPECT_EQ(j["findings"][1]["code"], "laz-points");
    const std::string reason = "the chunk table is missing (its offset is 0); its chunks cannot be found without it";
    // Even --accept-fewer refuses, because no point decodes.
    const RunResult update = velmora_las(dir, {"update", "--accept-fewer", "l.laz"});
    EXPECT_EQ(update.err, "velmora-las: l.laz: " + reason + "\n");
    EXPECT_EQ(update.status, 1);
    const RunResult decompress = velmora_las(dir, {"decompress", "l.laz", "out.las"});
    EXPECT_EQ(decompress.err, "velmora-las: l.laz: " + reason + "\n");
    // The refusal comes before any output exists, so the file is never created.
    EXPECT_FALSE(fs::exists(dir / "out.las"));
    EXPECT_TRUE(read_file(dir / "l.laz") == bytes);
}

// ---------------------------------------------------------------------------
// Refusals: one line on the error stream, the reader's reason.

struct Refusal {
    const char *name;
    std::string (*make)();
    const char *reason;
};

// Reads a sample and overwrites one 16-bit field at an offset into its LASzip VLR payload, giving
// the variants in the refusal table below.
std::string with_vlr_field(const char *sample, size_t field, uint16_t value)
{
    std::string s = read_file(laz_dir + sample);
    patch_u16(s, laszip_vlr_payload(s) + field, value);
    return s;
}

// Going by the reasons they produce, +0 is the compressor, +34 + 4 the first item's version and
// +34 + 6 the second item's type.
const Refusal refusals[] = {
    {"Compressor1", [] { return with_vlr_field("gen_simple1_1_c500.laz", 0, 1); },
     "compressor 1 (point-wise, without chunks) is not supported"},
    {"ItemVersion1", [] { return with_vlr_field("gen_simple1_1_c500.laz", 34 + 4, 1); },
     "item POINT10 version 1 is not supported (only version 2)"},
    {"UnknownItem", [] { return with_vlr_field("gen_simple1_1_c500.laz", 34 + 6, 77); }, "item type 77 is unknown"},
    {"Waveform", [] { return read_file(laz_dir + "loadersgl_pdrf4-1.3.laz"); },
     "waveform items of point formats 4 and 5 are not supported"},
    {"NoLaszipVlr",
     [] {
         // This is an uncompressed LAS file with no LASzip VLR at all.
         std::string s = read_file(las_dir + "pdal_100-points.las");
         // Sets the top bit of the point format byte at offset 104, which marks the points as
         // compressed, but the file has no LASzip VLR to decode them with.
         s[104] = char(0x83);
         return s;
     },
     "no LASzip VLR (user \"laszip encoded\", record 22204)"},
};

void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class LazRefusal : public testing::TestWithParam<Refusal> {};

// All four commands must stop with the same one-line reason and status 1, including check and
// info. The file, the existing output and the folder's list of names must stay as they were.
TEST_P(LazRefusal, EveryCommandRefusesWithTheReason)
{
    const Refusal &c = GetParam();
    TempDir dir;
    const std::string bytes = c.make();
    write_file(dir / "r.laz", bytes);
    write_file(dir / "out.las", "earlier");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"check", "r.laz"},
                                                {"info", "r.laz"},
                                                {"update", "r.laz"},
                                                {"decompress", "r.laz", "out.las"}}) {
        const RunResult r = velmora_las(dir, args);
        EXPECT_EQ(r.err, std::string("velmora-las: r.laz: ") + c.reason + "\n") << args[0];
        EXPECT_EQ(r.status, 1) << args[0];
    }
    EXPECT_TRUE(read_file(dir / "r.laz") == bytes);
    EXPECT_EQ(read_file(dir / "out.las"), "earlier");
    EXPECT_EQ(other_files(dir, {"r.laz", "out.las"}), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Variants, LazRefusal, testing::ValuesIn(refusals),
                         [](const testing::TestParamInfo<Refusal> &p) { return std::string(p.param.name); });

// Compatibility mode: LAS 1.4 points stored as 1.2 records with their 1.4
// fields in extra bytes are read as those records, with a warning, and
// decompress writes them as stored.
TEST(LazCompatibilityMode, ReadAsTheRecordsItStoresWithAWarning)
{
    TempDir dir;
    std::string bytes = read_file(laz_dir + "lazrs_extra-bytes.laz");
    // The LASzip options field is at +8. Setting it to 1 turns on the compatibility-mode reading
    // that the warning describes.
    patch_u32(bytes, laszip_vlr_payload(bytes) + 8, 1);
    write_file(dir / "c.laz", bytes);
    const std::string warning = "LAS 1.4 points stored in compatibility mode: read as the point format 3 records "
                                "with 27 extra bytes they are stored as";
    // The layout line shows the stored format 3 records of 61 bytes. Because the file is read that
    // way, no finding arises, and the report ends with "ok" and status 0.
    const RunResult check = velmora_las(dir, {"check", "c.laz"});
    EXPECT_EQ(check.out, "c.laz: LAS 1.2, point format 3, record length 61, header size 227, offset to points 1353, "
                         "1065 points\nc.laz: warning: " + warning + "\nc.laz: ok\n");
    EXPECT_EQ(check.err, "");
    EXPECT_EQ(check.status, 0);
    const Json j = Json::parse(velmora_las(dir, {"check", "--json", "c.laz"}).out)[0];
    EXPECT_EQ(j["findings"], Json::array());
    EXPECT_EQ(j["warnings"], Json::array({Json{{"code", "laz-compatibility-mode"}, {"severity", "warning"},
                                               {"message", warning}}}));
    EXPECT_EQ(Json::parse(velmora_las(dir, {"info", "--json", "c.laz"}).out)[0]["laz"]["compatibility_mode"], true);
    const RunResult d = velmora_las(dir, {"decompress", "c.laz", "c.las"});
    EXPECT_EQ(d.status, 0) << d.err;
    // Decompress writes the records as stored, so the output must equal this sample's own twin
    // byte for byte. The flag changes only how the records are described.
    EXPECT_TRUE(read_file(dir / "c.las") == read_file(laz_dir + "lazrs_extra-bytes.las"));
    EXPECT_TRUE(read_file(dir / "c.laz") == bytes);
}

// ---------------------------------------------------------------------------
// decompress: never over its input, never a partial output.

TEST(Decompress, NeverOverItsInputUnderAnyName)
{
    TempDir dir;
    const std::string laz = read_file(laz_dir + "gen_pdal_100-points_c40.laz");
    write_file(dir / "a.laz", laz);
    // A hard link and a symbolic link give the input two more names. Refusing only an equal path
    // string would miss both.
    ASSERT_EQ(link((dir / "a.laz").c_str(), (dir / "hard.las").c_str()), 0);
    fs::create_symlink("a.laz", dir / "soft.las");
    // "./a.laz" differs from the input's spelling only as a string. All four names must be
    // recognised as the same file.
    for (const char *out : {"a.laz", "./a.laz", "hard.las", "soft.las"}) {
        const RunResult r = velmora_las(dir, {"decompress", "a.laz", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find("is the input file itself"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(read_file(dir / "a.laz") == laz);
    // No temporary file may be left behind by any of the four refusals.
    EXPECT_EQ(other_files(dir, {"a.laz", "hard.las", "soft.las"}), std::vector<std::string>{});
}

// As an ordinary user (root writes in any folder).
TEST(Decompress, AnUnwritableFolderLeavesTheEarlierOutput)
{
    TempDir dir;
    // Opens the temporary folder to other users, so a run under another user id can still reach
    // the files inside it.
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    fs::create_directory(dir / "ro");
    write_file(dir / "ro" / "out.las", "earlier");
    write_file(dir / "a.laz", read_file(laz_dir + "gen_pdal_100-points_c40.laz"));
    // The ro folder loses every write bit. Creating a temporary file there fails, while reading
    // ro/out.las still works.
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec);
    std::vector<std::string> argv;
    // Root ignores folder permissions, so under root the program runs as user and group 65534
    // through setpriv with no supplementary groups.
    if (geteuid() == 0)
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {VELMORA_LAS_EXE, "decompress", "a.laz", "ro/out.las"});
    const RunResult r = run_program(argv, dir.path.string());
    // Owner permissions on ro are restored right after the run and before the checks, so the
    // folder can be written again whatever they report.
    fs::permissions(dir / "ro", fs::perms::owner_all);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "ro" / "out.las"), "earlier");
    EXPECT_EQ(other_files(dir, {"a.laz", "ro"}), std::vector<std::string>{});
}

TEST(Decompress, AFolderThatCannotTakeATemporaryFileIsRefused)
{
    TempDir dir;
    write_file(dir / "a.laz", read_file(laz_dir + "gen_pdal_100-points_c40.laz"));
    // The output's folder does not exist, so no temporary file can be made beside the output.
    const RunResult r = velmora_las(dir, {"decompress", "a.laz", "missing/out.las"});
    EXPECT_EQ(r.status, 1);
    // Only the start of the message is fixed. The system's reason follows it.
    EXPECT_EQ(r.err.rfind("velmora-las: a.laz: cannot create a temporary file beside missing/out.las: ", 0), 0u)
        << r.err;
    // Decompress must not create the missing folder.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A signal while the output is written: the temporary file goes, the
// earlier output stays.
TEST(Decompress, ASignalLeavesTheEarlierOutputAndNoTemporaryFile)
{
    // The same run is repeated for three termination signals. Each needs its own folder and its
    // own earlier output.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        // A large sample decoded on a single thread keeps the run going long enough to be
        // signalled while it writes.
        write_file(dir / "big.laz", read_file(laz_dir + "loadersgl_indoor.laz"));
        write_file(dir / "out.las", "earlier");
        const RunningProgram p = start_program({VELMORA_LAS_EXE, "decompress", "big.laz", "out.las"},
                                               dir.path.string(), {"VELMORA_LAZ_THREADS=1"});
        // Wait for the temporary file, then signal.
        bool seen = false;
        // Polls every half millisecond for up to 20000 rounds, which is about 10 seconds, until a
        // name other than the two known ones appears.
        for (int k = 0; k < 20000 && !seen; ++k) {
            seen = !other_files(dir, {"big.laz", "out.las"}).empty();
            if (!seen)
                usleep(500);
        }
        // No signal is sent if no temporary file appeared. The run is then left to finish, and the
        // assertion below reports its output.
        if (seen)
            kill(p.pid, sig);
        const RunResult r = finish_program(p);
        ASSERT_TRUE(seen) << "no temporary file appeared: " << r.out << r.err;
        // 128 plus the signal number is the status that shells report for a process killed by that
        // signal.
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(read_file(dir / "out.las"), "earlier");
        // The temporary file must be gone, not only the output left unchanged.
        EXPECT_EQ(other_files(dir, {"big.laz", "out.las"}), std::vector<std::string>{});
    }
}

TEST(Decompress, AnUncompressedInputIsRefused)
{
    TempDir dir;
    write_file(dir / "a.las", read_file(las_dir + "pdal_100-points.las"));
    const RunResult r = velmora_las(dir, {"decompress", "a.las", "b.las"});
    // A file whose points are not compressed is refused before any output is created.
    EXPECT_EQ(r.err, "velmora-las: a.las: its point data are not compressed: nothing to decompress\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir / "b.las"));
}

TEST(Decompress, ReplacesAnEarlierOutputAndSaysHowManyPoints)
{
    TempDir dir;
    write_file(dir / "a.laz", read_file(laz_dir + "lazperf_point10-1.0.laz"));
    write_file(dir / "out.las", "earlier");
    const RunResult r = velmora_las(dir, {"decompress", "a.laz", "out.las"});
    // The count uses the singular for one point. The earlier content is replaced, not appended to.
    EXPECT_EQ(r.out, "a.laz: 1 point written to out.las\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_file(dir / "out.las") == read_file(las_dir + "lazperf_point10-1.0.las"));
}

TEST(Decompress, UsageErrors)
{
    TempDir dir;
    // Only the first line is compared, because further usage text may follow the error line.
    const auto first_line = [](const std::string &err) { return err.substr(0, err.find('\n')); };
    EXPECT_EQ(first_line(velmora_las(dir, {"decompress", "a.laz"}).err),
              "velmora-las: decompress takes one LAZ file and one output file");
    EXPECT_EQ(first_line(velmora_las(dir, {"decompress", "a.laz", "b.las", "c.las"}).err),
              "velmora-las: decompress takes one LAZ file and one output file");
    EXPECT_EQ(first_line(velmora_las(dir, {"decompress", "--json", "a.laz", "b.las"}).err),
              "velmora-las: --json does not apply to decompress");
    EXPECT_EQ(first_line(velmora_las(dir, {"check", "--accept-fewer", "a.laz"}).err),
              "velmora-las: --accept-fewer applies to update, decompress and compress only");
    // Usage errors exit with status 2, unlike the status 1 of a refusal or a finding.
    EXPECT_EQ(velmora_las(dir, {"decompress", "a.laz"}).status, 2);
}

// ---------------------------------------------------------------------------
// COPC files: the info VLR described, the hierarchy walked.

TEST(Copc, InfoNamesTheCopcVlrAndTheHierarchy)
{
    TempDir dir;
    write_file(dir / "e.laz", read_file(laz_dir + "copcjs_ellipsoid.copc.laz"));
    const RunResult r = velmora_las(dir, {"info", "e.laz"});
    EXPECT_EQ(r.status, 0);
    // Only the end of the info text is pinned. The lines before it describe the header and the
    // VLRs and are not compared here.
    const std::string tail = "  LAZ: compressor 3, coder 0, LASzip 3.4.3, variable chunks, 5 chunks\n"
                             "  LAZ item: POINT14 version 3, 30 bytes\n"
                             "  LAZ item: RGB14 version 3, 6 bytes\n"
                             "  LAZ decoded: 100000 points, 0 damaged chunks\n"
                             "  COPC: center -8242596 4966656 100, half size 150, spacing 2.34375\n"
                             "  COPC root hierarchy page: offset 630580, 160 bytes\n"
                             "  COPC GPS time: 42 42\n"
                             "  COPC hierarchy: 1 pages, 5 nodes, 100000 points\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const Json j = Json::parse(velmora_las(dir, {"info", "--json", "e.laz"}).out)[0];
    // JSON gives the same figures as the text: the root page's offset, the hierarchy's 100000
    // points and the variable chunk size.
    EXPECT_EQ(j["copc"]["root_hierarchy_page"]["offset"], 630580);
    EXPECT_EQ(j["copc"]["hierarchy"]["points"], 100000);
    EXPECT_EQ(j["laz"]["chunk_size"], "variable");
}

// The three COPC samples: every node's chunk is a chunk of the table and the
// counts add up, so the hierarchy adds no finding.
TEST(Copc, SamplesHierarchiesAddUp)
{
    for (const char *sample :
         {"copcjs_ellipsoid.copc.laz", "laspy_simple.copc.laz", "pdal_autzen_clip_native.copc.laz"}) {
        TempDir dir;
        write_file(dir / "c.laz", read_file(laz_dir + sample));
        const Json j = Json::parse(velmora_las(dir, {"check", "--json", "c.laz"}).out)[0];
        // Only the COPC findings are tested. Other findings about a sample, if any, do not fail
        // the test.
        for (const Json &finding : j["findings"])
            EXPECT_EQ(finding["message"].get<std::string>().find("COPC"), std::string::npos) << sample << ": " << finding;
        const Json info = Json::parse(velmora_las(dir, {"info", "--json", "c.laz"}).out)[0];
        // The points summed over the hierarchy must equal the header's stated point count.
        EXPECT_EQ(info["copc"]["hierarchy"]["points"], info["stated"]["point_count"]) << sample;
    }
}

// Damaged hierarchies of copcjs_ellipsoid.copc.laz: one root page of five
// entries at 630580.
TEST(Copc, DamagedHierarchyFindings)
{
    const std::string original = read_file(laz_dir + "copcjs_ellipsoid.copc.laz");
    // The COPC info VLR is the first VLR, right after the 375-byte header, and its payload follows
    // the 54-byte VLR header.
    const size_t info_at = 375 + 54;  // the COPC info VLR's payload
    const size_t root = 630580;
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> findings;
    };
    std::vector<Case> cases;
    {
        std::string s = original;
        // +40 in the COPC info payload is the root hierarchy page's offset. Moving it 64 bytes
        // past the end means no page is walked, so the hierarchy counts 0 points.
        patch_i64(s, info_at + 40, int64_t(s.size()) + 64);
        cases.push_back({"root page past the end", s,
                         {"COPC hierarchy: the page at " + std::to_string(s.size() + 64) +
                              " (160 bytes) lies outside the file (" + std::to_string(s.size()) + " bytes)",
                          "COPC hierarchy point count: header 100000, hierarchy 0"}});
    }
    {
        std::string s = original;
        // Each 32-byte hierarchy entry holds a 16-byte key, an 8-byte offset at +16, a 4-byte byte
        // size at +24 and a 4-byte point count at +28. The test sets the first entry's count to 5.
        patch_u32(s, root + 28, 5);  // the first node's point count
        // The first node's original point count is read little-endian from its low three bytes. It
        // feeds the expected total of 100000 - was + 5.
        const uint32_t was = uint32_t(uint8_t(original[root + 28])) | uint32_t(uint8_t(original[root + 29])) << 8 |
                             uint32_t(uint8_t(original[root + 30])) << 16;
        cases.push_back({"a node's count changed", s,
                         {"COPC hierarchy: node 0-0-0-0: 5 points in " +
                              std::to_string(uint32_t(uint8_t(original[root + 24])) |
                                             uint32_t(uint8_t(original[root + 25])) << 8 |
                                             uint32_t(uint8_t(original[root + 26])) << 16) +
                              " bytes, the chunk table's chunk 1 " + std::to_string(was) + " points in " +
                              std::to_string(uint32_t(uint8_t(original[root + 24])) |
                                             uint32_t(uint8_t(original[root + 25])) << 8 |
                                             uint32_t(uint8_t(original[root + 26])) << 16) +
                              " bytes",
                          "COPC hierarchy point count: header 100000, hierarchy " +
                              std::to_string(100000 - was + 5)}});
    }
    {
        // The first node points at its own page: a child page that is the root again.
        std::string s = original;
        // The first entry now points back at the root page, with the root's 160 bytes.
        patch_i64(s, root + 16, int64_t(root));
        patch_u32(s, root + 24, 160);
        const uint32_t was = uint32_t(uint8_t(original[root + 28])) | uint32_t(uint8_t(original[root + 29])) << 8 |
                             uint32_t(uint8_t(original[root + 30])) << 16;
        // A count of all ones marks the entry as a child page. Its own points then drop out of the
        // total, which leaves 100000 - was.
        patch_u32(s, root + 28, 0xffffffffu);
        cases.push_back({"a cycle", s,
                         {"COPC hierarchy: node 0-0-0-0: its page at 630580 is reached a second time",
                          "COPC hierarchy point count: header 100000, hierarchy " + std::to_string(100000 - was)}});
    }
    {
        // A chain of 70 pages appended to the file, each one entry that
        // points at the next: the walk stops 64 levels down.
        std::string s = original;
        // The chain starts at the file's old end. The root's first entry is redirected there once
        // the chain is built.
        const size_t first = s.size();
        for (int k = 0; k < 70; ++k) {
            std::string entry(32, '\0');
            // The entry's key starts with its level, k + 1. The node at which the walk stops is
            // therefore named 64-0-0-0.
            patch_u32(entry, 0, uint32_t(k + 1));
            // Each entry points at the next 32-byte entry and is itself marked as a child page of
            // 32 bytes.
            patch_i64(entry, 16, int64_t(first + 32 * size_t(k + 1)));
            patch_u32(entry, 24, 32);
            patch_u32(entry, 28, 0xffffffffu);
            s += entry;
        }
        // The page after the last entry holds a single all-zero entry, a node with no points.
        // Under the depth limit it is never reached.
        s += std::string(32, '\0');  // the 71st page: an empty node
        patch_i64(s, root + 16, int64_t(first));
        patch_u32(s, root + 24, 32);
        const uint32_t was = uint32_t(uint8_t(original[root + 28])) | uint32_t(uint8_t(original[root + 29])) << 8 |
                             uint32_t(uint8_t(original[root + 30])) << 16;
        patch_u32(s, root + 28, 0xffffffffu);
        cases.push_back({"pages 70 deep", s,
                         {"COPC hierarchy: node 64-0-0-0: pages nested deeper than 64 are not walked",
                          "COPC hierarchy point count: header 100000, hierarchy " + std::to_string(100000 - was)}});
    }
    // Each case runs check on its own copy. The findings whose messages mention COPC are collected
    // in order and compared as a list.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "c.laz", c.bytes);
        const RunResult r = velmora_las(dir, {"check", "--json", "c.laz"});
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> copc;
        const Json report = Json::parse(r.out);
        for (const Json &finding : report[0]["findings"]) {
            if (finding["message"].get<std::string>().find("COPC") != std::string::npos) {
                copc.push_back(finding["message"]);
                // A message that starts with "COPC hierarchy point count" must have the count code
                // and must state the header's 100000. Every other COPC message must have the
                // hierarchy code.
                const bool count = finding["message"].get<std::string>().rfind("COPC hierarchy point count", 0) == 0;
                EXPECT_EQ(finding["code"], count ? "copc-point-count" : "copc-hierarchy");
                if (count) {
                    EXPECT_EQ(finding["header"], 100000);
                }
            }
        }
        EXPECT_EQ(copc, c.findings);
        // Check must not write to the damaged copy.
        EXPECT_TRUE(read_file(dir / "c.laz") == c.bytes);
    }
}

}  // namespace
