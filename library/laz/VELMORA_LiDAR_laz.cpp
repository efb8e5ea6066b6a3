// LAZ files: the LASzip VLR, the chunk table and the chunk-by-chunk reader.
#include "VELMORA_LiDAR_laz.h"

#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_read.h"
#include "VELMORA_LiDAR_las_scan.h"
#include "VELMORA_LiDAR_las_vlrs.h"
#include "VELMORA_LiDAR_refusal.h"
#include "VELMORA_LiDAR_laz14.h"
#include "VELMORA_LiDAR_laz_entropy.h"
#include "VELMORA_LiDAR_laz_items10.h"
#include "VELMORA_LiDAR_laz_records.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

// The largest chunk of records decoded at once: a chunk of more points is a
// reason, not an allocation the file asks for.
#ifndef VELMORA_LAZ_MAX_CHUNK_RECORD_BYTES
#define VELMORA_LAZ_MAX_CHUNK_RECORD_BYTES (uint64_t(1) << 30)
#endif

namespace {

// A chunk_size of this value, or 0 (see laz_variable_chunks), means each chunk's point count comes
// from the chunk table rather than from the VLR.
constexpr uint32_t variable_chunks = 0xFFFFFFFFu;

// Reads a T from a possibly unaligned byte pointer by copying its bytes, so the value comes out in
// the host's byte order.
template <typename T> T load(const uint8_t *p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Replaces whatever *reason held with the formatted text; the format attribute lets the compiler
// check the arguments against the format string.
__attribute__((format(printf, 2, 3))) void say(std::string *reason, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    *reason = reason_vprintf(format, args);
    va_end(args);
}

// Names an item type for messages by its position in the table: 0 to 14 have names, and any other
// value gives "unknown", e.g. type 6 gives "POINT10".
const char *item_name(uint16_t type)
{
    static const char *const names[] = {"BYTE",      "SHORT", "INT",   "LONG",         "FLOAT",
                                        "DOUBLE",    "POINT10", "GPSTIME11", "RGB12", "WAVEPACKET13",
                                        "POINT14",   "RGB14", "RGBNIR14", "WAVEPACKET14", "BYTE14"};
    return type < 15 ? names[type] : "unknown";
}

// Point-wise waveform items (formats 4 and 5) have no decoder here; the
// layered ones (formats 9 and 10) do.
bool is_pointwise_waveform_format(uint8_t format) { return format == 4 || format == 5; }

// Formats 6-10: POINT14, then RGB14 (7) or RGBNIR14 (8, 10), then
// WAVEPACKET14 (9, 10), then BYTE14 extra bytes.
bool layered_items_fit(const LazVlr &v, uint8_t format, uint16_t record_length)
{
    // The item expected after POINT14: RGB14 for format 7, RGBNIR14 for 8 and 10, and none (0) for
    // 6 and 9.
    const uint16_t second = format == 7 ? LAZ_RGB14 : (format == 8 || format == 10) ? LAZ_RGBNIR14 : 0;
    const bool wave = format == 9 || format == 10;
    uint32_t length = 0;
    uint16_t i = 0;
    // POINT14 must come first with 30 bytes; length adds up the item sizes so that their sum can
    // be compared with the header's record length.
    if (v.num_items == 0 || v.items[0].type != LAZ_POINT14 || v.items[0].size != 30)
        return false;
    length += 30;
    i = 1;
    if (second) {
        if (i >= v.num_items || v.items[i].type != second || v.items[i].size != (second == LAZ_RGB14 ? 6 : 8))
            return false;
        length += v.items[i].size;
        ++i;
    }
    if (wave) {
        if (i >= v.num_items || v.items[i].type != LAZ_WAVEPACKET14 || v.items[i].size != 29)
            return false;
        length += 29;
        ++i;
    }
    // At most one BYTE14 item may follow, and only as the last item; its size is the extra bytes
    // per record. Example: format 7 with 6 extra bytes gives 30 + 6 + 6 = 42, which must equal
    // record_length.
    if (i < v.num_items) {
        if (v.items[i].type != LAZ_BYTE14 || v.items[i].size == 0 || i + 1 != v.num_items)
            return false;
        length += v.items[i].size;
    }
    return length == record_length;
}

LazRefusal check_items(const LazVlr &v, uint8_t format, uint16_t record_length, std::string *reason)
{
    // This loop runs before any format check, so a WAVEPACKET13 item or an item type outside the
    // known set is reported as such even when the format would not match either.
    for (uint16_t i = 0; i < v.num_items; ++i) {
        const LazItem &item = v.items[i];
        if (item.type == LAZ_WAVEPACKET13) {
            say(reason, "waveform items of point formats 4 and 5 are not supported");
            return LazRefusal::waveform;
        }
        if (item.type > LAZ_BYTE14 || (item.type >= LAZ_SHORT && item.type <= LAZ_DOUBLE)) {
            say(reason, "item type %u is unknown", unsigned(item.type));
            return LazRefusal::item_unknown;
        }
    }
    if (is_pointwise_waveform_format(format)) {
        say(reason, "waveform items of point formats 4 and 5 are not supported");
        return LazRefusal::waveform;
    }
    // Compressor 2 must go with formats 0 to 5 and compressor 3 with formats 6 to 10; formats 4
    // and 5 were already refused above.
    if ((v.compressor == 2) != (format <= 5)) {
        say(reason, "compressor %u does not suit point format %u", unsigned(v.compressor), unsigned(format));
        return LazRefusal::compressor;
    }
    // For the point-wise compressor every item must be version 2, and the layout built from the
    // items must agree with the format's GPS time (formats 1 and 3), its RGB (formats 2 and 3) and
    // the record length.
    if (v.compressor == 2) {
        for (uint16_t i = 0; i < v.num_items; ++i)
            if (v.items[i].version != 2) {
                say(reason, "item %s version %u is not supported (only version 2)",
                    item_name(v.items[i].type), unsigned(v.items[i].version));
                return LazRefusal::item_version;
            }
        LazPointwiseLayout lay;
        const bool gps = format == 1 || format == 3, rgb = format == 2 || format == 3;
        if (laz_pointwise_layout(v, &lay) && lay.gps == gps && lay.rgb == rgb && lay.record_length == record_length)
            return LazRefusal::none;
    } else if (layered_items_fit(v, format, record_length)) {
        // Items that make the format can still be refused by laz_layered_items_refusal, whose text
        // is kept and reported as an item version refusal.
        if (const char *why = laz_layered_items_refusal(v)) {
            say(reason, "%s", why);
            return LazRefusal::item_version;
        }
        return LazRefusal::none;
    }
    // Reached by either compressor when the items do not match the format or the record length.
    say(reason, "the LASzip items do not make point format %u with %u-byte records", unsigned(format),
        unsigned(record_length));
    return LazRefusal::items;
}

// False with *error the read's errno, or 0 where the file ends first.
bool pread_all(int fd, void *buffer, size_t bytes, uint64_t offset, int *error)
{
    if (file_read_exactly(fd, buffer, bytes, offset))
        return true;
    *error = errno;
    return false;
}

// Records the refusal and returns -1, so that callers can end with return refuse(f, why).
int16_t refuse(LazFile *f, LazRefusal why)
{
    f->refusal = why;
    return -1;
}

// Reads and checks the LASzip VLR that the file's index lists.
int16_t read_laszip_vlr(int fd, const LasRead &r, LazFile *f)
{
    // The lookup uses the index that las_walk_vlrs filled; the file's records are not walked
    // again.
    const LasVlrEntry *e = las_find_vlr(r, laszip_user_id, laszip_record_id);
    if (e == nullptr) {
        say(&f->reason, "no LASzip VLR (user \"laszip encoded\", record 22204)");
        return refuse(f, LazRefusal::no_vlr);
    }
    // The index holds only records that end before the point data: the
    // payload is at most 65,535 bytes.
    std::vector<uint8_t> payload(size_t(e->RecordLengthAfterHeader));
    if (!pread_all(fd, payload.data(), payload.size(), las_vlr_payload_at(*e), &f->error)) {
        say(&f->reason, "the LASzip VLR cannot be read");
        return refuse(f, LazRefusal::read_failed);
    }
    const LazRefusal why = laz_parse_vlr(payload.data(), payload.size(), f->point_format, f->record_length, &f->vlr,
                                         &f->reason);
    // has_vlr is true once the item list has been loaded, even when the VLR is then refused for
    // its compressor, coder or items; a wrong length or too many items leaves it false.
    f->has_vlr = why != LazRefusal::vlr_length && why != LazRefusal::too_many_items;
    return why == LazRefusal::none ? 0 : refuse(f, why);
}

// Where the chunk table lies: the pointer before the first chunk, or for -1
// the file's last 8 bytes.
int16_t locate_table(int fd, LazFile *f)
{
    // The first chunk follows the 8-byte table pointer stored at OffsetToData.
    const uint64_t first_chunk = f->point_data_offset + 8;
    if (first_chunk > f->file_size) {
        say(&f->reason, "the point data is too short to hold the chunk table's offset");
        return refuse(f, LazRefusal::table_missing);
    }
    // The 8 bytes are read straight into the signed field, in host byte order.
    if (!pread_all(fd, &f->stated_table_offset, 8, f->point_data_offset, &f->error)) {
        say(&f->reason, "the chunk table's offset cannot be read");
        return refuse(f, LazRefusal::read_failed);
    }
    int64_t offset = f->stated_table_offset;
    // For -1 the file must hold 8 more bytes past the first chunk's start before its last 8 bytes
    // are read as the offset.
    if (offset == -1) {
        if (f->file_size < first_chunk + 8 ||
            !pread_all(fd, &offset, 8, f->file_size - 8, &f->error)) {
            say(&f->reason, "the chunk table's offset is not in the file's last 8 bytes");
            return refuse(f, LazRefusal::table_missing);
        }
    }
    // An offset equal to the first chunk while points are stated would leave no room for any
    // chunk, so it counts as a missing table, as 0 does.
    if (offset == 0 || (uint64_t(offset) == first_chunk && f->point_count > 0)) {
        say(&f->reason, "the chunk table is missing (its offset is %" PRId64 ")", offset);
        return refuse(f, LazRefusal::table_missing);
    }
    // The table must begin inside the file with room for its 8-byte head; the subtraction follows
    // the range check and so cannot wrap. Example: with a 1,000-byte file, an offset of 995 leaves
    // 5 bytes and is refused.
    if (offset < 0 || uint64_t(offset) > f->file_size || f->file_size - uint64_t(offset) < 8) {
        say(&f->reason, "the chunk table's offset %" PRId64 " lies past the end of the file (%" PRIu64 " bytes)",
            offset, f->file_size);
        return refuse(f, LazRefusal::table_outside);
    }
    if (uint64_t(offset) < first_chunk) {
        say(&f->reason, "the chunk table's offset %" PRId64 " lies before the first chunk at %" PRIu64,
            offset, first_chunk);
        return refuse(f, LazRefusal::table_outside);
    }
    f->chunk_table_offset = uint64_t(offset);
    return 0;
}

int16_t table_damaged(LazFile *f)
{
    f->chunks.clear();
    return refuse(f, LazRefusal::table_damaged);
}

// Decodes the table's entries: per chunk its points (variable chunks only)
// and its bytes, each predicted from the previous entry.
int16_t decode_table(int fd, LazFile *f, uint32_t count)
{
    // Variable chunks decode a point count for each entry; fixed chunks take theirs from
    // chunk_size.
    const bool variable = laz_variable_chunks(f->vlr);
    const uint64_t first_chunk = f->point_data_offset + 8;
    const uint64_t stream_at = f->chunk_table_offset + 8;
    // No entry takes more than two 32-bit corrections of under 20 bytes each.
    const uint64_t stream_bytes = std::min<uint64_t>(f->file_size - stream_at, 16 + 40 * uint64_t(count));
    std::vector<uint8_t> stream(stream_bytes);
    if (!pread_all(fd, stream.data(), stream.size(), stream_at, &f->error)) {
        say(&f->reason, "the chunk table cannot be read");
        return refuse(f, LazRefusal::read_failed);
    }
    // The resize comes before the count check, so an empty table leaves chunks empty; a bad_alloc
    // here reaches the catch in laz_open.
    f->chunks.resize(count);
    if (count == 0)
        return 0;
    LazDecoder d;
    laz_init_decoder(d, stream.data(), stream.data() + stream.size());
    LazIntegerDecompressor ic;
    // One 32-bit integer decompressor with two contexts: context 0 predicts point counts and
    // context 1 byte counts, each from the previous entry's value, with both starting at 0.
    laz_init_integer_decompressor(ic, 32, 2);
    uint32_t points = 0, bytes = 0;
    uint64_t at = first_chunk, first_point = 0;
    // The loop ends as soon as the decoder fails, and that failure is checked after it.
    for (uint32_t i = 0; i < count && !laz_decoder_failed(d); ++i) {
        if (variable)
            points = uint32_t(laz_decompress_integer(ic, d, int32_t(points), 0));
        else
            points = uint32_t(std::min<uint64_t>(f->vlr.chunk_size, f->point_count - first_point));
        bytes = uint32_t(laz_decompress_integer(ic, d, int32_t(bytes), 1));
        // Each chunk starts where the previous one ended, and the first starts right after the
        // table pointer.
        f->chunks[i] = LazChunk{at, bytes, points, first_point};
        at += bytes;
        first_point += points;
    }
    if (laz_decoder_failed(d)) {
        say(&f->reason, "the chunk table is damaged (its entries cannot be decoded)");
        return table_damaged(f);
    }
    // The byte counts must end exactly at the table; any other sum drops every entry and refuses
    // the table.
    if (at != f->chunk_table_offset) {
        say(&f->reason,
            "the chunk byte counts add up to %" PRIu64 ", but the chunk table lies at %" PRIu64, at,
            f->chunk_table_offset);
        f->chunks.clear();
        return refuse(f, LazRefusal::table_sum);
    }
    // A table holding fewer points than the header states is not flagged here.
    f->table_points = first_point;
    if (first_point > f->point_count) {
        // The chunks are where the table says: they are read, and the
        // header's count is what disagrees.
        say(&f->table_reason,
            "the chunk table holds %" PRIu64 " points, more than the header's %" PRIu64, first_point,
            f->point_count);
        f->table_problem = LazRefusal::table_count;
    }
    return 0;
}

int16_t read_table(int fd, LazFile *f)
{
    if (locate_table(fd, f) != 0)
        return -1;
    uint8_t head[8];
    if (!pread_all(fd, head, 8, f->chunk_table_offset, &f->error)) {
        say(&f->reason, "the chunk table cannot be read");
        return refuse(f, LazRefusal::read_failed);
    }
    // Both fields are read in host byte order.
    const uint32_t version = load<uint32_t>(head), count = load<uint32_t>(head + 4);
    if (version != 0) {
        say(&f->reason, "the chunk table's version is %u, not 0", version);
        return refuse(f, LazRefusal::table_damaged);
    }
    // Every chunk holds at least its raw first point and 4 bytes of stream.
    const uint64_t room = f->chunk_table_offset - (f->point_data_offset + 8);
    if (count > room / (uint64_t(f->record_length) + 4)) {
        say(&f->reason, "the chunk table lists %u chunks, more than the %" PRIu64 " bytes before it hold",
            count, room);
        return refuse(f, LazRefusal::table_damaged);
    }
    // size is neither 0 nor the variable marker here, so the division below is defined.
    const uint32_t size = f->vlr.chunk_size;
    if (!laz_variable_chunks(f->vlr)) {
        // A rounded-up division: 260,000 points in chunks of 50,000 need 6 chunks.
        const uint64_t expected = f->point_count / size + (f->point_count % size != 0);
        if (count != expected) {
            say(&f->reason,
                "the chunk table lists %u chunks, but %" PRIu64 " points in chunks of %u make %" PRIu64, count,
                f->point_count, size, expected);
            return refuse(f, LazRefusal::table_count);
        }
    }
    return decode_table(fd, f, count);
}

}  // namespace

// The payload is a 34-byte fixed part followed by 6 bytes per item (type, size, version). Example:
// 3 items need exactly 52 bytes. *vlr is reset first, so each refusal leaves whatever fields were
// already read and zeros elsewhere.
LazRefusal laz_parse_vlr(const uint8_t *p, size_t bytes, uint8_t point_format, uint16_t record_length,
                         LazVlr *vlr, std::string *reason)
{
    *vlr = LazVlr{};
    if (bytes < 34) {
        say(reason, "the LASzip VLR holds %zu bytes, fewer than 34", bytes);
        return LazRefusal::vlr_length;
    }
    LazVlr &v = *vlr;
    v.compressor = load<uint16_t>(p);
    v.coder = load<uint16_t>(p + 2);
    v.version_major = p[4];
    v.version_minor = p[5];
    v.version_revision = load<uint16_t>(p + 6);
    v.options = load<uint32_t>(p + 8);
    v.chunk_size = load<uint32_t>(p + 12);
    v.number_of_special_evlrs = load<int64_t>(p + 16);
    v.offset_to_special_evlrs = load<int64_t>(p + 24);
    v.num_items = load<uint16_t>(p + 32);
    // The item count is checked before the length check and before the loop that writes v.items.
    if (v.num_items > 16) {
        say(reason, "the LASzip VLR lists %u items, more than 16", unsigned(v.num_items));
        return LazRefusal::too_many_items;
    }
    if (bytes != 34 + 6 * size_t(v.num_items)) {
        say(reason, "the LASzip VLR holds %zu bytes, but %u items need %zu", bytes,
            unsigned(v.num_items), 34 + 6 * size_t(v.num_items));
        return LazRefusal::vlr_length;
    }
    for (uint16_t i = 0; i < v.num_items; ++i)
        v.items[i] = LazItem{load<uint16_t>(p + 34 + 6 * i), load<uint16_t>(p + 36 + 6 * i),
                             load<uint16_t>(p + 38 + 6 * i)};
    // The items are read before the compressor is judged, so a refused VLR still shows its item
    // list.
    if (v.compressor == 1) {
        say(reason, "compressor 1 (point-wise, without chunks) is not supported");
        return LazRefusal::compressor_pointwise;
    }
    if (v.compressor != 2 && v.compressor != 3) {
        say(reason, "compressor %u is unknown", unsigned(v.compressor));
        return LazRefusal::compressor;
    }
    if (v.coder != 0) {
        say(reason, "coder %u is unknown", unsigned(v.coder));
        return LazRefusal::coder;
    }
    // Compatibility mode (options bit 0) stores LAS 1.4 points as the 1.2 or
    // 1.3 records the header states, their 1.4-only fields in extra bytes:
    // they decode as those records.
    return check_items(v, point_format, record_length, reason);
}

namespace {

// Resets every field so that a LazFile can be reused; laz_open and laz_open_file both begin with
// it.
void clear_laz_file(LazFile *f)
{
    f->refusal = LazRefusal::none;
    f->error = 0;
    f->reason.clear();
    f->vlr = LazVlr{};
    f->has_vlr = false;
    f->chunks.clear();
    f->stated_table_offset = 0;
    f->chunk_table_offset = 0;
    f->table_points = 0;
    f->sequential = false;
    f->table_problem = LazRefusal::none;
    f->table_reason.clear();
    f->sequential_chunks = 0;
    f->point_format = 0;
    f->record_length = 0;
    f->point_count = f->file_size = f->point_data_offset = 0;
}

}  // namespace

int16_t laz_open(int fd, const LasRead &r, LazFile *f)
{
    clear_laz_file(f);
    const LasFileLayout &layout = r.layout;
    // Only the low 6 bits hold the format number; the upper bits are flags and are masked off.
    f->point_format = layout.PointDataFormatID & 0x3F;
    f->record_length = layout.PointDataRecordLength;
    f->point_data_offset = layout.OffsetToData;
    f->point_count = layout.stated_point_count;
    f->file_size = layout.file_size;
    if (f->point_format > 10) {
        say(&f->reason, "point format %u is unknown", unsigned(f->point_format));
        return refuse(f, LazRefusal::header);
    }
    if (read_laszip_vlr(fd, r, f) != 0)
        return -1;
    // Allocations in read_table may throw bad_alloc, which is turned into a no_memory refusal with
    // the chunk list emptied.
    try {
        if (read_table(fd, f) == 0)
            return 0;
    } catch (const std::bad_alloc &) {
        f->chunks.clear();
        say(&f->reason, "not enough memory for the chunk table");
        return refuse(f, LazRefusal::no_memory);
    }
    const uint32_t size = f->vlr.chunk_size;
    // Falling back is allowed only for a chunk table refusal with the point-wise compressor and
    // fixed chunks; layered or variable chunks cannot be located without the table, so their
    // refusal stands.
    if (!laz_is_table_fault(f->refusal) || f->vlr.compressor != 2 || laz_variable_chunks(f->vlr))
        return -1;
    // Fixed-size point-wise chunks can be found without the table.
    f->table_problem = f->refusal;
    f->table_reason = f->reason;
    f->refusal = LazRefusal::none;
    f->reason.clear();
    f->chunks.clear();
    f->sequential = true;
    f->sequential_chunks = f->point_count / size + (f->point_count % size != 0);
    return 0;
}

int16_t laz_open_file(int fd, LasRead *r, LazFile *f)
{
    clear_laz_file(f);
    // Any failure to read the header or to build the VLR index is reported as a header refusal,
    // carrying the reader's own reason.
    if (las_read_header_descriptor(fd, LasPoints::compressed_too, r) != 0 || las_read_vlrs(fd, false, r) != 0) {
        f->reason = r->reason;
        return refuse(f, LazRefusal::header);
    }
    if (!r->compressed) {
        say(&f->reason, "its point data are not compressed");
        return refuse(f, LazRefusal::header);
    }
    return laz_open(fd, *r, f);
}

// These are the refusals from which laz_open may fall back to sequential reading.
bool laz_is_table_fault(LazRefusal why)
{
    return why == LazRefusal::table_missing || why == LazRefusal::table_outside || why == LazRefusal::table_damaged ||
           why == LazRefusal::table_sum || why == LazRefusal::table_count;
}

// A chunk_size of 0 is treated like the marker, as variable chunks.
bool laz_variable_chunks(const LazVlr &vlr) { return vlr.chunk_size == variable_chunks || vlr.chunk_size == 0; }

bool laz_compatibility_mode(const LazVlr &vlr) { return (vlr.options & 1) != 0; }

// In sequential mode chunks is empty, and the count comes from the point count.
uint64_t laz_chunk_count(const LazFile &f) { return f.sequential ? f.sequential_chunks : f.chunks.size(); }

// In sequential mode the points are derived from the index, and an index past the last chunk gives
// 0. Example: with 260,000 points in chunks of 50,000, index 5 starts at 250,000 and holds 10,000.
uint64_t laz_chunk_points(const LazFile &f, uint64_t index)
{
    if (!f.sequential)
        return index < f.chunks.size() ? f.chunks[index].points : 0;
    const uint64_t first = index * f.vlr.chunk_size;
    return first < f.point_count ? std::min<uint64_t>(f.vlr.chunk_size, f.point_count - first) : 0;
}

// Chunks are named from 1 for people.
static LazChunkResult chunk_failure(const LazFile &f, uint64_t index, const char *what)
{
    // The value-initialized result reports 0 records decoded.
    LazChunkResult r{};
    say(&r.reason, "chunk %" PRIu64 " of %" PRIu64 ": %s", index + 1, laz_chunk_count(f), what);
    return r;
}

// The records a chunk is first given room for: its points, but no more of
// them than it has compressed bytes. A chunk's points nearly always take
// more than a byte each, so a valid chunk is sized once; one whose table or
// chunk size claims more points than its bytes give grows only with the
// points that actually decode.
static uint64_t first_room(uint64_t points, uint64_t bytes) { return std::min(points, bytes); }

// Sequential mode has no byte counts, so the points alone size the room.
uint64_t laz_chunk_room_bytes(const LazFile &f, uint64_t index)
{
    const uint64_t points = laz_chunk_points(f, index);
    return first_room(points, index < f.chunks.size() ? f.chunks[index].bytes : points) * f.record_length;
}

// Sizes the buffers for a chunk of `points` records and `bytes` compressed
// bytes; the records get their room as the chunk decodes.
static const char *prepare(const LazFile &f, LazChunkBuffer &buf, uint64_t points, uint64_t bytes)
{
    // The cap is checked before anything is allocated; points fit in 32 bits and records in 16, so
    // the product cannot overflow 64 bits.
    if (points * f.record_length > VELMORA_LAZ_MAX_CHUNK_RECORD_BYTES)
        return "more points than one chunk may hold here";
    try {
        buf.compressed.resize(bytes);
        // The work area is allocated once per buffer and reused for every later chunk.
        if (!buf.work)
            buf.work.reset(new LazWork);
    } catch (const std::bad_alloc &) {
        return "not enough memory";
    }
    return nullptr;
}

// Decodes the chunk in buf.compressed; buf.records then holds exactly the
// records decoded.
static LazChunkResult decode_buffer(const LazFile &f, LazChunkBuffer &buf, uint64_t index, uint64_t points,
                                    bool exact_end, size_t *consumed)
{
    LazChunkResult r;
    try {
        LazRecordRoom room =
            laz_vector_room(buf.records, first_room(points, buf.compressed.size()), f.record_length);
        // Only the point-wise path reports how far it consumed, which sequential reading needs;
        // sequential mode is set up only for compressor 2.
        r = f.vlr.compressor == 2
                ? laz_decode_pointwise_into(*buf.work, f.vlr, buf.compressed.data(), buf.compressed.size(), points,
                                            room, exact_end, consumed)
                : laz_decode_layered_into(f.vlr, buf.compressed.data(), buf.compressed.size(), points, room);
    } catch (const std::bad_alloc &) {
        r = LazChunkResult{};
        say(&r.reason, "not enough memory");
    }
    // records is trimmed to what actually decoded: on a failure it is shorter, and after a
    // bad_alloc it is empty.
    buf.records.resize(r.decoded * f.record_length);
    // A short decode gets a reason naming the chunk, yet keeps its count so that the caller can
    // still use the records that did decode.
    if (r.decoded < points) {
        LazChunkResult named = chunk_failure(f, index, r.reason.c_str());
        named.decoded = r.decoded;
        return named;
    }
    return r;
}

LazChunkResult laz_read_chunk(int fd, const LazFile &f, uint64_t index, LazChunkBuffer &buf)
{
    // In sequential mode chunks is empty, so every index is refused here with a hint to read the
    // chunks in order.
    if (index >= f.chunks.size())
        return chunk_failure(f, index, f.sequential ? "without a chunk table, chunks are read in order"
                                                    : "no such chunk");
    const LazChunk &c = f.chunks[index];
    if (const char *why = prepare(f, buf, c.points, c.bytes))
        return chunk_failure(f, index, why);
    int error = 0;
    // The errno is dropped; only the reason reaches the caller.
    if (!pread_all(fd, buf.compressed.data(), buf.compressed.size(), c.offset, &error))
        return chunk_failure(f, index, "its bytes cannot be read");
    return decode_buffer(f, buf, index, c.points, true, nullptr);
}

// Without a table: the chunk starts where the previous one ended and may
// reach as far as the table (when it lies in the file) or the file's end.
static LazChunkResult read_sequential_chunk(LazReader &r, uint64_t index)
{
    const LazFile &f = *r.file;
    const uint64_t points = laz_chunk_points(f, index);
    uint64_t limit = f.file_size;
    // The table offset bounds the chunk only when it lies after the current position and inside
    // the file.
    if (f.chunk_table_offset > r.next_offset && f.chunk_table_offset < limit)
        limit = f.chunk_table_offset;
    // Setting stopped makes every later laz_next_chunk return false.
    if (r.next_offset >= limit) {
        r.stopped = true;
        return chunk_failure(f, index, "missing (the point data ends before it)");
    }
    // A compressed point never takes twice its record; the window holds the chunk.
    const uint64_t window = std::min<uint64_t>(limit - r.next_offset, points * f.record_length * 2 + 4096);
    if (const char *why = prepare(f, r.buffer, points, window)) {
        r.stopped = true;
        return chunk_failure(f, index, why);
    }
    int error = 0;
    if (!pread_all(r.fd, r.buffer.compressed.data(), window, r.next_offset, &error)) {
        r.stopped = true;
        return chunk_failure(f, index, "its bytes cannot be read");
    }
    size_t consumed = 0;
    // The window may run past the chunk's end, so exact_end is false, and consumed tells where the
    // next chunk begins.
    LazChunkResult result = decode_buffer(f, r.buffer, index, points, false, &consumed);
    if (result.decoded < points)
        r.stopped = true;
    // The offset advances even after a short decode, but stopped ends the walk.
    r.next_offset += consumed;
    return result;
}

// This must run before laz_next_chunk. The reader keeps a pointer to f, so f must outlive it; the
// first chunk starts after the 8-byte table pointer.
void laz_start_reader(LazReader &r, int fd, const LazFile &f)
{
    r.fd = fd;
    r.file = &f;
    r.next = 0;
    r.next_offset = f.point_data_offset + 8;
    r.stopped = false;
}

// Returns true with a result even for a failed chunk. With a table, a failure does not stop the
// walk, since each chunk's offset is known; in sequential mode a failure sets stopped.
bool laz_next_chunk(LazReader &r, LazChunkResult *result, uint64_t *index)
{
    if (r.stopped || r.next >= laz_chunk_count(*r.file))
        return false;
    *index = r.next;
    *result = r.file->sequential ? read_sequential_chunk(r, r.next) : laz_read_chunk(r.fd, *r.file, r.next, r.buffer);
    ++r.next;
    return true;
}
