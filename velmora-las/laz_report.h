// velmora-las on LAZ files: the findings of a damaged LAZ file and of a COPC
// hierarchy, the LASzip VLR and COPC info described, as text and JSON. They
// stand beside the LAS findings and fields of report.h and render.h.
#ifndef VELMORA_LAS_LAZ_REPORT_H
#define VELMORA_LAS_LAZ_REPORT_H

#include "render.h"

#include <string>
#include <vector>

// The LAZ findings (chunk table, damaged chunks, points stated and decoded),
// in that order; none for an uncompressed file.
std::vector<Finding> laz_findings(const LasRead &r, const LazScan &z);
// The COPC findings: the hierarchy walk's problems, then its point count
// against the header's.
std::vector<Finding> copc_findings(const LasRead &r, const LazScan &z);
// Whether check compares the header with the records: not when no chunk
// could be found.
bool laz_records_read(const LasRead &r, const LazScan &z);

// The "laz" and (COPC files) "copc" objects added to a file's JSON object.
void add_laz_json(Json &j, const LasRead &r, const LazScan &z);
// The info lines of those objects, after the LAS ones.
void print_laz_info(const Json &j);

#endif
