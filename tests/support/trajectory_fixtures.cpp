/*
 * Builds trajectory file images for tests from plain values. traj_header and traj_pos give
 * zero-filled records with only the named fields set. flight_line and vehicle_track generate
 * position sequences, and flight_header derives a header's record count and time span from such a
 * sequence. traj_file_bytes lays a header and its records out as the bytes of a file, and
 * make_flight chains flight_line and flight_header with fixed survey values. No state is shared
 * between the functions.
 */
#include "trajectory_fixtures.h"

#include <cmath>
#include <cstring>

TrajHdr traj_header(int32_t pos_cnt, int32_t flight_id, double beg_time, double end_time)
{
    TrajHdr hdr;
    // Zeroing first leaves every field and padding byte not set below at zero, so two headers
    // built from the same arguments compare equal byte for byte.
    std::memset(&hdr, 0, sizeof hdr);
    std::memcpy(hdr.Recog, "TRAJ0001", 8);
    hdr.Version = 1;
    hdr.HdrSize = int32_t(sizeof(TrajHdr));
    hdr.PosCnt = pos_cnt;
    hdr.PosSize = int32_t(sizeof(TrajPos));
    // strncpy fills the rest of Desc after the text with zero bytes.
    std::strncpy(hdr.Desc, "test flight", sizeof hdr.Desc);
    hdr.BegTime = beg_time;
    hdr.EndTime = end_time;
    hdr.OrigNbr = flight_id;
    hdr.Number = flight_id;
    return hdr;
}

TrajPos traj_pos(double time, double x, double y, double z)
{
    TrajPos pos;
    std::memset(&pos, 0, sizeof pos);
    pos.Time = time;
    pos.X = x;
    pos.Y = y;
    pos.Z = z;
    return pos;
}

std::string traj_file_bytes(const TrajHdr &hdr, const std::vector<TrajPos> &pts,
                            const std::string &trailing)
{
    const int32_t hdr_size = hdr.HdrSize;
    // A negative HdrSize is not cast to a huge size_t: the records then go straight after the
    // header struct. For example, HdrSize 1000 puts them at byte 1000.
    const size_t records_at = hdr_size < 0 ? sizeof hdr : size_t(hdr_size);
    // Without records nothing is placed at HdrSize, whatever it says.
    const size_t records_end = pts.empty() ? sizeof hdr : records_at + pts.size() * sizeof(TrajPos);
    // The image is never shorter than the header. With a small HdrSize and few records,
    // records_end can fall below sizeof hdr.
    std::string bytes(records_end > sizeof hdr ? records_end : sizeof hdr, '\0');
    std::memcpy(bytes.data(), &hdr, sizeof hdr);
    // The records are copied after the header, so when HdrSize lies inside the header area they
    // overwrite the header's later bytes.
    if (!pts.empty())
        std::memcpy(bytes.data() + records_at, pts.data(), pts.size() * sizeof(TrajPos));
    return bytes + trailing;
}

std::vector<TrajPos> flight_line(int count, double start_time, double x0, double y0,
                                 double heading_deg, double speed, double height)
{
    const double pi = 3.14159265358979323846;
    // Headings are clockwise from north: sin gives the east (x) step and cos the north (y) step.
    // At 90 degrees, x grows by speed*dt and y stays put.
    const double heading = heading_deg * pi / 180.0;
    std::vector<TrajPos> pts;
    for (int k = 0; k < count; ++k) {
        // dt is computed from k each time rather than summed, so rounding does not build up over
        // long lines.
        const double dt = 0.1 * k;
        // A little turbulence so that the columns are not perfectly linear.
        const double wobble = std::sin(0.37 * k) * 0.8 + std::sin(0.051 * k) * 2.5;
        // The wobble is added at right angles to the heading (cos, -sin), so it moves the track
        // sideways without changing how far along it is.
        TrajPos pos = traj_pos(start_time + dt,
                               x0 + std::sin(heading) * speed * dt + std::cos(heading) * wobble,
                               y0 + std::cos(heading) * speed * dt - std::sin(heading) * wobble,
                               height + std::sin(0.023 * k) * 6.0 + std::sin(0.41 * k) * 0.35);
        pos.Head = heading_deg + std::sin(0.05 * k) * 1.5;
        pos.Roll = std::sin(0.21 * k) * 2.0;
        pos.Pitch = 1.2 + std::sin(0.13 * k) * 0.6;
        pos.Quality = 1;
        pos.Mark = 0;
        pts.push_back(pos);
    }
    return pts;
}

TrajHdr flight_header(const std::vector<TrajPos> &pts, int32_t flight_id)
{
    // An empty list gives a header with a zero count and both times 0.0.
    const double beg = pts.empty() ? 0.0 : pts.front().Time;
    const double end = pts.empty() ? 0.0 : pts.back().Time;
    return traj_header(int32_t(pts.size()), flight_id, beg, end);
}

Flight make_flight(const std::string &name, int count, int32_t flight_id, double t0)
{
    // The id is added to the easting, so flight 7 starts at 512007.0 and flights with different
    // ids never share a start point.
    auto pts = flight_line(count, t0, 512000.0 + flight_id, 4180000.0, 74.0, 60.0, 1300.0);
    return {name, flight_header(pts, flight_id), pts};
}

const char *vehicle_name(Vehicle v)
{
    switch (v) {
    case Vehicle::aircraft: return "aircraft";
    case Vehicle::helicopter: return "helicopter";
    case Vehicle::car: return "car";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

std::vector<TrajPos> vehicle_track(Vehicle v, int count, double t0)
{
    const double pi = 3.14159265358979323846;
    // rate is in samples per second and t = k / rate. A helicopter's record 100 lies at t = 2.0 s.
    const double rate = v == Vehicle::aircraft ? 200.0 : v == Vehicle::helicopter ? 50.0 : 100.0;
    const double cruise = v == Vehicle::aircraft ? 75.0 : v == Vehicle::helicopter ? 30.0 : 25.0;
    const double height = v == Vehicle::aircraft ? 1500.0 : v == Vehicle::helicopter ? 300.0 : 52.0;
    std::vector<TrajPos> pts;
    double x = 483000.0, y = 5420000.0;
    for (int k = 0; k < count; ++k) {
        const double t = k / rate;
        // A car drives 20 s and stands 10 s; the others keep their speed.
        const double phase = std::fmod(t, 30.0);
        // For a car, speed rises from 0 to the cruise value of 25 at phase 10 and falls back to 0
        // at phase 20, then stays 0 until phase 30.
        const double speed = v != Vehicle::car ? cruise : phase < 20.0 ? cruise * std::sin(pi * phase / 20.0) : 0.0;
        // A slow turn from 340 degrees through north to 20 degrees and back.
        const double heading = std::fmod(360.0 + 20.0 * std::sin(2.0 * pi * t / 40.0), 360.0);
        // The first record is the start point. Each later one moves speed/rate metres along the
        // heading.
        if (k > 0) {
            x += std::sin(heading * pi / 180.0) * speed / rate;
            y += std::cos(heading * pi / 180.0) * speed / rate;
        }
        // Centimetre noise of the position solution.
        const double noise = 0.01 * std::sin(1.7 * k) * std::cos(0.31 * k);
        TrajPos pos = traj_pos(t0 + t, x + noise, y - noise, height + 0.5 * std::sin(0.01 * k) + noise);
        pos.Head = heading;
        pos.Roll = 3.0 * std::sin(0.02 * k);
        pos.Pitch = 1.0 + std::sin(0.013 * k);
        // Quality 2 falls on k = 0, 500, 1000 and so on. Mark 1 falls on k = 999, 1999 and so on.
        pos.Quality = k % 500 == 0 ? 2 : 1;
        pos.Mark = k % 1000 == 999 ? 1 : 0;
        pts.push_back(pos);
    }
    return pts;
}
