// Reading LAZ samples for the layered-chunk tests, the fuzz target and the
// benchmark: the LAS header fields the decoder needs, the LASzip VLR and the
// chunk table, held in memory; and the point records of an uncompressed twin.
// Header-only so that the fuzz target and the benchmark can use it without
// the test support library.
#ifndef LAZ14_SAMPLES_H
#define LAZ14_SAMPLES_H

#include "VELMORA_LiDAR_laz.h"
#include "VELMORA_LiDAR_laz14.h"
#include "VELMORA_LiDAR_laz_entropy.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// One entry of the chunk table: offset is where the chunk's compressed bytes begin, found by
// summing the sizes of the chunks before it from OffsetToPointData plus 8, and points is either
// read from a variable table or derived from the chunk size.
struct Laz14Chunk {
    uint64_t offset;  // in the file
    uint64_t bytes;
    uint64_t points;
};

// Filled by laz14_parse; format keeps only the low six bits of the header's byte, and points is
// the legacy 32-bit count unless the header is 1.4, where the 64-bit count at 247 replaces it.
struct Laz14File {
    std::vector<uint8_t> data;
    uint8_t format = 0;
    uint16_t record_length = 0;
    uint64_t points = 0;
    LazVlr vlr{};
    std::vector<Laz14Chunk> chunks;
    std::string error;  // empty when the file was read
};

// A path that cannot be opened gives a stream that reads nothing, so the result is empty and
// laz14_parse then reports a short header.
inline std::vector<uint8_t> laz14_read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests at > size first so that size - at cannot wrap; the bytes are copied in host order, so the
// little-endian fields read right only on a little-endian host.
template <typename T>
inline bool laz14_get(const std::vector<uint8_t> &d, uint64_t at, T &v) {
    if (at > d.size() || d.size() - at < sizeof(T)) return false;
    std::memcpy(&v, d.data() + at, sizeof(T));
    return true;
}

// Reads the header, the LASzip VLR and the chunk table of a LAZ file in data.
inline Laz14File laz14_parse(std::vector<uint8_t> data) {
    Laz14File f;
    f.data = std::move(data);
    const std::vector<uint8_t> &d = f.data;
    uint16_t header_size = 0;
    uint32_t offset_to_points = 0, vlr_count = 0, legacy_points = 0;
    uint8_t minor = 0;
    // Header offsets: 25 minor version, 94 header size, 96 OffsetToPointData, 100 VLR count, 104
    // point format, 105 record length, 107 legacy point count; any of them past the data ends the
    // parse.
    if (!laz14_get(d, 25, minor) || !laz14_get(d, 94, header_size) || !laz14_get(d, 96, offset_to_points) ||
        !laz14_get(d, 100, vlr_count) || !laz14_get(d, 104, f.format) || !laz14_get(d, 105, f.record_length) ||
        !laz14_get(d, 107, legacy_points)) {
        f.error = "short header";
        return f;
    }
    f.points = legacy_points;
    if (minor >= 4 && !laz14_get(d, 247, f.points)) {
        f.error = "short 1.4 header";
        return f;
    }
    // The top two bits are dropped, so a compressed file's 0x83 gives format 3.
    f.format &= 0x3F;
    // VLRs follow the header's stated size, each a 54-byte header whose record id is at 18 and
    // payload length at 20, followed by that payload.
    uint64_t at = header_size;
    bool found = false;
    for (uint32_t i = 0; i < vlr_count && !found; ++i) {
        uint16_t record_id = 0, length = 0;
        // The successful read at at + 20 keeps at within the data, so the subtraction cannot wrap;
        // a VLR whose payload runs past the end stops the parse.
        if (!laz14_get(d, at + 18, record_id) || !laz14_get(d, at + 20, length) || d.size() - at < 54u + length) {
            f.error = "short VLR";
            return f;
        }
        // The 14 bytes from offset 2 of the VLR header are compared, together with record id
        // 22204.
        if (std::memcmp(d.data() + at + 2, "laszip encoded", 14) == 0 && record_id == 22204) {
            const uint64_t p = at + 54;
            LazVlr &v = f.vlr;
            // These reads are not checked; one that falls past the data leaves its field as vlr{}
            // set it.
            laz14_get(d, p, v.compressor);
            laz14_get(d, p + 2, v.coder);
            laz14_get(d, p + 4, v.version_major);
            laz14_get(d, p + 5, v.version_minor);
            laz14_get(d, p + 6, v.version_revision);
            laz14_get(d, p + 8, v.options);
            laz14_get(d, p + 12, v.chunk_size);
            laz14_get(d, p + 16, v.number_of_special_evlrs);
            laz14_get(d, p + 24, v.offset_to_special_evlrs);
            laz14_get(d, p + 32, v.num_items);
            // The payload has a 34-byte fixed part and six bytes per item, so three items need a
            // length of at least 52; more than 16 items are refused.
            if (v.num_items > 16 || length < 34u + 6u * v.num_items) {
                f.error = "bad LASzip VLR";
                return f;
            }
            for (uint16_t k = 0; k < v.num_items; ++k) {
                laz14_get(d, p + 34 + 6 * k, v.items[k].type);
                laz14_get(d, p + 36 + 6 * k, v.items[k].size);
                laz14_get(d, p + 38 + 6 * k, v.items[k].version);
            }
            found = true;
        }
        // The loop ends after the first matching VLR, so later VLRs are never read.
        at += 54u + length;
    }
    if (!found) {
        f.error = "no LASzip VLR";
        return f;
    }
    int64_t table = 0;
    uint32_t table_version = 0, count = 0;
    // The first 8 bytes of the point data hold a signed offset to the chunk table, whose first 4
    // bytes are a version and next 4 the number of chunks; the encoded entries start 8 bytes in.
    if (!laz14_get(d, offset_to_points, table) || table < 0 || !laz14_get(d, uint64_t(table), table_version) ||
        !laz14_get(d, uint64_t(table) + 4, count)) {
        f.error = "no chunk table";
        return f;
    }
    // A chunk size of 0 or 0xFFFFFFFF means the table also carries each chunk's point count.
    const bool variable = f.vlr.chunk_size == 0xFFFFFFFFu || f.vlr.chunk_size == 0;
    LazDecoder dec;
    const uint8_t *entries = d.data() + table + 8;
    // With no chunks the decoder is never started and nothing past the table's 8 bytes is read.
    if (count > 0 && !laz_init_decoder(dec, entries, d.data() + d.size())) {
        f.error = "short chunk table";
        return f;
    }
    LazIntegerDecompressor ic;
    // Point counts are coded in context 0 and byte sizes in context 1, each predicted from the
    // previous entry's value, as encode_chunk_table writes them.
    laz_init_integer_decompressor(ic, 32, 2);
    // The first chunk begins just after the 8-byte table pointer.
    uint64_t start = uint64_t(offset_to_points) + 8, remaining = f.points;
    int32_t last_points = 0, last_bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        Laz14Chunk c{start, 0, 0};
        if (variable) last_points = laz_decompress_integer(ic, dec, last_points, 0);
        last_bytes = laz_decompress_integer(ic, dec, last_bytes, 1);
        // With fixed chunks of 50000 and 120000 points stated, the chunks get 50000, 50000 and
        // 20000 points, and any later ones 0.
        c.points = variable ? uint32_t(last_points) : (remaining < f.vlr.chunk_size ? remaining : f.vlr.chunk_size);
        c.bytes = uint32_t(last_bytes);
        // remaining stops at zero, so a table that claims more points than the header does not
        // wrap it.
        remaining -= c.points < remaining ? c.points : remaining;
        start += c.bytes;
        f.chunks.push_back(c);
    }
    // A decoder failure is reported first; otherwise the chunk sizes must end exactly at the
    // table: from OffsetToPointData 1000, chunks of 300 and 200 bytes must put the table at 1508.
    if (count > 0 && laz_decoder_failed(dec)) f.error = "corrupt chunk table";
    else if (start != uint64_t(table)) f.error = "chunk table does not add up";
    return f;
}

// The point records of an uncompressed LAS file.
inline std::vector<uint8_t> laz14_las_records(const std::vector<uint8_t> &d) {
    // Fields that lie past the data stay zero, and a record region that does not fit in the data
    // gives an empty result; with offset 227, ten 20-byte records are bytes 227 to 426.
    uint32_t offset = 0;
    uint16_t length = 0;
    uint64_t points = 0;
    uint32_t legacy = 0;
    uint8_t minor = 0;
    laz14_get(d, 25, minor);
    laz14_get(d, 96, offset);
    laz14_get(d, 105, length);
    laz14_get(d, 107, legacy);
    points = legacy;
    if (minor >= 4) laz14_get(d, 247, points);
    const uint64_t bytes = points * length;
    if (offset > d.size() || d.size() - offset < bytes) return {};
    return std::vector<uint8_t>(d.begin() + offset, d.begin() + offset + bytes);
}

// chunk and result say where decoding stopped; ok is set only when every chunk gave all its
// points.
struct Laz14Decoded {
    std::vector<uint8_t> records;
    uint64_t chunk = 0;        // the failing chunk
    LazChunkResult result{};   // of the failing chunk, or of the last one
    bool ok = false;
};

// Decodes every chunk of a parsed file in order with the layered decoder.
inline Laz14Decoded laz14_decode_all(const Laz14File &f) {
    Laz14Decoded out;
    uint64_t total = 0;
    // The buffer is sized from the chunks' point counts, not the header's, and zero-filled.
    for (const Laz14Chunk &c : f.chunks) total += c.points;
    out.records.assign(total * f.record_length, 0);
    uint64_t at = 0;
    for (uint64_t i = 0; i < f.chunks.size(); ++i) {
        const Laz14Chunk &c = f.chunks[i];
        out.chunk = i;
        // A chunk reaching past the file stops decoding before the decoder sees it.
        if (c.offset > f.data.size() || f.data.size() - c.offset < c.bytes) {
            out.result = LazChunkResult{0, "chunk outside the file"};
            return out;
        }
        // Each chunk writes its records after those of the chunks before it.
        out.result = laz_decode_layered_chunk(f.vlr, f.data.data() + c.offset, c.bytes, c.points,
                                              out.records.data() + at * f.record_length, f.record_length);
        // On a short chunk the loop stops with that chunk's index and result; after full success
        // they are those of the last chunk, and a file without chunks is ok with no records.
        if (out.result.decoded != c.points) return out;
        at += c.points;
    }
    out.ok = true;
    return out;
}

#endif
