// Points checked against the flights that measured them: each point's time
// matched to the flight whose positions span it, the sensor position
// interpolated there, and the distance from it to the point. Flights are
// held in memory (time and position only, 32 bytes a position); points are
// streamed through a cursor that follows them, since points arrive nearly
// in time order. The figures of a file's points merge from pieces (chunks
// matched on several threads) into the same figures as one pass.
#ifndef VELMORA_LIDAR_TRAJECTORY_COVERAGE_H
#define VELMORA_LIDAR_TRAJECTORY_COVERAGE_H

#include "VELMORA_LiDAR_trajectory.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// GPS seconds of the week, or adjusted standard GPS time (GPS seconds since
// 1980-01-06 less 1e9), which LAS files flag with global encoding bit 0.
enum class TrajTimeBase : uint8_t { gps_week, adjusted_standard };
inline constexpr double traj_seconds_per_week = 604800.0;
inline constexpr double traj_adjusted_standard_offset = 1e9;

// The base that times from `first` to `last` are in, read from their
// values: week time lies in [0, 604800].
TrajTimeBase traj_time_base_of(double first, double last);

struct TrajTrackPosition {
    double time, x, y, z;
};

// One flight held for matching: its positions in increasing time (those
// out of order or with a non-finite value left out), and the longest
// interval between them that is no gap.
struct TrajTrack {
    int32_t number;        // the header's Number
    std::string name;      // the file's name as given
    std::vector<TrajTrackPosition> positions;
    double max_gap;
    int64_t left_out;      // positions out of time order or not finite
};

// Reads every whole position of a trajectory file. max_gap <= 0 takes
// traj_gap_factor median intervals. False with *reason when the file is
// refused, a read fails or memory runs out.
bool traj_load_track(const char *name, double max_gap, TrajTrack *track, std::string *reason);

// Flights in increasing time of their first position, and their time base.
struct TrajFlights {
    std::vector<TrajTrack> tracks;
    TrajTimeBase base;
};
// Sorts the tracks by their first time and reads the base from their times.
void traj_prepare_flights(TrajFlights *flights);

// How a point's time is put into the flights' base: week time from
// adjusted standard time (the week from the point's own time), or adjusted
// standard time from week time (the week from the flights' first time).
struct TrajTimeShift {
    TrajTimeBase points, flights;
    double week_start;  // adjusted standard time of the flights' week start
};
TrajTimeShift traj_time_shift(TrajTimeBase points, const TrajFlights &flights);
double traj_shifted_time(const TrajTimeShift &shift, double point_time);

// Range figures: distances binned on a log scale (traj_range_bins_per_doubling
// bins per doubling from traj_range_smallest metres), so that a quantile is
// read to within 0.3 % whatever the number of points.
inline constexpr int traj_range_bins_per_doubling = 256;
inline constexpr double traj_range_smallest = 1.0 / 1024;
inline constexpr int traj_range_doublings = 40;

struct TrajCoverage {
    std::vector<uint64_t> flight_points;        // per track of the flights
    std::vector<double> flight_first, flight_last;  // the matched points' times
    uint64_t points = 0;
    uint64_t uncovered = 0;   // no flight spans the time, or it falls in a gap
    uint64_t in_gap = 0;      // of those, in a flight's gap
    uint64_t beyond_max_range = 0;
    double min_range = 0, max_range = 0;
    std::vector<uint64_t> range_bins;
    // (PointSourceID, flight number) -> points, for a non-zero PointSourceID
    // that differs from the number of the flight that covers the point.
    std::map<std::pair<uint16_t, int32_t>, uint64_t> source_mismatch;
};

// Empty figures for these flights.
TrajCoverage traj_start_coverage(const TrajFlights &flights);

// Where the last point matched: the next one is looked for from there.
struct TrajCursor {
    size_t track = 0;
    size_t index = 0;
};

// Matches one point (its time already in the flights' base); max_range <= 0
// for no limit.
void traj_cover_point(const TrajFlights &flights, TrajCursor &cursor, double time, double x, double y, double z,
                      uint16_t point_source, double max_range, TrajCoverage &c);

// Adds the figures of `from` (the same flights) to `into`.
void traj_merge_coverage(TrajCoverage &into, const TrajCoverage &from);

// The distance below which a share q (0 to 1) of the matched points lie;
// 0 when none matched.
double traj_range_quantile(const TrajCoverage &c, double q);

#endif
