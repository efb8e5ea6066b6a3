// What a trajectory file holds and what is wrong with it: the figures of a
// flight (times, extent, intervals, speeds, attitude ranges, quality and
// marks) and the faults found in its records (time order, non-finite
// values, gaps, spikes), read in two bounded passes. Quiet: values only.
#ifndef VELMORA_LIDAR_TRAJECTORY_STATS_H
#define VELMORA_LIDAR_TRAJECTORY_STATS_H

#include "VELMORA_LiDAR_trajectory.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Thresholds. A gap is an interval longer than max_gap, by default
// traj_gap_factor median intervals. A spike is a position whose 3-D speed
// to both neighbours exceeds traj_spike_factor times the flight's median
// 3-D speed plus traj_spike_floor metres per second: far beyond a survey
// aircraft (60-80 m/s), a helicopter (30 m/s) or a car (10-30 m/s, with
// stops, whose median speed may be 0). The header times may differ from the
// first and last record by one median interval (plus traj_time_slack for
// rounding) before they are reported.
constexpr double traj_gap_factor = 10.0;
constexpr double traj_spike_factor = 5.0;
constexpr double traj_spike_floor = 50.0;
constexpr double traj_time_slack = 1e-6;
// Distinct quality and mark values counted one by one; the rest are summed.
constexpr size_t traj_max_counted_values = 32;
// Intervals and speeds kept for the medians: every one while fewer than
// this many, then a random half, quarter, ... of them (the same for every
// run of the same file), so that memory stays bounded and small.
constexpr size_t traj_median_sample = size_t(1) << 16;

struct TrajRange {
    double min = 0.0, max = 0.0;
    int64_t count = 0;  // finite values seen
};

// Value counts, in increasing value, at most traj_max_counted_values of them.
struct TrajCounts {
    std::vector<std::pair<int32_t, int64_t>> values;
    int64_t other = 0;  // positions whose value did not fit the list
};

// The first of a kind of fault, and how many there are.
struct TrajFault {
    int64_t count = 0;
    int64_t first = -1;  // its position index
    double time = 0.0;   // the time of that position
    double value = 0.0;  // the fault's measure: interval, speed, ...
};

struct TrajSummary {
    TrajHdr hdr{};
    int64_t file_size = 0;
    int64_t expected_size = 0;  // HdrSize + PosCnt x 64
    int64_t positions = 0;      // whole records read: at most PosCnt

    double first_time = 0.0, last_time = 0.0;  // of the first and last record
    TrajRange x, y, z, head, roll, pitch;
    TrajRange time_range;
    double median_interval = 0.0;  // of increasing times; 0 with fewer than two
    double longest_interval = 0.0;
    double path_length = 0.0;      // horizontal, metres
    TrajRange ground_speed;        // horizontal, m/s, between increasing times
    double median_ground_speed = 0.0;
    double median_speed = 0.0;     // 3-D, m/s, as spikes are judged
    TrajCounts quality, marks;

    double max_gap = 0.0;        // the gap threshold used
    double spike_speed = 0.0;    // the spike threshold used
    TrajFault time_order;        // value: the time before it
    TrajFault non_finite;        // value: unused
    std::string non_finite_field;  // of the first non-finite value
    TrajFault gaps;              // value: the longest gap
    TrajFault spikes;            // value: the lower of the two speeds, largest
};

// Reads every whole position of an opened file (traj_open) in two passes:
// the figures, then the gaps and spikes judged against them. max_gap <= 0
// takes traj_gap_factor median intervals. False when a read fails or
// memory runs out, with *reason; the file stays open.
bool traj_summarize(TrajFile *tf, double max_gap, TrajSummary *s, std::string *reason);

#endif
