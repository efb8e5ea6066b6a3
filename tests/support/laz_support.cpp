// Helpers for the LAZ tests (see laz_support.h).
#include "laz_support.h"

#include "VELMORA_LiDAR_laz_entropy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "test_support.h"

namespace {

// Copies sizeof(T) bytes in host order without a bounds check; callers must keep at + sizeof(T)
// within s.
template <typename T> T load(const std::string &s, size_t at)
{
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

// The encoder side of the library's range decoder, for the chunk table's
// integers only: the same models, the interval kept in [base, base + length).
struct TableEncoder {
    std::string out;
    // The interval is kept in 32 bits; bytes shifted out of base are final except for carries.
    uint32_t base = 0, length = 0xFFFFFFFFu;

    // Adds one to the bytes already written: a tail 0x12 0xFF 0xFF becomes 0x13 0x00 0x00.
    void carry()
    {
        size_t i = out.size();
        while (i > 0 && static_cast<unsigned char>(out[i - 1]) == 0xFF)
            out[--i] = 0;
        if (i > 0)
            out[i - 1] = char(static_cast<unsigned char>(out[i - 1]) + 1);
    }
    // Moves base's top byte out and widens length by 256 until it is at least laz_min_length
    // again.
    void renormalise()
    {
        do {
            out.push_back(char(base >> 24));
            base <<= 8;
        } while ((length <<= 8) < laz_min_length);
    }
    // A 32-bit wrap of base is a carry into the bytes already written.
    void advance(uint32_t x)
    {
        const uint32_t before = base;
        base += x;
        if (base < before)
            carry();
    }
    // bit_0_prob scales length >> 13: a zero keeps the lower part, a one moves base past it; only
    // zeros are counted, and the model updates on the same schedule as the decoder's so both stay
    // in step.
    void bit(LazBitModel &m, uint32_t b)
    {
        const uint32_t x = m.bit_0_prob * (length >> 13);
        if (b == 0) {
            length = x;
            ++m.bit_0_count;
        } else {
            advance(x);
            length -= x;
        }
        if (length < laz_min_length)
            renormalise();
        if (--m.bits_until_update == 0)
            laz_update_bit_model(m);
    }
    // distribution holds cumulative 15-bit bounds; the last symbol takes all the rest of the
    // interval, which absorbs the rounding, and other symbols take their own band between
    // distribution[s] and distribution[s + 1].
    void symbol(LazSymbolModel &m, uint32_t s)
    {
        if (s == m.last_symbol) {
            const uint32_t x = m.distribution[s] * (length >> 15);
            advance(x);
            length -= x;
        } else {
            length >>= 15;
            const uint32_t x = m.distribution[s] * length;
            advance(x);
            length = m.distribution[s + 1] * length - x;
        }
        if (length < laz_min_length)
            renormalise();
        ++m.symbol_count[s];
        if (--m.symbols_until_update == 0)
            laz_update_symbol_model(m);
    }
    // Wider values are sent as 16 low bits and then the rest, so that length >> bits keeps enough
    // precision; 24 bits go as 16 and 8.
    void raw(uint32_t bits, uint32_t value)
    {
        if (bits > 19) {
            raw(16, value & 0xFFFF);
            raw(bits - 16, value >> 16);
            return;
        }
        length >>= bits;
        advance(value * length);
        if (length < laz_min_length)
            renormalise();
    }
    // The correction real - pred is sized into a band k from the bit length of its magnitude, with
    // positive values counted from one: 5 and -5 both give k = 3, and 0 and 1 give k = 0 and are
    // sent as one bit.
    void integer(LazIntegerDecompressor &ic, int32_t pred, int32_t real, uint32_t context)
    {
        int32_t corr = int32_t(uint32_t(real) - uint32_t(pred));  // 32-bit ring
        if (ic.corr_range) {  // narrower: the shorter way round the ring
            const int32_t half = int32_t(ic.corr_range / 2);
            if (corr < -half)
                corr += int32_t(ic.corr_range);
            else if (corr >= half)
                corr -= int32_t(ic.corr_range);
        }
        uint32_t magnitude = corr <= 0 ? uint32_t(0) - uint32_t(corr) : uint32_t(corr) - 1;
        uint32_t k = 0;
        while (magnitude) {
            magnitude >>= 1;
            ++k;
        }
        symbol(laz_k_model(ic, context), k);
        if (k == 0) {
            bit(ic.corrector0, uint32_t(corr));
            return;
        }
        if (k >= 32)  // INT32_MIN: k alone says it
            return;
        // Maps the band's values onto [0, 2^k): with k = 3, corrections -7 to -4 give 0 to 3 and 5
        // to 8 give 4 to 7.
        const uint32_t c = corr < 0 ? uint32_t(corr) + ((1u << k) - 1) : uint32_t(corr) - 1;
        // Corrector models are made on the first use of each k, as the decoder makes them.
        if (!((ic.corrector_ready >> k) & 1))
            laz_init_corrector(ic, k);
        // Wider bands send their top 8 bits through the model and the rest raw: with k = 12, c >>
        // 4 is modelled and the low 4 bits are raw.
        if (k <= 8) {
            symbol(ic.correctors[k], c);
        } else {
            symbol(ic.correctors[k], c >> (k - 8));
            raw(k - 8, c & ((1u << (k - 8)) - 1));
        }
    }
    void finish()
    {
        // Settle on a value inside the interval, then pad for the decoder's reads.
        advance(laz_min_length >> 1);
        // Shifting this length back up past laz_min_length takes two rounds, so renormalise emits
        // two bytes of the base.
        length = laz_min_length >> 9;
        renormalise();
        out.append(4, '\0');
    }
    // As the writers of chunks end a stream: one byte of the base and three
    // zeros while the interval is wide, else two bytes and two zeros.
    void finish_as_writers()
    {
        const bool wide = length > 2 * laz_min_length;
        advance(wide ? laz_min_length : laz_min_length >> 1);
        length = wide ? laz_min_length >> 1 : laz_min_length >> 9;
        renormalise();
        out.append(wide ? 3 : 2, '\0');
    }
};

}  // namespace

// A file that opens, or is refused for a reason other than its point format or record length,
// gives 0 only when the LAZ side has no refusal; otherwise the layout is rebuilt from the header's
// stated values, the 1.4 count taken where the version is 4, the refusal cleared and the VLRs read
// again before laz_open.
int16_t open_laz_as_stated(int fd, LazFile *f)
{
    LasRead r;
    if (laz_open_file(fd, &r, f) == 0 || (r.refusal != LasRefusal::format && r.refusal != LasRefusal::record_length))
        return f->refusal == LazRefusal::none ? 0 : -1;
    using enum LasHeaderFieldId;
    const unsigned char *h = r.header;
    const uint8_t minor = uint8_t(las_header_u64(h, VersionMinor));
    LasFileLayout &layout = r.layout;
    layout.VersionMajor = 1;
    layout.VersionMinor = minor;
    layout.PointDataFormatID = uint8_t(las_header_u64(h, PointDataFormatID) & 0x3F);
    layout.PointDataRecordLength = uint16_t(las_header_u64(h, PointDataRecordLength));
    layout.HeaderSize = uint16_t(las_header_u64(h, HeaderSize));
    layout.OffsetToData = uint32_t(las_header_u64(h, OffsetToPointData));
    layout.stated_point_count = las_header_u64(h, minor == 4 ? NumberOfPointRecords14 : NumberOfPointRecords);
    layout.header_bytes = uint16_t(las_header_block_size(minor));
    layout.file_size = uint64_t(lseek(fd, 0, SEEK_END));
    r.refusal = LasRefusal::none;
    if (las_read_vlrs(fd, false, &r) != 0)
        return -1;
    return laz_open(fd, r, f);
}

// Throws only when the file cannot be opened; a refused file comes back with its opened code and
// no records, and each chunk's result is kept with its decoded records appended in the order
// laz_next_chunk gives them.
LazDecodedFile decode_laz_file(const std::filesystem::path &path)
{
    LazDecodedFile d{};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    d.opened = open_laz_as_stated(fd, &d.file);
    if (d.opened == 0) {
        LazReader reader;
        laz_start_reader(reader, fd, d.file);
        LazChunkResult result;
        uint64_t index;
        while (laz_next_chunk(reader, &result, &index)) {
            d.results.push_back(result);
            d.records.append(reinterpret_cast<const char *>(reader.buffer.records.data()),
                             result.decoded * d.file.record_length);
        }
    }
    close(fd);
    return d;
}

// The callback keeps each chunk's index, result and records and asks to stop once stop_after
// chunks are held; since the count is at least one after each push, a stop_after of 0 never stops
// early.
LazHandedFile hand_over_laz_chunks(const std::filesystem::path &path, unsigned threads, uint64_t stop_after)
{
    LazHandedFile h{};
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    h.opened = open_laz_as_stated(fd, &h.file);
    if (h.opened == 0)
        h.returned = laz_for_each_chunk(fd, h.file, threads,
                                        [&h, stop_after](uint64_t index, const uint8_t *records,
                                                         const LazChunkResult &result) {
                                            h.chunks.push_back(
                                                {index, result.decoded, result.reason,
                                                 std::string(reinterpret_cast<const char *>(records),
                                                             result.decoded * h.file.record_length)});
                                            return h.chunks.size() != stop_after;
                                        });
    close(fd);
    return h;
}

// 1.4 files use the 64-bit count at 247; substr clamps a region that runs past the end and throws
// when the offset lies beyond it.
std::string las_point_records(const std::string &las)
{
    const uint32_t offset = load<uint32_t>(las, 96);
    const uint16_t length = load<uint16_t>(las, 105);
    uint64_t count = load<uint32_t>(las, 107);
    if (las[25] >= 4)
        count = load<uint64_t>(las, 247);
    return las.substr(offset, count * length);
}

uint64_t laz_point_data_offset(const std::string &laz) { return load<uint32_t>(laz, 96); }

// The sizes come from the opened file's chunk list, narrowed to 32 bits.
std::vector<uint32_t> laz_chunk_bytes(const std::filesystem::path &path)
{
    const LazDecodedFile d = decode_laz_file(path);
    std::vector<uint32_t> bytes;
    for (const LazChunk &c : d.file.chunks)
        bytes.push_back(uint32_t(c.bytes));
    return bytes;
}

// The decompressor's own models serve the encoder, so the models change in the same way as when
// the bytes are decoded.
std::string encode_integers(const std::vector<LazCodedInteger> &values, uint32_t bits, uint32_t contexts,
                            bool as_writers)
{
    TableEncoder e;
    LazIntegerDecompressor ic;
    laz_init_integer_decompressor(ic, bits, contexts);
    for (const LazCodedInteger &v : values)
        e.integer(ic, v.pred, v.real, v.context);
    if (as_writers)
        e.finish_as_writers();
    else
        e.finish();
    return e.out;
}

// The table starts with 8 bytes: a zero version and the entry count at 4; an empty table is only
// these, which laz14_parse reads without starting a decoder.
std::string encode_chunk_table(const std::vector<LazTableEntry> &entries, bool variable)
{
    std::string table(8, '\0');
    patch_u32(table, 4, uint32_t(entries.size()));
    if (entries.empty())
        return table;
    TableEncoder e;
    LazIntegerDecompressor ic;  // its models are the encoder's too
    laz_init_integer_decompressor(ic, 32, 2);
    uint32_t points = 0, bytes = 0;
    for (const LazTableEntry &entry : entries) {
        if (variable)
            e.integer(ic, int32_t(points), int32_t(entry.points), 0);
        e.integer(ic, int32_t(bytes), int32_t(entry.bytes), 1);
        points = entry.points;
        bytes = entry.bytes;
    }
    e.finish();
    return table + e.out;
}

void patch_u16(std::string &image, size_t at, uint16_t value) { std::memcpy(image.data() + at, &value, 2); }
void patch_u32(std::string &image, size_t at, uint32_t value) { std::memcpy(image.data() + at, &value, 4); }
void patch_i64(std::string &image, size_t at, int64_t value) { std::memcpy(image.data() + at, &value, 8); }

size_t laszip_vlr_payload(const std::string &laz)
{
    size_t at = load<uint16_t>(laz, 94);
    const uint32_t count = load<uint32_t>(laz, 100);
    for (uint32_t i = 0; i < count; ++i) {
        if (load<uint16_t>(laz, at + 18) == 22204 && laz.compare(at + 2, 14, "laszip encoded") == 0)
            return at + 54;
        at += 54 + load<uint16_t>(laz, at + 20);
    }
    throw std::runtime_error("no LASzip VLR");
}

std::string tile_laz_file(const std::filesystem::path &path, uint64_t copies)
{
    const std::string image = read_file(path);
    const LazDecodedFile d = decode_laz_file(path);
    if (d.opened != 0 || d.file.sequential)
        throw std::runtime_error(path.string() + ": no chunk table to tile");
    const uint8_t minor = uint8_t(image[25]);
    if (minor >= 4 && load<uint32_t>(image, 243) != 0)
        throw std::runtime_error(path.string() + ": EVLRs are not tiled");
    const uint64_t data = laz_point_data_offset(image);
    std::string tiled = image.substr(0, data + 8);
    std::vector<LazTableEntry> entries;
    for (uint64_t copy = 0; copy < copies; ++copy)
        for (const LazChunk &c : d.file.chunks) {
            tiled.append(image, c.offset, c.bytes);
            entries.push_back({uint32_t(c.points), uint32_t(c.bytes)});
        }
    patch_i64(tiled, data, int64_t(tiled.size()));
    // The chunk size becomes 0xFFFFFFFF so that the table carries each chunk's points, as a short
    // last chunk of each copy needs.
    patch_u32(tiled, laszip_vlr_payload(tiled) + 12, 0xFFFFFFFFu);
    // The legacy counts where the file has them, and the 64-bit ones of 1.4.
    auto times_u32 = [&](size_t at) {
        const uint64_t n = uint64_t(load<uint32_t>(tiled, at)) * copies;
        patch_u32(tiled, at, n > 0xFFFFFFFFu ? 0 : uint32_t(n));
    };
    for (size_t k = 0; k < 6; ++k)
        times_u32(107 + 4 * k);
    if (minor >= 4)
        for (size_t k = 0; k < 16; ++k)
            patch_i64(tiled, 247 + 8 * k, int64_t(load<uint64_t>(tiled, 247 + 8 * k) * copies));
    return tiled + encode_chunk_table(entries, true);
}

// The first chunks of the file are kept with their bytes, but each table entry claims points /
// chunks points, so 10 points over 3 chunks claim 3 each; the table carries point counts only when
// chunk_size is 0xFFFFFFFF.
std::string laz_claiming_points(const std::filesystem::path &path, uint32_t chunks, uint32_t chunk_size,
                                uint64_t points)
{
    const std::string image = read_file(path);
    const LazDecodedFile d = decode_laz_file(path);
    if (d.opened != 0 || d.file.sequential || d.file.chunks.size() < chunks)
        throw std::runtime_error(path.string() + ": not that many chunks in a table");
    const uint64_t data = laz_point_data_offset(image);
    std::string claiming = image.substr(0, data + 8);
    std::vector<LazTableEntry> entries;
    for (uint32_t i = 0; i < chunks; ++i) {
        const LazChunk &c = d.file.chunks[i];
        claiming.append(image, c.offset, c.bytes);
        entries.push_back({uint32_t(points / chunks), uint32_t(c.bytes)});
    }
    patch_i64(claiming, data, int64_t(claiming.size()));
    patch_u32(claiming, laszip_vlr_payload(claiming) + 12, chunk_size);
    patch_u32(claiming, 107, points > 0xFFFFFFFFu ? 0 : uint32_t(points));
    if (image[25] >= 4)
        patch_i64(claiming, 247, int64_t(points));
    return claiming + encode_chunk_table(entries, chunk_size == 0xFFFFFFFFu);
}

// Records are passed to the writer piece records at a time, on threads when more than one is
// asked; a trailing partial record is dropped by the division, and the 8-byte table pointer for
// point_data_offset goes in front of everything written.
LazWrittenRegion write_laz_region(const std::string &records, uint8_t point_format, uint16_t record_length,
                                  uint32_t chunk_size, uint64_t point_data_offset, uint64_t piece,
                                  unsigned threads)
{
    LazWrittenRegion w{};
    LazWriter writer;
    w.started = laz_start_writer(writer, point_format, record_length, chunk_size);
    w.reason = writer.reason;
    if (!w.started)
        return w;
    const std::vector<uint8_t> payload = laz_writer_vlr(writer);
    w.vlr_payload.assign(payload.begin(), payload.end());
    std::vector<uint8_t> out;
    const uint64_t count = records.size() / record_length;
    for (uint64_t first = 0; first < count; first += piece) {
        const uint64_t n = std::min(piece, count - first);
        if (threads > 1)
            laz_write_points_on_threads(writer, data_of(records) + first * record_length, n, out, threads);
        else
            laz_write_points(writer, data_of(records) + first * record_length, n, out);
        w.region.append(out.begin(), out.end());
        out.clear();
    }
    laz_finish_writer(writer, out);
    w.region.append(out.begin(), out.end());
    const std::array<uint8_t, 8> pointer = laz_table_pointer(writer, point_data_offset);
    w.region.insert(0, reinterpret_cast<const char *>(pointer.data()), pointer.size());
    return w;
}

std::string laz_image_of(const std::string &records, uint8_t point_format, uint16_t record_length,
                         uint32_t chunk_size)
{
    const uint16_t header_size = 227;
    // A writer given no records gives the VLR payload's size, which fixes OffsetToPointData before
    // the real region, whose pointer depends on it, is written.
    const LazWrittenRegion probe = write_laz_region("", point_format, record_length, chunk_size, 0);
    const uint32_t offset = uint32_t(header_size + 54 + probe.vlr_payload.size());
    const LazWrittenRegion w = write_laz_region(records, point_format, record_length, chunk_size, offset);
    if (!w.started)
        throw std::runtime_error("the writer refused: " + w.reason);
    // A 1.2 header of 227 bytes with one VLR, the compressed bit set on the format, the legacy
    // count and scales of 0.01; offsets and extents stay zero.
    std::string image(header_size, '\0');
    image.replace(0, 4, "LASF");
    image[24] = 1;
    image[25] = 2;
    patch_u16(image, 94, header_size);
    patch_u32(image, 96, offset);
    patch_u32(image, 100, 1);
    image[104] = char(point_format | 0x80);
    patch_u16(image, 105, record_length);
    patch_u32(image, 107, uint32_t(records.size() / record_length));
    const double scale = 0.01;
    for (size_t at : {131, 139, 147})
        std::memcpy(image.data() + at, &scale, 8);
    std::string vlr(54, '\0');
    vlr.replace(2, 14, "laszip encoded");
    patch_u16(vlr, 18, 22204);
    patch_u16(vlr, 20, uint16_t(w.vlr_payload.size()));
    return image + vlr + w.vlr_payload + w.region;
}
