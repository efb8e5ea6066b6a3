// Damaged LAZ files and LAZ variants this reader does not decode: every one
// gives its reason as a value, and whatever can still be decoded is exact.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "VELMORA_LiDAR_laz14.h"
#include "laz_support.h"
#include "test_support.h"

namespace {

const std::filesystem::path data_dir = TEST_DATA_DIR;
// Format 1, 1065 points in chunks of 500, 500 and 65.
const std::filesystem::path sample = data_dir / "laz" / "gen_simple1_1_c500.laz";
const std::filesystem::path sample_twin = data_dir / "las" / "laspy_simple1_1.las";

struct Sample {
    std::string image = read_file(sample);
    std::string twin_records = las_point_records(read_file(sample_twin));
    uint64_t data = laz_point_data_offset(image);  // where the table pointer lies
    std::vector<uint32_t> bytes = laz_chunk_bytes(sample);
    uint64_t table = data + 8 + bytes[0] + bytes[1] + bytes[2];
    size_t vlr = laszip_vlr_payload(image);
    uint64_t chunk_start(int i) const
    {
        uint64_t at = data + 8;
        for (int k = 0; k < i; ++k)
            at += bytes[k];
        return at;
    }
};

LazDecodedFile decode_image(const std::string &image)
{
    TempDir dir;
    write_file(dir / "copy.laz", image);
    return decode_laz_file(dir / "copy.laz");
}

std::string image_with_table(const Sample &s, const std::vector<LazTableEntry> &entries, bool variable)
{
    return s.image.substr(0, s.table) + encode_chunk_table(entries, variable);
}

TEST(LazDamage, SampleLayout)
{
    const Sample s;
    ASSERT_EQ(s.bytes.size(), 3u);
    EXPECT_EQ(s.table, 15918u);
    EXPECT_EQ(s.twin_records.size(), 1065u * 28);
}

// The table re-encoded by the test helper decodes as the original does:
// fixed and variable chunk sizes (0 and 0xFFFFFFFF), and the table offset
// -1 with the real one in the file's last 8 bytes.
TEST(LazDamage, TablesWrittenHereDecode)
{
    const Sample s;
    const std::vector<LazTableEntry> entries = {{500, s.bytes[0]}, {500, s.bytes[1]}, {65, s.bytes[2]}};
    struct Case {
        const char *name;
        std::function<std::string()> make;
    } cases[] = {
        {"fixed", [&] { return image_with_table(s, entries, false); }},
        {"variable", [&] {
             std::string image = image_with_table(s, entries, true);
             patch_u32(image, s.vlr + 12, 0xFFFFFFFFu);
             return image;
         }},
        {"variable as 0", [&] {
             std::string image = image_with_table(s, entries, true);
             patch_u32(image, s.vlr + 12, 0);
             return image;
         }},
        {"offset at the end", [&] {
             std::string image = s.image;
             patch_i64(image, s.data, -1);
             image += std::string(8, '\0');
             patch_i64(image, image.size() - 8, int64_t(s.table));
             return image;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LazDecodedFile d = decode_image(c.make());
        ASSERT_EQ(d.opened, 0) << d.file.reason;
        EXPECT_EQ(d.file.table_problem, LazRefusal::none) << d.file.table_reason;
        EXPECT_FALSE(d.file.sequential);
        ASSERT_EQ(d.file.chunks.size(), 3u);
        EXPECT_EQ(d.file.chunks[2].points, 65u);
        EXPECT_EQ(d.file.chunks[2].first_point, 1000u);
        EXPECT_TRUE(d.records == s.twin_records);
    }
}

// A table that is missing, outside the file or inconsistent is a finding;
// the fixed-size chunks are then found one after the other and still
// decode to the twin's records.
TEST(LazDamage, TableFaultsAreFindingsAndTheChunksStillDecode)
{
    const Sample s;
    struct Case {
        const char *name;
        std::function<std::string()> make;
        LazRefusal problem;
        const char *reason;
    } cases[] = {
        {"table removed", [&] { return s.image.substr(0, s.table); }, LazRefusal::table_outside,
         "the chunk table's offset 15918 lies past the end of the file (15918 bytes)"},
        {"offset past the end", [&] {
             std::string image = s.image;
             patch_i64(image, s.data, int64_t(image.size()) + 1000);
             return image;
         },
         LazRefusal::table_outside, "the chunk table's offset 16935 lies past the end of the file (15935 bytes)"},
        {"offset before the chunks", [&] {
             std::string image = s.image;
             patch_i64(image, s.data, 100);
             return image;
         },
         LazRefusal::table_outside, "the chunk table's offset 100 lies before the first chunk at 335"},
        {"offset 0", [&] {
             std::string image = s.image;
             patch_i64(image, s.data, 0);
             return image;
         },
         LazRefusal::table_missing, "the chunk table is missing (its offset is 0)"},
        {"offset -1, the last 8 bytes pointing nowhere", [&] {
             std::string image = s.image;
             patch_i64(image, s.data, -1);
             return image;
         },
         LazRefusal::table_outside, "the chunk table's offset 979112953789 lies past the end of the file (15935 bytes)"},
        {"version 1", [&] {
             std::string image = s.image;
             patch_u32(image, s.table, 1);
             return image;
         },
         LazRefusal::table_damaged, "the chunk table's version is 1, not 0"},
        {"more chunks than the bytes hold", [&] {
             std::string image = s.image;
             patch_u32(image, s.table + 4, 1000);
             return image;
         },
         LazRefusal::table_damaged, "the chunk table lists 1000 chunks, more than the 15583 bytes before it hold"},
        {"a chunk too few", [&] {
             return image_with_table(s, {{500, s.bytes[0]}, {500, s.bytes[1] + s.bytes[2]}}, false);
         },
         LazRefusal::table_count, "the chunk table lists 2 chunks, but 1065 points in chunks of 500 make 3"},
        {"a byte count inflated", [&] {
             return image_with_table(s, {{500, s.bytes[0]}, {500, s.bytes[1] + 10}, {65, s.bytes[2]}}, false);
         },
         LazRefusal::table_sum, "the chunk byte counts add up to 15928, but the chunk table lies at 15918"},
        {"entries cut off", [&] { return s.image.substr(0, s.table + 9); }, LazRefusal::table_damaged,
         "the chunk table is damaged (its entries cannot be decoded)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LazDecodedFile d = decode_image(c.make());
        ASSERT_EQ(d.opened, 0) << d.file.reason;
        EXPECT_TRUE(d.file.sequential);
        EXPECT_EQ(d.file.table_problem, c.problem);
        EXPECT_EQ(d.file.table_reason, c.reason);
        ASSERT_EQ(d.results.size(), 3u);
        for (const LazChunkResult &r : d.results)
            EXPECT_EQ(r.reason, "");
        EXPECT_TRUE(d.records == s.twin_records);
    }
}

// Variable-size chunks cannot be found without their table: its faults refuse.
TEST(LazDamage, VariableChunkTableFaultsRefuse)
{
    const Sample s;
    std::string no_table = s.image.substr(0, s.table);
    patch_u32(no_table, s.vlr + 12, 0xFFFFFFFFu);
    struct Case {
        const char *name;
        const std::string &image;
        LazRefusal refusal;
        const char *reason;
    } cases[] = {
        {"table removed", no_table, LazRefusal::table_outside,
         "the chunk table's offset 15918 lies past the end of the file (15918 bytes)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LazDecodedFile d = decode_image(c.image);
        EXPECT_EQ(d.opened, -1);
        EXPECT_EQ(d.file.refusal, c.refusal);
        EXPECT_EQ(d.file.reason, c.reason);
        EXPECT_TRUE(d.file.chunks.empty());
    }
}

// A table of variable chunks that lists more points than the header states
// is kept: its chunks are where it says, and every point they hold decodes;
// the header's count is what disagrees.
TEST(LazDamage, VariableChunksListingMorePointsThanTheHeaderAreRead)
{
    const Sample s;
    std::string image = image_with_table(s, {{500, s.bytes[0]}, {500, s.bytes[1]}, {65, s.bytes[2]}}, true);
    patch_u32(image, s.vlr + 12, 0xFFFFFFFFu);
    patch_u32(image, 107, 1000);
    const LazDecodedFile d = decode_image(image);
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    EXPECT_FALSE(d.file.sequential);
    EXPECT_EQ(d.file.table_problem, LazRefusal::table_count);
    EXPECT_EQ(d.file.table_reason, "the chunk table holds 1065 points, more than the header's 1000");
    EXPECT_EQ(d.file.table_points, 1065u);
    EXPECT_TRUE(d.records == s.twin_records);
}

// A file cut in transfer inside its second chunk: the first chunk decodes,
// the second says how many of its points decoded, and those are exact.
TEST(LazDamage, CutInsideTheSecondChunk)
{
    const Sample s;
    const LazDecodedFile d = decode_image(s.image.substr(0, s.chunk_start(1) + s.bytes[1] / 2));
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    EXPECT_EQ(d.file.table_problem, LazRefusal::table_outside);
    ASSERT_EQ(d.results.size(), 2u);
    EXPECT_EQ(d.results[0].decoded, 500u);
    const uint64_t decoded = d.results[1].decoded;
    EXPECT_GT(decoded, 100u);
    EXPECT_LT(decoded, 500u);
    EXPECT_EQ(std::string(d.results[1].reason),
              "chunk 2 of 3: the compressed bytes end after " + std::to_string(decoded) + " of 500 points");
    EXPECT_TRUE(d.records == s.twin_records.substr(0, (500 + decoded) * 28));
}

// Damage inside a chunk whose table is intact stays in that chunk: its
// reason says so, the chunks around it decode exactly, and no read leaves
// the chunk's bytes.
TEST(LazDamage, DamageInsideAChunkStaysInIt)
{
    const Sample s;
    std::string flipped = s.image;
    flipped[s.chunk_start(1) + s.bytes[1] / 2] ^= 0x20;
    const std::string shifted =
        image_with_table(s, {{500, s.bytes[0]}, {500, s.bytes[1] - 10}, {65, s.bytes[2] + 10}}, false);
    std::string last_byte = s.image;
    last_byte[s.chunk_start(1) + s.bytes[1] - 1] ^= 0x01;
    std::string padded = s.image.substr(0, s.table) + std::string(10, '\x55') +
                         encode_chunk_table({{500, s.bytes[0]}, {500, s.bytes[1]}, {65, s.bytes[2] + 10}}, false);
    patch_i64(padded, s.data, int64_t(s.table + 10));
    struct Case {
        const char *name;
        const std::string &image;
        const char *reason[3];
    } cases[] = {
        {"bytes added after the last chunk", padded,
         {"", "", "chunk 3 of 3: the compressed data is corrupt: its 65 points end 10 bytes before the chunk"}},
        {"a flipped byte", flipped,
         {"", "chunk 2 of 3: the compressed bytes end after 477 of 500 points", ""}},
        // Its last bytes are the zeros a writer ends a stream with.
        {"the chunk's last byte flipped", last_byte,
         {"", "chunk 2 of 3: the compressed data is corrupt: it does not end as its 500 points leave it", ""}},
        {"a byte count deflated", shifted,
         {"", "chunk 2 of 3: the compressed bytes end after 499 of 500 points",
          "chunk 3 of 3: the compressed data is corrupt after 1 of 65 points"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LazDecodedFile d = decode_image(c.image);
        ASSERT_EQ(d.opened, 0) << d.file.reason;
        EXPECT_EQ(d.file.table_problem, LazRefusal::none);
        ASSERT_EQ(d.results.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(d.results[i].reason, c.reason[i]) << "chunk " << i + 1;
        EXPECT_TRUE(d.records.substr(0, 500 * 28) == s.twin_records.substr(0, 500 * 28));
        if (c.reason[2][0] == '\0') {
            EXPECT_TRUE(d.records.substr(d.records.size() - 65 * 28) == s.twin_records.substr(1000 * 28));
        }
    }
}

// The LAZ variants this reader does not decode, each with its own reason.
TEST(LazRefusals, VariantsRefusedWithTheirReason)
{
    const Sample s;
    auto vlr_u16 = [&](size_t at, uint16_t value) {
        std::string image = s.image;
        patch_u16(image, s.vlr + at, value);
        return image;
    };
    auto header_u16 = [&](size_t at, uint16_t value) {
        std::string image = s.image;
        patch_u16(image, at, value);
        return image;
    };
    std::string no_vlr = s.image;
    no_vlr[s.vlr - 54 + 2] = 'L';
    std::string format_4 = s.image;
    format_4[104] = char(0x84);
    struct Case {
        const char *name;
        std::string image;
        LazRefusal refusal;
        const char *reason;
    } cases[] = {
        {"compressor 1", vlr_u16(0, 1), LazRefusal::compressor_pointwise,
         "compressor 1 (point-wise, without chunks) is not supported"},
        {"compressor 0", vlr_u16(0, 0), LazRefusal::compressor, "compressor 0 is unknown"},
        {"compressor 9", vlr_u16(0, 9), LazRefusal::compressor, "compressor 9 is unknown"},
        {"compressor 3 for format 1", vlr_u16(0, 3), LazRefusal::compressor,
         "compressor 3 does not suit point format 1"},
        {"coder 1", vlr_u16(2, 1), LazRefusal::coder, "coder 1 is unknown"},
        {"17 items", vlr_u16(32, 17), LazRefusal::too_many_items, "the LASzip VLR lists 17 items, more than 16"},
        {"3 items in the room of 2", vlr_u16(32, 3), LazRefusal::vlr_length,
         "the LASzip VLR holds 46 bytes, but 3 items need 52"},
        {"POINT10 version 1", vlr_u16(38, 1), LazRefusal::item_version,
         "item POINT10 version 1 is not supported (only version 2)"},
        {"GPSTIME11 version 3", vlr_u16(44, 3), LazRefusal::item_version,
         "item GPSTIME11 version 3 is not supported (only version 2)"},
        {"item type 20", vlr_u16(40, 20), LazRefusal::item_unknown, "item type 20 is unknown"},
        {"item type SHORT", vlr_u16(40, 1), LazRefusal::item_unknown, "item type 1 is unknown"},
        {"waveform item", vlr_u16(40, 9), LazRefusal::waveform,
         "waveform items of point formats 4 and 5 are not supported"},
        {"waveform format", format_4, LazRefusal::waveform,
         "waveform items of point formats 4 and 5 are not supported"},
        {"RGB12 for GPSTIME11", vlr_u16(40, 8), LazRefusal::items,
         "the LASzip items do not make point format 1 with 28-byte records"},
        {"record length 30", header_u16(105, 30), LazRefusal::items,
         "the LASzip items do not make point format 1 with 30-byte records"},
        {"no LASzip VLR", no_vlr, LazRefusal::no_vlr, "no LASzip VLR (user \"laszip encoded\", record 22204)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LazDecodedFile d = decode_image(c.image);
        EXPECT_EQ(d.opened, -1);
        EXPECT_EQ(d.file.refusal, c.refusal);
        EXPECT_EQ(d.file.reason, c.reason);
        EXPECT_TRUE(d.results.empty());
    }
}

// Compatibility mode stores LAS 1.4 points as the 1.2 records the header
// states (their 1.4-only fields in extra bytes): they decode as those.
TEST(LazCompatibilityMode, DecodesAsTheRecordsItStores)
{
    const Sample s;
    std::string compatible = s.image;
    patch_u32(compatible, s.vlr + 8, 1);
    const LazDecodedFile d = decode_image(compatible);
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    EXPECT_TRUE(laz_compatibility_mode(d.file.vlr));
    EXPECT_TRUE(d.records == s.twin_records);
}

TEST(LazRefusals, WaveformSample)
{
    const LazDecodedFile d = decode_laz_file(data_dir / "laz" / "loadersgl_pdrf4-1.3.laz");
    EXPECT_EQ(d.opened, -1);
    EXPECT_EQ(d.file.refusal, LazRefusal::waveform);
    EXPECT_EQ(d.file.reason, "waveform items of point formats 4 and 5 are not supported");
}

// Layered chunks (formats 6-10) are refused with their own reason for as
// long as the layered decoder refuses their items.
TEST(LazRefusals, LayeredSampleHasItsOwnReason)
{
    const LazDecodedFile d = decode_laz_file(data_dir / "laz" / "laspy_1_4_w_evlr.laz");
    if (const char *why = laz_layered_items_refusal(d.file.vlr)) {
        EXPECT_EQ(d.opened, -1);
        EXPECT_EQ(d.file.refusal, LazRefusal::item_version);
        EXPECT_EQ(d.file.reason, why);
        EXPECT_STREQ(why, "LAS 1.4 layered compression (point formats 6-10) is not supported yet");
    } else {
        EXPECT_EQ(d.opened, 0) << d.file.reason;
    }
}

}  // namespace

namespace {

// A chunk stating billions of points is a reason for that chunk, not an
// allocation the file asks for; the other chunks still decode.
TEST(LazDamage, HostilePointCountIsAReason)
{
    const Sample s;
    std::string image = image_with_table(s, {{3000000000u, s.bytes[0]}, {500, s.bytes[1]}, {65, s.bytes[2]}}, true);
    patch_u32(image, s.vlr + 12, 0xFFFFFFFFu);
    patch_u32(image, 107, 0xFFFFFFFFu);
    const LazDecodedFile d = decode_image(image);
    ASSERT_EQ(d.opened, 0) << d.file.reason;
    EXPECT_EQ(d.file.table_points, 3000000565u);
    ASSERT_EQ(d.results.size(), 3u);
    EXPECT_EQ(d.results[0].decoded, 0u);
    EXPECT_EQ(d.results[0].reason, "chunk 1 of 3: more points than one chunk may hold here");
    EXPECT_EQ(d.results[1].decoded, 500u);
    EXPECT_EQ(d.results[2].decoded, 65u);
    EXPECT_TRUE(d.records == s.twin_records.substr(500 * 28));
}

// A chunk table or chunk size that claims tens of millions of points a
// chunk (about 1 GB of records each) costs what the chunks' bytes give:
// each chunk decodes its own points and says where its bytes ended, and its
// records get room for no more points than the chunk has bytes, or twice
// the points decoded, whatever the claim. Point-wise and layered chunks.
TEST(LazDamage, ClaimedPointsCostWhatTheChunksBytesGive)
{
    struct Case {
        const char *name;
        const char *laz, *twin;
        uint32_t chunks, chunk_size;
        uint64_t points;
        std::vector<std::string> reasons;
        std::vector<uint64_t> decoded;
    } cases[] = {
        {"variable chunks claiming 35,000,000 points each", "gen_simple1_1_c500.laz", "las/laspy_simple1_1.las", 3,
         0xFFFFFFFFu, 105000000,
         {"chunk 1 of 3: the compressed bytes end after 500 of 35000000 points",
          "chunk 2 of 3: the compressed bytes end after 500 of 35000000 points",
          "chunk 3 of 3: the compressed bytes end after 65 of 35000000 points"},
         {500, 500, 65}},
        {"a fixed chunk size of 0xFFFFFFFE", "gen_simple1_1_c500.laz", "las/laspy_simple1_1.las", 1, 0xFFFFFFFEu,
         35000000, {"chunk 1 of 1: the compressed bytes end after 500 of 35000000 points"}, {500}},
        {"layered chunks claiming 35,000,000 points each", "gen_test1_4_c300.laz", "las/laspy_test1_4.las", 2,
         0xFFFFFFFFu, 70000000,
         {"chunk 1 of 2: the channel, returns and XY layer ends early, at point 301 of the chunk",
          "chunk 2 of 2: the channel, returns and XY layer ends early, at point 301 of the chunk"},
         {300, 300}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "claims.laz", laz_claiming_points(data_dir / "laz" / c.laz, c.chunks, c.chunk_size, c.points));
        const std::string twin_records = las_point_records(read_file(data_dir / c.twin));
        const LazDecodedFile d = decode_laz_file(dir / "claims.laz");
        ASSERT_EQ(d.opened, 0) << d.file.reason;
        ASSERT_EQ(laz_chunk_count(d.file), c.chunks);
        const uint64_t length = d.file.record_length;
        const int fd = open((dir / "claims.laz").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint64_t first_point = 0;
        for (uint32_t i = 0; i < c.chunks; ++i) {
            EXPECT_EQ(laz_chunk_points(d.file, i), 35000000u);
            LazChunkBuffer buf;
            const LazChunkResult r = laz_read_chunk(fd, d.file, i, buf);
            EXPECT_EQ(r.reason, c.reasons[i]);
            ASSERT_EQ(r.decoded, c.decoded[i]);
            ASSERT_EQ(buf.records.size(), r.decoded * length);
            const uint64_t bytes = d.file.chunks[i].bytes;
            EXPECT_LE(buf.records.capacity(), std::max(bytes, 2 * r.decoded) * length) << "chunk of " << bytes << " bytes";
            EXPECT_EQ(std::memcmp(buf.records.data(), twin_records.data() + first_point * length, buf.records.size()), 0);
            first_point += r.decoded;
        }
        close(fd);
    }
}

// Where each layer of a layered chunk lies in a LAZ image: the nine POINT14
// layers and any after them, from the sizes after the chunk's raw first
// point and point count.
std::vector<uint64_t> layer_starts(const std::string &image, const LazChunk &c, uint16_t record_length, uint32_t layers)
{
    std::vector<uint64_t> starts;
    uint64_t at = c.offset + record_length + 4 + 4 * uint64_t(layers);
    for (uint32_t i = 0; i < layers; ++i) {
        starts.push_back(at);
        uint32_t size;
        std::memcpy(&size, image.data() + c.offset + record_length + 4 + 4 * i, 4);
        at += size;
    }
    return starts;
}

// A byte flipped inside one layer of the second chunk of a layered file:
// the chunk is damaged, its reason names the layer the byte lies in (the XY
// layer too, though the first decoder to fail may be another layer's, as
// the XY layer says which fields change), and the chunks around it decode
// exactly.
TEST(LazDamage, AByteFlippedInALayerNamesThatLayer)
{
    const std::string image = read_file(data_dir / "laz" / "gen_test1_4_c300.laz");
    const std::string twin = las_point_records(read_file(data_dir / "las" / "laspy_test1_4.las"));
    const LazDecodedFile whole = decode_laz_file(data_dir / "laz" / "gen_test1_4_c300.laz");
    ASSERT_EQ(whole.file.chunks.size(), 4u);
    const std::vector<uint64_t> starts = layer_starts(image, whole.file.chunks[1], 30, 9);
    struct Case {
        const char *name;
        uint32_t layer;     // 0 XY, 1 Z, 3 flags, 4 intensity, 5 scan angle, 8 GPS time (2, 6, 7 are empty)
        uint64_t into;      // the byte's place in the layer
        uint8_t mask;
        const char *reason;
        uint64_t decoded;
    } cases[] = {
        // The scan angle layer runs out first (bit 3 of the XY layer's
        // "changed" symbol says when it holds a value); the XY layer decoded
        // on its own does not end where its bytes end.
        {"XY, scan angle out first", 0, 544, 0x55,
         "chunk 2 of 4: the channel, returns and XY layer holds corrupt data, at point 155 of the chunk", 154},
        {"XY, its own decoder out first", 0, 1083, 0x55,
         "chunk 2 of 4: the channel, returns and XY layer ends early, at point 300 of the chunk", 299},
        {"XY, its last byte", 0, 1088, 0x01,
         "chunk 2 of 4: the channel, returns and XY layer holds corrupt data: it does not end as its last point "
         "leaves it",
         0},
        {"Z", 1, 344, 0x55, "chunk 2 of 4: the Z layer ends early, at point 294 of the chunk", 293},
        {"flags", 3, 42, 0x55, "chunk 2 of 4: the flags layer ends early, at point 166 of the chunk", 165},
        {"intensity, near its end", 4, 177, 0x55,
         "chunk 2 of 4: the intensity layer holds corrupt data: it does not end as its last point leaves it", 0},
        {"scan angle, bytes left", 5, 1, 0x55,
         "chunk 2 of 4: the scan angle layer holds corrupt data: 2 bytes left after the last point", 0},
        {"scan angle, a byte left", 5, 6, 0x01,
         "chunk 2 of 4: the scan angle layer holds corrupt data: 1 byte left after the last point", 0},
        {"GPS time", 8, 121, 0x55, "chunk 2 of 4: the GPS time layer ends early, at point 143 of the chunk", 142},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string flipped = image;
        flipped[starts[c.layer] + c.into] ^= char(c.mask);
        const LazDecodedFile d = decode_image(flipped);
        ASSERT_EQ(d.results.size(), 4u);
        EXPECT_EQ(d.results[1].reason, c.reason);
        EXPECT_EQ(d.results[1].decoded, c.decoded);
        for (int i : {0, 2, 3})
            EXPECT_EQ(d.results[i].decoded, whole.file.chunks[i].points) << d.results[i].reason;
        // The chunks around it decode exactly: the first, and the last two after the damaged chunk's points.
        ASSERT_EQ(d.records.size(), (1000 - 300 + c.decoded) * 30);
        EXPECT_TRUE(d.records.substr(0, 300 * 30) == twin.substr(0, 300 * 30));
        EXPECT_TRUE(d.records.substr((300 + c.decoded) * 30) == twin.substr(600 * 30));
    }
}

}  // namespace
