// velmora-las: checks LAS files against their point records, shows their
// headers, and brings their headers' point counts and extents into
// agreement with the point records, through the VELMORA LiDAR library.
// Data on standard output, a refused file's reason on standard error.
#include "VELMORA_LiDAR.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

const char usage_text[] =
    "Usage: velmora-las check [--json] FILE...\n"
    "       velmora-las info [--json] FILE...\n"
    "       velmora-las update [--dry-run] [--accept-fewer] [--json] FILE...\n"
    "       velmora-las --help | --version\n"
    "\n"
    "  check           compare each LAS file's header with its point records:\n"
    "                  point counts, counts by return, extents, the point\n"
    "                  region and the VLR headers; one line per finding\n"
    "  info            show each LAS file's header fields and VLRs, and from its\n"
    "                  points the counts, extents, GPS time range and classes\n"
    "  update          rewrite each LAS file's point counts and extents from its\n"
    "                  point records; show every field that changes\n"
    "  -n, --dry-run   show what update would change and write nothing\n"
    "      --accept-fewer\n"
    "                  update also a file that holds fewer complete point\n"
    "                  records than its header states\n"
    "      --json      write one JSON array with one object per file\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n"
    "\n"
    "Exit status: 0 when no file was refused and check found nothing, 1 when\n"
    "a file was refused or check found a fault, 2 for a usage error.\n";

// Reason on the error stream, then the usage text there too.
int usage_error(const std::string &reason)
{
    std::fprintf(stderr, "velmora-las: %s\n\n%s", reason.c_str(), usage_text);
    return exit_usage;
}

// One line on the error stream for a file that was refused.
void report_refusal(const char *name, const std::string &reason)
{
    std::fprintf(stderr, "velmora-las: %s: %s\n", name, reason.c_str());
}

std::string decimal(uint64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Shortest text that reads back as the same double.
std::string shortest(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

template <typename Count>
std::string count_list(const Count *counts, int n)
{
    std::string text = decimal(counts[0]);
    for (int k = 1; k < n; ++k) {
        text += ' ';
        text += decimal(counts[k]);
    }
    return text;
}

bool is_las14(const LasFileLayout &layout)
{
    return layout.VersionMajor == 1 && layout.VersionMinor >= 4;
}

bool same_bits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// A file name as JSON text: valid UTF-8 as it is, any other byte as the
// four characters \xNN.
std::string json_name(const char *name)
{
    std::string text;
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    while (*p != 0) {
        size_t length = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xe ? 3 : (*p >> 3) == 0x1e ? 4 : 0;
        for (size_t k = 1; k < length; ++k)
            if ((p[k] & 0xc0) != 0x80)
                length = 0;
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8 either.
        if ((length == 2 && *p < 0xc2) || (length == 3 && *p == 0xe0 && p[1] < 0xa0) ||
            (length == 3 && *p == 0xed && p[1] >= 0xa0) || (length == 4 && *p == 0xf0 && p[1] < 0x90) ||
            (length == 4 && (*p > 0xf4 || (*p == 0xf4 && p[1] >= 0x90))))
            length = 0;
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", unsigned(*p));
            text += escaped;
            ++p;
        } else {
            text.append(reinterpret_cast<const char *>(p), length);
            p += length;
        }
    }
    return text;
}

Json json_point(double x, double y, double z)
{
    return Json::array({x, y, z});
}

// ---------------------------------------------------------------------------
// The layout line and the stated/found summaries

void print_layout(const char *name, const LasFileLayout &layout)
{
    const uint64_t points = layout.stated_point_count;
    std::printf("%s: LAS %d.%d, point format %d, record length %d, header size %d, "
                "offset to points %s, %s point%s\n",
                name, int(layout.VersionMajor), int(layout.VersionMinor), int(layout.PointDataFormatID),
                int(layout.PointDataRecordLength), int(layout.HeaderSize),
                decimal(layout.OffsetToData).c_str(), decimal(points).c_str(), points == 1 ? "" : "s");
}

// The counts and extents of one side (the header's or the records') as JSON.
Json json_totals(const LasFileLayout &layout, const LasHeaderTotals &t, bool extents)
{
    Json j;
    if (is_las14(layout)) {
        j["point_count"] = t.NumberOfPointRecords;
        j["points_by_return"] = std::vector<uint64_t>(t.NumberOfPointsByReturn14, t.NumberOfPointsByReturn14 + 15);
        j["legacy_point_count"] = t.NumberOfPointReturns;
        j["legacy_points_by_return"] = std::vector<uint32_t>(t.NumberOfPointsByReturn, t.NumberOfPointsByReturn + 5);
    } else {
        j["point_count"] = t.NumberOfPointReturns;
        j["points_by_return"] = std::vector<uint32_t>(t.NumberOfPointsByReturn, t.NumberOfPointsByReturn + 5);
    }
    if (extents) {
        j["min"] = json_point(t.MinX, t.MinY, t.MinZ);
        j["max"] = json_point(t.MaxX, t.MaxY, t.MaxZ);
    } else {
        j["min"] = nullptr;
        j["max"] = nullptr;
    }
    return j;
}

Json json_layout(const char *name, const LasFileLayout &layout)
{
    Json j;
    j["file"] = json_name(name);
    j["version"] = std::to_string(layout.VersionMajor) + "." + std::to_string(layout.VersionMinor);
    j["point_format"] = layout.PointDataFormatID;
    j["record_length"] = layout.PointDataRecordLength;
    return j;
}

// Stated and found sides of a scanned file. Without a complete record
// there are no extents to find.
void add_stated_and_found(Json &j, const LasRead &r)
{
    j["stated"] = json_totals(r.layout, r.before, true);
    j["found"] = json_totals(r.layout, r.after, r.found.count != 0);
}

Json json_refused(const char *name, const LasRead &r)
{
    Json j;
    j["file"] = json_name(name);
    j["refused"] = r.reason;
    return j;
}

// ---------------------------------------------------------------------------
// check

struct Findings {
    std::vector<std::string> faults;
    std::vector<std::string> warnings;
};

template <typename Count>
void compare_counts(Findings &f, const char *field, const Count *stated, const Count *found, int n)
{
    if (std::memcmp(stated, found, sizeof(Count) * size_t(n)) != 0)
        f.faults.push_back(std::string(field) + ": header " + count_list(stated, n) + ", records " +
                           count_list(found, n));
}

void compare_extent(Findings &f, const char *field, double stated, double found)
{
    if (!same_bits(stated, found))
        f.faults.push_back(std::string(field) + ": header " + shortest(stated) + ", records " + shortest(found));
}

// What the header says against what its records give, the extents exactly
// as an update would write them.
Findings findings_of(const LasRead &r)
{
    Findings f;
    const LasHeaderTotals &b = r.before, &a = r.after;
    const uint64_t stated = r.layout.stated_point_count;
    const uint64_t found = r.found.count;
    if (stated != found)
        f.faults.push_back("point count: header " + decimal(stated) + ", records " + decimal(found) +
                           (found < stated ? "; it may be truncated" : ""));
    if (is_las14(r.layout)) {
        compare_counts(f, "points by return", b.NumberOfPointsByReturn14, a.NumberOfPointsByReturn14, 15);
        compare_counts(f, "legacy point count", &b.NumberOfPointReturns, &a.NumberOfPointReturns, 1);
        compare_counts(f, "legacy points by return", b.NumberOfPointsByReturn, a.NumberOfPointsByReturn, 5);
    } else {
        compare_counts(f, "points by return", b.NumberOfPointsByReturn, a.NumberOfPointsByReturn, 5);
    }
    compare_extent(f, "max X", b.MaxX, a.MaxX);
    compare_extent(f, "min X", b.MinX, a.MinX);
    compare_extent(f, "max Y", b.MaxY, a.MaxY);
    compare_extent(f, "min Y", b.MinY, a.MinY);
    compare_extent(f, "max Z", b.MaxZ, a.MaxZ);
    compare_extent(f, "min Z", b.MinZ, a.MinZ);
    if (r.layout.HeaderSize < r.layout.header_bytes)
        f.faults.push_back("header size " + decimal(r.layout.HeaderSize) + " is smaller than the " +
                           decimal(r.layout.header_bytes) + "-byte header block");
    if (r.found.partial_bytes != 0)
        f.faults.push_back("the point region ends in a partial record of " + decimal(r.found.partial_bytes) +
                           " bytes");
    if (r.vlr_fit.fitting != r.vlr_fit.stated)
        f.faults.push_back("variable length records: header " + decimal(r.vlr_fit.stated) + ", " +
                           decimal(r.vlr_fit.fitting) + " fit before the points");
    if (r.found.by_return[0] != 0)
        f.warnings.push_back("warning: " + decimal(r.found.by_return[0]) + " record" +
                             (r.found.by_return[0] == 1 ? "" : "s") + " with return number 0 (counted in no return)");
    return f;
}

int run_check(char *const *files, int count, bool json, Json &out)
{
    int status = exit_ok;
    for (int k = 0; k < count; ++k) {
        const char *name = files[k];
        LasRead r;
        if (las_scan(name, false, &r) != 0) {
            status = exit_refused;
            report_refusal(name, r.reason);
            if (json)
                out.push_back(json_refused(name, r));
            continue;
        }
        const Findings f = findings_of(r);
        if (!f.faults.empty())
            status = exit_refused;
        if (json) {
            Json j = json_layout(name, r.layout);
            add_stated_and_found(j, r);
            j["findings"] = f.faults;
            j["warnings"] = f.warnings;
            out.push_back(j);
            continue;
        }
        print_layout(name, r.layout);
        for (const std::string &line : f.faults)
            std::printf("%s: %s\n", name, line.c_str());
        for (const std::string &line : f.warnings)
            std::printf("%s: %s\n", name, line.c_str());
        const size_t n = f.faults.size();
        if (n == 0)
            std::printf("%s: ok\n", name);
        else
            std::printf("%s: %zu finding%s\n", name, n, n == 1 ? "" : "s");
    }
    return status;
}

// ---------------------------------------------------------------------------
// info

std::string field_text(const unsigned char *at, size_t n)
{
    size_t length = 0;
    while (length < n && at[length] != 0)
        ++length;
    return std::string(reinterpret_cast<const char *>(at), length);
}

// The standard classes of the version's table; empty for others.
const char *class_name(unsigned value, int minor)
{
    static const char *const common[] = {"created, never classified", "unclassified", "ground", "low vegetation",
                                         "medium vegetation", "high vegetation", "building", "low point (noise)"};
    if (value < 8)
        return common[value];
    if (minor < 4) {
        switch (value) {
        case 8: return "model key-point";
        case 9: return "water";
        case 12: return "overlap points";
        default: return "";
        }
    }
    static const char *const las14[] = {"",          "water",        "rail",          "road surface",
                                        "",          "wire - guard", "wire - conductor", "transmission tower",
                                        "wire-structure connector", "bridge deck", "high noise"};
    return value <= 18 ? las14[value - 8] : "";
}

// The coordinate system's kind, from the projection records.
std::string coordinate_system_of(const LasRead &r)
{
    for (const LasVlrEntry &v : r.vlrs) {
        if (std::strcmp(v.UserID, "LASF_Projection") != 0)
            continue;
        if (v.RecordID == 2112)
            return "OGC WKT";
        if (v.RecordID == 34735)
            return "GeoTIFF keys";
    }
    return "";
}

std::string guid_text(const unsigned char *h)
{
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  unsigned(h[8] | h[9] << 8 | h[10] << 16 | unsigned(h[11]) << 24), unsigned(h[12] | h[13] << 8),
                  unsigned(h[14] | h[15] << 8), h[16], h[17], h[18], h[19], h[20], h[21], h[22], h[23]);
    return text;
}

// Every header field by its name in the format's tables, in file order.
Json header_fields(const LasRead &r)
{
    LAS14Header h;
    std::memcpy(&h, r.header, sizeof h);
    const int minor = h.VersionMinor;
    const uint16_t encoding = h.GlobalEncoding;
    Json j;
    j["FileSourceID"] = uint16_t(h.FileSourceID);
    j["GlobalEncoding"] = encoding;
    j["GPSTimeType"] = (encoding & 1) != 0 ? "adjusted standard GPS time" : "GPS week time";
    j["ProjectID"] = guid_text(r.header);
    j["VersionMajor"] = h.VersionMajor;
    j["VersionMinor"] = h.VersionMinor;
    j["SystemIdentifier"] = json_name(field_text(r.header + 26, 32).c_str());
    j["GeneratingSoftware"] = json_name(field_text(r.header + 58, 32).c_str());
    j["FileCreationDayOfYear"] = uint16_t(h.FileCreationDay);
    j["FileCreationYear"] = uint16_t(h.FileCreationYear);
    j["HeaderSize"] = uint16_t(h.HeaderSize);
    j["OffsetToPointData"] = uint32_t(h.OffsetToData);
    j["NumberOfVariableLengthRecords"] = uint32_t(h.NumberOfVariableLengthRecords);
    j["PointDataFormatID"] = h.PointDataFormatID;
    j["PointDataRecordLength"] = uint16_t(h.PointDataRecordLength);
    j[minor == 4 ? "LegacyNumberOfPointRecords" : "NumberOfPointRecords"] = uint32_t(h.LegacyNumberOfPointRecords);
    std::vector<uint32_t> by_return(5);
    for (int k = 0; k < 5; ++k)
        by_return[size_t(k)] = h.LegacyNumberOfPointsByReturn[k];
    j[minor == 4 ? "LegacyNumberOfPointsByReturn" : "NumberOfPointsByReturn"] = by_return;
    j["ScaleFactor"] = json_point(h.XScaleFactor, h.YScaleFactor, h.ZScaleFactor);
    j["Offset"] = json_point(h.XOffset, h.YOffset, h.ZOffset);
    j["Max"] = json_point(h.MaxX, h.MaxY, h.MaxZ);
    j["Min"] = json_point(h.MinX, h.MinY, h.MinZ);
    if (minor >= 3)
        j["StartOfWaveformDataPacketRecord"] = uint64_t(h.StartOfWaveformDataPacketRecord);
    if (minor == 4) {
        j["StartOfFirstExtendedVariableLengthRecord"] = uint64_t(h.StartOfFirstExtendedVariableLengthRecord);
        j["NumberOfExtendedVariableLengthRecords"] = uint32_t(h.NumberOfExtendedVariableLengthRecords);
        j["NumberOfPointRecords"] = uint64_t(h.NumberOfPointRecords);
        std::vector<uint64_t> by_return14(15);
        for (int k = 0; k < 15; ++k)
            by_return14[size_t(k)] = h.NumberOfPointsByReturn[k];
        j["NumberOfPointsByReturn"] = by_return14;
    }
    return j;
}

std::string plain_value(const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_array()) {
        std::string text;
        for (const Json &v : value) {
            if (!text.empty())
                text += ' ';
            text += plain_value(v);
        }
        return text;
    }
    if (value.is_number_float())
        return shortest(value.get<double>());
    return value.dump();
}

Json json_info(const char *name, const LasRead &r)
{
    Json j = json_layout(name, r.layout);
    add_stated_and_found(j, r);
    j["header"] = header_fields(r);
    Json vlrs = Json::array();
    for (const LasVlrEntry &v : r.vlrs) {
        Json e;
        e["extended"] = v.extended;
        e["user_id"] = json_name(v.UserID);
        e["record_id"] = v.RecordID;
        e["length"] = v.RecordLengthAfterHeader;
        e["description"] = json_name(v.Description);
        vlrs.push_back(e);
    }
    j["vlrs"] = vlrs;
    const std::string crs = coordinate_system_of(r);
    j["coordinate_system"] = crs.empty() ? Json(nullptr) : Json(crs);
    if (r.found.has_gps_time)
        j["gps_time"] = Json::array({r.found.min_gps_time, r.found.max_gps_time});
    else
        j["gps_time"] = nullptr;
    Json classes = Json::array();
    for (unsigned c = 0; c < 256; ++c) {
        if (r.found.classes[c] == 0)
            continue;
        Json e;
        e["class"] = c;
        e["name"] = class_name(c, r.layout.VersionMinor);
        e["count"] = r.found.classes[c];
        classes.push_back(e);
    }
    j["classes"] = classes;
    return j;
}

void print_info(const char *name, const Json &j)
{
    std::printf("%s:\n", name);
    for (const auto &[field, value] : j["header"].items())
        std::printf("  %s: %s\n", field.c_str(), plain_value(value).c_str());
    for (const Json &v : j["vlrs"])
        std::printf("  %s: user %s, record %s, length %s, \"%s\"\n", v["extended"].get<bool>() ? "EVLR" : "VLR",
                    v["user_id"].get<std::string>().c_str(), v["record_id"].dump().c_str(),
                    v["length"].dump().c_str(), v["description"].get<std::string>().c_str());
    std::printf("  coordinate system: %s\n",
                j["coordinate_system"].is_null() ? "none" : j["coordinate_system"].get<std::string>().c_str());
    const Json &found = j["found"];
    std::printf("  records: %s\n", found["point_count"].dump().c_str());
    std::printf("  records by return: %s\n", plain_value(found["points_by_return"]).c_str());
    if (!found["min"].is_null()) {
        std::printf("  records min: %s\n", plain_value(found["min"]).c_str());
        std::printf("  records max: %s\n", plain_value(found["max"]).c_str());
    }
    if (!j["gps_time"].is_null())
        std::printf("  GPS time: %s\n", plain_value(j["gps_time"]).c_str());
    for (const Json &c : j["classes"]) {
        const std::string class_name_text = c["name"].get<std::string>();
        std::printf("  class %s%s%s: %s\n", c["class"].dump().c_str(), class_name_text.empty() ? "" : " ",
                    class_name_text.c_str(), c["count"].dump().c_str());
    }
}

int run_info(char *const *files, int count, bool json, Json &out)
{
    int status = exit_ok;
    for (int k = 0; k < count; ++k) {
        const char *name = files[k];
        LasRead r;
        if (las_scan(name, true, &r) != 0) {
            status = exit_refused;
            report_refusal(name, r.reason);
            if (json)
                out.push_back(json_refused(name, r));
            continue;
        }
        const Json j = json_info(name, r);
        if (json)
            out.push_back(j);
        else
            print_info(name, j);
    }
    return status;
}

// ---------------------------------------------------------------------------
// update

struct Change {
    const char *field;
    std::string before, after;
    Json before_value, after_value;
};

template <typename Count>
void add_count_change(std::vector<Change> &changes, const char *field, const Count *before, const Count *after, int n)
{
    if (std::memcmp(before, after, sizeof(Count) * size_t(n)) == 0)
        return;
    const Json b = n == 1 ? Json(before[0]) : Json(std::vector<Count>(before, before + n));
    const Json a = n == 1 ? Json(after[0]) : Json(std::vector<Count>(after, after + n));
    changes.push_back(Change{field, count_list(before, n), count_list(after, n), b, a});
}

// Compared bit for bit: a NaN extent that the update leaves is unchanged.
void add_extent_change(std::vector<Change> &changes, const char *field, double before, double after)
{
    if (!same_bits(before, after))
        changes.push_back(Change{field, shortest(before), shortest(after), Json(before), Json(after)});
}

// Every owned field that the update changes.
std::vector<Change> changes_of(const LasRead &r)
{
    std::vector<Change> changes;
    const LasHeaderTotals &b = r.before, &a = r.after;
    if (is_las14(r.layout)) {
        add_count_change(changes, "point count", &b.NumberOfPointRecords, &a.NumberOfPointRecords, 1);
        add_count_change(changes, "points by return", b.NumberOfPointsByReturn14, a.NumberOfPointsByReturn14, 15);
        add_count_change(changes, "legacy point count", &b.NumberOfPointReturns, &a.NumberOfPointReturns, 1);
        add_count_change(changes, "legacy points by return", b.NumberOfPointsByReturn, a.NumberOfPointsByReturn, 5);
    } else {
        add_count_change(changes, "point count", &b.NumberOfPointReturns, &a.NumberOfPointReturns, 1);
        add_count_change(changes, "points by return", b.NumberOfPointsByReturn, a.NumberOfPointsByReturn, 5);
    }
    add_extent_change(changes, "max X", b.MaxX, a.MaxX);
    add_extent_change(changes, "min X", b.MinX, a.MinX);
    add_extent_change(changes, "max Y", b.MaxY, a.MaxY);
    add_extent_change(changes, "min Y", b.MinY, a.MinY);
    add_extent_change(changes, "max Z", b.MaxZ, a.MaxZ);
    add_extent_change(changes, "min Z", b.MinZ, a.MinZ);
    return changes;
}

int run_update(char *const *files, int count, LasUpdateOptions options, bool json, Json &out)
{
    int updated = 0, unchanged = 0, refused = 0;
    for (int k = 0; k < count; ++k) {
        const char *name = files[k];
        LasRead r;
        if (las_update(name, options, &r) != 0) {
            ++refused;
            std::string reason = r.reason;
            if (r.refusal == LasRefusal::fewer_records)
                reason += " (--accept-fewer updates it anyway)";
            report_refusal(name, reason);
            if (json) {
                Json j = r.refusal == LasRefusal::fewer_records ? json_layout(name, r.layout) : Json();
                j["file"] = json_name(name);
                j["refused"] = reason;
                if (r.refusal == LasRefusal::fewer_records)
                    add_stated_and_found(j, r);
                j["result"] = "refused";
                out.push_back(j);
            }
            continue;
        }
        const std::vector<Change> changes = changes_of(r);
        changes.empty() ? ++unchanged : ++updated;
        if (json) {
            Json j = json_layout(name, r.layout);
            add_stated_and_found(j, r);
            Json list = Json::array();
            for (const Change &c : changes)
                list.push_back(Json{{"field", c.field}, {"before", c.before_value}, {"after", c.after_value}});
            j["changes"] = list;
            j["result"] = changes.empty() ? "unchanged" : "updated";
            out.push_back(j);
            continue;
        }
        for (const Change &c : changes)
            std::printf("%s: %s %s -> %s\n", name, c.field, c.before.c_str(), c.after.c_str());
        if (changes.empty())
            std::printf("%s: unchanged\n", name);
    }
    if (!json)
        std::printf("%d updated, %d unchanged, %d refused\n", updated, unchanged, refused);
    return refused == 0 ? exit_ok : exit_refused;
}

// ---------------------------------------------------------------------------
// Options: read the same way whatever the environment; they may stand
// before or after the command and the files, and "--" ends them.

struct Options {
    bool dry_run = false;
    bool accept_fewer = false;
    bool json = false;
    std::vector<char *> words;  // the command and the files
};

enum class Early { none, help, version, usage };

// Reads every argument; an early answer (help, version, a bad option) is
// the first one met.
Early read_options(int argc, char **argv, Options *o, std::string *bad)
{
    bool options_end = false;
    for (int k = 1; k < argc; ++k) {
        char *arg = argv[k];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            o->words.push_back(arg);
            continue;
        }
        const std::string text = arg;
        if (text == "--") {
            options_end = true;
        } else if (text == "--dry-run") {
            o->dry_run = true;
        } else if (text == "--accept-fewer") {
            o->accept_fewer = true;
        } else if (text == "--json") {
            o->json = true;
        } else if (text == "--help") {
            return Early::help;
        } else if (text == "--version") {
            return Early::version;
        } else if (text.compare(0, 2, "--") == 0) {
            *bad = "invalid option '" + text + "'";
            return Early::usage;
        } else {
            for (size_t at = 1; at < text.size(); ++at) {
                if (text[at] == 'n') {
                    o->dry_run = true;
                } else if (text[at] == 'h') {
                    return Early::help;
                } else {
                    *bad = std::string("invalid option '-") + text[at] + "'";
                    return Early::usage;
                }
            }
        }
    }
    return Early::none;
}

int run(int argc, char **argv)
{
    Options o;
    std::string bad;
    switch (read_options(argc, argv, &o, &bad)) {
    case Early::help: std::fputs(usage_text, stdout); return exit_ok;
    case Early::version: std::printf("velmora-las %s\n", VELMORA_LAS_VERSION); return exit_ok;
    case Early::usage: return usage_error(bad);
    case Early::none: break;
    }
    if (o.words.empty())
        return usage_error("no command given");
    const std::string command = o.words[0];
    char *const *files = o.words.data() + 1;
    const int file_count = int(o.words.size()) - 1;
    if (command != "check" && command != "update" && command != "info")
        return usage_error("unknown command '" + command + "'");
    if (file_count == 0)
        return usage_error("no files given to " + command);
    if (command != "update" && o.dry_run)
        return usage_error("--dry-run applies to update only");
    if (command != "update" && o.accept_fewer)
        return usage_error("--accept-fewer applies to update only");
    Json out = Json::array();
    int status;
    if (command == "check")
        status = run_check(files, file_count, o.json, out);
    else if (command == "info")
        status = run_info(files, file_count, o.json, out);
    else
        status = run_update(files, file_count, LasUpdateOptions{o.dry_run, o.accept_fewer}, o.json, out);
    if (o.json)
        std::printf("%s\n", out.dump(2).c_str());
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard output must not be taken by a LAS file opened for
    // update: the report would be written into it.
    open_standard_descriptors();
    const int status = run(argc, argv);
    // A report that did not reach its reader is a failure, whatever the files gave.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "velmora-las: cannot write the report: %s\n", std::strerror(error));
        return exit_refused;
    }
    return status;
}
