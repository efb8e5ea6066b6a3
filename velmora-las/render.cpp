// velmora-las reports rendered as text lines and JSON objects.
#include "render.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A finding as JSON: code, severity and message, then its figures.
Json json_finding(const Finding &f)
{
    // Each figure is added as a key beside code, severity and message, so a figure with one of
    // those names would replace it.
    Json j{{"code", f.code}, {"severity", severity_name(f.severity)}, {"message", f.message}};
    for (const auto &[name, value] : f.figures.items())
        j[name] = value;
    return j;
}

// A finding's text after the file name: its severity, then its message.
std::string finding_text(const Json &f)
{
    // Expects the object json_finding makes, with severity and message held as strings.
    return f["severity"].get<std::string>() + ": " + f["message"].get<std::string>();
}

Json json_point(double x, double y, double z)
{
    // An X, Y, Z triple as a three-element array; the extent and header triples are indexed 0 to 2
    // by axis.
    return Json::array({x, y, z});
}

// The first line of check's text for a file. "point" takes an s for every count except exactly 1.
void print_layout(const char *name, const LasFileLayout &layout)
{
    const uint64_t points = layout.stated_point_count;
    std::printf("%s: LAS %d.%d, point format %d, record length %d, header size %d, "
                "offset to points %s, %s point%s\n",
                json_name(name).c_str(), int(layout.VersionMajor), int(layout.VersionMinor), int(layout.PointDataFormatID),
                int(layout.PointDataRecordLength), int(layout.HeaderSize),
                decimal(layout.OffsetToData).c_str(), decimal(points).c_str(), points == 1 ? "" : "s");
}

// A field's value as JSON. An extent field, having no counts, gives its number; a single count
// gives a plain number; several counts give an array.
Json json_value(const FieldValue &value)
{
    if (value.counts.empty())
        return Json(value.extent);
    return value.counts.size() == 1 ? Json(value.counts[0]) : Json(value.counts);
}

// The counts and extents of one side (the header's or the records') as JSON:
// the counts under their keys, then the extents as min and max points.
Json json_totals(const LasFileLayout &layout, const LasHeaderTotals &t, bool extents)
{
    Json j;
    // Both corners start at 0, 0, 0 and each extent field overwrites its own axis. The key "min"
    // selects the lower corner; every other extent key selects the upper.
    Json min = json_point(0, 0, 0), max = json_point(0, 0, 0);
    for (const LasOwnedField *field : owned_fields_of(layout)) {
        if (field->kind != LasFieldKind::extent)
            j[field->json_key] = json_value(field_value(t, *field));
        else
            (std::strcmp(field->json_key, "min") == 0 ? min : max)[field->axis] = las_field_extent(t, *field);
    }
    // With extents false both corners become null instead of zeros, so a reader can tell missing
    // extents from an extent at the origin.
    j["min"] = extents ? min : Json(nullptr);
    j["max"] = extents ? max : Json(nullptr);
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
    // The header side always carries extents. The records' side has them only when at least one
    // record was counted; otherwise found min and max are null, which print_info checks before
    // printing them.
    j["stated"] = json_totals(r.layout, r.before, true);
    j["found"] = json_totals(r.layout, r.after, r.found.count != 0);
}

std::string field_text(const unsigned char *at, size_t n)
{
    // Stops at the first zero byte or after n bytes, so a text field that fills all n bytes with
    // no terminator is kept whole.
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
    // Classes 0 to 7 have the same names in every version.
    if (value < 8)
        return common[value];
    // Before LAS 1.4 only classes 8, 9 and 12 are named here; every other value above 7 gets an
    // empty name.
    if (minor < 4) {
        switch (value) {
        case 8: return "model key-point";
        case 9: return "water";
        case 12: return "overlap points";
        default: return "";
        }
    }
    // From LAS 1.4 the table starts at class 8, so value 10 reads las14[2], "rail". Classes 8 and
    // 12 have empty names here, and values above 18 are unnamed.
    static const char *const las14[] = {"",          "water",        "rail",          "road surface",
                                        "",          "wire - guard", "wire - conductor", "transmission tower",
                                        "wire-structure connector", "bridge deck", "high noise"};
    return value <= 18 ? las14[value - 8] : "";
}

Json json_or_null(uint32_t code)
{
    // Zero means no code was found, and is written as null instead of 0.
    return code == 0 ? Json(nullptr) : Json(code);
}

Json json_or_null(const std::string &text)
{
    // An empty text becomes null; any other text passes through json_name before it is stored.
    return text.empty() ? Json(nullptr) : Json(json_name(text.c_str()));
}

// The coordinate system the file names: where from, its EPSG codes, its
// name and unit; null without one.
Json crs_json(const LasRead &r)
{
    const LasCrs crs = crs_of(r);
    // A file that names no coordinate system gets null instead of an object, so callers test
    // is_null before reading its keys.
    if (crs.source == LasCrsSource::none)
        return nullptr;
    Json c;
    c["source"] = crs_source_name(crs.source);
    c["horizontal_epsg"] = json_or_null(crs.horizontal_epsg);
    c["vertical_epsg"] = json_or_null(crs.vertical_epsg);
    c["name"] = json_or_null(crs.name);
    c["linear_unit"] = json_or_null(crs.linear_unit);
    return c;
}

}  // namespace

Json json_crs(const LasRead &r)
{
    // Makes the internal crs_json available outside this file unchanged.
    return crs_json(r);
}

namespace {

// The project ID's 16 bytes: three little-endian numbers, then eight bytes.
std::string guid_text(const unsigned char *g)
{
    // The text is 36 characters (eight hex digits, two groups of four, then four and twelve),
    // which with its terminator fits in 40.
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", unsigned(las_load_le(g, 4)),
                  unsigned(las_load_le(g + 4, 2)), unsigned(las_load_le(g + 6, 2)), g[8], g[9], g[10], g[11], g[12],
                  g[13], g[14], g[15]);
    return text;
}

// One field's value as info lists it: a number, a list of counts, its text
// or the project ID.
Json listed_value(const unsigned char *header, const LasHeaderField &field)
{
    // Chooses by the field's type. Text is cut at its first zero byte, the project ID becomes a
    // GUID text, and doubles are kept as they are. Integer fields give one number, or an array
    // read element by element when count is above 1.
    const unsigned char *at = las_header_bytes(header, field.id);
    if (field.type == LasFieldType::text)
        return json_name(field_text(at, field.count).c_str());
    if (field.type == LasFieldType::guid)
        return guid_text(at);
    if (field.type == LasFieldType::f64)
        return las_header_f64(header, field.id);
    if (field.count == 1)
        return las_header_u64(header, field.id);
    Json counts = Json::array();
    for (size_t k = 0; k < field.count; ++k)
        counts.push_back(las_header_u64(header, field.id, k));
    return counts;
}

// Every header field that info lists, in file order, by its name in the
// format's tables; the X, Y and Z fields of the scale factors, offsets and
// extents as triples; the GPS time type beside the global encoding.
Json header_fields(const LasRead &r)
{
    const unsigned char *h = r.header;
    // The minor version read from the header decides, through las_field_listed, which fields this
    // version has.
    const uint8_t minor = uint8_t(las_header_u64(h, LasHeaderFieldId::VersionMinor));
    Json j;
    for (const LasHeaderField &field : las_header_fields) {
        if (!las_field_listed(field, minor))
            continue;
        if (field.axis == las_no_axis) {
            j[field.listed_as] = listed_value(h, field);
        } else {
            // The first axis field under a name creates a zero triple, and each axis writes its
            // own slot. So the X, Y and Z scale factors end up as one array under one key.
            if (!j.contains(field.listed_as))
                j[field.listed_as] = json_point(0, 0, 0);
            j[field.listed_as][field.axis] = las_header_f64(h, field.id);
        }
        // Bit 0 of the global encoding chooses the GPS time type: 1 shows adjusted standard GPS
        // time, 0 GPS week time.
        if (field.id == LasHeaderFieldId::GlobalEncoding)
            j["GPSTimeType"] = (las_header_u64(h, field.id) & 1) != 0 ? "adjusted standard GPS time" : "GPS week time";
    }
    return j;
}

// Renders a JSON value for a text line. Strings are left bare, and arrays are joined by spaces
// with each element rendered the same way. Floating values take their shortest text, and anything
// else its JSON form.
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

}  // namespace

namespace {

// What info shows of a file whatever became of its points: the header's
// fields, the VLRs and EVLRs, and the coordinate system.
void add_header_and_vlrs(Json &j, const LasRead &r)
{
    j["header"] = header_fields(r);
    Json vlrs = Json::array();
    // At most las_listed_vlrs entries are described. vlr_total counts every indexed record plus
    // those counted as unindexed, and print_header_and_vlrs reports the difference.
    for (size_t k = 0; k < r.vlrs.size() && k < las_listed_vlrs; ++k) {
        const LasVlrEntry &v = r.vlrs[k];
        Json e;
        e["extended"] = v.extended;
        e["user_id"] = json_name(v.UserID);
        e["record_id"] = v.RecordID;
        e["length"] = v.RecordLengthAfterHeader;
        e["description"] = json_name(v.Description);
        vlrs.push_back(e);
    }
    j["vlrs"] = vlrs;
    j["vlr_total"] = uint64_t(r.vlrs.size()) + r.vlrs_unindexed;
    const Json crs = crs_json(r);
    // coordinate_system repeats only the source, or is null when crs is null, as a one-line
    // summary beside the full object.
    j["coordinate_system"] = crs.is_null() ? Json(nullptr) : crs["source"];
    j["crs"] = crs;
    Json warnings = Json::array();
    // These findings go under "warnings" whatever their severity.
    for (const Finding &f : crs_and_time_findings(r))
        warnings.push_back(json_finding(f));
    j["warnings"] = warnings;
}

}  // namespace

// The extra bytes after the format's fields, and what the Extra Bytes
// record says of them; null when the records have none and no record
// describes any.
Json json_extra_bytes(const LasRead &r)
{
    const LasExtraBytes e = las_extra_bytes_of(r);
    // Null only when the records hold no extra bytes and no Extra Bytes record exists; either one
    // alone gives an object.
    if (e.per_record == 0 && !e.record)
        return nullptr;
    Json fields = Json::array();
    // A field of zero bytes has no known size for its data type and is written as null.
    for (const LasExtraBytesField &f : e.fields)
        fields.push_back(Json{{"name", f.name}, {"data_type", f.data_type},
                              {"bytes", f.bytes == 0 ? Json(nullptr) : Json(f.bytes)}});
    // undescribed stops at zero. A record describing 8 bytes when each record holds 6 gives 0, and
    // extra_bytes_text reports the excess instead.
    return Json{{"per_record", e.per_record},
                {"described", e.described},
                {"undescribed", e.per_record > e.described ? e.per_record - e.described : 0},
                {"record", e.record},
                {"fields", fields}};
}

// Reads the object json_extra_bytes made. With 6 bytes per record and 4 described in fields a and
// b, the text is "6 per record, 4 described (" followed by the field count, ": a, b), 2
// undescribed".
std::string extra_bytes_text(const Json &e)
{
    const uint64_t per_record = e["per_record"], described = e["described"], undescribed = e["undescribed"];
    std::string text = decimal(per_record) + " per record";
    // Without an Extra Bytes record there are no fields to name, so only the count per record is
    // stated.
    if (!e["record"].get<bool>())
        return text + ", undescribed (no Extra Bytes record)";
    std::string names;
    for (const Json &f : e["fields"]) {
        if (!names.empty())
            names += ", ";
        names += f["name"].get<std::string>();
        if (f["bytes"].is_null())
            names += " (data type " + f["data_type"].dump() + ", of unknown size)";
    }
    const size_t n = e["fields"].size();
    std::string fields = "(";
    fields += plural(n, "field", "fields");
    if (n != 0)
        fields += ": " + names;
    fields += ")";
    // Describing more bytes than a record holds is reported on its own and returns early, so no
    // undescribed count follows.
    if (described > per_record)
        return text + "; the Extra Bytes record describes " + decimal(described) + " " + fields +
               ", more than each record holds";
    text += ", " + decimal(described) + " described " + fields;
    if (undescribed != 0)
        text += ", " + decimal(undescribed) + " undescribed";
    return text;
}

// Builds info's object in layers: layout keys, the stated and found sides, header, VLRs and
// coordinate system, then the GPS range, extra bytes and class counts.
Json json_info(const char *name, const LasRead &r)
{
    Json j = json_layout(name, r.layout);
    add_stated_and_found(j, r);
    add_header_and_vlrs(j, r);
    // Both GPS keys are null together when the records had no GPS time, and print_info tests
    // gps_time before printing either.
    if (r.found.has_gps_time) {
        const double min = r.found.min_gps_time, max = r.found.max_gps_time;
        j["gps_time"] = Json::array({min, max});
        j["gps_time_text"] = Json::array({gps_time_text(min, gps_adjusted(r)), gps_time_text(max, gps_adjusted(r))});
    } else {
        j["gps_time"] = nullptr;
        j["gps_time_text"] = nullptr;
    }
    // extra_bytes is added only when it is not null, so print_info checks for the key with
    // contains instead of testing is_null.
    if (const Json extra = json_extra_bytes(r); !extra.is_null())
        j["extra_bytes"] = extra;
    Json classes = Json::array();
    // One entry per class value that has at least one record, in ascending value. Names come from
    // the table for the file's minor version.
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

Json json_info_refused(const char *name, const LasRead &r)
{
    // A refused file has no found side or classes, only the reason plus header, VLRs and
    // coordinate system. print_info_refused reads exactly this shape.
    Json j = json_refused(name, r.reason);
    add_header_and_vlrs(j, r);
    return j;
}

namespace {

// Each axis's value to the decimals of that axis's scale factor.
std::string axes_text(const Json &values, const Json &scales)
{
    std::string text;
    for (size_t k = 0; k < 3; ++k) {
        if (k != 0)
            text += ' ';
        // values and scales must both be three-element arrays of numbers, as header_fields and
        // json_totals make them.
        text += coordinate_text(values[k].get<double>(), scales[k].get<double>());
    }
    return text;
}

// Whether info lists the header key as an X, Y, Z triple.
bool is_triple(const std::string &key)
{
    // A key is a triple when any axis field of the header table is listed under it.
    for (const LasHeaderField &field : las_header_fields)
        if (field.axis != las_no_axis && key == field.listed_as)
            return true;
    return false;
}

void print_header_and_vlrs(const Json &j)
{
    // Triples print to the decimals of the matching scale factor, so the header's ScaleFactor
    // triple is needed for every triple line.
    const Json &scales = j["header"]["ScaleFactor"];
    for (const auto &[field, value] : j["header"].items()) {
        const bool axes = is_triple(field);
        std::printf("  %s: %s\n", field.c_str(), (axes ? axes_text(value, scales) : plain_value(value)).c_str());
    }
    for (const Json &v : j["vlrs"])
        std::printf("  %s: user %s, record %s, length %s, \"%s\"\n", v["extended"].get<bool>() ? "EVLR" : "VLR",
                    v["user_id"].get<std::string>().c_str(), v["record_id"].dump().c_str(),
                    v["length"].dump().c_str(), v["description"].get<std::string>().c_str());
    // Cannot wrap below zero for an object from add_header_and_vlrs, because vlr_total is at least
    // the number listed.
    const uint64_t unlisted = j["vlr_total"].get<uint64_t>() - j["vlrs"].size();
    if (unlisted != 0)
        std::printf("  and %s more VLRs and EVLRs, not listed\n", decimal(unlisted).c_str());
    std::printf("  coordinate system: %s\n",
                j["coordinate_system"].is_null() ? "none" : j["coordinate_system"].get<std::string>().c_str());
    const Json &crs = j["crs"];
    if (!crs.is_null()) {
        if (!crs["horizontal_epsg"].is_null())
            std::printf("  horizontal EPSG: %s\n", crs["horizontal_epsg"].dump().c_str());
        if (!crs["vertical_epsg"].is_null())
            std::printf("  vertical EPSG: %s\n", crs["vertical_epsg"].dump().c_str());
        if (!crs["name"].is_null())
            std::printf("  coordinate system name: %s\n", crs["name"].get<std::string>().c_str());
        if (!crs["linear_unit"].is_null())
            std::printf("  linear unit: %s\n", crs["linear_unit"].get<std::string>().c_str());
    }
}

}  // namespace

// Prints from the object json_info made, so the header, found, gps_time, classes and warnings keys
// it reads must all be present.
void print_info(const char *name, const Json &j)
{
    std::printf("%s:\n", json_name(name).c_str());
    print_header_and_vlrs(j);
    const Json &found = j["found"];
    const Json &scales = j["header"]["ScaleFactor"];
    std::printf("  records: %s\n", found["point_count"].dump().c_str());
    std::printf("  records by return: %s\n", plain_value(found["points_by_return"]).c_str());
    // found min and max are null when no records were counted, and the records' extent lines are
    // skipped then.
    if (!found["min"].is_null()) {
        std::printf("  records min: %s\n", axes_text(found["min"], scales).c_str());
        std::printf("  records max: %s\n", axes_text(found["max"], scales).c_str());
    }
    if (!j["gps_time"].is_null())
        std::printf("  GPS time: %s (%s to %s)\n", plain_value(j["gps_time"]).c_str(),
                    j["gps_time_text"][0].get<std::string>().c_str(), j["gps_time_text"][1].get<std::string>().c_str());
    if (j.contains("extra_bytes"))
        std::printf("  extra bytes: %s\n", extra_bytes_text(j["extra_bytes"]).c_str());
    for (const Json &c : j["classes"]) {
        const std::string class_name_text = c["name"].get<std::string>();
        // An unnamed class prints only its number, without the separating space.
        std::printf("  class %s%s%s: %s\n", c["class"].dump().c_str(), class_name_text.empty() ? "" : " ",
                    class_name_text.c_str(), c["count"].dump().c_str());
    }
    for (const Json &w : j["warnings"])
        std::printf("  %s\n", finding_text(w).c_str());
}

void print_info_refused(const char *name, const Json &j)
{
    std::printf("%s:\n", json_name(name).c_str());
    print_header_and_vlrs(j);
    for (const Json &w : j["warnings"])
        std::printf("  %s\n", finding_text(w).c_str());
    std::printf("  points not scanned: %s\n", j["refused"].get<std::string>().c_str());
}

Json json_refused(const char *name, const std::string &reason)
{
    Json j;
    j["file"] = json_name(name);
    j["refused"] = reason;
    return j;
}

Json json_update_refused(const char *name, const LasRead &r, const std::string &reason)
{
    // Only a refusal for too few records, or for a count unfit for the chunks, carries the layout
    // and both sides. Any other refusal gives just file, reason and result.
    const bool fewer =
        r.refusal == LasRefusal::fewer_records || r.refusal == LasRefusal::count_unfit_for_chunks;
    Json j = fewer ? json_layout(name, r.layout) : Json();
    // file is set for both shapes; for the fuller shape it overwrites json_layout's identical
    // value.
    j["file"] = json_name(name);
    j["refused"] = reason;
    if (fewer)
        add_stated_and_found(j, r);
    j["result"] = "refused";
    return j;
}

namespace {

// Errors first, then warnings and notes, each in the order found.
std::vector<const Finding *> by_severity(const Findings &f)
{
    // Makes three passes, one per severity, so findings keep the order they were found in within
    // each severity.
    std::vector<const Finding *> list;
    for (Severity s : {Severity::error, Severity::warning, Severity::info})
        for (const Finding &finding : f.list)
            if (finding.severity == s)
                list.push_back(&finding);
    return list;
}

}  // namespace

void print_check(const char *file, const LasRead &r, const Findings &f, Severity fail_on)
{
    print_layout(file, r.layout);
    const std::string shown = json_name(file);
    const char *name = shown.c_str();
    for (const Finding *finding : by_severity(f))
        std::printf("%s: %s: %s\n", name, severity_name(finding->severity), finding->message.c_str());
    // Every finding is printed above whatever fail_on is, but the closing line uses the count
    // findings_at gives for fail_on. Zero prints "ok"; otherwise the count is printed, singular
    // for 1.
    const size_t n = findings_at(f, fail_on);
    if (n == 0)
        std::printf("%s: ok\n", name);
    else
        std::printf("%s: %zu finding%s\n", name, n, n == 1 ? "" : "s");
}

Json json_check(const char *name, const LasRead &r, const Findings &f)
{
    Json j = json_layout(name, r.layout);
    add_stated_and_found(j, r);
    Json findings = Json::array(), warnings = Json::array();
    // Errors go under "findings"; warnings and notes go under "warnings".
    for (const Finding *finding : by_severity(f))
        (finding->severity == Severity::error ? findings : warnings).push_back(json_finding(*finding));
    j["findings"] = findings;
    j["warnings"] = warnings;
    j["crs"] = crs_json(r);
    Json extents = Json::array();
    for (const ExtentFinding &e : f.extents)
        extents.push_back(Json{{"field", e.field->report}, {"header", e.header}, {"records", e.records},
                               {"steps", std::isfinite(e.steps) ? Json(e.steps) : Json(nullptr)}});
    j["extent_findings"] = extents;
    return j;
}

void print_update(const char *file, const std::vector<Change> &changes)
{
    const std::string name = json_name(file);
    for (const Change &c : changes) {
        std::string before = value_text(c.before, c.scale), after = value_text(c.after, c.scale);
        // For extent changes both texts are passed to contrasting_texts, which may rewrite them
        // from the raw extents at the field's scale.
        if (c.field->kind == LasFieldKind::extent)
            contrasting_texts(c.before.extent, c.after.extent, c.scale, &before, &after);
        std::printf("%s: %s %s -> %s\n", name.c_str(), c.field->report, before.c_str(), after.c_str());
    }
    if (changes.empty())
        std::printf("%s: unchanged\n", name.c_str());
}

Json json_update(const char *name, const LasRead &r, const std::vector<Change> &changes, bool dry_run)
{
    Json j = json_layout(name, r.layout);
    add_stated_and_found(j, r);
    Json list = Json::array();
    for (const Change &c : changes)
        list.push_back(Json{{"field", c.field->report}, {"before", json_value(c.before)}, {"after", json_value(c.after)}});
    j["changes"] = list;
    // "unchanged" when there are no changes; otherwise "would update" on a dry run and "updated"
    // when written.
    j["result"] = changes.empty() ? "unchanged" : dry_run ? "would update" : "updated";
    if (dry_run)
        j["dry_run"] = true;
    return j;
}

namespace {

void name_non_finite(Json &j)
{
    // Arrays and objects are walked recursively, so a NaN or infinite value at any depth is
    // renamed.
    if (j.is_structured()) {
        for (Json &element : j)
            name_non_finite(element);
        return;
    }
    if (!j.is_number_float())
        return;
    const double v = j.get<double>();
    // JSON numbers cannot be NaN or infinite, so such values become the strings "NaN", "Infinity"
    // or "-Infinity".
    if (std::isnan(v))
        j = "NaN";
    else if (std::isinf(v))
        j = v > 0 ? "Infinity" : "-Infinity";
}

}  // namespace

std::string json_document(const Json &j)
{
    // Works on a copy so the caller's object keeps its numbers; dump(2) indents each level by two
    // spaces.
    Json named = j;
    name_non_finite(named);
    return named.dump(2);
}
