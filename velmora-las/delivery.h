// The delivery report: many files' check entries (the objects of
// check --json, made here or read back from earlier runs) summed into one
// summary, and rendered as text, JSON, GeoJSON or one HTML page. Every
// figure comes from the entries, so entries read back give the same report
// as the files scanned.
#ifndef VELMORA_LAS_DELIVERY_H
#define VELMORA_LAS_DELIVERY_H

#include "report.h"

#include <string>
#include <vector>

// What check --json adds for the report: the coordinate system, the GPS
// time range and the footprint {cell_size, cells, area, density, polygons}
// (null without a record).
void add_delivery_json(Json &j, const LasRead &r, const LasFootprint &footprint);

// The entries of one earlier check --json run (an array of objects, each
// with its "file"), appended; false with the reason when it is not one.
bool read_check_entries(const std::string &text, std::vector<Json> *entries, std::string *reason);

// "refused", "error", "warning" or "ok": the gravest of the entry's findings.
std::string entry_verdict(const Json &entry);
// Whether the entry was refused or has a finding of fail_on or worse.
bool entry_fails(const Json &entry, Severity fail_on);

// {files, ok, with_findings, refused, points, codes, crs, extent, gps_time,
// versions, point_formats, findings}; findings holds crs-mixed.
Json delivery_summary(const std::vector<Json> &entries, Severity fail_on);
// Whether the report's own findings include one of fail_on or worse.
bool summary_fails(const Json &summary, Severity fail_on);

std::string delivery_text(const std::vector<Json> &entries, const Json &summary);
std::string delivery_json(const std::vector<Json> &entries, const Json &summary);
std::string delivery_geojson(const std::vector<Json> &entries);
std::string delivery_html(const std::vector<Json> &entries, const Json &summary);

#endif
