// The LAZ writer of point formats 0-3: what it writes, the reader decodes
// back to the same records, chunk by chunk, whatever the fields do between
// points; and for the samples the reference writer made, it writes the same
// point region byte for byte (chunk table pointer, chunks and table) and
// the same LASzip VLR but for the writer's version.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <random>

#include "laz_support.h"
#include "test_support.h"

namespace {

const std::filesystem::path data_dir = TEST_DATA_DIR;

std::string first_difference(const std::string &got, const std::string &want)
{
    const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    return "first difference at byte " + std::to_string(at.first - got.begin()) + " of " +
           std::to_string(want.size()) + " (written " + std::to_string(got.size()) + ")";
}

template <typename T> void put(std::string &record, size_t at, T v) { std::memcpy(record.data() + at, &v, sizeof v); }

// Coordinates step over the ends of their 32 bits as stored integers do.
int32_t wrapping_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

constexpr uint16_t base_length[4] = {20, 28, 26, 34};

// A GPS time for point i that runs through what the time item codes
// differently: steady pulses, repeats, multiples and fractions of the last
// step, steps back, far jumps that start a sequence and returns to earlier
// sequences, and times beyond a 32-bit difference of every sequence.
double fixture_time(uint64_t i, std::mt19937 &random)
{
    static const double sequences[4] = {1000.0, 5.0e8, -3.0e12, 123456.789};
    const uint64_t phase = i % 97;
    const double base = sequences[(i / 97) % 4];
    if (phase < 30)
        return base + double(phase) * 1.0e-5;
    if (phase < 35)
        return base + 30.0e-5;  // unchanged
    if (phase < 60)
        return base + double(phase) * double(random() % 600) * 1.0e-6;
    if (phase < 70)
        return base - double(phase) * 2.5e-4;
    if (phase < 80)
        return std::ldexp(double(random()), int(random() % 40) - 20);
    return base + double(i) * 3.3e-6;
}

// `count` records of point format `format` with `extra` bytes after its
// fields, each field changing now smoothly, now wildly, now not at all.
std::string fixture_records(uint8_t format, uint16_t extra, uint64_t count)
{
    std::mt19937 random(uint32_t(format * 1000 + extra * 7 + count));
    const uint16_t length = uint16_t(base_length[format] + extra);
    std::string records;
    records.reserve(count * length);
    int32_t x = 100000, y = -2000000, z = 3000;
    for (uint64_t i = 0; i < count; ++i) {
        std::string r(length, '\0');
        if (i % 53 == 7) {
            x = int32_t(random());  // a jump of any width, up to the whole 32 bits
            y = i % 2 ? INT32_MIN : INT32_MAX;
        } else {
            x = wrapping_add(x, int32_t(random() % 200) - 100);
            y = wrapping_add(y, int32_t(random() % 21) - 10);
        }
        z = i % 11 == 0 ? int32_t(random()) : wrapping_add(z, int32_t(random() % 5) - 2);
        put(r, 0, x);
        put(r, 4, y);
        put(r, 8, z);
        put(r, 12, uint16_t(i % 7 == 0 ? random() : 300 + i % 3));
        const uint8_t returns = uint8_t(1 + random() % 7);
        const uint8_t number = uint8_t(i % 13 == 0 ? random() % 8 : 1 + random() % returns);
        r[14] = char(number | (returns << 3) | ((i / 40) % 2 << 6) | (i % 29 == 0 ? 0x80 : 0));
        r[15] = char(i % 5 == 0 ? random() : 2);
        r[16] = char(i % 9 == 0 ? random() : -15);
        r[17] = char(i % 17 == 0 ? random() : 0);
        put(r, 18, uint16_t(i % 31 == 0 ? random() : 42));
        size_t at = 20;
        if (format == 1 || format == 3) {
            put(r, at, fixture_time(i, random));
            at += 8;
        }
        if (format >= 2) {
            const uint16_t red = uint16_t(i % 3 == 0 ? random() : 0x1234 + i % 4);
            const bool grey = i % 4 == 0;
            put(r, at, red);
            put(r, at + 2, grey ? red : uint16_t(red + random() % 700 - 350));
            put(r, at + 4, grey ? red : uint16_t(i % 6 == 0 ? random() : red ^ 0x0101));
            at += 6;
        }
        for (uint16_t k = 0; k < extra; ++k)
            r[at + k] = char(k % 2 ? random() % 3 : i + k);
        records += r;
    }
    return records;
}

struct RoundTripCase {
    const char *name;
    uint8_t format;
    uint16_t extra;
    uint64_t points;
    uint32_t chunk_size;
};
void PrintTo(const RoundTripCase &c, std::ostream *os) { *os << c.name; }

class LazWriterRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LazWriterRoundTrip, DecodesToTheRecordsWritten)
{
    const RoundTripCase &c = GetParam();
    const uint16_t length = uint16_t(base_length[c.format] + c.extra);
    const std::string records = fixture_records(c.format, c.extra, c.points);
    const auto path = std::filesystem::path(::testing::TempDir()) / (std::string(c.name) + ".laz");
    write_file(path, laz_image_of(records, c.format, length, c.chunk_size));

    const LazDecodedFile d = decode_laz_file(path);
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    EXPECT_EQ(d.file.table_problem, LazRefusal::none) << d.file.table_reason;
    EXPECT_EQ(d.file.chunks.size(), (c.points + c.chunk_size - 1) / c.chunk_size);
    for (size_t i = 0; i < d.results.size(); ++i)
        EXPECT_EQ(d.results[i].reason, "") << "chunk " << i;
    EXPECT_TRUE(d.records == records) << first_difference(d.records, records);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, LazWriterRoundTrip,
    ::testing::Values(RoundTripCase{"Format0NoPoints", 0, 0, 0, 50000},
                      RoundTripCase{"Format0OnePoint", 0, 0, 1, 50000},
                      RoundTripCase{"Format0TwoPoints", 0, 0, 2, 50000},
                      RoundTripCase{"Format0ManyChunks", 0, 0, 20000, 3000},
                      RoundTripCase{"Format1ExactlyOneChunk", 1, 0, 5000, 5000},
                      RoundTripCase{"Format1ChunkMinusOne", 1, 0, 4999, 5000},
                      RoundTripCase{"Format1ChunkPlusOne", 1, 0, 5001, 5000},
                      RoundTripCase{"Format1LastChunkOfOnePoint", 1, 0, 2001, 1000},
                      RoundTripCase{"Format2ChunkPlusOne", 2, 0, 1001, 1000},
                      RoundTripCase{"Format2ChunksOfOnePoint", 2, 0, 5, 1},
                      RoundTripCase{"Format3DefaultChunk", 3, 0, 60000, 50000},
                      RoundTripCase{"Format3ChunkMinusOne", 3, 0, 999, 1000},
                      RoundTripCase{"Format0ExtraBytes", 0, 3, 2500, 1000},
                      RoundTripCase{"Format1ExtraBytes", 1, 1, 1500, 1000},
                      RoundTripCase{"Format2ExtraBytes", 2, 8, 1000, 1000},
                      RoundTripCase{"Format3ExtraBytes", 3, 27, 3001, 1000}),
    [](const auto &info) { return std::string(info.param.name); });

// Chunks of the points the program chooses: the table lists each chunk's
// points, and the reader follows it.
TEST(LazWriterVariableChunks, EndWhereTheProgramEndsThem)
{
    const std::string records = fixture_records(3, 2, 1000);
    const uint16_t length = 36;
    LazWriter w;
    ASSERT_TRUE(laz_start_writer(w, 3, length, LAZ_VARIABLE_CHUNKS)) << w.reason;
    std::vector<uint8_t> out;
    const uint64_t ends[] = {1, 2, 300, 301, 999, 1000};
    uint64_t written = 0;
    for (uint64_t end : ends) {
        laz_write_points(w, data_of(records) + written * length, end - written, out);
        laz_end_chunk(w, out);
        written = end;
    }
    laz_end_chunk(w, out);  // no points since the last end: no chunk
    laz_finish_writer(w, out);
    std::vector<uint64_t> points;
    for (const LazWrittenChunk &c : w.chunks)
        points.push_back(c.points);
    EXPECT_EQ(points, (std::vector<uint64_t>{1, 1, 298, 1, 698, 1}));

    const auto path = std::filesystem::path(::testing::TempDir()) / "variable.laz";
    std::string image = laz_image_of(records, 3, length, LAZ_VARIABLE_CHUNKS);
    const size_t region = size_t(laz_point_data_offset(image));
    image.resize(region);
    const std::array<uint8_t, 8> pointer = laz_table_pointer(w, region);
    image.append(pointer.begin(), pointer.end());
    image.append(out.begin(), out.end());
    write_file(path, image);
    const LazDecodedFile d = decode_laz_file(path);
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    ASSERT_EQ(d.file.chunks.size(), 6u);
    EXPECT_EQ(d.file.chunks[4].points, 698u);
    EXPECT_TRUE(d.records == records) << first_difference(d.records, records);
    std::filesystem::remove(path);
}

// Chunks encoded on threads are the chunks one thread writes, byte for
// byte, wherever the program's pieces of records begin and end.
TEST(LazWriterThreads, WriteTheBytesOfOneThread)
{
    struct Case {
        const char *name;
        uint8_t format;
        uint16_t extra;
        uint64_t count;
        uint32_t chunk_size;
        uint64_t piece;
        unsigned threads;
    } cases[] = {
        {"WholeChunksInWholePieces", 1, 0, 1200, 100, 400, 2},
        {"PiecesEndingInsideChunks", 3, 3, 1234, 100, 333, 2},
        {"MoreThreadsThanChunksInAPiece", 0, 0, 999, 50, 120, 8},
        {"OnePointChunks", 2, 0, 37, 1, 10, 3},
        {"PiecesOfOneRecord", 1, 2, 300, 7, 1, 4},
        {"VariableChunksStayOnOneThread", 3, 0, 500, LAZ_VARIABLE_CHUNKS, 100, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string records = fixture_records(c.format, c.extra, c.count);
        const uint16_t length = uint16_t(base_length[c.format] + c.extra);
        const LazWrittenRegion one = write_laz_region(records, c.format, length, c.chunk_size, 1000, c.piece, 1);
        const LazWrittenRegion many =
            write_laz_region(records, c.format, length, c.chunk_size, 1000, c.piece, c.threads);
        ASSERT_TRUE(one.started) << one.reason;
        EXPECT_TRUE(many.region == one.region) << first_difference(many.region, one.region);
    }
}

TEST(LazWriterRefusals, SayWhy)
{
    LazWriter w;
    EXPECT_FALSE(laz_start_writer(w, 6, 30));
    EXPECT_EQ(w.reason, "point format 6 is not one of 0-3");
    EXPECT_FALSE(laz_start_writer(w, 3, 33));
    EXPECT_EQ(w.reason, "point format 3 needs records of at least 34 bytes, not 33");
    EXPECT_FALSE(laz_start_writer(w, 0, 20, 0));
    EXPECT_EQ(w.reason, "a chunk size of 0 points");
}

// The reference writer's output, from the records of each sample: the
// uncompressed twin's, or, where no twin is kept, the records the reader
// decodes (which the sample tests check against the manifest's hashes).
struct IdentityCase {
    const char *laz;   // in data/laz
    const char *twin;  // in data/, or null: the sample's decoded records
};
void PrintTo(const IdentityCase &c, std::ostream *os) { *os << c.laz; }

class LazWriterIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(LazWriterIdentity, WritesTheSamplesPointRegionByteForByte)
{
    const std::string laz = read_file(data_dir / "laz" / GetParam().laz);
    const LazDecodedFile d = decode_laz_file(data_dir / "laz" / GetParam().laz);
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    const std::string records = GetParam().twin ? las_point_records(read_file(data_dir / GetParam().twin)) : d.records;
    const uint64_t offset = laz_point_data_offset(laz);
    const LazWrittenRegion w = write_laz_region(records, d.file.point_format, d.file.record_length,
                                                d.file.vlr.chunk_size, offset, 777);
    ASSERT_TRUE(w.started) << w.reason;
    const std::string want = laz.substr(offset);
    EXPECT_TRUE(w.region == want) << first_difference(w.region, want);

    // The VLR but for the version of the writer that made it.
    const size_t payload = laszip_vlr_payload(laz);
    std::string vlr = w.vlr_payload;
    vlr.replace(4, 4, laz, payload + 4, 4);
    EXPECT_TRUE(vlr == laz.substr(payload, vlr.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, LazWriterIdentity,
    ::testing::Values(IdentityCase{"gen_lasvalidate_test_c5000.laz", "las/lasvalidate_test.las"},
                      IdentityCase{"gen_simple1_1_c500.laz", "las/laspy_simple1_1.las"},
                      IdentityCase{"gen_point-color_c500.laz", "las/lazperf_point-color.las"},
                      IdentityCase{"gen_pdal_100-points_c40.laz", "las/pdal_100-points.las"},
                      IdentityCase{"lazperf_1815.laz", "laz/lazperf_1815.las"},
                      IdentityCase{"lazperf_point10-1.0.laz", "las/lazperf_point10-1.0.las"},
                      IdentityCase{"lazperf_no-points-1.3.laz", "laz/lazperf_no-points-1.3.las"},
                      IdentityCase{"lazrs_extra-bytes.laz", "laz/lazrs_extra-bytes.las"},
                      IdentityCase{"lazperf_autzen_trim.laz", nullptr},
                      IdentityCase{"pdal_lone-star-split-1.laz", nullptr},
                      IdentityCase{"loadersgl_indoor.laz", nullptr}),
    [](const auto &info) {
        const std::string name = info.param.laz;
        return test_name_of(name.substr(0, name.find(".laz")));
    });

}  // namespace
