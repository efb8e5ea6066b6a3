// velmora-las on LAZ files: findings and descriptions.
#include "laz_report.h"

#include <cstdio>
#include <cstring>

namespace {

// The LASzip item type as a name. The type indexes the table directly, so type 6 gives "POINT10",
// and any type past the table's last entry gives "unknown" instead of reading beyond it.
const char *item_name(uint16_t type)
{
    static const char *const names[] = {"BYTE",   "SHORT",        "INT",      "LONG",         "FLOAT",
                                        "DOUBLE", "POINT10",      "GPSTIME11", "RGB12",       "WAVEPACKET13",
                                        "POINT14", "RGB14",       "RGBNIR14", "WAVEPACKET14", "BYTE14"};
    return type < sizeof names / sizeof names[0] ? names[type] : "unknown";
}

// A damaged chunk in words: the reader's reason, with how many points
// decoded where the reason does not say it already.
std::string damage_text(const LazChunkDamage &d)
{
    std::string text = d.reason;
    // With 300 of 5000 points decoded, a reason that already holds "300 of 5000 points" is
    // returned unchanged. Any other reason gets "; 300 of 5000 points decoded" appended, so the
    // count is never given twice.
    const std::string counted = decimal(d.decoded) + " of " + decimal(d.points) + " points";
    if (text.find(counted) == std::string::npos)
        text += "; " + counted + " decoded";
    return text;
}


}  // namespace

// An uncompressed file always counts as read. A compressed one counts only when its chunks could
// be located, even if some of them were damaged.
bool laz_records_read(const LasRead &r, const LazScan &z)
{
    return !r.compressed || !z.chunks_unreadable;
}

std::vector<Finding> laz_findings(const LasRead &r, const LazScan &z)
{
    std::vector<Finding> f;
    // Uncompressed files have no LASzip VLR or chunks, so the list stays empty.
    if (!r.compressed)
        return f;
    const LazFile &file = z.file;
    // The extra bytes are the record length less the standard size of the stated point format. The
    // format ID is taken modulo 11 before it indexes las_point_format_size.
    if (laz_compatibility_mode(file.vlr))
        f.push_back(Finding{"laz-compatibility-mode", Severity::warning,
                            "LAS 1.4 points stored in compatibility mode: read as the point format " +
                                decimal(r.layout.PointDataFormatID) + " records with " +
                                decimal(r.layout.PointDataRecordLength - las_point_format_size[r.layout.PointDataFormatID % 11]) +
                                " extra bytes they are stored as",
                            Json::object()});
    // A lost table and a faulty one exclude each other. When no chunk can be found, only
    // laz-table-lost is reported. Otherwise a table problem also records whether the chunks were
    // then found in sequence or as the table lists them.
    if (z.chunks_unreadable)
        f.push_back(Finding{"laz-table-lost", Severity::error,
                            std::string(file.table_reason) + "; the chunks cannot be found without it", Json::object()});
    else if (file.table_problem != LazRefusal::none)
        f.push_back(Finding{"laz-table", Severity::error,
                            std::string(file.table_reason) + (file.sequential
                                                                  ? "; the chunks were found one after the other"
                                                                  : "; the chunks were read as the table lists them"),
                            Json{{"chunks_found", file.sequential ? "in sequence" : "as listed"}}});
    // One finding per listed damaged chunk, numbered from 1 in its figures, so index 0 is chunk 1.
    for (const LazChunkDamage &d : z.damage)
        f.push_back(Finding{"laz-chunk", Severity::error, damage_text(d),
                            Json{{"chunk", d.index + 1}, {"decoded", d.decoded}, {"points", d.points}}});
    // When more chunks were counted as damaged than z.damage lists, the rest share one finding: 7
    // counted and 5 listed give "and 2 more damaged chunks".
    if (z.damaged_chunks > z.damage.size())
        f.push_back(Finding{"laz-chunks-more", Severity::error,
                            std::string("and ") + decimal(z.damaged_chunks - z.damage.size()) + " more damaged chunks",
                            Json{{"chunks", z.damaged_chunks - z.damage.size()}}});
    // With no chunks found the count is 0, which also keeps the unread-chunks finding below from
    // firing.
    const uint64_t chunks = z.chunks_unreadable ? 0 : laz_chunk_count(file);
    // Chunks after the last one read are reported as a 1-based range. With 10 chunks and 3 read,
    // the text is "chunks 4 to 10 of 10 not read"; with 9 read it is "chunk 10 of 10".
    if (!z.chunks_unreadable && z.chunks_read < chunks)
        f.push_back(Finding{"laz-chunks-unread", Severity::error,
                            (z.chunks_read + 1 == chunks
                                 ? std::string("chunk ") + decimal(chunks)
                                 : std::string("chunks ") + decimal(z.chunks_read + 1) + " to " + decimal(chunks)) +
                                " of " + decimal(chunks) + " not read: where they start is unknown after a damaged chunk",
                            Json{{"first", z.chunks_read + 1}, {"last", chunks}, {"chunks", chunks}}});
    const uint64_t stated = r.layout.stated_point_count;
    // Any loss of chunks (none found, some damaged or some unread) lets the decoded count fall
    // short of the header's, so both are stated. A file with none of these gets no laz-points
    // finding.
    if (z.chunks_unreadable || z.damaged_chunks != 0 || z.chunks_read < chunks)
        f.push_back(Finding{"laz-points", Severity::error,
                            std::string("points: header ") + decimal(stated) + ", decoded " + decimal(z.decoded),
                            Json{{"header", stated}, {"decoded", z.decoded}}});
    return f;
}

std::vector<Finding> copc_findings(const LasRead &r, const LazScan &z)
{
    std::vector<Finding> f;
    // COPC findings need both a compressed file and a COPC info record; every other file gets
    // none.
    if (!r.compressed || !z.copc)
        return f;
    for (const std::string &problem : z.copc_walk.problems)
        f.push_back(Finding{"copc-hierarchy", Severity::error, problem, Json::object()});
    const uint64_t stated = r.layout.stated_point_count;
    // The hierarchy walk's point total must equal the header's stated count; a mismatch is an
    // error carrying both figures.
    if (z.copc_walk.points != stated)
        f.push_back(Finding{"copc-point-count", Severity::error,
                            std::string("COPC hierarchy point count: header ") + decimal(stated) + ", hierarchy " +
                                decimal(z.copc_walk.points),
                            Json{{"header", stated}, {"hierarchy", z.copc_walk.points}}});
    // The info record's GPS range against the records', when every chunk decoded.
    const CopcInfo &c = z.copc_info;
    const LasPointSummary &s = r.found;
    // Only when every chunk decoded do the records' GPS minimum and maximum cover the whole file.
    // With damage, or with no records read, they could be partial, so the info record is not
    // compared then. A difference at either end is a warning.
    if (laz_records_read(r, z) && z.damaged_chunks == 0 && s.has_gps_time &&
        (c.gpstime_minimum != s.min_gps_time || c.gpstime_maximum != s.max_gps_time))
        f.push_back(Finding{"copc-gps-time", Severity::warning,
                            "COPC info GPS time " + shortest(c.gpstime_minimum) + " to " +
                                shortest(c.gpstime_maximum) + ", records " + shortest(s.min_gps_time) + " to " +
                                shortest(s.max_gps_time),
                            Json{{"copc_info", Json::array({c.gpstime_minimum, c.gpstime_maximum})},
                                 {"records", Json::array({s.min_gps_time, s.max_gps_time})}}});
    return f;
}

void add_laz_json(Json &j, const LasRead &r, const LazScan &z)
{
    // Uncompressed files get neither a "laz" nor a "copc" key, and print_laz_info tests for those
    // keys.
    if (!r.compressed)
        return;
    const LazFile &file = z.file;
    const LazVlr &v = file.vlr;
    Json laz;
    laz["compressor"] = v.compressor;
    laz["coder"] = v.coder;
    laz["laszip_version"] = std::to_string(v.version_major) + "." + std::to_string(v.version_minor) + "." +
                            std::to_string(v.version_revision);
    laz["compatibility_mode"] = laz_compatibility_mode(v);
    // A variable chunk size is stored as the string "variable" instead of a number; print_laz_info
    // tells the two apart with is_string.
    laz["chunk_size"] = laz_variable_chunks(v) ? Json("variable") : Json(v.chunk_size);
    // Null when no chunk could be found, because the count is then unknown; print_laz_info prints
    // it as "unknown".
    laz["chunks"] = z.chunks_unreadable ? Json(nullptr) : Json(laz_chunk_count(file));
    // The table's offset is given only when the chunks were read as the table lists them. It is
    // null when they were found in sequence or not at all.
    laz["chunk_table_offset"] = z.chunks_unreadable || file.sequential ? Json(nullptr) : Json(file.chunk_table_offset);
    Json items = Json::array();
    // At most 16 items are listed, however many num_items states.
    for (uint16_t k = 0; k < v.num_items && k < 16; ++k)
        items.push_back(Json{{"type", item_name(v.items[k].type)}, {"size", v.items[k].size},
                             {"version", v.items[k].version}});
    laz["items"] = items;
    laz["decoded_points"] = z.decoded;
    laz["damaged_chunks"] = z.damaged_chunks;
    j["laz"] = laz;
    // The "copc" object follows only for COPC files. It holds the info record's values beside the
    // hierarchy walk's totals of pages, nodes and points.
    if (!z.copc)
        return;
    const CopcInfo &c = z.copc_info;
    Json copc;
    copc["center"] = Json::array({c.center_x, c.center_y, c.center_z});
    copc["halfsize"] = c.halfsize;
    copc["spacing"] = c.spacing;
    copc["root_hierarchy_page"] = Json{{"offset", c.root_hier_offset}, {"size", c.root_hier_size}};
    copc["gps_time"] = Json::array({c.gpstime_minimum, c.gpstime_maximum});
    copc["hierarchy"] = Json{{"pages", z.copc_walk.pages}, {"nodes", z.copc_walk.nodes},
                             {"points", z.copc_walk.points}};
    j["copc"] = copc;
}

void print_laz_info(const Json &j)
{
    // Prints only from the JSON object that add_laz_json made, not from the scan. Without a "laz"
    // key nothing is printed.
    if (!j.contains("laz"))
        return;
    const Json &laz = j["laz"];
    const std::string chunk_size =
        laz["chunk_size"].is_string() ? "variable chunks"
                                      : std::string("chunks of ") + laz["chunk_size"].dump() + " points";
    std::printf("  LAZ: compressor %s, coder %s, LASzip %s, %s, %s chunks\n", laz["compressor"].dump().c_str(),
                laz["coder"].dump().c_str(), laz["laszip_version"].get<std::string>().c_str(), chunk_size.c_str(),
                laz["chunks"].is_null() ? "unknown" : laz["chunks"].dump().c_str());
    for (const Json &item : laz["items"])
        std::printf("  LAZ item: %s version %s, %s bytes\n", item["type"].get<std::string>().c_str(),
                    item["version"].dump().c_str(), item["size"].dump().c_str());
    std::printf("  LAZ decoded: %s points, %s damaged chunks\n", laz["decoded_points"].dump().c_str(),
                laz["damaged_chunks"].dump().c_str());
    // COPC lines follow only when add_laz_json added a "copc" object.
    if (!j.contains("copc"))
        return;
    const Json &copc = j["copc"];
    // Joins an array of numbers with single spaces, each number in its shortest text. It is used
    // for both the centre triple and the GPS time pair.
    auto numbers = [](const Json &a) {
        std::string text;
        for (const Json &v : a)
        {
            if (!text.empty())
                text += ' ';
            text += shortest(v.get<double>());
        }
        return text;
    };
    std::printf("  COPC: center %s, half size %s, spacing %s\n", numbers(copc["center"]).c_str(),
                shortest(copc["halfsize"].get<double>()).c_str(), shortest(copc["spacing"].get<double>()).c_str());
    std::printf("  COPC root hierarchy page: offset %s, %s bytes\n",
                copc["root_hierarchy_page"]["offset"].dump().c_str(),
                copc["root_hierarchy_page"]["size"].dump().c_str());
    std::printf("  COPC GPS time: %s\n", numbers(copc["gps_time"]).c_str());
    std::printf("  COPC hierarchy: %s pages, %s nodes, %s points\n", copc["hierarchy"]["pages"].dump().c_str(),
                copc["hierarchy"]["nodes"].dump().c_str(), copc["hierarchy"]["points"].dump().c_str());
}
