// velmora-las compress: the LAZ file of a LAS file, whose point region is
// the one the reference writer made for the same records, and which
// decompresses to the input byte for byte; refusals that leave an earlier
// output as it was and no temporary file behind.
#include "las_fixtures.h"
#include "laz_support.h"
#include "velmora_las_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// TEST_DATA_DIR is a string literal, so the "/" joins it at compile time; every sample path is
// kData plus a path under data/.
const std::string kData = TEST_DATA_DIR "/";

// One row of the compress suite; name is also the gtest test name, through the lambda at the end
// of the instantiation.
struct CompressCase {
    const char *name;
    const char *las;       // in data/
    const char *laz;       // in data/laz: the reference writer's file of the same records
    const char *chunk_size;  // as given, or null: the default
    const char *out;       // the whole of standard output
};
// Lets gtest print a failing row by its name instead of the struct's raw bytes.
void PrintTo(const CompressCase &c, std::ostream *os) { *os << c.name; }

class VelmoraLasCompress : public testing::TestWithParam<CompressCase> {};

// Lists every entry directly in the folder, dot-prefixed temporary files included, sorted so that
// it can be compared with a literal vector whatever order the directory gives.
std::vector<std::string> files_in(const TempDir &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_P(VelmoraLasCompress, WritesTheReferencePointsAndDecompressesToTheInput)
{
    const CompressCase &c = GetParam();
    TempDir dir;
    const std::string las = read_file(kData + c.las);
    write_file(dir / "in.las", las);
    std::vector<std::string> args{"compress", "in.las", "out.laz"};
    // The option goes before the file names, e.g. {"compress", "--chunk-size", "5000", "in.las",
    // "out.laz"}.
    if (c.chunk_size)
        args.insert(args.begin() + 1, {"--chunk-size", c.chunk_size});
    const RunResult r = velmora_las(dir, args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string laz = read_file(dir / "out.laz");
    const std::string reference = read_file(kData + "laz/" + c.laz);
    // The points start after one VLR more, each file after its own VLRs.
    const std::string region = laz.substr(laz_point_data_offset(laz) + 8);
    // The first 8 bytes of each point region are left out of the comparison, so only what follows
    // them must match; EXPECT_TRUE keeps a failure from printing both binary regions.
    EXPECT_TRUE(region == reference.substr(laz_point_data_offset(reference) + 8));
    // Byte 104 of the LAS header is the point data format; the LAZ file keeps it with bit 7 set,
    // e.g. format 1 becomes 0x81.
    EXPECT_EQ(laz[104], char(las[104] | 0x80));

    const RunResult back = velmora_las(dir, {"decompress", "out.laz", "back.las"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(read_file(dir / "back.las") == las);
    // Exactly these three names means neither run left a temporary file beside its output.
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"back.las", "in.las", "out.laz"}));
}

// The chunk counts follow from the points and the chunk size: 11781 points at 5000 are
// 5000+5000+1781, three chunks; 1065 at 500 are 500+500+65; 100 at 40 are 40+40+20; zero points
// make zero chunks.
INSTANTIATE_TEST_SUITE_P(
    Samples, VelmoraLasCompress,
    testing::Values(
        CompressCase{"Format0ThreeChunks", "las/lasvalidate_test.las", "gen_lasvalidate_test_c5000.laz", "5000",
                     "in.las: 11781 points compressed into out.laz in 3 chunks\n"},
        CompressCase{"Format1DefaultChunks", "laz/lazperf_1815.las", "lazperf_1815.laz", nullptr,
                     "in.las: 1247 points compressed into out.laz in 1 chunk\n"},
        CompressCase{"Format1SmallChunks", "las/laspy_simple1_1.las", "gen_simple1_1_c500.laz", "500",
                     "in.las: 1065 points compressed into out.laz in 3 chunks\n"},
        CompressCase{"Format2", "las/lazperf_point-color.las", "gen_point-color_c500.laz", "500",
                     "in.las: 1065 points compressed into out.laz in 3 chunks\n"},
        CompressCase{"Format3", "las/pdal_100-points.las", "gen_pdal_100-points_c40.laz", "40",
                     "in.las: 100 points compressed into out.laz in 3 chunks\n"},
        CompressCase{"Format3ExtraBytesOfLas12", "laz/lazrs_extra-bytes.las", "lazrs_extra-bytes.laz", nullptr,
                     "in.las: 1065 points compressed into out.laz in 1 chunk\n"},
        CompressCase{"OnePoint", "las/lazperf_point10-1.0.las", "lazperf_point10-1.0.laz", nullptr,
                     "in.las: 1 point compressed into out.laz in 1 chunk\n"},
        CompressCase{"NoPoints", "laz/lazperf_no-points-1.3.las", "lazperf_no-points-1.3.laz", nullptr,
                     "in.las: 0 points compressed into out.laz in 0 chunks\n"}),
    [](const auto &info) { return std::string(info.param.name); });

// One refusal: the input is copied under the name as, and output is either another file that holds
// earlier text or the same name as the input.
struct RefusalCase {
    const char *name;
    const char *input;  // in data/, copied to the name below
    const char *as;
    const char *output;
    const char *err;    // the whole of the error stream
};
void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }

class VelmoraLasCompressRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(VelmoraLasCompressRefusal, LeavesTheEarlierOutputAsItWas)
{
    const RefusalCase &c = GetParam();
    TempDir dir;
    const std::string input = read_file(kData + c.input);
    write_file(dir / c.as, input);
    const std::string earlier = "an earlier output\n";
    // No earlier text is written when the output is the input, since that would replace the
    // input's bytes.
    if (std::string(c.output) != c.as)
        write_file(dir / c.output, earlier);
    const RunResult r = velmora_las(dir, {"compress", c.as, c.output});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_file(dir / c.as) == input);
    if (std::string(c.output) != c.as) {
        EXPECT_EQ(read_file(dir / c.output), earlier);
        // Two entries are the input and the earlier output; any third would be a temporary file
        // left behind.
        EXPECT_EQ(files_in(dir).size(), 2u) << "a temporary file was left";
    } else {
        EXPECT_EQ(files_in(dir).size(), 1u) << "a temporary file was left";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, VelmoraLasCompressRefusal,
    testing::Values(
        RefusalCase{"PointFormat6", "las/laspy_test1_4.las", "in.las", "out.laz",
                    "velmora-las: in.las: point format 6 is not one of 0-3\n"},
        RefusalCase{"AlreadyCompressed", "laz/lazperf_1815.laz", "in.laz", "out.laz",
                    "velmora-las: in.laz: its point data are already compressed\n"},
        RefusalCase{"OutputIsTheInput", "laz/lazperf_1815.las", "in.las", "in.las",
                    "velmora-las: in.las: the output in.las is the input file itself\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VelmoraLasCompressRefusal, MissingInputLeavesTheEarlierOutput)
{
    TempDir dir;
    write_file(dir / "out.laz", "an earlier output\n");
    const RunResult r = velmora_las(dir, {"compress", "missing.las", "out.laz"});
    EXPECT_EQ(r.out, "");
    // The text after the colon is the system's message for ENOENT.
    EXPECT_EQ(r.err, "velmora-las: missing.las: cannot be opened: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(dir / "out.laz"), "an earlier output\n");
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"out.laz"});
}

// A LAS file cut short in a transfer: refused with the number of whole
// records there are, or with --accept-fewer compressed with the point
// count set to them; the partial record is dropped.
TEST(VelmoraLasCompressCutShort, RefusedUnlessFewerAreAccepted)
{
    TempDir dir;
    const std::string las = read_file(kData + "las/laspy_simple1_1.las");
    // 28 is the record length of point format 1; bytes 96 to 99 of the header hold the offset to
    // the point data.
    const size_t length = 28, offset = le_at<uint32_t>(las, 96);
    // Keeps 700 whole records and the first 11 bytes of record 701, so the header's 1065 exceeds
    // what the file holds.
    const std::string cut = las.substr(0, offset + 700 * length + 11);
    write_file(dir / "cut.las", cut);
    write_file(dir / "out.laz", "an earlier output\n");
    const RunResult refused = velmora_las(dir, {"compress", "cut.las", "out.laz"});
    EXPECT_EQ(refused.err, "velmora-las: cut.las: it holds fewer point records than its header states "
                           "(--accept-fewer compresses the 700 whole records there are)\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(read_file(dir / "out.laz"), "an earlier output\n");

    // 700 records at chunk size 500 make 500+200, two chunks, and 1065-700 gives the 365 fewer in
    // the message.
    const RunResult accepted = velmora_las(dir, {"compress", "--accept-fewer", "--chunk-size", "500", "cut.las", "out.laz"});
    EXPECT_EQ(accepted.out, "cut.las: 700 points compressed into out.laz in 2 chunks, 365 fewer than its header stated\n");
    EXPECT_EQ(accepted.err, "");
    EXPECT_EQ(accepted.status, 0);
    EXPECT_TRUE(read_file(dir / "cut.las") == cut);
    const RunResult back = velmora_las(dir, {"decompress", "out.laz", "back.las"});
    EXPECT_EQ(back.out, "out.laz: 700 points written to back.las\n");
    std::string expected = cut.substr(0, offset + 700 * length);
    // Bytes 107 to 110 hold the header's point count; the decompressed file is the cut file
    // without its partial record and with that count set to 700.
    put_le_at(expected, 107, uint32_t(700));
    EXPECT_TRUE(read_file(dir / "back.las") == expected);
    EXPECT_EQ(files_in(dir), (std::vector<std::string>{"back.las", "cut.las", "out.laz"}));
}

// A LAS 1.4 file of format 1: one VLR, bytes between it and the points, an
// extended VLR after them. The LASzip VLR goes after the VLR (where a
// reader's walk finds it), the bytes after that, and the extended VLR after
// the chunk table, where the header's start of the first one now points.
TEST(VelmoraLasCompress14, MovesTheExtendedVlrsBehindTheChunkTable)
{
    const std::string records = las_point_records(read_file(kData + "laz/lazperf_1815.las"));
    const uint64_t count = records.size() / 28;
    LAS14Header h = las14_header(4, 1, 28);
    // A 54-byte VLR header: user id from byte 2, record id 7 at byte 18, and at byte 20 the 10
    // payload bytes appended below; the VLR is 64 bytes.
    std::string vlr(54, '\0');
    vlr.replace(2, 7, "fixture");
    put_le_at<uint16_t>(vlr, 18, 7);
    put_le_at<uint16_t>(vlr, 20, 10);
    vlr += "ten bytes.";
    const std::string between = "gap";
    // An EVLR header is 60 bytes, with its payload length as a 64-bit value at byte 20; 20 payload
    // bytes follow.
    std::string evlr(60, '\0');
    evlr.replace(2, 7, "fixture");
    put_le_at<uint64_t>(evlr, 20, 20);
    evlr += "twenty bytes of EVLR";
    h.NumberOfVariableLengthRecords = 1;
    // 375 is the LAS 1.4 header size, so the points start at 375+64+3 = 442.
    h.OffsetToData = uint32_t(375 + vlr.size() + between.size());
    h.LegacyNumberOfPointRecords = uint32_t(count);
    h.NumberOfPointRecords = count;
    // The EVLR starts right after the 1247 records: 442 + 1247*28 = 35358.
    h.StartOfFirstExtendedVariableLengthRecord = h.OffsetToData + records.size();
    h.NumberOfExtendedVariableLengthRecords = 1;
    const std::string las = las14_header_bytes(h) + vlr + between + records + evlr;

    TempDir dir;
    write_file(dir / "in.las", las);
    const RunResult r = velmora_las(dir, {"compress", "in.las", "out.laz"});
    EXPECT_EQ(r.out, "in.las: 1247 points compressed into out.laz in 1 chunk\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    const std::string laz = read_file(dir / "out.laz");
    // The payload offset minus the 54-byte header gives where the LASzip VLR starts, expected at
    // 375+64 = 439, right after the fixture VLR.
    const size_t laszip = laszip_vlr_payload(laz) - 54;
    EXPECT_EQ(laszip, 375 + vlr.size());
    // The LASzip VLR's payload length sits at byte 20 of its header; "gap" must follow that
    // payload.
    EXPECT_EQ(laz.substr(laszip + 54 + le_at<uint16_t>(laz, laszip + 20), between.size()), between);
    EXPECT_EQ(laz.substr(laz.size() - evlr.size()), evlr);
    // Byte 235 of a 1.4 header is the start of the first EVLR, which must now point at the copy
    // that ends the file.
    EXPECT_EQ(le_at<uint64_t>(laz, 235), laz.size() - evlr.size());
    // Byte 100 counts the VLRs: the fixture's one plus the LASzip VLR.
    EXPECT_EQ(le_at<uint32_t>(laz, 100), 2u);
    EXPECT_EQ(uint8_t(laz[104]), 0x81);

    const RunResult back = velmora_las(dir, {"decompress", "out.laz", "back.las"});
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_TRUE(read_file(dir / "back.las") == las);
}

}  // namespace
