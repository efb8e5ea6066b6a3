// LAZ samples of point formats 0-3 decode to the point records of their
// uncompressed twins byte for byte, or, without a twin, to records whose
// SHA-256 the samples' manifest publishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include "VELMORA_LiDAR_laz_items10.h"
#include "laz_support.h"
#include "sha256.h"
#include "test_support.h"

namespace {

const std::filesystem::path data_dir = TEST_DATA_DIR;

// Builds a one-line message for a failed record comparison; std::mismatch over both ranges stops
// at the shorter one, so for got "abcx" and want "abcd" it reports byte 3 of 4 (decoded 4), and
// for a got that is a prefix of want it reports got's length.
std::string first_difference(const std::string &got, const std::string &want)
{
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return "first difference at byte " + std::to_string(at.first - got.begin()) + " of " +
           std::to_string(want.size()) + " (decoded " + std::to_string(got.size()) + ")";
}

// A file passes when it opened (opened is 0), its chunk table had no refusal, and each chunk's
// result, paired by index with its table entry, decoded exactly that entry's point count with an
// empty reason.
void expect_every_chunk_whole(const LazDecodedFile &d)
{
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    EXPECT_EQ(d.file.table_problem, LazRefusal::none) << d.file.table_reason;
    ASSERT_EQ(d.results.size(), d.file.chunks.size());
    for (size_t i = 0; i < d.results.size(); ++i) {
        EXPECT_EQ(d.results[i].decoded, d.file.chunks[i].points) << "chunk " << i;
        EXPECT_EQ(d.results[i].reason, "");
    }
}

struct TwinCase {
    const char *laz;   // in data/laz
    const char *twin;  // in data/
    // The comma-joined form that chunk_points produces, so one string compares the whole table; a
    // file with no chunks gives "".
    const char *chunks;  // points per chunk, as the table gives them
};
// GoogleTest prints a parameter through this, so failures name the sample file instead of dumping
// the struct's bytes.
void PrintTo(const TwinCase &c, std::ostream *os) { *os << c.laz; }

// Joins the chunk point counts with commas and no trailing one: chunks of 500, 500 and 65 points
// give "500,500,65".
std::string chunk_points(const LazFile &f)
{
    std::string text;
    for (const LazChunk &c : f.chunks) {
        if (!text.empty())
            text += ',';
        text += std::to_string(c.points);
    }
    return text;
}

class LazTwin : public ::testing::TestWithParam<TwinCase> {};

TEST_P(LazTwin, DecodesToTheTwinsRecordsChunkByChunk)
{
    const LazDecodedFile d = decode_laz_file(data_dir / "laz" / GetParam().laz);
    expect_every_chunk_whole(d);
    EXPECT_EQ(chunk_points(d.file), GetParam().chunks);
    const std::string want = las_point_records(read_file(data_dir / GetParam().twin));
    // Compared with == inside EXPECT_TRUE so a failure prints only the first differing byte rather
    // than both record strings in full.
    EXPECT_TRUE(d.records == want) << first_difference(d.records, want);
    // The points summed over the chunk table must agree with the header's point count.
    EXPECT_EQ(d.file.table_points, d.file.point_count);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, LazTwin,
    ::testing::Values(TwinCase{"gen_lasvalidate_test_c5000.laz", "las/lasvalidate_test.las", "5000,5000,1781"},
                      TwinCase{"gen_simple1_1_c500.laz", "las/laspy_simple1_1.las", "500,500,65"},
                      TwinCase{"gen_point-color_c500.laz", "las/lazperf_point-color.las", "500,500,65"},
                      TwinCase{"gen_pdal_100-points_c40.laz", "las/pdal_100-points.las", "40,40,20"},
                      TwinCase{"lazperf_1815.laz", "laz/lazperf_1815.las", "1247"},
                      TwinCase{"lazperf_point10-1.0.laz", "las/lazperf_point10-1.0.las", "1"},
                      TwinCase{"lazperf_no-points-1.3.laz", "laz/lazperf_no-points-1.3.las", ""},
                      TwinCase{"lazrs_extra-bytes.laz", "laz/lazrs_extra-bytes.las", "1065"}),
    [](const auto &info) {
        // The test name is the file name up to ".laz", passed through test_name_of.
        const std::string name = info.param.laz;
        return test_name_of(name.substr(0, name.find(".laz")));
    });

struct HashCase {
    const char *laz;
    uint64_t points;
    const char *sha256;
};
void PrintTo(const HashCase &c, std::ostream *os) { *os << c.laz; }

class LazHash : public ::testing::TestWithParam<HashCase> {};

// autzen's hash is also that of its twin's records (not kept here: 3.7 MB).
TEST_P(LazHash, DecodesToTheManifestsRecordHash)
{
    const LazDecodedFile d = decode_laz_file(data_dir / "laz" / GetParam().laz);
    expect_every_chunk_whole(d);
    // The decoded bytes must be exactly the expected points times the record length before the
    // hash is compared.
    EXPECT_EQ(d.records.size(), GetParam().points * d.file.record_length);
    EXPECT_EQ(sha256_hex(d.records), GetParam().sha256);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, LazHash,
    ::testing::Values(
        HashCase{"lazperf_autzen_trim.laz", 110000, "f4eb6d80bf1fa507ffdcdaa73606d09041982659a50ee3895957e0b2b347f54b"},
        HashCase{"pdal_lone-star-split-1.laz", 122893, "b3703e49ad62933cd3a1363fb6547d79e01b8a7b5fc55f8d2d4b7f019215d8ed"},
        HashCase{"loadersgl_indoor.laz", 808042, "6284ad99b45759adfb88f8bdce6a057c6817b5a611219963573b97d31003335f"}),
    [](const auto &info) {
        const std::string name = info.param.laz;
        return test_name_of(name.substr(0, name.find(".laz")));
    });

TEST(LazSha256, KnownDigests)
{
    // Standard SHA-256 test vectors check sha256_hex itself, since the manifest hash tests depend
    // on it.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Chunks decode on their own, in any order and with separate buffers (as
// threads would), to the same records as the reader gives in order; the
// stateless chunk decoder agrees on the same bytes.
TEST(LazChunks, DecodeOnTheirOwnInAnyOrder)
{
    const std::filesystem::path path = data_dir / "laz" / "lazperf_autzen_trim.laz";
    const LazDecodedFile in_order = decode_laz_file(path);
    ASSERT_EQ(in_order.opened, 0);
    ASSERT_EQ(chunk_points(in_order.file), "50000,50000,10000");
    // A separate descriptor is opened for laz_read_chunk; the reader's own state from
    // decode_laz_file is not reused.
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const LazFile &f = in_order.file;
    std::vector<std::string> chunks(f.chunks.size());
    LazChunkBuffer first, second;
    // Walks the chunks from last to first; the i-- > 0 form stops after index 0 without the
    // unsigned index wrapping.
    for (size_t i = f.chunks.size(); i-- > 0;) {
        // Odd chunks use one buffer and even chunks the other, so each buffer is reused for a
        // different, non-adjacent chunk and stale contents would show up as a mismatch.
        LazChunkBuffer &buf = i % 2 ? first : second;
        const LazChunkResult r = laz_read_chunk(fd, f, i, buf);
        ASSERT_EQ(r.decoded, f.chunks[i].points) << r.reason;
        chunks[i].assign(buf.records.begin(), buf.records.end());

        // The stateless decoder gets the compressed bytes laz_read_chunk left in the buffer and a
        // fresh output block of points times record length, and must reproduce the same records.
        std::vector<uint8_t> records(f.chunks[i].points * f.record_length);
        const LazChunkResult alone = laz_decode_pointwise_chunk(f.vlr, buf.compressed.data(), buf.compressed.size(),
                                                                f.chunks[i].points, records.data(), f.record_length);
        EXPECT_EQ(alone.decoded, f.chunks[i].points) << alone.reason;
        EXPECT_TRUE(std::equal(records.begin(), records.end(), buf.records.begin())) << "chunk " << i;
    }
    close(fd);
    std::string joined;
    for (const std::string &c : chunks)
        joined += c;
    // Reassembled in index order, the out-of-order chunks must equal the records of the in-order
    // read.
    EXPECT_TRUE(joined == in_order.records);
}

// The LASzip VLR as read, for a program's description of the file.
TEST(LazVlrRead, FieldsOfASample)
{
    const LazDecodedFile d = decode_laz_file(data_dir / "laz" / "lazrs_extra-bytes.laz");
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    const LazVlr &v = d.file.vlr;
    EXPECT_EQ(v.compressor, 2);
    EXPECT_EQ(v.coder, 0);
    EXPECT_EQ(v.chunk_size, 50000u);
    EXPECT_EQ(v.number_of_special_evlrs, -1);
    EXPECT_EQ(v.offset_to_special_evlrs, -1);
    ASSERT_EQ(v.num_items, 4);
    // Item sizes add up to the record length checked below: 20 + 8 + 6 + 27 = 61.
    const LazItem want[] = {{LAZ_POINT10, 20, 2}, {LAZ_GPSTIME11, 8, 2}, {LAZ_RGB12, 6, 2}, {LAZ_BYTE, 27, 2}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(v.items[i].type, want[i].type);
        EXPECT_EQ(v.items[i].size, want[i].size);
        EXPECT_EQ(v.items[i].version, want[i].version);
    }
    EXPECT_EQ(d.file.point_format, 3);
    EXPECT_EQ(d.file.record_length, 61);
}

}  // namespace
