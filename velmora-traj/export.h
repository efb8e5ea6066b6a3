// velmora-traj export: every position of every flight into one CSV, GeoJSON
// or LAS 1.2 file, written through output.h.
#ifndef VELMORA_TRAJ_EXPORT_H
#define VELMORA_TRAJ_EXPORT_H

#include <string>
#include <vector>

enum class ExportFormat { csv, geojson, las, unknown };

// The format named by the output's extension (case-insensitive).
ExportFormat export_format_of(const std::string &output);

// Reads every input first; a refused input (with *failed set to it) or an
// output that cannot be written (failed empty) writes nothing and leaves
// an earlier output as it was. crs: an EPSG code for GeoJSON, 0 for none.
bool export_flights(const std::vector<std::string> &inputs, const std::string &output, ExportFormat format,
                    int crs, std::string *failed, std::string *reason);

#endif
