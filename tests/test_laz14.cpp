// Layered LAZ chunks (point formats 6-10): every sample decodes to its
// uncompressed twin's records or to the manifest's hash of them, and damaged
// chunks give their reason as a value.
#include "laz14_samples.h"
#include "laz_support.h"
#include "sha256.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The order of a POINT14 item's layers in a chunk.
enum Layer : uint32_t { xy, z, classification, flags, intensity, scan_angle, user_data, point_source, gps_time, point14_layers };

// Twin paths in the samples carry their own subdirectory, so the record comparison builds them
// from TEST_DATA_DIR rather than from this directory.
const std::string laz_dir = std::string(TEST_DATA_DIR) + "/laz/";
const std::string las_dir = std::string(TEST_DATA_DIR) + "/las/";

// A parse error is only a non-fatal expectation tagged with the file name; the file is still
// returned, so the caller's later assertions report what follows from it.
Laz14File load(const std::string &name) {
    Laz14File f = laz14_parse(laz14_read_file(laz_dir + name));
    EXPECT_EQ(f.error, "") << name;
    return f;
}

// One parameter row: a compressed sample, the reference it must match (a twin file or a hash of
// the records), and the chunk count its parse must show.
struct Sample {
    const char *test_name;
    const char *laz;
    const char *twin;    // in tests/data/laz or tests/data/las; nullptr: compare with sha256
    const char *sha256;  // of the decoded records, from the samples' manifest
    // The chunk count the parse must find in the chunk table, checked before decoding.
    uint64_t chunks;
};
// GoogleTest calls this overload to print a parameter in failure messages, so a failing row shows
// only its compressed file name.
void PrintTo(const Sample &s, std::ostream *os) { *os << s.laz; }

// Every 1.4 sample: with a twin, records byte for byte; without, the hash.
const Sample samples[] = {
    {"laspy_evlr_format6", "laspy_1_4_w_evlr.laz", "las/laspy_1_4_w_evlr.las", nullptr, 1},
    {"loadersgl_format6_four_channels", "loadersgl_pdrf6-1.4.laz", "laz/loadersgl_pdrf6-1.4.las", nullptr, 4},
    {"loadersgl_format8_four_channels", "loadersgl_pdrf8-1.4.laz", "laz/loadersgl_pdrf8-1.4.las", nullptr, 4},
    {"laszip_format6_four_channels_c300", "gen_pdrf6-1.4_c300.laz", "laz/loadersgl_pdrf6-1.4.las", nullptr, 4},
    {"laszip_format8_four_channels_c300", "gen_pdrf8-1.4_c300.laz", "laz/loadersgl_pdrf8-1.4.las", nullptr, 4},
    {"laszip_format6_c300", "gen_test1_4_c300.laz", "las/laspy_test1_4.las", nullptr, 4},
    {"laszip_format7_c10000", "gen_simple1_4_c10000.laz", "las/laspy_simple1_4.las", nullptr, 3},
    // Its twin (pdal_autzen_trim_7.las, 3.9 MB) is not copied: its records hash to this.
    {"laszip_format7_autzen", "gen_autzen_trim_7.laz", nullptr,
     "abe6e3290b015121a5b1202770ad01128866a60d95508239f442556698360881", 3},
    {"item_version4_four_channels", "loadersgl_pdrf7-v4-1.4.laz", "laz/loadersgl_pdrf7-v4-1.4.las", nullptr, 4},
    {"waveform_format9", "loadersgl_pdrf9-1.4.laz", "laz/loadersgl_pdrf9-1.4.las", nullptr, 4},
    {"copcjs_format7_extra_bytes", "copcjs_ellipsoid-1.4.laz", nullptr,
     "55166e53a2de04ccf2866757203e71a131f9f5c2623684680e2e118ef5c176a7", 2},
    {"copcjs_copc_variable_chunks", "copcjs_ellipsoid.copc.laz", nullptr,
     "f441db6de8fe6d198cbdbe9b16c372b229f6e31f392e81e4a6918a9e669c0746", 5},
    {"laspy_copc_65_variable_chunks", "laspy_simple.copc.laz", nullptr,
     "361eda6829430490b1bba3a2665408642d16211f6c349b2f11edf451c8164422", 65},
    {"pdal_copc_two_channels", "pdal_autzen_clip_native.copc.laz", nullptr,
     "7ac65a4ee0e592bd4f74b72e46f94c501764716a8b5908b26e6088f669ff8193", 1},
};

// Each test of this fixture runs once per row of the samples array.
class LayeredSample : public ::testing::TestWithParam<Sample> {};

TEST_P(LayeredSample, DecodesEveryChunkToTheReferenceRecords) {
    const Sample &s = GetParam();
    const Laz14File f = load(s.laz);
    // 3 is the layered chunked compressor in LASzip's numbering; any other value stops the test,
    // since none of the layered checks below would mean anything.
    ASSERT_EQ(f.vlr.compressor, 3);
    // A null refusal means the item list is one the layered decoder accepts.
    EXPECT_EQ(laz_layered_items_refusal(f.vlr), nullptr);
    EXPECT_EQ(f.chunks.size(), s.chunks);
    const Laz14Decoded d = laz14_decode_all(f);
    // On failure, d.chunk and d.result.reason name the first chunk that did not decode and why.
    ASSERT_TRUE(d.ok) << "chunk " << d.chunk << ": " << d.result.reason;
    // The decoded records are packed back to back, for example 1065 points of 30 bytes give 31950
    // bytes.
    ASSERT_EQ(d.records.size(), f.points * f.record_length);
    if (s.twin) {
        // Only the twin's point records are taken, so its header and VLRs play no part in the
        // comparison.
        const std::vector<uint8_t> twin = laz14_las_records(laz14_read_file(std::string(TEST_DATA_DIR) + "/" + s.twin));
        ASSERT_EQ(twin.size(), d.records.size());
        // The assertion stops at the first differing byte and locates it; with 30-byte records,
        // byte 70 is reported as point 2, byte 10.
        for (size_t i = 0; i < twin.size(); ++i)
            ASSERT_EQ(d.records[i], twin[i]) << "point " << i / f.record_length << ", byte " << i % f.record_length;
    } else {
        // The hash covers exactly the decoded record bytes, hex-encoded, as the manifest lists
        // them.
        EXPECT_EQ(sha256_hex(std::string_view(reinterpret_cast<const char *>(d.records.data()), d.records.size())), s.sha256);
    }
}

// The same records through the library's LAZ reader, which hands every
// layered chunk to the layered decoder, waveform formats 9 and 10 included.
TEST_P(LayeredSample, TheLazReaderGivesTheSameRecords) {
    // This decodes the sample with this file's own decoder first, so the library reader is checked
    // against it rather than against the twin.
    const Sample &s = GetParam();
    const Laz14File own = load(s.laz);
    const Laz14Decoded expected = laz14_decode_all(own);
    ASSERT_TRUE(expected.ok);
    const LazDecodedFile read = decode_laz_file(laz_dir + s.laz);
    // A zero opened value means the reader opened the file; otherwise the file-level reason is
    // printed.
    ASSERT_EQ(read.opened, 0) << read.file.reason;
    // The reader must give one result per chunk of the table, each with an empty reason.
    ASSERT_EQ(read.results.size(), own.chunks.size());
    for (const LazChunkResult &r : read.results) EXPECT_EQ(r.reason, "");
    // The reader's records are a std::string, so the expected byte vector is converted to compare
    // them whole.
    EXPECT_TRUE(read.records == std::string(expected.records.begin(), expected.records.end()));
}

// Each instance is named by the row's test_name, which must contain only letters, digits and
// underscores for GoogleTest.
INSTANTIATE_TEST_SUITE_P(Samples, LayeredSample, ::testing::ValuesIn(samples),
                         [](const ::testing::TestParamInfo<Sample> &info) { return info.param.test_name; });

// The item version decides how contexts switch: read as version 4, a file of
// one scanner channel decodes the same, a four-channel file of version 3 does
// not (so the version-3 switching is not ignored); version 2 reads as 3.
TEST(LayeredItems, TheItemVersionDecidesTheChannelContextSwitching) {
    // Every item's version is overwritten before decoding, so the same compressed bytes are read
    // under the switching rules of the chosen version.
    auto decode_as = [](const char *name, uint16_t version) {
        Laz14File f = load(name);
        for (uint16_t i = 0; i < f.vlr.num_items; ++i) f.vlr.items[i].version = version;
        return laz14_decode_all(f);
    };
    // This one-channel sample must decode identically under versions 3 and 4.
    const Laz14Decoded one_channel = decode_as("gen_simple1_4_c10000.laz", 3);
    const Laz14Decoded one_channel_v4 = decode_as("gen_simple1_4_c10000.laz", 4);
    ASSERT_TRUE(one_channel.ok && one_channel_v4.ok);
    EXPECT_TRUE(one_channel.records == one_channel_v4.records);

    // This four-channel sample must decode identically under versions 3 and 2; version 4 must not
    // reproduce version 3's records.
    const Laz14Decoded four = decode_as("gen_pdrf8-1.4_c300.laz", 3);
    const Laz14Decoded four_v2 = decode_as("gen_pdrf8-1.4_c300.laz", 2);
    const Laz14Decoded four_v4 = decode_as("gen_pdrf8-1.4_c300.laz", 4);
    ASSERT_TRUE(four.ok && four_v2.ok);
    EXPECT_TRUE(four.records == four_v2.records);
    // Read as version 4 the streams go astray: wrong points or a damaged layer.
    EXPECT_TRUE(!four_v4.ok || four.records != four_v4.records);
}

// A chunk taken apart: the raw point and the point count, then its layers.
struct ChunkParts {
    // Holds the raw first record followed by the 4-byte point count, copied unchanged.
    std::vector<uint8_t> head;
    // Holds the layer bytes in chunk order, indexed as in the Layer enum, with extra-byte layers
    // after point14_layers.
    std::vector<std::vector<uint8_t>> layers;
};

// The chunk is laid out as the raw first record, a 4-byte count, layer_count 4-byte sizes, then
// the layers back to back in the same order.
ChunkParts split_chunk(const Laz14File &f, size_t chunk, uint32_t layer_count) {
    const Laz14Chunk &c = f.chunks.at(chunk);
    const uint8_t *p = f.data.data() + c.offset;
    ChunkParts parts;
    parts.head.assign(p, p + f.record_length + 4);
    // This is the first layer's offset: with a 34-byte record and 13 layers, it is 34 + 4 + 52 =
    // 90.
    size_t at = f.record_length + 4 + 4 * size_t(layer_count);
    for (uint32_t i = 0; i < layer_count; ++i) {
        uint32_t size;
        // memcpy reads each size without an unaligned load.
        std::memcpy(&size, p + f.record_length + 4 + 4 * i, 4);
        parts.layers.emplace_back(p + at, p + at + size);
        at += size;
    }
    // The layers must end exactly at the chunk's byte count from the table, or the layer_count
    // passed in does not match the chunk.
    EXPECT_EQ(at, c.bytes);
    return parts;
}

// Inverse of split_chunk: the sizes are taken from the current layer lengths, so a resized or
// cleared layer still gets a consistent size table.
std::vector<uint8_t> join_chunk(const ChunkParts &parts) {
    std::vector<uint8_t> chunk(parts.head);
    for (const auto &layer : parts.layers) {
        const uint32_t size = static_cast<uint32_t>(layer.size());
        chunk.insert(chunk.end(), reinterpret_cast<const uint8_t *>(&size), reinterpret_cast<const uint8_t *>(&size) + 4);
    }
    for (const auto &layer : parts.layers) chunk.insert(chunk.end(), layer.begin(), layer.end());
    return chunk;
}

// The first chunk of the four-channel format-6 sample (POINT14's nine layers
// and four extra-byte layers), with its twin's records.
struct FourChannels {
    // Members initialise in declaration order: parts, points and records all read file, which must
    // therefore stay first.
    Laz14File file = load("loadersgl_pdrf6-1.4.laz");
    std::vector<uint8_t> twin = laz14_las_records(laz14_read_file(laz_dir + "loadersgl_pdrf6-1.4.las"));
    // 13 is POINT14's nine layers plus four extra-byte layers.
    ChunkParts parts = split_chunk(file, 0, 13);
    uint64_t points = file.chunks[0].points;
    // Sized for the chunk's points only; each decode overwrites it.
    std::vector<uint8_t> records = std::vector<uint8_t>(points * file.record_length);

    // The chunk's declared point count is always requested, so a damaged chunk reports how far it
    // got.
    LazChunkResult decode(const std::vector<uint8_t> &chunk) {
        return laz_decode_layered_chunk(file.vlr, chunk.data(), chunk.size(), points, records.data(),
                                        file.record_length);
    }
    // The points decoded before a failure are the twin's.
    void expect_prefix_of_twin(uint64_t decoded) const {
        // The twin's records start at chunk 0's first point, so the two buffers line up from byte
        // 0.
        for (size_t i = 0; i < decoded * file.record_length; ++i)
            ASSERT_EQ(records[i], twin[i]) << "point " << i / file.record_length;
    }
    std::set<int> channels_of_twin(uint64_t first_points) const {
        std::set<int> channels;
        // In a format 6 record, bits 4 and 5 of byte 15 hold the scanner channel.
        for (uint64_t p = 0; p < first_points; ++p) channels.insert((twin[p * file.record_length + 15] >> 4) & 3);
        return channels;
    }
};

// Rejoining unchanged parts must give a chunk that decodes in full, which shows join_chunk
// rebuilds the layout exactly.
TEST(LayeredChunk, TheUndamagedChunkRebuiltFromItsPartsDecodes) {
    FourChannels s;
    const LazChunkResult r = s.decode(join_chunk(s.parts));
    EXPECT_EQ(r.decoded, s.points);
    EXPECT_EQ(r.reason, "");
    s.expect_prefix_of_twin(s.points);
    // This shows the chunk actually switches among all four channels, so the other tests exercise
    // the context switching.
    EXPECT_EQ(s.channels_of_twin(s.points).size(), 4u);
}

// Each case halves one layer, and the decoder must stop inside it with the point number named.
TEST(LayeredChunk, ALayerCutShortEndsAtThePointWhereItRunsOut) {
    struct Case {
        uint32_t layer;
        const char *reason;
    };
    // Half of each layer dropped, the sizes kept consistent: the decoder runs
    // out inside the layer, after the channel has switched several times.
    const Case cases[] = {
        {xy, "the channel, returns and XY layer ends early, at point 130 of the chunk"},
        {gps_time, "the GPS time layer ends early, at point 129 of the chunk"},
        {intensity, "the intensity layer ends early, at point 130 of the chunk"},
        {point14_layers + 2, "the extra byte 3 layer ends early, at point 119 of the chunk"},
    };
    // Each case gets a fresh FourChannels, so damage from one case never carries into the next.
    for (const Case &c : cases) {
        FourChannels s;
        // point14_layers + 2 is the third extra-byte layer, reported one-based as extra byte 3.
        auto &layer = s.parts.layers[c.layer];
        layer.resize(layer.size() / 2);
        const LazChunkResult r = s.decode(join_chunk(s.parts));
        EXPECT_EQ(r.reason, c.reason);
        EXPECT_LT(r.decoded, s.points);
        // Every point decoded before the failure must still match the twin.
        s.expect_prefix_of_twin(r.decoded);
        // More than one channel among those points shows the layer ran out after switches, not in
        // the first channel's stream.
        EXPECT_GT(s.channels_of_twin(r.decoded).size(), 1u) << c.reason;
    }
}

TEST(LayeredChunk, LayerSizesThatDoNotFitTheChunkAreReasons) {
    FourChannels s;
    std::vector<uint8_t> chunk = join_chunk(s.parts);
    // Here the record is 34 bytes, so the size table begins at byte 38.
    const size_t sizes_at = s.file.record_length + 4;
    // Holds the length of the whole rebuilt chunk, which the first expected message reports.
    const size_t size_of_z = chunk.size();

    std::vector<uint8_t> past = chunk;
    // 0xFFFFFF00 is 4294967040, the size printed in the expected message.
    const uint32_t huge = 0xFFFFFF00u;
    // This overwrites the size at index z, the second entry of the table.
    std::memcpy(past.data() + sizes_at + 4 * z, &huge, 4);
    LazChunkResult r = s.decode(past);
    // Sizes are checked before any point is written, so even the raw first point is not counted.
    EXPECT_EQ(r.decoded, 0u);
    EXPECT_EQ(std::string(r.reason), "the Z layer (4294967040 bytes) runs past the end of the chunk (" +
                                         std::to_string(size_of_z) + " bytes)");

    // Dropping 10 bytes leaves the table unchanged, so the last layer (index 12) overruns by its
    // declared size.
    std::vector<uint8_t> cut(chunk.begin(), chunk.end() - 10);  // a file cut inside the last layer
    r = s.decode(cut);
    EXPECT_EQ(r.decoded, 0u);
    EXPECT_EQ(std::string(r.reason), "the extra byte 4 layer (" + std::to_string(s.parts.layers[12].size()) +
                                         " bytes) runs past the end of the chunk (" + std::to_string(cut.size()) +
                                         " bytes)");

    // Three bytes past the last layer must be reported, not ignored.
    std::vector<uint8_t> longer = chunk;
    longer.insert(longer.end(), {1, 2, 3});
    r = s.decode(longer);
    EXPECT_EQ(r.reason, "the layers end 3 bytes before the end of the chunk");

    // 20 bytes is less than the 38-byte raw record and count.
    r = s.decode(std::vector<uint8_t>(chunk.begin(), chunk.begin() + 20));
    EXPECT_EQ(r.reason, "the chunk (20 bytes) ends inside its first point");
    // 38 + 8 = 46 bytes covers only two of the thirteen sizes.
    r = s.decode(std::vector<uint8_t>(chunk.begin(), chunk.begin() + sizes_at + 8));
    EXPECT_EQ(r.reason, "the chunk (46 bytes) ends inside its layer sizes");
}

// An empty or too-short layer is found only after the raw first point is copied, so exactly one
// point counts as decoded.
TEST(LayeredChunk, EmptyOrTooShortLayersAreReasonsAfterTheFirstPoint) {
    FourChannels s;
    s.parts.layers[xy].clear();
    LazChunkResult r = s.decode(join_chunk(s.parts));
    EXPECT_EQ(r.reason, "the channel, returns and XY layer is empty");
    EXPECT_EQ(r.decoded, 1u);
    s.expect_prefix_of_twin(1);

    FourChannels t;
    // Three bytes are kept, fewer than this layer needs to start decoding.
    t.parts.layers[user_data].resize(3);
    r = t.decode(join_chunk(t.parts));
    EXPECT_EQ(r.decoded, 1u);
    EXPECT_EQ(r.reason, "the user data layer (3 bytes) is too short to decode");
}

TEST(LayeredChunk, AnEmptyLayerRepeatsTheFieldOfTheChannelsPreviousPoint) {
    // With the classification layer emptied every point keeps the first
    // point's classification; the rest decodes as before.
    FourChannels s;
    // Here only the classification layer is cleared; the other twelve layers are unchanged.
    s.parts.layers[classification].clear();
    const LazChunkResult r = s.decode(join_chunk(s.parts));
    ASSERT_EQ(r.decoded, s.points) << r.reason;
    for (uint64_t p = 0; p < s.points; ++p) {
        const size_t at = p * s.file.record_length;
        // Byte 16 holds the classification, so every point must carry the twin's first
        // classification.
        EXPECT_EQ(s.records[at + 16], s.twin[16]) << p;
        // The bytes on either side of byte 16 must match the twin point for point.
        EXPECT_EQ(std::memcmp(&s.records[at], &s.twin[at], 16), 0) << p;
        EXPECT_EQ(std::memcmp(&s.records[at + 17], &s.twin[at + 17], s.file.record_length - 17), 0) << p;
    }
}

// Requesting zero points must write nothing: the 0xEE sentinel stays in the buffer and the reason
// is empty.
TEST(LayeredChunk, NoPointsOrOnlyTheRawFirstPoint) {
    FourChannels s;
    const std::vector<uint8_t> chunk = join_chunk(s.parts);
    std::vector<uint8_t> one(s.file.record_length, 0xEE);
    LazChunkResult r = laz_decode_layered_chunk(s.file.vlr, chunk.data(), chunk.size(), 0, one.data(),
                                                s.file.record_length);
    EXPECT_EQ(r.decoded, 0u);
    EXPECT_EQ(r.reason, "");
    EXPECT_EQ(one, std::vector<uint8_t>(s.file.record_length, 0xEE));
    // Requesting one point copies only the raw first record, which must equal the twin's first
    // record.
    r = laz_decode_layered_chunk(s.file.vlr, chunk.data(), chunk.size(), 1, one.data(), s.file.record_length);
    EXPECT_EQ(r.decoded, 1u);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), s.twin.begin()));
}

TEST(LayeredChunk, EveryCutAndFlippedByteGivesAValueNeverMorePointsThanAsked) {
    // Four channels, RGBNIR and extra bytes: every layer cut to a few lengths
    // and every 29th byte of the chunk flipped (the sanitizers watch the reads).
    const Laz14File f = load("gen_pdrf8-1.4_c300.laz");
    const std::vector<uint8_t> twin = laz14_las_records(laz14_read_file(laz_dir + "loadersgl_pdrf8-1.4.las"));
    // The count is POINT14's nine layers, two for colour and four for extra bytes.
    const uint32_t layer_count = 9 + 2 + 4;
    // Chunk 1 is damaged here, not chunk 0, so decoding starts from that chunk's own raw point.
    const ChunkParts parts = split_chunk(f, 1, layer_count);
    const uint64_t points = f.chunks[1].points;
    std::vector<uint8_t> records(points * f.record_length);
    // The twin's records for chunk 1 begin after chunk 0's points.
    const uint8_t *expected = twin.data() + f.chunks[0].points * f.record_length;
    for (uint32_t layer = 0; layer < layer_count; ++layer) {
        const size_t size = parts.layers[layer].size();
        for (size_t keep : {size_t(0), size_t(3), size_t(4), size / 3, size - 1}) {
            // Cuts that are not shorter are skipped, and a size of 0 skips every cut, including
            // size - 1 wrapping around.
            if (keep >= size) continue;
            ChunkParts damaged = parts;
            damaged.layers[layer].resize(keep);
            const std::vector<uint8_t> chunk = join_chunk(damaged);
            const LazChunkResult r =
                laz_decode_layered_chunk(f.vlr, chunk.data(), chunk.size(), points, records.data(), f.record_length);
            // The decoder must never report more points than requested, whatever the damage.
            ASSERT_LE(r.decoded, points);
            if (r.decoded < points) {
                EXPECT_NE(r.reason, "") << layer << " " << keep;
                // An emptied layer repeats earlier values instead of failing, so only cut layers
                // are held to the twin's prefix.
                if (keep != 0) {
                    EXPECT_EQ(std::memcmp(records.data(), expected, r.decoded * f.record_length), 0);
                }
            }
        }
    }
    const std::vector<uint8_t> whole = join_chunk(parts);
    // Flips begin after the raw first record, in the count, the sizes and the layers, every 29th
    // byte.
    for (size_t at = f.record_length; at < whole.size(); at += 29) {
        std::vector<uint8_t> chunk = whole;
        // XOR with 0x5A always changes the byte.
        chunk[at] ^= 0x5A;
        const LazChunkResult r =
            laz_decode_layered_chunk(f.vlr, chunk.data(), chunk.size(), points, records.data(), f.record_length);
        ASSERT_LE(r.decoded, points);
        if (r.decoded < points) {
            EXPECT_NE(r.reason, "");
        }
    }
}

// v{} zeroes the VLR, so num_items starts at 0 before the items are appended in order.
LazVlr vlr_of(std::initializer_list<LazItem> items) {
    LazVlr v{};
    v.compressor = 3;
    v.chunk_size = 50000;
    for (const LazItem &i : items) v.items[v.num_items++] = i;
    return v;
}

TEST(LayeredItems, RefusalsNameWhatIsNotDecoded) {
    // A LazItem is written as type, size, version; 10 to 14 are POINT14, RGB14, RGBNIR14,
    // WAVEPACKET14 and BYTE14 in LASzip's numbering.
    const LazItem point3{10, 30, 3}, rgb3{11, 6, 3}, nir3{12, 8, 3}, wave3{13, 29, 3}, bytes3{14, 5, 3};
    const char *order = "the LAZ items of a layered chunk are not POINT14, then RGB14 or RGBNIR14, WAVEPACKET14, BYTE14";
    const char *versions = "LAZ items of versions other than 2, 3 and 4 are not supported in layered chunks";
    const char *first = "the first LAZ item of a layered chunk is not a 30-byte POINT14";
    struct Case {
        const char *what;
        LazVlr vlr;
        // A null reason means the item list must be accepted.
        const char *reason;  // nullptr: decoded
    };
    const Case cases[] = {
        {"format 6", vlr_of({point3}), nullptr},
        {"format 7 with extra bytes", vlr_of({point3, rgb3, bytes3}), nullptr},
        {"format 8", vlr_of({point3, nir3}), nullptr},
        {"format 9", vlr_of({point3, wave3, bytes3}), nullptr},
        {"format 10", vlr_of({point3, nir3, wave3}), nullptr},
        {"version 2 reads as 3", vlr_of({{10, 30, 2}, {11, 6, 2}}), nullptr},
        {"version 4", vlr_of({{10, 30, 4}, {11, 6, 4}, {14, 4, 4}}), nullptr},
        {"version 1", vlr_of({{10, 30, 1}}), versions},
        {"version 5 extra bytes", vlr_of({point3, {14, 2, 5}}), versions},
        {"no items", vlr_of({}), first},
        {"POINT10 first", vlr_of({{6, 20, 2}, rgb3}), first},
        {"POINT14 of 20 bytes", vlr_of({{10, 20, 3}}), first},
        {"extra bytes before colour", vlr_of({point3, bytes3, rgb3}), order},
        {"two colours", vlr_of({point3, rgb3, nir3}), order},
        {"RGB14 of 8 bytes", vlr_of({point3, {11, 8, 3}}), order},
        {"GPSTIME11 after POINT14", vlr_of({point3, {7, 8, 2}}), order},
        {"empty extra bytes", vlr_of({point3, {14, 0, 3}}), order},
    };
    for (const Case &c : cases) {
        const char *reason = laz_layered_items_refusal(c.vlr);
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, nullptr) << c.what << ": " << reason;
        } else {
            ASSERT_NE(reason, nullptr) << c.what;
            EXPECT_STREQ(reason, c.reason) << c.what;
            // The chunk decoder refuses them with the same words, before any byte.
            uint8_t record[64];
            // A zero-byte chunk with 5 points requested works as a test, because an item refusal
            // must come before any byte is read.
            const LazChunkResult r = laz_decode_layered_chunk(c.vlr, record, 0, 5, record, 30);
            EXPECT_EQ(r.decoded, 0u);
            EXPECT_EQ(r.reason, c.reason) << c.what;
        }
    }
}

// The first sample's items total 34 bytes, so a 35-byte record length must be refused before
// decoding.
TEST(LayeredItems, ARecordLengthOtherThanTheItemsIsAReason) {
    const Laz14File f = load("loadersgl_pdrf6-1.4.laz");
    std::vector<uint8_t> records(256 * 35);
    const LazChunkResult r = laz_decode_layered_chunk(f.vlr, f.data.data() + f.chunks[0].offset, f.chunks[0].bytes,
                                                      256, records.data(), 35);
    // The refusal comes before the raw point is copied, so no point counts as decoded.
    EXPECT_EQ(r.decoded, 0u);
    EXPECT_EQ(r.reason, "the LAZ items make up 34 bytes, not the point record's 35");
}

}  // namespace
