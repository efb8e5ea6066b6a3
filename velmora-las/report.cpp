// velmora-las reports as values.
#include "report.h"

#include <bit>
#include <charconv>
#include <cstdio>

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

std::string value_text(const FieldValue &value)
{
    if (value.counts.empty())
        return shortest(value.extent);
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

Findings findings_of(const LasRead &r)
{
    Findings f;
    for (const LasOwnedField *field : owned_fields_of(r.layout)) {
        const FieldValue stated = field_value(r.before, *field), found = field_value(r.after, *field);
        if (same_value(stated, found))
            continue;
        const bool short_count = field->kind == LasFieldKind::point_count && found.counts[0] < stated.counts[0];
        f.faults.push_back(std::string(field->report) + ": header " + value_text(stated) + ", records " +
                           value_text(found) + (short_count ? "; it may be truncated" : ""));
    }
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

std::vector<Change> changes_of(const LasRead &r)
{
    std::vector<Change> changes;
    for (const LasOwnedField *field : owned_fields_of(r.layout)) {
        Change c{field, field_value(r.before, *field), field_value(r.after, *field)};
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
