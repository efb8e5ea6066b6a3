// Trajectory files written by test code (the converter never writes them).
#ifndef TRAJECTORY_FIXTURES_H
#define TRAJECTORY_FIXTURES_H

#include "trajectory.h"

#include <cstdint>
#include <string>
#include <vector>

// A zero-filled header with the fields a converter run shows set.
TrajHdr traj_header(int32_t pos_cnt, int32_t flight_id, double beg_time = 0.0, double end_time = 0.0);

TrajPos traj_pos(double time, double x, double y, double z);

// The file image: hdr at offset 0, then the records from hdr.HdrSize on
// (inside the header area when HdrSize is below 944), then trailing bytes.
std::string traj_file_bytes(const TrajHdr &hdr, const std::vector<TrajPos> &pts,
                            const std::string &trailing = "");

// A straight survey flight line: projected metres, ellipsoidal heights,
// GPS seconds of the week at 10 Hz, attitude of a steady aircraft.
std::vector<TrajPos> flight_line(int count, double start_time, double x0, double y0,
                                 double heading_deg, double speed, double height);

// A header describing pts as a flight with the given id.
TrajHdr flight_header(const std::vector<TrajPos> &pts, int32_t flight_id);

// The vehicles a trajectory comes from, as the checks must take them: a
// survey aircraft at 200 Hz, a helicopter at 50 Hz, a car-mounted scanner
// at 100 Hz that stops at junctions.
enum class Vehicle { aircraft, helicopter, car };
const char *vehicle_name(Vehicle v);
// count positions of that vehicle from time t0, heading through north
// (across 0/360) on the way.
std::vector<TrajPos> vehicle_track(Vehicle v, int count, double t0);

// A named trajectory file of the CLI tests: its header and its records.
struct Flight {
    std::string name;
    TrajHdr hdr;
    std::vector<TrajPos> pts;
};

// A flight line of count positions from time t0, placed by its id.
Flight make_flight(const std::string &name, int count, int32_t flight_id, double t0);

#endif
