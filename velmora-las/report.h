// velmora-las reports as values: what check finds, what update changes,
// and the texts of numbers and names they share. The findings and changes
// come from the library's table of owned header fields, so a field is
// compared, named and keyed in one place. Rendering is in render.h.
#ifndef VELMORA_LAS_REPORT_H
#define VELMORA_LAS_REPORT_H

#include "VELMORA_LiDAR.h"

#include <cstdint>
#include <string>
#include <vector>

// What check says about one file: faults make the file fail; warnings do not.
struct Findings {
    std::vector<std::string> faults;
    std::vector<std::string> warnings;
};

// One owned field's value on one side: its counts, or one extent.
struct FieldValue {
    std::vector<uint64_t> counts;  // empty for an extent
    double extent;
};

// One owned field that an update changes.
struct Change {
    const LasOwnedField *field;
    FieldValue before, after;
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
// Shortest text that reads back as the same double.
std::string shortest(double value);
// Counts separated by one space; an extent as shortest().
std::string value_text(const FieldValue &value);
// A file name as JSON text: valid UTF-8 as it is, any other byte as the
// four characters \xNN.
std::string json_name(const char *name);

#endif
