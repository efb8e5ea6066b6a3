// velmora-las reports as values: what check finds, what update changes,
// and the texts of numbers and names they share. The findings and changes
// come from the library's table of owned header fields, so a field is
// compared, named and keyed in one place. Rendering is in render.h.
#ifndef VELMORA_LAS_REPORT_H
#define VELMORA_LAS_REPORT_H

#include "VELMORA_LiDAR.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

// An extent that differs from the records' by at least half a step of its
// axis's scale factor.
struct ExtentFinding {
    const LasOwnedField *field;
    double header, records, steps;
};

using Json = nlohmann::ordered_json;

// In increasing order, so that "this severity or worse" is a comparison.
enum class Severity { info, warning, error };
const char *severity_name(Severity s);

// One finding: its stable code (listed in the man page), how grave it is,
// its message as text shows it after the severity, and its figures as
// named values (a JSON object).
struct Finding {
    const char *code;
    Severity severity;
    std::string message;
    Json figures;
};

// What check says about one file, in the order it is found.
struct Findings {
    std::vector<Finding> list;
    std::vector<ExtentFinding> extents;
};

// The coordinate system that names the file's coordinates, by the rule
// of las_crs_of: the WKT record when the 1.4 WKT bit says so, else the
// GeoTIFF keys, else a WKT record.
LasCrs crs_of(const LasRead &r);
// What a source is called in text and JSON alike; empty for none.
const char *crs_source_name(LasCrsSource source);

// The findings on the coordinate system and the GPS times: check shows
// them among its own, info shows them as they are.
std::vector<Finding> crs_and_time_findings(const LasRead &r);

// The NaN GPS time warning's message.
std::string nan_gps_time_message(uint64_t records);

// Whether the file's GPS times are adjusted standard time (else week time).
bool gps_adjusted(const LasRead &r);
// A GPS time as a reader takes it: adjusted standard time as a UTC date
// and time ("2017-03-01 12:34:56.5 UTC"), week time as weekday and time of
// the week ("Tuesday 14:03:27.5"); "no date" or "no time of the week"
// when it has none.
std::string gps_time_text(double t, bool adjusted);

// How many findings are of this severity or worse.
size_t findings_at(const Findings &f, Severity at_least);

// One owned field's value on one side: its counts, or one extent.
struct FieldValue {
    std::vector<uint64_t> counts;  // empty for an extent
    double extent;
};

// One owned field that an update changes; extents print to the scale.
struct Change {
    const LasOwnedField *field;
    FieldValue before, after;
    double scale;
};

// What the header says against what its records give, the extents exactly
// as an update would write them.
Findings findings_of(const LasRead &r);
// Every owned field that the update changes, in the table's order.
std::vector<Change> changes_of(const LasRead &r);

// The owned fields that a file of this layout holds, in the table's order.
std::vector<const LasOwnedField *> owned_fields_of(const LasFileLayout &layout);
FieldValue field_value(const LasHeaderTotals &t, const LasOwnedField &field);

std::string decimal(uint64_t value);
// "1 field", "2 fields".
std::string plural(uint64_t n, const char *one, const char *many);
// Shortest text that reads back as the same double.
std::string shortest(double value);
// Counts separated by one space; an extent as coordinate_text().
std::string value_text(const FieldValue &value, double scale);

// Numbers as a surveyor reads them: plain decimals, never an exponent and
// never "-0", to as many decimals as the scale factor has (0.01 gives 2),
// at most fifteen significant digits;
// a scale without a finite non-zero value gives the shortest exact text.
std::string coordinate_text(double value, double scale);
// Two values that differ, to the scale's decimals or to as many more as
// it takes for their texts to differ too.
void contrasting_texts(double a, double b, double scale, std::string *a_text, std::string *b_text);
// A difference in steps: up to two decimals, "1" for one step.
std::string steps_text(double steps);
// The scale factor of axis 0 (X), 1 (Y) or 2 (Z) of a scanned file.
double axis_scale(const LasRead &r, int axis);

// A file name as text and in JSON: valid UTF-8 as it is apart from the
// backslash, which is doubled; any other byte as the four characters \xNN.
// So a name that holds the text \xNN reads \\xNN and cannot be taken for
// one that holds the byte.
std::string json_name(const char *name);

#endif
