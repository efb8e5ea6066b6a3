// velmora-las reports as values.
#include "report.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Compares the two doubles' bit patterns, so a NaN equals a NaN with the same bits, but 0 and -0
// differ.
bool same_bits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Counts compare by value; extents bit for bit, so that a NaN extent that
// the update leaves is unchanged.
bool same_value(const FieldValue &a, const FieldValue &b)
{
    // An extent field has an empty counts vector, so whether counts is empty decides which
    // comparison applies.
    return a.counts.empty() ? same_bits(a.extent, b.extent) : a.counts == b.counts;
}

}  // namespace

// Twenty-four chars hold the twenty digits of the largest uint64_t, so to_chars cannot run out of
// room here.
std::string decimal(uint64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// to_chars with no format gives the shortest text that reads back to the same double; infinities
// and NaN come out as to_chars writes them.
std::string shortest(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

namespace {

// The fewest decimals that write the scale factor (to nine significant
// places); -1 for a scale without a finite non-zero value.
int scale_decimals(double scale)
{
    // The sign of the scale does not change how many decimals it needs, so a scale of -0.01 is
    // written like 0.01.
    scale = std::fabs(scale);
    if (!std::isfinite(scale) || scale == 0)
        return -1;
    // Tries 0, 1, 2 … decimals until the printed scale reads back within a billionth of it. For
    // 0.01: "0" and "0.0" miss by 0.01, "0.01" matches, so it returns 2.
    for (int decimals = 0; decimals <= 17; ++decimals) {
        char text[400];
        std::snprintf(text, sizeof text, "%.*f", decimals, scale);
        if (std::fabs(std::strtod(text, nullptr) - scale) <= scale * 1e-9)
            return decimals;
    }
    // A scale that no printing up to 17 decimals matches still gets 17.
    return 17;
}

// A text of only zeros and a point needs no sign.
std::string without_negative_zero(std::string text)
{
    // snprintf writes a small negative value such as -0.001 at two decimals as "-0.00"; this drops
    // the sign from such a text, and "-0.01" keeps its sign.
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

// Writes a finite value with the given decimals, capped so that no more than 15 significant digits
// appear. A negative count asks for to_chars' shortest fixed text instead. Non-finite values get
// the shortest text.
std::string fixed_text(double value, int decimals)
{
    if (!std::isfinite(value))
        return shortest(value);
    char text[400];
    if (decimals < 0) {
        const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
        return without_negative_zero(std::string(text, end));
    }
    // Digits past the fifteenth significant one are the double's noise.
    const double magnitude = std::fabs(value);
    // (Leading zeros after the point count as negative whole digits.)
    const int whole_digits = magnitude > 0 ? int(std::floor(std::log10(magnitude))) + 1 : 0;
    if (decimals > 15 - whole_digits)
        decimals = 15 - whole_digits > 0 ? 15 - whole_digits : 0;
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return without_negative_zero(text);
}

}  // namespace

// Writes a coordinate with as many decimals as its axis scale factor has, e.g. 0.001 gives three.
std::string coordinate_text(double value, double scale)
{
    return fixed_text(value, scale_decimals(scale));
}

// Writes a and b at the scale's decimals, then adds decimals while the two texts still read the
// same for different values. From 20 decimals it switches to the shortest exact form, which ends
// the loop because decimals goes negative. Equal values, or a scale with no decimals (-1), leave
// the first texts as they are.
void contrasting_texts(double a, double b, double scale, std::string *a_text, std::string *b_text)
{
    int decimals = scale_decimals(scale);
    *a_text = fixed_text(a, decimals);
    *b_text = fixed_text(b, decimals);
    while (*a_text == *b_text && decimals >= 0 && a != b) {
        // Past 20 decimals the shortest exact texts tell them apart.
        decimals = decimals < 20 ? decimals + 1 : -1;
        *a_text = fixed_text(a, decimals);
        *b_text = fixed_text(b, decimals);
    }
}

// Writes a step count to two decimals and then drops the trailing zeros and point: 2.5 gives
// "2.50" and then "2.5", and a quotient just off 3 gives "3.00" and then "3".
std::string steps_text(double steps)
{
    if (!std::isfinite(steps))
        return shortest(steps);
    std::string text = fixed_text(steps, 2);
    while (text.back() == '0')
        text.pop_back();
    if (text.back() == '.')
        text.pop_back();
    return text;
}

// axis must be 0, 1 or 2 for X, Y and Z; it indexes the three scale factor fields.
double axis_scale(const LasRead &r, int axis)
{
    using enum LasHeaderFieldId;
    constexpr LasHeaderFieldId scale_factors[3] = {XScaleFactor, YScaleFactor, ZScaleFactor};
    return las_header_f64(r.header, scale_factors[axis]);
}

// Counts are joined by single spaces, e.g. "10 4 0"; scale only matters for an extent.
std::string value_text(const FieldValue &value, double scale)
{
    if (value.counts.empty())
        return coordinate_text(value.extent, scale);
    std::string text = decimal(value.counts[0]);
    for (size_t k = 1; k < value.counts.size(); ++k) {
        text += ' ';
        text += decimal(value.counts[k]);
    }
    return text;
}

// Collects pointers into las_owned_fields, the table of header fields the records determine,
// keeping those present in the layout's version.
std::vector<const LasOwnedField *> owned_fields_of(const LasFileLayout &layout)
{
    // A 1.4 header's fields also for any later minor version the layout names.
    const uint8_t minor = layout.VersionMajor == 1 && layout.VersionMinor >= 4 ? 4 : layout.VersionMinor;
    std::vector<const LasOwnedField *> fields;
    for (const LasOwnedField &field : las_owned_fields)
        if (las_field_in_version(field, minor))
            fields.push_back(&field);
    return fields;
}

// Reads one field from a set of header totals. An extent fills only extent; a count field fills
// counts with field.count entries, one per index, as las_field_count gives them.
FieldValue field_value(const LasHeaderTotals &t, const LasOwnedField &field)
{
    FieldValue v{};
    if (field.kind == LasFieldKind::extent) {
        v.extent = las_field_extent(t, field);
        return v;
    }
    for (size_t k = 0; k < field.count; ++k)
        v.counts.push_back(las_field_count(t, field, k));
    return v;
}

// "1 record", but "0 records" and "2 records".
std::string plural(uint64_t n, const char *one, const char *many)
{
    return decimal(n) + " " + (n == 1 ? one : many);
}

namespace {

// A count field's code: its JSON key in kebab case, the counts by return
// named for what they hold.
const char *count_code(const LasOwnedField &field)
{
    // Tells a key that starts with "legacy_" apart; the key "legacy_point_count" also takes the
    // point-count branch, and so gives "legacy-count".
    const bool legacy = std::strncmp(field.json_key, "legacy_", 7) == 0;
    if (field.kind == LasFieldKind::point_count || std::strcmp(field.json_key, "legacy_point_count") == 0)
        return legacy ? "legacy-count" : "point-count";
    return legacy ? "legacy-return-count" : "return-count";
}

// The legacy counts of point formats 6 to 10 are there for older readers
// only: a difference there is a warning.
Severity count_severity(const LasRead &r, const LasOwnedField &field)
{
    // Non-legacy counts and legacy counts of formats 0 to 5 give an error.
    const bool legacy = std::strncmp(field.json_key, "legacy_", 7) == 0;
    return legacy && r.layout.PointDataFormatID >= 6 ? Severity::warning : Severity::error;
}

Json counts_json(const FieldValue &value)
{
    // A single count is written as a number; the counts by return as an array.
    return value.counts.size() == 1 ? Json(value.counts[0]) : Json(value.counts);
}

// The summary's count of records at the stored extreme that gives this
// scaled extent: with a negative scale the largest coordinate comes from
// the smallest stored value.
uint64_t records_at(const LasRead &r, const LasOwnedField &field, double scale)
{
    // The index is 2·axis plus 0 or 1. A max field with a positive scale, or a min field with a
    // negative one, takes the even slot; the other two cases take the odd slot.
    const bool max = std::strcmp(field.json_key, "max") == 0;
    return r.found.at_extreme[2 * field.axis + ((max != (scale < 0)) ? 0 : 1)];
}

// Appends in call order, so the order of the add calls in findings_of is the order of the report.
void add(Findings *f, const char *code, Severity severity, std::string message, Json figures)
{
    f->list.push_back(Finding{code, severity, std::move(message), std::move(figures)});
}

// An extent's verdict at the file's precision: at least half a step of the
// axis's scale factor apart is a finding; less is none, and records that
// lie outside the header's value by less than that are counted in *outside.
void judge_extent(const LasRead &r, const LasOwnedField &field, double stated, double found, Findings *f,
                  std::string *outside, Json *outside_counts)
{
    // steps is the distance between header and records in units of the axis scale. A zero scale
    // makes it infinite or NaN, and so does a non-finite extent.
    const double scale = axis_scale(r, field.axis);
    const double steps = std::fabs(stated - found) / std::fabs(scale);
    // Written as !(steps < 0.5) so that a NaN step count is also a finding rather than passing as
    // close.
    if (!(steps < 0.5)) {
        std::string header_text, records_text;
        contrasting_texts(stated, found, scale, &header_text, &records_text);
        std::string line = std::string(field.report) + ": header " + header_text + ", records " + records_text;
        // Step text is only added for a finite count, e.g. "min X: header 10.00, records 10.03, 3
        // steps of 0.01". Otherwise the JSON gets null for steps.
        if (std::isfinite(steps))
            line += ", " + steps_text(steps) + (steps_text(steps) == "1" ? " step of " : " steps of ") +
                    coordinate_text(std::fabs(scale), scale);
        add(f, "extent", Severity::error, line,
            Json{{"field", field.report}, {"header", stated}, {"records", found},
                 {"steps", std::isfinite(steps) ? Json(steps) : Json(nullptr)}});
        // The extent finding is also kept in f->extents with its raw numbers, beside the message
        // in f->list.
        f->extents.push_back(ExtentFinding{&field, stated, found, steps});
        return;
    }
    // A near miss is only reported when the records lie outside the header's box: above a stated
    // max or below a stated min. Records inside the box by less than half a step say nothing.
    const bool max = std::strcmp(field.json_key, "max") == 0;
    if (max ? found > stated : found < stated) {
        const uint64_t records = records_at(r, field, scale);
        *outside += std::string(outside->empty() ? "" : ", ") + field.report + " " + decimal(records);
        (*outside_counts)[field.report] = records;
    }
}

// Adds warnings for odd return numbers, from counts the point summary already holds.
void record_warnings(const LasRead &r, Findings *f)
{
    const LasPointSummary &s = r.found;
    // Slot 0 of by_return holds records whose return number is 0.
    if (s.by_return[0] != 0)
        add(f, "return-zero", Severity::warning,
            plural(s.by_return[0], "record", "records") + " with return number 0 (counted in no return)",
            Json{{"records", s.by_return[0]}});
    // Returns 6 and 7 are checked only for point formats 0 to 5; the message depends on whether
    // the file is version 1.4.
    const uint64_t six_or_seven = s.by_return[6] + s.by_return[7];
    if (r.layout.PointDataFormatID <= 5 && six_or_seven != 0)
        add(f, "return-six-seven", Severity::warning,
            plural(six_or_seven, "record", "records") + " with return number 6 or 7 " +
                (r.layout.VersionMinor >= 4 ? "(counted in returns 6 and 7 of the 15)"
                                            : "(counted in no return)"),
            Json{{"records", six_or_seven}});
    if (s.return_above_returns != 0)
        add(f, "return-above-returns", Severity::warning,
            plural(s.return_above_returns, "record", "records") + " with a return number above its number of returns",
            Json{{"records", s.return_above_returns}});
}

// EVLRs that start before the end of the stated point records, or that
// the file cannot hold.
void evlr_findings(const LasRead &r, Findings *f)
{
    // EVLRs are checked only for version 1.4 files that state at least one.
    const LasVlrFit &v = r.vlr_fit;
    if (r.layout.VersionMinor != 4 || v.evlr_stated == 0)
        return;
    const LasFileLayout &layout = r.layout;
    // The end of the stated point records in the file, as offset plus count times record length.
    // It is computed in 64 bits.
    const uint64_t points_end = layout.OffsetToData + layout.stated_point_count * layout.PointDataRecordLength;
    // An EVLR start before the point data gives only the evlr-start finding; the overlap test runs
    // only when that one did not fire.
    if (v.evlr_start < layout.OffsetToData)
        add(f, "evlr-start", Severity::error,
            "extended variable length records start at " + decimal(v.evlr_start) + ", before the point records at " +
                decimal(layout.OffsetToData),
            Json{{"evlr_start", v.evlr_start}, {"offset_to_points", layout.OffsetToData}});
    // Compressed points take fewer bytes than the records they decode to; the
    // LAZ findings judge where their chunks end.
    else if (!r.compressed && v.evlr_start < points_end && layout.stated_point_count != 0)
        add(f, "evlr-overlap", Severity::error,
            "extended variable length records start at " + decimal(v.evlr_start) + ", inside the point records (" +
                decimal(layout.OffsetToData) + " to " + decimal(points_end) + ")",
            Json{{"evlr_start", v.evlr_start}, {"points_start", layout.OffsetToData}, {"points_end", points_end}});
    // Checked whether or not the start offset was in order.
    if (v.evlr_fitting != v.evlr_stated)
        add(f, "evlr-headers", Severity::error,
            "extended variable length records: header " + decimal(v.evlr_stated) + ", " + decimal(v.evlr_fitting) +
                " fit in the file",
            Json{{"header", v.evlr_stated}, {"fitting", v.evlr_fitting}});
}

}  // namespace

// Builds check's findings in a fixed order: each differing owned field (extent or count), then the
// header size, a partial last record, VLRs, EVLRs, the extent near misses, the return warnings,
// and three codes taken from crs_and_time_findings.
Findings findings_of(const LasRead &r)
{
    Findings f;
    std::string outside;
    Json outside_counts = Json::object();
    // stated comes from the header as read (before) and found from the totals of the records
    // (after).
    for (const LasOwnedField *field : owned_fields_of(r.layout)) {
        const FieldValue stated = field_value(r.before, *field), found = field_value(r.after, *field);
        // Fields that agree give nothing, and neither does a NaN extent that both sides hold bit
        // for bit.
        if (same_value(stated, found))
            continue;
        if (field->kind == LasFieldKind::extent) {
            judge_extent(r, *field, stated.extent, found.extent, &f, &outside, &outside_counts);
            continue;
        }
        // Only a point count with fewer records than stated adds the truncation hint.
        const bool short_count = field->kind == LasFieldKind::point_count && found.counts[0] < stated.counts[0];
        add(&f, count_code(*field), count_severity(r, *field),
            std::string(field->report) + ": header " + value_text(stated, 1) + ", records " + value_text(found, 1) +
                (short_count ? "; it may be truncated" : ""),
            Json{{"field", field->report}, {"header", counts_json(stated)}, {"records", counts_json(found)}});
    }
    // The header size that the file states is checked against the byte size of the header block in
    // the layout.
    if (r.layout.HeaderSize < r.layout.header_bytes)
        add(&f, "header-size", Severity::error,
            "header size " + decimal(r.layout.HeaderSize) + " is smaller than the " + decimal(r.layout.header_bytes) +
                "-byte header block",
            Json{{"header_size", r.layout.HeaderSize}, {"header_block", r.layout.header_bytes}});
    if (r.found.partial_bytes != 0)
        add(&f, "point-region", Severity::error,
            "the point region ends in a partial record of " + decimal(r.found.partial_bytes) + " bytes",
            Json{{"partial_bytes", r.found.partial_bytes}});
    // The VLR count stated in the header is checked against how many VLRs fit before the points.
    if (r.vlr_fit.fitting != r.vlr_fit.stated)
        add(&f, "vlr-headers", Severity::error,
            "variable length records: header " + decimal(r.vlr_fit.stated) + ", " + decimal(r.vlr_fit.fitting) +
                " fit before the points",
            Json{{"header", r.vlr_fit.stated}, {"fitting", r.vlr_fit.fitting}});
    evlr_findings(r, &f);
    // All near misses of every extent go into one warning, with a count per field under
    // records_outside.
    if (!outside.empty())
        add(&f, "extent-margin", Severity::warning,
            "records outside the header's extents by less than half a step: " + outside,
            Json{{"records_outside", outside_counts}});
    record_warnings(r, &f);
    // The warnings on a missing system and on GPS time ranges are info's
    // only until check's expected outputs take them.
    for (Finding &finding : crs_and_time_findings(r))
        if (std::strcmp(finding.code, "gps-time-nan") == 0 || std::strcmp(finding.code, "crs-implausible") == 0 ||
            std::strcmp(finding.code, "wkt-record-without-bit") == 0)
            f.list.push_back(std::move(finding));
    return f;
}

// Sets the WKT bit only for version 1.4 or later, where bit 4 of the global encoding is read;
// las_crs_of then decides from the projection records and that flag.
LasCrs crs_of(const LasRead &r)
{
    const bool wkt_bit = las_header_u64(r.header, LasHeaderFieldId::VersionMinor) >= 4 &&
                         (las_header_u64(r.header, LasHeaderFieldId::GlobalEncoding) & (1u << 4)) != 0;
    return las_crs_of(r.projection, wkt_bit);
}

const char *crs_source_name(LasCrsSource source)
{
    // Any source other than WKT or GeoTIFF keys gives an empty name.
    return source == LasCrsSource::wkt ? "OGC WKT" : source == LasCrsSource::geotiff_keys ? "GeoTIFF keys" : "";
}

namespace {

// The system as a message names it: " (EPSG n)", else its name, else nothing.
std::string crs_label(const LasCrs &crs)
{
    // An EPSG code comes before the name. The name goes through json_name, so bytes that are not
    // valid UTF-8 appear escaped in the message.
    if (crs.horizontal_epsg != 0)
        return " (EPSG " + std::to_string(crs.horizontal_epsg) + ")";
    return crs.name.empty() ? "" : " (" + json_name(crs.name.c_str()) + ")";
}

// Coordinates that a geographic system cannot hold, or that a projected
// one would hardly give: every X and Y within a degree of one place that
// a geographic system could name. Near the origin a projected survey
// spans more than a unit, so that stays quiet.
void judge_crs_extent(const LasRead &r, const LasCrs &crs, std::vector<Finding> *f)
{
    // With no records, or with a system of unknown kind, there is nothing to compare.
    if (r.found.count == 0 || crs.kind == LasCrsKind::unknown)
        return;
    const LasHeaderTotals &t = r.after;
    // Degrees are judged from the records' totals (after), not the header's, and all four bounds
    // must lie within ±180 for X and ±90 for Y.
    const bool in_degrees = std::fabs(t.MinX) <= 180 && std::fabs(t.MaxX) <= 180 && std::fabs(t.MinY) <= 90 &&
                            std::fabs(t.MaxY) <= 90;
    const bool geographic = crs.kind == LasCrsKind::geographic;
    // A geographic system is quiet when in degrees. A projected one is quiet unless the box is in
    // degrees and also spans less than one unit on both axes. For example, X 12.3 to 12.8 and Y
    // 45.1 to 45.6 under a projected system gives a warning.
    if (geographic ? in_degrees : !(in_degrees && t.MaxX - t.MinX < 1 && t.MaxY - t.MinY < 1))
        return;
    const double sx = axis_scale(r, 0), sy = axis_scale(r, 1);
    const std::string extent = "X " + coordinate_text(t.MinX, sx) + " to " + coordinate_text(t.MaxX, sx) + ", Y " +
                               coordinate_text(t.MinY, sy) + " to " + coordinate_text(t.MaxY, sy);
    const std::string message =
        geographic ? "the coordinate system is geographic" + crs_label(crs) + ", but the records reach " + extent +
                         ": beyond longitude -180 to 180 or latitude -90 to 90"
                   : "the coordinate system is projected" + crs_label(crs) + ", but the records lie within " +
                         extent + ": degrees, by the look of them";
    f->push_back(Finding{"crs-implausible", Severity::warning, message,
                         Json{{"kind", geographic ? "geographic" : "projected"},
                              {"epsg", crs.horizontal_epsg != 0 ? Json(crs.horizontal_epsg) : Json(nullptr)},
                              {"min", Json::array({t.MinX, t.MinY})},
                              {"max", Json::array({t.MaxX, t.MaxY})}}});
}

// Gathers info's warnings on the coordinate system. Each is a warning, in the order missing
// system, missing WKT for formats 6 to 10, WKT bit against record, and implausible extent.
void crs_findings(const LasRead &r, std::vector<Finding> *f)
{
    const LasProjection &p = r.projection;
    // Bits 7 and 6 mark compressed (LAZ) points of the same format.
    const int format = int(las_header_u64(r.header, LasHeaderFieldId::PointDataFormatID) & 0x3F);
    // Bit 4 of the global encoding, read whatever the version; it is used only inside the version
    // 1.4 block.
    const bool wkt_bit = (las_header_u64(r.header, LasHeaderFieldId::GlobalEncoding) & (1u << 4)) != 0;
    auto warn = [f](const char *code, const std::string &message, Json figures) {
        f->push_back(Finding{code, Severity::warning, message, std::move(figures)});
    };
    if (!p.has_geokeys && !p.has_wkt)
        warn("crs-missing", "no coordinate system (neither GeoTIFF keys nor a WKT record)", Json::object());
    if (format >= 6 && format <= 10 && !p.has_wkt)
        warn("crs-wkt-missing",
             "point format " + std::to_string(format) + " needs a WKT coordinate system record; the file has none",
             Json{{"point_format", format}});
    // The WKT bit and WKT record are checked against each other only for minor version 4.
    if (las_header_u64(r.header, LasHeaderFieldId::VersionMinor) == 4) {
        if (wkt_bit && !p.has_wkt)
            warn("wkt-bit-without-record", "the global encoding's WKT bit is set, but the file holds no WKT record",
                 Json::object());
        if (!wkt_bit && p.has_wkt)
            warn("wkt-record-without-bit", "the file holds a WKT record, but the global encoding's WKT bit is not set",
                 Json::object());
    }
    // crs_of looks at the bit again with its own version test.
    judge_crs_extent(r, crs_of(r), f);
}

// Seconds of adjusted standard GPS time are GPS seconds less a billion.
constexpr double adjusted_offset = 1e9;
constexpr double week_seconds = 604800;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int m, int d)
{
    y -= m <= 2;
    // Counts in 400-year eras of 146097 days, starting each year on 1 March so that the leap day
    // ends the year. For 1970-01-01 it gives doe 135080 in era 4, and 4·146097 + 135080 − 719468 =
    // 0.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t *y, int *m, int *d)
{
    // The inverse of days_from_civil: it moves the day count back onto the 1 March based era,
    // finds the year and day of that era, and then the month and day, moving January and February
    // into the next year.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    *d = int(doy - (153 * mp + 2) / 5 + 1);
    *m = int(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

// 1980-01-06 is day 3657 after 1970-01-01, the day GPS seconds count from.
const int64_t gps_epoch_days = days_from_civil(1980, 1, 6);

// The UTC dates from which GPS time runs one more second ahead.
struct LeapDate {
    int year, month;
};
// The loop in leap_seconds_at counts these one by one, so they must stay in rising order.
constexpr LeapDate leap_dates[] = {{1981, 7}, {1982, 7}, {1983, 7}, {1985, 7}, {1988, 1}, {1990, 1},
                                   {1991, 1}, {1992, 7}, {1993, 7}, {1994, 7}, {1996, 1}, {1997, 7},
                                   {1999, 1}, {2006, 1}, {2009, 1}, {2012, 7}, {2015, 7}, {2017, 1}};

// GPS seconds at a UTC midnight from 1980-01-06 on.
double gps_seconds_at(int64_t days, int leap_seconds)
{
    // Adds the leap seconds, because GPS time runs that many seconds ahead of UTC.
    return double(days - gps_epoch_days) * 86400 + leap_seconds;
}

// GPS less UTC at a GPS instant.
int leap_seconds_at(double gps)
{
    // For each leap date, asks whether gps has reached that date's UTC midnight as it reads in GPS
    // time, counting the second that starts there. Before the first date it gives 0; after the
    // last it gives the table's 18 entries.
    int n = 0;
    for (const LeapDate &l : leap_dates)
        if (gps >= gps_seconds_at(days_from_civil(l.year, l.month, 1), n + 1))
            ++n;
    return n;
}

// Seconds of a day as hh:mm:ss, then up to six decimals without trailing zeros.
std::string clock_text(double seconds_of_day)
{
    // Rounds to whole microseconds first, so that 3661.5 gives "01:01:01.5".
    int64_t micro = std::llround(seconds_of_day * 1e6);
    // A value that rounds up to 86400 s is held at 23:59:59.999999 so that it never reads
    // 24:00:00.
    if (micro >= int64_t(86400) * 1000000)
        micro = int64_t(86400) * 1000000 - 1;
    const int64_t whole = micro / 1000000, fraction = micro % 1000000;
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", int(whole / 3600), int(whole / 60 % 60), int(whole % 60));
    std::string clock = text;
    if (fraction != 0) {
        std::snprintf(text, sizeof text, ".%06d", int(fraction));
        std::string decimals = text;
        while (decimals.back() == '0')
            decimals.pop_back();
        clock += decimals;
    }
    return clock;
}

// The last GPS second a survey's time may take: the end of next year, by
// the clock of the machine at run time.
double latest_survey_gps_seconds()
{
    // gmtime_r is the POSIX form that fills the caller's tm; tm_year counts from 1900.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // 1 January of the year after next, i.e. the end of next year.
    const int64_t end = days_from_civil(int64_t(utc.tm_year) + 1900 + 2, 1, 1);
    // The leap seconds are taken at that instant read without any, and only the table's known
    // dates count.
    return gps_seconds_at(end, leap_seconds_at(gps_seconds_at(end, 0)));
}

// Adds info's GPS time warnings. Each one under the code "gps-time" has a "problem" key first,
// then its figures; NaN times get their own code "gps-time-nan", which check also takes.
void gps_time_findings(const LasRead &r, std::vector<Finding> *f)
{
    const LasPointSummary &s = r.found;
    auto warn = [f](const char *problem, const std::string &message, Json figures) {
        Json j{{"problem", problem}};
        for (const auto &[name, value] : figures.items())
            j[name] = value;
        f->push_back(Finding{"gps-time", Severity::warning, message, std::move(j)});
    };
    if (s.has_gps_time) {
        const double min = s.min_gps_time, max = s.max_gps_time;
        const std::string range = shortest(min) + " to " + shortest(max);
        // Week time (the encoding's bit 0 clear) must lie in 0 to 604800 s. Adjusted standard time
        // must lie from the GPS epoch to the end of next year, once the billion is added back.
        if (!gps_adjusted(r)) {
            if (min < 0 || max >= week_seconds)
                warn("week-time", "GPS week time from " + range + " s: outside a week (0 to 604800 s)",
                     Json{{"min", min}, {"max", max}});
        } else if (min + adjusted_offset < 0 || max + adjusted_offset > latest_survey_gps_seconds()) {
            warn("date",
                 "adjusted standard GPS time from " + range + " (" + gps_time_text(min, true) + " to " +
                     gps_time_text(max, true) + "): outside 1980-01-06 to the end of next year",
                 Json{{"min", min}, {"max", max}});
        }
    }
    if (s.nan_gps_times != 0)
        f->push_back(Finding{"gps-time-nan", Severity::warning, nan_gps_time_message(s.nan_gps_times),
                             Json{{"records", s.nan_gps_times}}});
    if (s.infinite_gps_times != 0)
        warn("infinite",
             plural(s.infinite_gps_times, "record", "records") +
                 " with an infinite GPS time (left out of the GPS time range)",
             Json{{"records", s.infinite_gps_times}});
    // Warns only when records exist and every one has a GPS time of exactly 0.
    if (s.count != 0 && s.zero_gps_times == s.count)
        warn("all-zero", "every record's GPS time is 0 (" + plural(s.count, "record", "records") + ")",
             Json{{"records", s.count}});
}

}  // namespace

// The CRS findings come first, then the GPS time findings.
std::vector<Finding> crs_and_time_findings(const LasRead &r)
{
    std::vector<Finding> f;
    crs_findings(r, &f);
    gps_time_findings(r, &f);
    return f;
}

bool gps_adjusted(const LasRead &r)
{
    // Bit 0 of the global encoding picks adjusted standard GPS time over GPS week time.
    return (las_header_u64(r.header, LasHeaderFieldId::GlobalEncoding) & 1) != 0;
}

std::string gps_time_text(double t, bool adjusted)
{
    static const char *const weekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
    if (!adjusted) {
        // Written so that NaN also gets the "no time of the week" text.
        if (!(t >= 0 && t < week_seconds))
            return "no time of the week";
        // Day 0 of the week is named Sunday; 90000 s is day 1, so it reads "Monday 01:00:00".
        const int day = int(t / 86400);
        return std::string(weekdays[day]) + " " + clock_text(t - day * 86400.0);
    }
    const double gps = t + adjusted_offset;
    // Years 1 to 9999.
    if (!(gps > -6e10 && gps < 2.5e11))
        return "no date";
    // Leap seconds are subtracted to turn GPS into UTC, and then the day count is taken with
    // floor, so times before the epoch fall on earlier dates.
    const double utc = gps - leap_seconds_at(gps);
    const double day = std::floor(utc / 86400);
    int64_t year;
    int month, mday;
    civil_from_days(gps_epoch_days + int64_t(day), &year, &month, &mday);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d ", int(year), month, mday);
    return text + clock_text(utc - day * 86400) + " UTC";
}

// Counts the findings whose severity compares at least at_least, in the order of the Severity
// values.
size_t findings_at(const Findings &f, Severity at_least)
{
    size_t n = 0;
    for (const Finding &finding : f.list)
        n += finding.severity >= at_least;
    return n;
}

const char *severity_name(Severity s)
{
    // Any value other than error or warning is named "info".
    return s == Severity::error ? "error" : s == Severity::warning ? "warning" : "info";
}

std::string nan_gps_time_message(uint64_t records)
{
    return plural(records, "record", "records") +
           " with a GPS time that is not a number (left out of the GPS time range)";
}

// Lists every owned field whose value from the records differs from the header's. Unlike
// findings_of, it keeps an extent change of less than half a step. Counts carry a scale of 1.
std::vector<Change> changes_of(const LasRead &r)
{
    std::vector<Change> changes;
    for (const LasOwnedField *field : owned_fields_of(r.layout)) {
        const double scale = field->kind == LasFieldKind::extent ? axis_scale(r, field->axis) : 1;
        Change c{field, field_value(r.before, *field), field_value(r.after, *field), scale};
        if (!same_value(c.before, c.after))
            changes.push_back(c);
    }
    return changes;
}

// Makes a name printable for JSON: backslashes are doubled, valid UTF-8 sequences are copied, and
// each byte of an invalid sequence is written as \xNN.
std::string json_name(const char *name)
{
    std::string text;
    const auto *p = reinterpret_cast<const unsigned char *>(name);
    while (*p != 0) {
        // The lead byte gives the length: 1 for ASCII, 2, 3 or 4 for the 110, 1110 and 11110 bit
        // patterns, and 0 for anything else.
        size_t length = *p < 0x80 ? 1 : (*p >> 5) == 0x6 ? 2 : (*p >> 4) == 0xe ? 3 : (*p >> 3) == 0x1e ? 4 : 0;
        // A continuation byte that fails the test, including the ending NUL, makes the sequence
        // invalid; the loop then stops, because length is 0.
        for (size_t k = 1; k < length; ++k)
            if ((p[k] & 0xc0) != 0x80)
                length = 0;
        // Overlong forms, surrogates and values past U+10FFFF are no UTF-8 either.
        if ((length == 2 && *p < 0xc2) || (length == 3 && *p == 0xe0 && p[1] < 0xa0) ||
            (length == 3 && *p == 0xed && p[1] >= 0xa0) || (length == 4 && *p == 0xf0 && p[1] < 0x90) ||
            (length == 4 && (*p > 0xf4 || (*p == 0xf4 && p[1] >= 0x90))))
            length = 0;
        if (*p == '\\') {
            text += "\\\\";
            ++p;
        } else if (length == 0) {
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
