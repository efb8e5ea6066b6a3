// velmora-las reports rendered: the text lines and the JSON objects of
// check, info and update, from the report values of report.h.
#ifndef VELMORA_LAS_RENDER_H
#define VELMORA_LAS_RENDER_H

#include "report.h"

#include <string>
#include <vector>

// The whole JSON output as printed: indented by two, and every number
// that is not finite written as the string "Infinity", "-Infinity" or
// "NaN" (JSON has no such numbers; null would read as absent).
std::string json_document(const Json &j);

// A refused file: its JSON object.
Json json_refused(const char *name, const std::string &reason);
// The JSON object of a file whose update held fewer records than stated.
Json json_update_refused(const char *name, const LasRead &r, const std::string &reason);

// check: errors, then warnings, each line "NAME: SEVERITY: MESSAGE"; the
// closing line counts the findings of fail_on or worse ("ok" for none).
void print_check(const char *name, const LasRead &r, const Findings &f, Severity fail_on);
// Errors under "findings", warnings and notes under "warnings", each an
// object {code, severity, message, and its figures}.
Json json_check(const char *name, const LasRead &r, const Findings &f);

// The coordinate system a scan with details read: {source, horizontal_epsg,
// vertical_epsg, name, linear_unit}, or null for none.
Json json_crs(const LasRead &r);

// info: one JSON object, printed as text or added to the array as it is.
Json json_info(const char *name, const LasRead &r);
void print_info(const char *name, const Json &j);
// info on a file whose points are refused: the header, VLRs and coordinate
// system it could read, with the reason.
Json json_info_refused(const char *name, const LasRead &r);
void print_info_refused(const char *name, const Json &j);

// update
void print_update(const char *name, const std::vector<Change> &changes);
// A dry run's changed file "would update" and says it is a dry run.
Json json_update(const char *name, const LasRead &r, const std::vector<Change> &changes, bool dry_run);

#endif
