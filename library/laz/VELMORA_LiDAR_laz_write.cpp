// Writing LAZ point data of point formats 0-3: chunks through the chunk
// encoder of laz/codec, the table through an integer compressor of its own.
#include "VELMORA_LiDAR_laz_write.h"

#include "VELMORA_LiDAR_las_format.h"
#include "VELMORA_LiDAR_laz_encode10.h"
#include "VELMORA_LiDAR_refusal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>
#include <thread>

namespace {

// The version of the reference writer, as it states it in its VLR.
constexpr uint8_t writer_version_major = 3, writer_version_minor = 5;
constexpr uint16_t writer_version_revision = 0;

// Values are appended little-endian, low byte first: put16(0x1234) appends 0x34 then 0x12. put32
// and put64 build on put16 the same way.
void put16(std::vector<uint8_t> &out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}
void put64(std::vector<uint8_t> &out, uint64_t v)
{
    put32(out, uint32_t(v));
    put32(out, uint32_t(v >> 32));
}

// The items of a format 0-3 record, as the reference lists them.
void set_items(LazVlr &vlr, uint8_t point_format, uint16_t record_length)
{
    // Items go in record order, each at version 2: POINT10, then GPSTIME11 for formats 1 and 3,
    // then RGB12 for formats 2 and 3, then one BYTE item for all bytes past the format's own size.
    // Format 1 with 4 extra bytes gives POINT10, GPSTIME11 and a 4-byte BYTE item.
    vlr.num_items = 0;
    auto add = [&](uint16_t type, uint16_t size) { vlr.items[vlr.num_items++] = LazItem{type, size, 2}; };
    add(LAZ_POINT10, 20);
    if (point_format == 1 || point_format == 3)
        add(LAZ_GPSTIME11, 8);
    if (point_format >= 2)
        add(LAZ_RGB12, 6);
    if (record_length > las_point_format_size[point_format])
        add(LAZ_BYTE, uint16_t(record_length - las_point_format_size[point_format]));
}

void end_chunk(LazWriter &w, std::vector<uint8_t> &out)
{
    LazChunkEncoder &c = *w.chunk;
    // An empty chunk is never ended, so the table gets no zero-point entry and a second call in a
    // row does nothing.
    if (c.points == 0)
        return;
    laz_finish_chunk_encoder(c);
    out.insert(out.end(), c.bytes.begin(), c.bytes.end());
    w.chunks.push_back(LazWrittenChunk{c.points, c.bytes.size()});
    // The encoder restarts with the same layout, so the next point begins a new chunk.
    laz_start_chunk_encoder(c, c.layout);
}

}  // namespace

void LazChunkEncoderDeleter::operator()(LazChunkEncoder *c) const noexcept { delete c; }

bool laz_start_writer(LazWriter &w, uint8_t point_format, uint16_t record_length, uint32_t chunk_size)
{
    // The counters and reason are cleared before any check, so a refused writer keeps nothing from
    // an earlier use.
    w.points = 0;
    w.chunks.clear();
    w.reason.clear();
    if (point_format > 3) {
        w.reason = reason_printf("point format %u is not one of 0-3", unsigned(point_format));
        return false;
    }
    if (record_length < las_point_format_size[point_format]) {
        w.reason = reason_printf("point format %u needs records of at least %u bytes, not %u",
                      unsigned(point_format), unsigned(las_point_format_size[point_format]),
                      unsigned(record_length));
        return false;
    }
    if (chunk_size == 0) {
        w.reason = "a chunk size of 0 points";
        return false;
    }
    w.record_length = record_length;
    w.vlr = LazVlr{};
    w.vlr.compressor = 2;
    w.vlr.coder = 0;
    w.vlr.version_major = writer_version_major;
    w.vlr.version_minor = writer_version_minor;
    w.vlr.version_revision = writer_version_revision;
    w.vlr.options = 0;
    w.vlr.chunk_size = chunk_size;
    // -1 is laid down by laz_writer_vlr as eight 0xFF bytes, through the cast to uint64_t.
    w.vlr.number_of_special_evlrs = -1;
    w.vlr.offset_to_special_evlrs = -1;
    set_items(w.vlr, point_format, record_length);
    LazPointwiseLayout layout;
    laz_pointwise_layout(w.vlr, &layout);
    try {
        // The encoder is created only once and then reused when the writer is started again.
        if (!w.chunk)
            w.chunk.reset(new LazChunkEncoder);
    } catch (const std::bad_alloc &) {
        w.reason = "not enough memory for the encoder's models";
        return false;
    }
    // The encoder is restarted even when reused, so a restarted writer begins with an empty chunk.
    laz_start_chunk_encoder(*w.chunk, layout);
    return true;
}

std::vector<uint8_t> laz_writer_vlr(const LazWriter &w)
{
    const LazVlr &v = w.vlr;
    // The fixed part is 2+2+1+1+2+4+4+8+8+2 = 34 bytes. Format 1 without extra bytes has two
    // items, so its payload is 34 + 12 = 46 bytes.
    std::vector<uint8_t> payload;
    put16(payload, v.compressor);
    put16(payload, v.coder);
    payload.push_back(v.version_major);
    payload.push_back(v.version_minor);
    put16(payload, v.version_revision);
    put32(payload, v.options);
    put32(payload, v.chunk_size);
    put64(payload, uint64_t(v.number_of_special_evlrs));
    put64(payload, uint64_t(v.offset_to_special_evlrs));
    put16(payload, v.num_items);
    for (uint16_t i = 0; i < v.num_items; ++i) {
        put16(payload, v.items[i].type);
        put16(payload, v.items[i].size);
        put16(payload, v.items[i].version);
    }
    return payload;
}

void laz_write_points(LazWriter &w, const uint8_t *records, uint64_t count, std::vector<uint8_t> &out)
{
    LazChunkEncoder &c = *w.chunk;
    const uint32_t chunk_size = w.vlr.chunk_size;
    for (uint64_t i = 0; i < count; ++i, records += w.record_length) {
        laz_encode_point(c, records);
        // Fixed-size chunks end here as soon as they are full; variable chunks end only through
        // laz_end_chunk.
        if (chunk_size != LAZ_VARIABLE_CHUNKS && c.points == chunk_size)
            end_chunk(w, out);
    }
    // This counts every record given, including those still in the open chunk.
    w.points += count;
}

namespace {

// Encoders for `n` chunks at once: the writer's own and n - 1 helpers; fewer
// when memory runs out.
std::vector<LazChunkEncoder *> encoders_for(LazWriter &w, unsigned n)
{
    // The writer's own encoder comes first. Helpers are created only as needed and kept for later
    // calls; on bad_alloc fewer are returned, but never fewer than one.
    std::vector<LazChunkEncoder *> encoders{w.chunk.get()};
    try {
        encoders.reserve(n);
        while (w.helpers.size() + 1 < n)
            w.helpers.emplace_back(new LazChunkEncoder);
    } catch (const std::bad_alloc &) {
    }
    for (size_t k = 0; k < w.helpers.size() && encoders.size() < n; ++k)
        encoders.push_back(w.helpers[k].get());
    return encoders;
}

void encode_whole_chunk(LazChunkEncoder &c, const LazPointwiseLayout &layout, const uint8_t *records, uint64_t count)
{
    laz_start_chunk_encoder(c, layout);
    for (uint64_t i = 0; i < count; ++i, records += layout.record_length)
        laz_encode_point(c, records);
    laz_finish_chunk_encoder(c);
}

// Encodes encoders.size() whole chunks, the first on this thread, each of
// the others on its own thread (on this one too when no thread starts).
void encode_chunks_at_once(const std::vector<LazChunkEncoder *> &encoders, const uint8_t *records,
                           uint64_t chunk_points)
{
    const LazPointwiseLayout layout = encoders[0]->layout;
    // Encoder k takes the records that start k * chunk_bytes bytes in, so the chunks come out in
    // the same order as the records.
    const size_t chunk_bytes = size_t(chunk_points) * layout.record_length;
    std::vector<std::thread> started;
    size_t k = 1;
    try {
        for (; k < encoders.size(); ++k)
            started.emplace_back(encode_whole_chunk, std::ref(*encoders[k]), std::cref(layout),
                                 records + k * chunk_bytes, chunk_points);
    } catch (const std::system_error &) {
    }
    // If a thread fails to start at k, encoders k and onward run on this thread, then encoder 0.
    // Every started thread is joined before the function returns.
    for (size_t rest = k; rest < encoders.size(); ++rest)
        encode_whole_chunk(*encoders[rest], layout, records + rest * chunk_bytes, chunk_points);
    encode_whole_chunk(*encoders[0], layout, records, chunk_points);
    for (std::thread &t : started)
        t.join();
}

}  // namespace

void laz_write_points_on_threads(LazWriter &w, const uint8_t *records, uint64_t count, std::vector<uint8_t> &out,
                                 unsigned threads)
{
    const uint32_t chunk_size = w.vlr.chunk_size;
    if (threads <= 1 || chunk_size == LAZ_VARIABLE_CHUNKS) {
        laz_write_points(w, records, count, out);
        return;
    }
    // The chunk under way is ended on this thread first.
    if (w.chunk->points != 0) {
        // This fills the open chunk first. With chunk_size 50000, 30000 points already in the
        // chunk and count 100000, to_end is 20000. That leaves 80000: one whole chunk goes through
        // the encoders and 30000 points go to laz_write_points.
        const uint64_t to_end = std::min<uint64_t>(count, chunk_size - w.chunk->points);
        laz_write_points(w, records, to_end, out);
        records += to_end * w.record_length;
        count -= to_end;
    }
    while (count >= chunk_size) {
        const std::vector<LazChunkEncoder *> encoders =
            encoders_for(w, unsigned(std::min<uint64_t>(threads, count / chunk_size)));
        encode_chunks_at_once(encoders, records, chunk_size);
        // Encoder order is the chunk order, so out and w.chunks match the one-thread path byte for
        // byte.
        for (LazChunkEncoder *c : encoders) {
            out.insert(out.end(), c->bytes.begin(), c->bytes.end());
            w.chunks.push_back(LazWrittenChunk{c->points, c->bytes.size()});
        }
        // w.chunk was finished as encoder 0 and must restart, so the leftover records below begin
        // a fresh chunk; helpers restart inside encode_whole_chunk.
        laz_start_chunk_encoder(*w.chunk, w.chunk->layout);
        records += encoders.size() * uint64_t(chunk_size) * w.record_length;
        count -= encoders.size() * uint64_t(chunk_size);
        w.points += encoders.size() * uint64_t(chunk_size);
    }
    laz_write_points(w, records, count, out);
}

void laz_end_chunk(LazWriter &w, std::vector<uint8_t> &out) { end_chunk(w, out); }

void laz_finish_writer(LazWriter &w, std::vector<uint8_t> &out)
{
    end_chunk(w, out);
    // The table lists per-chunk point counts only for variable chunks.
    const std::vector<uint8_t> table = laz_encode_chunk_table(w.chunks, w.vlr.chunk_size == LAZ_VARIABLE_CHUNKS);
    out.insert(out.end(), table.begin(), table.end());
}

uint64_t laz_table_offset(const LazWriter &w, uint64_t point_data_offset)
{
    // The 8 bytes account for the table pointer at the start of the region. The sum is the table's
    // place only once laz_finish_writer has ended the last chunk: with offset 1000 and chunks of
    // 400 and 600 bytes, the table is at 2008.
    uint64_t offset = point_data_offset + 8;
    for (const LazWrittenChunk &c : w.chunks)
        offset += c.bytes;
    return offset;
}

std::array<uint8_t, 8> laz_table_pointer(const LazWriter &w, uint64_t point_data_offset)
{
    const uint64_t offset = laz_table_offset(w, point_data_offset);
    std::array<uint8_t, 8> bytes;
    for (int i = 0; i < 8; ++i)
        bytes[size_t(i)] = uint8_t(offset >> (8 * i));
    return bytes;
}

std::vector<uint8_t> laz_encode_chunk_table(const std::vector<LazWrittenChunk> &chunks, bool variable)
{
    std::vector<uint8_t> out;
    // The version and the count are written uncompressed, so an empty list gives just these 8
    // bytes.
    put32(out, 0);
    put32(out, uint32_t(chunks.size()));
    if (chunks.empty())
        return out;
    LazEncoder e;
    laz_init_encoder(e, out);
    LazIntegerCompressor ic;
    laz_init_integer_decompressor(ic, 32, 2);
    // Each chunk's points (context 0) and bytes (context 1) are coded against the previous chunk's
    // values, starting from 0. Every value is taken as its low 32 bits.
    uint32_t last_points = 0, last_bytes = 0;
    for (const LazWrittenChunk &c : chunks) {
        if (variable)
            laz_compress_integer(ic, e, int32_t(last_points), int32_t(uint32_t(c.points)), 0);
        laz_compress_integer(ic, e, int32_t(last_bytes), int32_t(uint32_t(c.bytes)), 1);
        last_points = uint32_t(c.points);
        last_bytes = uint32_t(c.bytes);
    }
    laz_done_encoder(e);
    return out;
}
