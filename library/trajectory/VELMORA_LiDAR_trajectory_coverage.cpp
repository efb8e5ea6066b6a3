// Points matched to the flights that measured them.
#include "VELMORA_LiDAR_trajectory_coverage.h"

#include "VELMORA_LiDAR_trajectory_stats.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

bool finite_position(const TrajPos &p)
{
    // Only time and position are checked, as a track keeps nothing else.
    return std::isfinite(p.Time) && std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// traj_gap_factor times the median interval; no gap with fewer than two positions.
double default_max_gap(const std::vector<TrajTrackPosition> &positions)
{
    if (positions.size() < 2)
        return INFINITY;
    std::vector<double> intervals(positions.size() - 1);
    for (size_t k = 1; k < positions.size(); ++k)
        intervals[k - 1] = positions[k].time - positions[k - 1].time;
    // nth_element finds the median without a full sort; with an even count it takes the upper
    // middle, so intervals 1, 1, 3, 4 give 3.
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    return traj_gap_factor * intervals[intervals.size() / 2];
}

int range_bin(double range)
{
    // Ranges at or below traj_range_smallest, and NaN, fall in bin 0.
    if (!(range > traj_range_smallest))
        return 0;
    // Bins are equal steps of log2 range: four times traj_range_smallest lands in bin 2 *
    // traj_range_bins_per_doubling; the result is capped at the last bin.
    const int bin = int(std::log2(range / traj_range_smallest) * traj_range_bins_per_doubling);
    return std::min(bin, traj_range_doublings * traj_range_bins_per_doubling - 1);
}

bool covers(const TrajTrack &t, double time)
{
    // Both ends are inclusive, so a one-position track covers only its own time.
    return !t.positions.empty() && time >= t.positions.front().time && time <= t.positions.back().time;
}

// The index i with positions[i].time <= time <= positions[i + 1].time (the
// last but one for the last time), walking from a hint close to it.
size_t interval_at(const std::vector<TrajTrackPosition> &p, size_t hint, double time)
{
    const size_t last = p.size() >= 2 ? p.size() - 2 : 0;
    size_t i = std::min(hint, last);
    // A few steps from the hint; bisection when the point is far from it.
    for (int step = 0; step < 8; ++step) {
        if (p[i].time > time && i > 0)
            --i;
        else if (i < last && p[i + 1].time < time)
            ++i;
        else
            return i;
    }
    // upper_bound gives the first position after time, and the one before it starts the interval,
    // clamped to last: for times 0, 10, 20 and time 20, k is 3, and 2 is clamped to 1.
    const auto after = std::upper_bound(p.begin(), p.end(), time,
                                        [](double t, const TrajTrackPosition &q) { return t < q.time; });
    const size_t k = size_t(after - p.begin());
    return std::min(k == 0 ? 0 : k - 1, last);
}

// The track that spans `time`, the cursor's first; tracks.size() for none.
size_t track_at(const TrajFlights &f, size_t hint, double time)
{
    // Where tracks overlap, the cursor's track wins, and after it the earliest in order.
    if (hint < f.tracks.size() && covers(f.tracks[hint], time))
        return hint;
    for (size_t k = 0; k < f.tracks.size(); ++k)
        if (covers(f.tracks[k], time))
            return k;
    return f.tracks.size();
}

}  // namespace

TrajTimeBase traj_time_base_of(double first, double last)
{
    // Times within [0, one week] are taken as seconds of a GPS week; anything else as adjusted
    // standard time.
    return first >= 0 && last <= traj_seconds_per_week ? TrajTimeBase::gps_week : TrajTimeBase::adjusted_standard;
}

bool traj_load_track(const char *name, double max_gap, TrajTrack *track, std::string *reason)
{
    TrajFile tf;
    if (!traj_open(name, &tf)) {
        *reason = tf.reason;
        return false;
    }
    track->number = tf.hdr.Number;
    track->name = name;
    track->positions.clear();
    track->left_out = 0;
    bool read = true;
    try {
        TrajReader r;
        read = traj_reader_start(&r, tf.f, tf.whole);
        int32_t n = 0;
        while (read && (n = traj_reader_next(&r)) > 0) {
            for (int32_t k = 0; k < n; ++k) {
                const TrajPos &p = r.block[size_t(k)];
                // Non-finite records, and any time not after the last kept one, go to left_out, so
                // kept times strictly increase, as the bisection in interval_at needs.
                if (!finite_position(p) || (!track->positions.empty() && p.Time <= track->positions.back().time)) {
                    ++track->left_out;
                    continue;
                }
                track->positions.push_back(TrajTrackPosition{p.Time, p.X, p.Y, p.Z});
            }
        }
        // A failed read leaves n at -1 and a failed start leaves read false; either way the reason
        // below is set.
        read = read && n == 0;
        // A max_gap of zero or below asks for the median-based default.
        track->max_gap = max_gap > 0 ? max_gap : default_max_gap(track->positions);
    } catch (const std::bad_alloc &) {
        traj_close(&tf);
        *reason = "not enough memory for its positions";
        return false;
    }
    traj_close(&tf);
    if (!read)
        *reason = "cannot read its positions";
    return read;
}

void traj_prepare_flights(TrajFlights *flights)
{
    // Empty tracks sort last and ties keep their order, so traj_time_shift's first non-empty track
    // is the earliest.
    std::stable_sort(flights->tracks.begin(), flights->tracks.end(), [](const TrajTrack &a, const TrajTrack &b) {
        const double ta = a.positions.empty() ? INFINITY : a.positions.front().time;
        const double tb = b.positions.empty() ? INFINITY : b.positions.front().time;
        return ta < tb;
    });
    double first = INFINITY, last = -INFINITY;
    for (const TrajTrack &t : flights->tracks)
        if (!t.positions.empty()) {
            first = std::min(first, t.positions.front().time);
            last = std::max(last, t.positions.back().time);
        }
    // With no positions at all, first stays above last and the base defaults to gps_week.
    flights->base = first <= last ? traj_time_base_of(first, last) : TrajTimeBase::gps_week;
}

TrajTimeShift traj_time_shift(TrajTimeBase points, const TrajFlights &flights)
{
    TrajTimeShift s{points, flights.base, 0};
    for (const TrajTrack &t : flights.tracks)
        if (!t.positions.empty()) {
            const double first = t.positions.front().time;
            // The start of the week holding the first position: with offset O and week W, a first
            // time of 3W - O + 100 gives floor((3W + 100) / W) = 3, so 3W - O.
            s.week_start = std::floor((first + traj_adjusted_standard_offset) / traj_seconds_per_week) *
                               traj_seconds_per_week -
                           traj_adjusted_standard_offset;
            break;
        }
    return s;
}

double traj_shifted_time(const TrajTimeShift &s, double t)
{
    // Same base: unchanged; flights in week seconds: the point's time shifted by the offset and
    // wrapped into the week; otherwise the point's week seconds are placed after week_start.
    if (s.points == s.flights)
        return t;
    if (s.flights == TrajTimeBase::gps_week)
        return std::fmod(t + traj_adjusted_standard_offset, traj_seconds_per_week);
    return s.week_start + t;
}

TrajCoverage traj_start_coverage(const TrajFlights &flights)
{
    TrajCoverage c;
    c.flight_points.assign(flights.tracks.size(), 0);
    // first at +infinity and last at -infinity, so the first min and max replace them; a flight
    // with no points keeps them.
    c.flight_first.assign(flights.tracks.size(), INFINITY);
    c.flight_last.assign(flights.tracks.size(), -INFINITY);
    c.min_range = INFINITY;
    c.max_range = -INFINITY;
    c.range_bins.assign(size_t(traj_range_doublings) * traj_range_bins_per_doubling, 0);
    return c;
}

void traj_cover_point(const TrajFlights &flights, TrajCursor &cursor, double time, double x, double y, double z,
                      uint16_t point_source, double max_range, TrajCoverage &c)
{
    ++c.points;
    const size_t k = track_at(flights, cursor.track, time);
    if (k == flights.tracks.size()) {
        ++c.uncovered;
        return;
    }
    const TrajTrack &t = flights.tracks[k];
    const std::vector<TrajTrackPosition> &p = t.positions;
    // index belongs to the previous track's positions, so it restarts at 0 on another track.
    if (k != cursor.track)
        cursor.index = 0;
    cursor.track = k;
    const size_t i = cursor.index = interval_at(p, cursor.index, time);
    // A one-position track is only matched at its exact time, so that position is used as it is.
    TrajTrackPosition at = p[i];
    if (p.size() >= 2) {
        const TrajTrackPosition &a = p[i], &b = p[i + 1];
        // An interval longer than max_gap counts the point as uncovered and in a gap, not as this
        // flight's.
        if (b.time - a.time > t.max_gap) {
            ++c.uncovered;
            ++c.in_gap;
            return;
        }
        // w lies in [0, 1] as time is within the interval: a at 10, b at 20 and time 15 give the
        // midpoint.
        const double w = (time - a.time) / (b.time - a.time);
        at = TrajTrackPosition{time, a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.z + (b.z - a.z) * w};
    }
    ++c.flight_points[k];
    c.flight_first[k] = std::min(c.flight_first[k], time);
    c.flight_last[k] = std::max(c.flight_last[k], time);
    const double range = std::sqrt((x - at.x) * (x - at.x) + (y - at.y) * (y - at.y) + (z - at.z) * (z - at.z));
    c.min_range = std::min(c.min_range, range);
    c.max_range = std::max(c.max_range, range);
    ++c.range_bins[size_t(range_bin(range))];
    if (max_range > 0 && range > max_range)
        ++c.beyond_max_range;
    // point_source 0 is not compared; any other value that differs from the track's number is
    // counted per (point_source, number) pair.
    if (point_source != 0 && int32_t(point_source) != t.number)
        ++c.source_mismatch[{point_source, t.number}];
}

void traj_merge_coverage(TrajCoverage &into, const TrajCoverage &from)
{
    // Only indexes present in both are merged; infinities in unused entries leave the other side's
    // values.
    for (size_t k = 0; k < into.flight_points.size() && k < from.flight_points.size(); ++k) {
        into.flight_points[k] += from.flight_points[k];
        into.flight_first[k] = std::min(into.flight_first[k], from.flight_first[k]);
        into.flight_last[k] = std::max(into.flight_last[k], from.flight_last[k]);
    }
    into.points += from.points;
    into.uncovered += from.uncovered;
    into.in_gap += from.in_gap;
    into.beyond_max_range += from.beyond_max_range;
    into.min_range = std::min(into.min_range, from.min_range);
    into.max_range = std::max(into.max_range, from.max_range);
    for (size_t b = 0; b < into.range_bins.size() && b < from.range_bins.size(); ++b)
        into.range_bins[b] += from.range_bins[b];
    for (const auto &[pair, count] : from.source_mismatch)
        into.source_mismatch[pair] += count;
}

double traj_range_quantile(const TrajCoverage &c, double q)
{
    uint64_t ranged = 0;
    for (uint64_t n : c.range_bins)
        ranged += n;
    if (ranged == 0)
        return 0;
    // The first bin at which the share reaches q: its middle, within the
    // ranges seen.
    const uint64_t wanted = std::max<uint64_t>(1, uint64_t(std::ceil(q * double(ranged))));
    uint64_t seen = 0;
    for (size_t b = 0; b < c.range_bins.size(); ++b) {
        seen += c.range_bins[b];
        if (seen >= wanted) {
            // The bin's middle on the log scale; clamping keeps bin 0, which also holds smaller
            // ranges, and the capped last bin within the ranges seen.
            const double middle = traj_range_smallest * std::exp2((double(b) + 0.5) / traj_range_bins_per_doubling);
            return std::clamp(middle, c.min_range, c.max_range);
        }
    }
    // Reached only when q exceeds 1, so wanted is above ranged.
    return c.max_range;
}
