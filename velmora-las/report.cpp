// velmora-las reports as values.
#include "report.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool same_bits(double a, double b)
{
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Counts compare by value; extents bit for bit, so that a NaN extent that
// the update leaves is unchanged.
bool same_value(const FieldValue &a, const FieldValue &b)
{
    return a.counts.empty() ? same_bits(a.extent, b.extent) : a.counts == b.counts;
}

}  // namespace

std::string decimal(uint64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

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
    scale = std::fabs(scale);
    if (!std::isfinite(scale) || scale == 0)
        return -1;
    for (int decimals = 0; decimals <= 17; ++decimals) {
        char text[400];
        std::snprintf(text, sizeof text, "%.*f", decimals, scale);
        if (std::fabs(std::strtod(text, nullptr) - scale) <= scale * 1e-9)
            return decimals;
    }
    return 17;
}

// A text of only zeros and a point needs no sign.
std::string without_negative_zero(std::string text)
{
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("0.", 1) == std::string::npos)
        text.erase(0, 1);
    return text;
}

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

std::string coordinate_text(double value, double scale)
{
    return fixed_text(value, scale_decimals(scale));
}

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

double axis_scale(const LasRead &r, int axis)
{
    using enum LasHeaderFieldId;
    constexpr LasHeaderFieldId scale_factors[3] = {XScaleFactor, YScaleFactor, ZScaleFactor};
    return las_header_f64(r.header, scale_factors[axis]);
}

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

std::string plural(uint64_t n, const char *one, const char *many)
{
    return decimal(n) + " " + (n == 1 ? one : many);
}

namespace {

// A count field's code: its JSON key in kebab case, the counts by return
// named for what they hold.
const char *count_code(const LasOwnedField &field)
{
    const bool legacy = std::strncmp(field.json_key, "legacy_", 7) == 0;
    if (field.kind == LasFieldKind::point_count || std::strcmp(field.json_key, "legacy_point_count") == 0)
        return legacy ? "legacy-count" : "point-count";
    return legacy ? "legacy-return-count" : "return-count";
}

// The legacy counts of point formats 6 to 10 are there for older readers
// only: a difference there is a warning.
Severity count_severity(const LasRead &r, const LasOwnedField &field)
{
    const bool legacy = std::strncmp(field.json_key, "legacy_", 7) == 0;
    return legacy && r.layout.PointDataFormatID >= 6 ? Severity::warning : Severity::error;
}

Json counts_json(const FieldValue &value)
{
    return value.counts.size() == 1 ? Json(value.counts[0]) : Json(value.counts);
}

// The summary's count of records at the stored extreme that gives this
// scaled extent: with a negative scale the largest coordinate comes from
// the smallest stored value.
uint64_t records_at(const LasRead &r, const LasOwnedField &field, double scale)
{
    const bool max = std::strcmp(field.json_key, "max") == 0;
    return r.found.at_extreme[2 * field.axis + ((max != (scale < 0)) ? 0 : 1)];
}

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
    const double scale = axis_scale(r, field.axis);
    const double steps = std::fabs(stated - found) / std::fabs(scale);
    if (!(steps < 0.5)) {
        std::string header_text, records_text;
        contrasting_texts(stated, found, scale, &header_text, &records_text);
        std::string line = std::string(field.report) + ": header " + header_text + ", records " + records_text;
        if (std::isfinite(steps))
            line += ", " + steps_text(steps) + (steps_text(steps) == "1" ? " step of " : " steps of ") +
                    coordinate_text(std::fabs(scale), scale);
        add(f, "extent", Severity::error, line,
            Json{{"field", field.report}, {"header", stated}, {"records", found},
                 {"steps", std::isfinite(steps) ? Json(steps) : Json(nullptr)}});
        f->extents.push_back(ExtentFinding{&field, stated, found, steps});
        return;
    }
    const bool max = std::strcmp(field.json_key, "max") == 0;
    if (max ? found > stated : found < stated) {
        const uint64_t records = records_at(r, field, scale);
        *outside += std::string(outside->empty() ? "" : ", ") + field.report + " " + decimal(records);
        (*outside_counts)[field.report] = records;
    }
}

void record_warnings(const LasRead &r, Findings *f)
{
    const LasPointSummary &s = r.found;
    if (s.by_return[0] != 0)
        add(f, "return-zero", Severity::warning,
            plural(s.by_return[0], "record", "records") + " with return number 0 (counted in no return)",
            Json{{"records", s.by_return[0]}});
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
    if (s.nan_gps_times != 0)
        add(f, "gps-time-nan", Severity::warning, nan_gps_time_message(s.nan_gps_times),
            Json{{"records", s.nan_gps_times}});
}

// EVLRs that start before the end of the stated point records, or that
// the file cannot hold.
void evlr_findings(const LasRead &r, Findings *f)
{
    const LasVlrFit &v = r.vlr_fit;
    if (r.layout.VersionMinor != 4 || v.evlr_stated == 0)
        return;
    const LasFileLayout &layout = r.layout;
    const uint64_t points_end = layout.OffsetToData + layout.stated_point_count * layout.PointDataRecordLength;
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
    if (v.evlr_fitting != v.evlr_stated)
        add(f, "evlr-headers", Severity::error,
            "extended variable length records: header " + decimal(v.evlr_stated) + ", " + decimal(v.evlr_fitting) +
                " fit in the file",
            Json{{"header", v.evlr_stated}, {"fitting", v.evlr_fitting}});
}

}  // namespace

Findings findings_of(const LasRead &r)
{
    Findings f;
    std::string outside;
    Json outside_counts = Json::object();
    for (const LasOwnedField *field : owned_fields_of(r.layout)) {
        const FieldValue stated = field_value(r.before, *field), found = field_value(r.after, *field);
        if (same_value(stated, found))
            continue;
        if (field->kind == LasFieldKind::extent) {
            judge_extent(r, *field, stated.extent, found.extent, &f, &outside, &outside_counts);
            continue;
        }
        const bool short_count = field->kind == LasFieldKind::point_count && found.counts[0] < stated.counts[0];
        add(&f, count_code(*field), count_severity(r, *field),
            std::string(field->report) + ": header " + value_text(stated, 1) + ", records " + value_text(found, 1) +
                (short_count ? "; it may be truncated" : ""),
            Json{{"field", field->report}, {"header", counts_json(stated)}, {"records", counts_json(found)}});
    }
    if (r.layout.HeaderSize < r.layout.header_bytes)
        add(&f, "header-size", Severity::error,
            "header size " + decimal(r.layout.HeaderSize) + " is smaller than the " + decimal(r.layout.header_bytes) +
                "-byte header block",
            Json{{"header_size", r.layout.HeaderSize}, {"header_block", r.layout.header_bytes}});
    if (r.found.partial_bytes != 0)
        add(&f, "point-region", Severity::error,
            "the point region ends in a partial record of " + decimal(r.found.partial_bytes) + " bytes",
            Json{{"partial_bytes", r.found.partial_bytes}});
    if (r.vlr_fit.fitting != r.vlr_fit.stated)
        add(&f, "vlr-headers", Severity::error,
            "variable length records: header " + decimal(r.vlr_fit.stated) + ", " + decimal(r.vlr_fit.fitting) +
                " fit before the points",
            Json{{"header", r.vlr_fit.stated}, {"fitting", r.vlr_fit.fitting}});
    evlr_findings(r, &f);
    if (!outside.empty())
        add(&f, "extent-margin", Severity::warning,
            "records outside the header's extents by less than half a step: " + outside,
            Json{{"records_outside", outside_counts}});
    record_warnings(r, &f);
    return f;
}

size_t findings_at(const Findings &f, Severity at_least)
{
    size_t n = 0;
    for (const Finding &finding : f.list)
        n += finding.severity >= at_least;
    return n;
}

const char *severity_name(Severity s)
{
    return s == Severity::error ? "error" : s == Severity::warning ? "warning" : "info";
}

std::string nan_gps_time_message(uint64_t records)
{
    return plural(records, "record", "records") +
           " with a GPS time that is not a number (left out of the GPS time range)";
}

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
