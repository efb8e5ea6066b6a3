// LAS and LAZ files read alike, and the COPC hierarchy walked within bounds.
#include "VELMORA_LiDAR_laz_scan.h"

#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_update.h"
#include "VELMORA_LiDAR_laz_chunks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

namespace {

// The COPC info is read from the VLR with user id "copc" and this record id; its payload must hold
// at least copc_info_bytes, of which copc_read_info takes the first 72 bytes.
constexpr uint16_t copc_info_record = 1;
constexpr size_t copc_info_bytes = 160;
// Each hierarchy entry is 32 bytes: four int32 key values, a uint64 file offset, an int32 byte
// count and an int32 point count, as walk_entry reads them.
constexpr size_t copc_entry_bytes = 32;
// Entries read in all at most: a hostile hierarchy of pages that overlap
// cannot make the walk read the file over and over.
constexpr uint64_t copc_max_entries = uint64_t(1) << 24;

// Reads a value through memcpy, so an unaligned position in a byte buffer is fine; the bytes are
// taken in the machine's own order, with no swapping.
template <typename T>
T load(const unsigned char *at)
{
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Resets every summary field but z->file, so a scan that is refused early leaves no counts, damage
// or COPC results from an earlier file.
void clear_scan(LazScan *z)
{
    z->chunks_unreadable = false;
    z->chunks_read = z->decoded = z->damaged_chunks = 0;
    z->damage.clear();
    z->copc = false;
    z->copc_info = CopcInfo{};
    z->copc_walk = CopcWalk{};
}

// Every chunk decoded in order into the summary; damaged ones noted.
void decode_points(int fd, bool details, unsigned threads, LasRead *r, LazScan *z)
{
    const LazFile &f = z->file;
    const LasRecordShape shape = las_record_shape(r->layout.PointDataFormatID, r->layout.PointDataRecordLength);
    // The footprint is laid out from the header before the first chunk is summarized into it.
    if (r->footprint != nullptr)
        las_footprint_lay(r->header, r->footprint);
    // A thread count of 0 means laz_default_threads. The lambda always runs on the calling thread
    // in chunk order, so it updates r and z without a lock.
    z->chunks_read = laz_for_each_chunk(
        fd, f, threads != 0 ? threads : laz_default_threads(), [&](uint64_t index, const uint8_t *records, const LazChunkResult &result) {
            // For a damaged chunk only its result.decoded complete records are summarized.
            las_summarize_and_count(shape, records, size_t(result.decoded), details, &r->found, r->footprint);
            z->decoded += result.decoded;
            const uint64_t points = laz_chunk_points(f, index);
            if (result.decoded < points) {
                ++z->damaged_chunks;
                // damaged_chunks counts every damaged chunk, but only the first
                // laz_max_damage_listed are listed; count_fits_chunks compares the two to know
                // whether some went unlisted.
                if (z->damage.size() < laz_max_damage_listed) {
                    LazChunkDamage d{index, result.decoded, points, {}};
                    d.reason = result.reason;
                    z->damage.push_back(d);
                }
            }
            // Never asks to stop, so chunks_read ends as the count of every chunk handed over.
            return true;
        });
}

// The attribute lets the compiler check the arguments against the format string.
void copc_problem(CopcWalk *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
void copc_problem(CopcWalk *w, const char *format, ...)
{
    // With copc_max_problems at 3: three problems are kept, the fourth call adds the closing "more
    // problems than these 3" line, and every later call adds nothing.
    if (w->problems.size() > copc_max_problems)
        return;
    // A longer message is cut to 199 characters by vsnprintf.
    char text[200];
    if (w->problems.size() == copc_max_problems) {
        std::snprintf(text, sizeof text, "COPC hierarchy: more problems than these %zu; the rest are not listed",
                      copc_max_problems);
    } else {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
    }
    w->problems.push_back(text);
}

// A hierarchy page to walk: its file span and how many pages lie above it (the root is depth 0).
struct CopcPage {
    uint64_t offset, bytes;
    uint32_t depth;
};

// The chunk of the table that starts at `offset`, or null.
const LazChunk *chunk_at(const LazFile &f, uint64_t offset)
{
    // The binary search relies on f.chunks being in ascending offset order; it finds the first
    // chunk at or after `offset` and accepts it only on an exact match.
    const auto it = std::lower_bound(f.chunks.begin(), f.chunks.end(), offset,
                                     [](const LazChunk &c, uint64_t at) { return c.offset < at; });
    return it != f.chunks.end() && it->offset == offset ? &*it : nullptr;
}

// One entry of a page: a data chunk, a child page (queued), or nothing.
void walk_entry(const unsigned char *e, const LasRead &r, const LazFile &f, const CopcPage &page, CopcWalk *w,
                std::vector<CopcPage> *queue, std::set<uint64_t> *seen)
{
    const int32_t level = load<int32_t>(e), x = load<int32_t>(e + 4), y = load<int32_t>(e + 8);
    const int32_t z = load<int32_t>(e + 12);
    const uint64_t offset = load<uint64_t>(e + 16);
    const int32_t bytes = load<int32_t>(e + 24), count = load<int32_t>(e + 28);
    const uint64_t file_size = r.layout.file_size;
    char node[64];
    std::snprintf(node, sizeof node, "%d-%d-%d-%d", int(level), int(x), int(y), int(z));
    // A count of -1 marks an entry that points to a child page, whose size is `bytes`.
    if (count == -1) {
        // The page must hold whole entries: 64 bytes is two entries, 40 bytes or 0 is a problem.
        if (bytes <= 0 || uint64_t(bytes) % copc_entry_bytes != 0) {
            copc_problem(w, "COPC hierarchy: node %s: its page at %" PRIu64 " has %d bytes, not whole 32-byte entries",
                         node, offset, int(bytes));
        } else if (page.depth + 1 > copc_max_depth) {
            copc_problem(w, "COPC hierarchy: node %s: pages nested deeper than %u are not walked", node,
                         unsigned(copc_max_depth));
        } else if (!seen->insert(offset).second) {
            copc_problem(w, "COPC hierarchy: node %s: its page at %" PRIu64 " is reached a second time", node, offset);
        } else {
            queue->push_back(CopcPage{offset, uint64_t(bytes), page.depth + 1});
        }
        return;
    }
    if (count < -1) {
        copc_problem(w, "COPC hierarchy: node %s: point count %d is invalid", node, int(count));
        return;
    }
    // A node without points has no data chunk to check.
    if (count == 0)
        return;
    // The node and its points are counted before its chunk's bounds are checked, so a node whose
    // chunk lies outside still counts.
    ++w->nodes;
    w->points += uint64_t(count);
    // The test subtracts rather than adds so offset + bytes cannot overflow: with a file of 1000
    // bytes, a chunk at 900 of 200 bytes fails since 200 > 100.
    if (bytes <= 0 || offset < r.layout.OffsetToData || offset > file_size || uint64_t(bytes) > file_size - offset) {
        copc_problem(w,
                     "COPC hierarchy: node %s: its data chunk at %" PRIu64 " (%d bytes) lies outside the point data "
                     "(%" PRIu64 " to %" PRIu64 ")",
                     node, offset, int(bytes), uint64_t(r.layout.OffsetToData), file_size);
        return;
    }
    // A sequential file has no chunk table, so nodes cannot be matched against it.
    if (f.sequential)
        return;  // no chunk table to compare with
    const LazChunk *c = chunk_at(f, offset);
    if (c == nullptr)
        copc_problem(w, "COPC hierarchy: node %s: no chunk of the chunk table starts at %" PRIu64, node, offset);
    else if (c->bytes != uint64_t(bytes) || c->points != uint64_t(count))
        copc_problem(w,
                     "COPC hierarchy: node %s: %d points in %d bytes, the chunk table's chunk %" PRIu64
                     " %" PRIu64 " points in %" PRIu64 " bytes",
                     node, int(count), int(bytes), uint64_t(c - f.chunks.data()) + 1, c->points, c->bytes);
}

}  // namespace

// Returns false when the VLR is missing, too short or cannot be read; `info` is written only after
// the read succeeded.
bool copc_read_info(int fd, const LasRead &r, CopcInfo *info)
{
    const LasVlrEntry *e = las_find_vlr(r, "copc", copc_info_record);
    if (e == nullptr || e->RecordLengthAfterHeader < copc_info_bytes)
        return false;
    unsigned char p[copc_info_bytes];
    if (!file_read_exactly(fd, p, sizeof p, las_vlr_payload_at(*e)))
        return false;
    info->center_x = load<double>(p);
    info->center_y = load<double>(p + 8);
    info->center_z = load<double>(p + 16);
    info->halfsize = load<double>(p + 24);
    info->spacing = load<double>(p + 32);
    info->root_hier_offset = load<uint64_t>(p + 40);
    info->root_hier_size = load<uint64_t>(p + 48);
    info->gpstime_minimum = load<double>(p + 56);
    info->gpstime_maximum = load<double>(p + 64);
    return true;
}

// The queue is used as a stack (back and pop_back), so pages are walked depth first; the walk is
// marked done even when the root is refused.
void copc_walk_hierarchy(int fd, const LasRead &r, const LazFile &f, const CopcInfo &info, CopcWalk *w)
{
    *w = CopcWalk{};
    w->walked = true;
    const uint64_t file_size = r.layout.file_size;
    std::vector<CopcPage> queue{CopcPage{info.root_hier_offset, info.root_hier_size, 0}};
    std::set<uint64_t> seen{info.root_hier_offset};
    // A root of zero bytes, or not of whole entries, is reported and nothing is walked.
    if (info.root_hier_size == 0 || info.root_hier_size % copc_entry_bytes != 0) {
        copc_problem(w, "COPC hierarchy: the root page at %" PRIu64 " has %" PRIu64
                        " bytes, not whole 32-byte entries", info.root_hier_offset, info.root_hier_size);
        queue.clear();
    }
    uint64_t entries = 0;
    std::vector<unsigned char> block;
    while (!queue.empty()) {
        const CopcPage page = queue.back();
        queue.pop_back();
        // Same overflow-free bound as for data chunks; a page outside the file is skipped, and the
        // walk goes on with the rest.
        if (page.offset > file_size || page.bytes > file_size - page.offset) {
            copc_problem(w, "COPC hierarchy: the page at %" PRIu64 " (%" PRIu64 " bytes) lies outside the file (%"
                            PRIu64 " bytes)", page.offset, page.bytes, file_size);
            continue;
        }
        // Both limits are checked before the page is counted, the entries by the page's claimed
        // size; reaching either ends the whole walk, not just this page.
        if (w->pages == copc_max_pages || entries + page.bytes / copc_entry_bytes > copc_max_entries) {
            copc_problem(w, "COPC hierarchy: more than %" PRIu64 " pages or %" PRIu64
                            " entries; the rest is not walked", copc_max_pages, copc_max_entries);
            break;
        }
        ++w->pages;
        entries += page.bytes / copc_entry_bytes;
        // A page is read a block of entries at a time: memory stays small whatever it claims.
        constexpr uint64_t block_entries = 4096;
        // Each read covers at most 4096 entries (128 KiB), however large the page claims to be.
        for (uint64_t done = 0; done < page.bytes; done += block_entries * copc_entry_bytes) {
            const uint64_t n = std::min<uint64_t>(page.bytes - done, block_entries * copc_entry_bytes);
            block.resize(size_t(n));
            if (!file_read_exactly(fd, block.data(), block.size(), page.offset + done)) {
                copc_problem(w, "COPC hierarchy: the page at %" PRIu64 " cannot be read", page.offset);
                // A failed read stops only this page; entries from its earlier blocks stay walked
                // and the queued pages are still read.
                break;
            }
            for (uint64_t at = 0; at < n; at += copc_entry_bytes)
                walk_entry(block.data() + at, r, f, page, w, &queue, &seen);
        }
    }
}

namespace {

// The scan's steps after the header on an open descriptor.
int16_t scan_after_header(int fd, bool details, unsigned threads, LasRead *r, LazScan *z)
{
    clear_scan(z);
    // Uncompressed points go to the LAS scan; none of the LAZ steps apply.
    if (!r->compressed)
        return las_scan_stored_points(fd, details, r);
    const LasFileLayout &layout = r->layout;
    if (layout.type_code == las_no_layout) {
        las_refuse(r, LasRefusal::no_record_layout, "point data format %d is not defined for LAS 1.%d",
                   int(layout.PointDataFormatID), int(layout.VersionMinor));
        return -1;
    }
    if (las_read_vlrs(fd, details, r) != 0)
        return -1;
    // A refusal not about the chunk table refuses the scan; a table fault is kept as the table
    // problem, the points are not decoded, and the scan goes on to COPC and its finish.
    if (laz_open(fd, *r, &z->file) != 0) {
        if (!laz_is_table_fault(z->file.refusal)) {
            las_refuse(r, LasRefusal::compressed, "%s", z->file.reason.c_str());
            return -1;
        }
        z->chunks_unreadable = true;
        z->file.table_problem = z->file.refusal;
        z->file.table_reason = z->file.reason;
    }
    if (!z->chunks_unreadable)
        decode_points(fd, details, threads, r, z);
    // The COPC hierarchy is walked after decoding, and also when the chunks could not be found.
    if (copc_read_info(fd, *r, &z->copc_info)) {
        z->copc = true;
        copc_walk_hierarchy(fd, *r, z->file, z->copc_info, &z->copc_walk);
    }
    return las_finish_scan(r);
}

}  // namespace

// The same scan with no footprint.
int16_t las_or_laz_scan(const char *filename, bool details, LasPoints points, LasRead *r, LazScan *z,
                        unsigned laz_threads)
{
    return las_or_laz_scan_footprint(filename, details, points, r, z, nullptr, laz_threads);
}

int16_t las_or_laz_scan_footprint(const char *filename, bool details, LasPoints points, LasRead *r, LazScan *z,
                                  LasFootprint *footprint, unsigned laz_threads)
{
    // Both results are cleared before opening, so a file that cannot be opened leaves a clean
    // refusal.
    clear_scan(z);
    las_clear_read(r);
    FileOpen why;
    const int fd = open_regular_input(filename, &why);
    if (fd < 0) {
        las_refuse_open(r, why, errno);
        return -1;
    }
    bool scanned = las_read_header_descriptor(fd, points, r) == 0;
    // Reading the header clears r: the footprint is asked for after it.
    r->footprint = footprint;
    // Short-circuits: the steps after the header run only when the header was read.
    scanned = scanned && scan_after_header(fd, details, laz_threads, r, z) == 0;
    // What the header and its VLRs show of a file whose points are refused.
    if (!scanned && details)
        r->refused_vlrs_read = las_walk_refused_vlrs(fd, r);
    // The descriptor is closed on every path once it was opened.
    close(fd);
    return scanned ? 0 : -1;
}

namespace {

// Whether a header count of n reads back from the chunks as exactly the
// points decoded. A damaged chunk's points are not vouched for, and under a
// smaller count its stream would end before its bytes: none may be kept.
// Chunks found without a table are then read up to the count; a table
// (fixed or variable chunks) must list exactly n points.
bool count_fits_chunks(const LazScan &z, uint64_t n)
{
    const LazFile &f = z.file;
    // Some damaged chunks went unlisted, so their decoded counts are unknown.
    if (z.damaged_chunks > z.damage.size())
        return false;
    // A damaged chunk that decoded some points cannot be kept; one that decoded none can.
    for (const LazChunkDamage &d : z.damage)
        if (d.decoded != 0)
            return false;
    if (f.sequential)
        return true;
    // With a table, no chunk may be damaged and the table must list exactly n: with table_points
    // 1000, n 1000 fits and n 990 does not.
    return z.damaged_chunks == 0 && n == f.table_points;
}

// Whether an update must stop: a LAZ file's chunks that cannot be found or
// did not decode, a header count the chunk table disagrees with, or fewer
// records than stated, unless accepted and the chunks can hold that count.
bool refuse_incomplete(LasRead *r, const LazScan &z, bool accept_fewer)
{
    // Checked in order: unreadable chunks, a table disagreeing with the header, then a shortfall
    // of points.
    if (z.chunks_unreadable) {
        las_refuse(r, LasRefusal::compressed, "%s; its chunks cannot be found without it", z.file.table_reason.c_str());
        return true;
    }
    if (r->compressed && z.file.table_problem == LazRefusal::table_count) {
        las_refuse(r, LasRefusal::compressed, "%s; the header's point count and the chunk table disagree",
                   z.file.table_reason.c_str());
        return true;
    }
    const uint64_t stated = r->layout.stated_point_count;
    // As many points as stated, or more, is never refused here.
    if (r->found.count >= stated)
        return false;
    if (accept_fewer) {
        // An uncompressed file is accepted with fewer points whenever accept_fewer is set; a LAZ
        // file only when its chunks can hold the found count.
        if (!r->compressed || count_fits_chunks(z, r->found.count))
            return false;
        las_refuse(r, LasRefusal::count_unfit_for_chunks,
                   "decodes %llu of the %llu points its header states (%s); a count of %llu would not read back "
                   "from its chunks",
                   (unsigned long long)r->found.count, (unsigned long long)stated,
                   z.damage.empty() ? "fewer than the chunk table lists" : z.damage[0].reason.c_str(),
                   (unsigned long long)r->found.count);
        return true;
    }
    // The first listed damaged chunk's reason explains the shortfall when there is one.
    if (!z.damage.empty())
        las_refuse(r, LasRefusal::fewer_records, "decodes %llu of the %llu points its header states (%s)",
                   (unsigned long long)r->found.count, (unsigned long long)stated, z.damage[0].reason.c_str());
    else
        las_refuse(r, LasRefusal::fewer_records,
                   "holds %llu complete point records where its header states %llu; it may be truncated",
                   (unsigned long long)r->found.count, (unsigned long long)stated);
    return true;
}

}  // namespace

int16_t las_or_laz_update(const char *filename, LasUpdateOptions options, LasRead *r, LazScan *z)
{
    // A dry run scans read-only without details, adjusts the extents in r only, and reports
    // whether an update would be refused, writing nothing.
    if (options.dry_run) {
        if (las_or_laz_scan(filename, false, options.points, r, z, options.laz_threads) != 0)
            return -1;
        if (options.keep_extents_within_half_step)
            las_keep_extents_within_half_step(r);
        return refuse_incomplete(r, *z, options.accept_fewer) ? -1 : 0;
    }
    clear_scan(z);
    las_clear_read(r);
    const int fd = las_open_for_update(filename, options.points, r);
    if (fd < 0)
        return -1;
    // The update scans on the descriptor opened for update, without details.
    const bool scanned = las_read_header_descriptor(fd, options.points, r) == 0 && scan_after_header(fd, false, options.laz_threads, r, z) == 0;
    if (scanned && options.keep_extents_within_half_step)
        las_keep_extents_within_half_step(r);
    // Fields are written only when the scan succeeded and nothing was refused; `done` tells
    // las_close_after_update whether writing succeeded.
    const bool done = scanned &&
                      !refuse_incomplete(r, *z, options.accept_fewer) && las_write_owned_fields(fd, r) == 0;
    return las_close_after_update(fd, done, r) ? 0 : -1;
}
