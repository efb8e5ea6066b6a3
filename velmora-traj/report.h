// velmora-traj's reports: a flight's figures (info) and its findings and
// warnings (check) from the library's summary, as JSON objects and text.
#ifndef VELMORA_TRAJ_REPORT_H
#define VELMORA_TRAJ_REPORT_H

#include "VELMORA_LiDAR.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using Json = nlohmann::ordered_json;

// One finding or warning: its code, severity ("finding" or "warning"), its
// message and its values (code, severity and message first).
struct Finding {
    bool warning;
    Json object;
};

std::vector<Finding> findings_of(const TrajSummary &s);
int finding_count(const std::vector<Finding> &found);

// A file name as shown: printable bytes as they are, others as \xNN.
std::string shown_name(const std::string &name);
// The shortest text that reads back as the same double.
std::string exact(double value);

Json json_refused(const std::string &name, const std::string &reason);
Json json_check(const std::string &name, const TrajSummary &s, const std::vector<Finding> &found);
void print_check(const std::string &name, const std::vector<Finding> &found);
Json json_info(const std::string &name, const TrajSummary &s);
void print_info(const Json &info);

#endif
