// The figures and faults of a trajectory, read a block at a time.
#include "VELMORA_LiDAR_trajectory_stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// The steps kept for the medians (interval, ground speed, 3-D speed: the
// same steps for all three). Every step while they fit in
// traj_median_sample; past that, a step stays while its key has as many low
// zero bits as `mask` has ones, and each time the room fills one more bit
// is asked for, so the kept steps are a random half, quarter, ... of the
// flight, each a subset of the last. The keys are a hash of the step's
// place, so a run gives the same medians every time, and a logger's
// regular rhythm cannot line up with the choice as a fixed stride would.
struct Samples {
    std::vector<uint64_t> keys;
    std::vector<double> intervals, ground_speeds, speeds;
    uint64_t mask = 0;
};

uint64_t step_key(int64_t index)
{
    uint64_t z = uint64_t(index) + 0x9e3779b97f4a7c15u;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

void samples_halve(Samples *s)
{
    s->mask = s->mask * 2 + 1;
    size_t kept = 0;
    for (size_t k = 0; k < s->keys.size(); ++k) {
        if ((s->keys[k] & s->mask) != 0)
            continue;
        s->keys[kept] = s->keys[k];
        s->intervals[kept] = s->intervals[k];
        s->ground_speeds[kept] = s->ground_speeds[k];
        s->speeds[kept] = s->speeds[k];
        ++kept;
    }
    s->keys.resize(kept);
    s->intervals.resize(kept);
    s->ground_speeds.resize(kept);
    s->speeds.resize(kept);
}

void samples_add(Samples *s, int64_t index, double interval, double ground_speed, double speed)
{
    const uint64_t key = step_key(index);
    if ((key & s->mask) != 0)
        return;
    s->keys.push_back(key);
    s->intervals.push_back(interval);
    s->ground_speeds.push_back(ground_speed);
    s->speeds.push_back(speed);
    while (s->keys.size() >= traj_median_sample)
        samples_halve(s);
}

// Room for every step the samples keep, made once: growing four vectors by
// doubling copied them and faulted their pages in again and again.
void samples_reserve(Samples *s, int64_t records)
{
    const size_t room = size_t(std::clamp<int64_t>(records, 0, int64_t(traj_median_sample)));
    s->keys.reserve(room);
    s->intervals.reserve(room);
    s->ground_speeds.reserve(room);
    s->speeds.reserve(room);
}

double median_of(std::vector<double> &v)
{
    if (v.empty())
        return 0.0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + long(mid), v.end());
    const double upper = v[mid];
    if (v.size() % 2 != 0)
        return upper;
    const double lower = *std::max_element(v.begin(), v.begin() + long(mid));
    return lower + (upper - lower) / 2.0;
}

void range_add(TrajRange *r, double v)
{
    if (!std::isfinite(v))
        return;
    if (r->count == 0 || v < r->min)
        r->min = v;
    if (r->count == 0 || v > r->max)
        r->max = v;
    ++r->count;
}

void counts_add(TrajCounts *c, int32_t value)
{
    auto at = std::lower_bound(c->values.begin(), c->values.end(), value,
                               [](const std::pair<int32_t, int64_t> &e, int32_t v) { return e.first < v; });
    if (at != c->values.end() && at->first == value) {
        ++at->second;
    } else if (c->values.size() < traj_max_counted_values) {
        c->values.insert(at, {value, 1});
    } else {
        ++c->other;
    }
}

void fault_add(TrajFault *f, int64_t index, double time, double value)
{
    if (f->count++ == 0) {
        f->first = index;
        f->time = time;
        f->value = value;
    }
}

const char *non_finite_field_of(const TrajPos &p)
{
    const double fields[] = {p.Time, p.X, p.Y, p.Z, p.Head, p.Roll, p.Pitch};
    const char *names[] = {"Time", "X", "Y", "Z", "Head", "Roll", "Pitch"};
    for (int k = 0; k < 7; ++k)
        if (!std::isfinite(fields[k]))
            return names[k];
    return nullptr;
}

bool finite_place(const TrajPos &p)
{
    return std::isfinite(p.Time) && std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
}

// The time from a to b when both are placed and b comes after a; 0 otherwise.
double step_time(const TrajPos &a, const TrajPos &b)
{
    if (!finite_place(a) || !finite_place(b) || !(b.Time > a.Time))
        return 0.0;
    return b.Time - a.Time;
}

// Plain square roots, not std::hypot: several times faster per position, and
// exact enough for any distance a flight covers between two records.
double horizontal(const TrajPos &a, const TrajPos &b)
{
    const double dx = b.X - a.X, dy = b.Y - a.Y;
    return std::sqrt(dx * dx + dy * dy);
}

double spatial(const TrajPos &a, const TrajPos &b)
{
    const double dx = b.X - a.X, dy = b.Y - a.Y, dz = b.Z - a.Z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void first_pass_record(TrajSummary *s, Samples *p, const TrajPos &pos, const TrajPos *prev, int64_t index)
{
    if (const char *field = non_finite_field_of(pos)) {
        if (s->non_finite.count == 0)
            s->non_finite_field = field;
        fault_add(&s->non_finite, index, pos.Time, 0.0);
    }
    range_add(&s->x, pos.X);
    range_add(&s->y, pos.Y);
    range_add(&s->z, pos.Z);
    range_add(&s->head, pos.Head);
    range_add(&s->roll, pos.Roll);
    range_add(&s->pitch, pos.Pitch);
    range_add(&s->time_range, pos.Time);
    counts_add(&s->quality, pos.Quality);
    counts_add(&s->marks, pos.Mark);
    if (prev == nullptr)
        return;
    if (pos.Time <= prev->Time)
        fault_add(&s->time_order, index, pos.Time, prev->Time);
    const double dt = step_time(*prev, pos);
    if (dt <= 0.0)
        return;
    s->longest_interval = std::max(s->longest_interval, dt);
    const double h = horizontal(*prev, pos);
    s->path_length += h;
    range_add(&s->ground_speed, h / dt);
    samples_add(p, index, dt, h / dt, spatial(*prev, pos) / dt);
}

// Calls visit(record, index) for every whole record from HdrSize on.
template <typename Visit>
bool each_record(TrajFile *tf, int64_t count, std::string *reason, Visit visit)
{
    if (count > 0 && fseeko(tf->f, off_t(tf->hdr.HdrSize), SEEK_SET) != 0) {
        *reason = std::string("cannot position at the records: ") + std::strerror(errno);
        return false;
    }
    TrajReader r;
    if (!traj_reader_start(&r, tf->f, count)) {
        *reason = "not enough memory to read the positions";
        return false;
    }
    int64_t index = 0;
    int32_t n;
    while ((n = traj_reader_next(&r)) > 0)
        for (int32_t k = 0; k < n; ++k)
            visit(r.block[size_t(k)], index++);
    if (n < 0) {
        *reason = "cannot read the positions";
        return false;
    }
    return true;
}

}  // namespace

bool traj_summarize(TrajFile *tf, double max_gap, TrajSummary *s, std::string *reason)
{
    try {
        *s = TrajSummary{};
        s->hdr = tf->hdr;
        s->file_size = tf->file_size;
        s->expected_size = int64_t(tf->hdr.HdrSize) + int64_t(tf->hdr.PosCnt) * int64_t(sizeof(TrajPos));
        s->positions = tf->whole;
        Samples p;
        samples_reserve(&p, tf->whole);
        TrajPos prev{};
        bool has_prev = false;
        const bool read = each_record(tf, tf->whole, reason, [&](const TrajPos &pos, int64_t index) {
            first_pass_record(s, &p, pos, has_prev ? &prev : nullptr, index);
            if (index == 0)
                s->first_time = pos.Time;
            s->last_time = pos.Time;
            prev = pos;
            has_prev = true;
        });
        if (!read)
            return false;
        s->median_interval = median_of(p.intervals);
        s->median_ground_speed = median_of(p.ground_speeds);
        s->median_speed = median_of(p.speeds);
        s->max_gap = max_gap > 0.0 ? max_gap : traj_gap_factor * s->median_interval;
        s->spike_speed = traj_spike_factor * s->median_speed + traj_spike_floor;

        // Second pass: gaps, and spikes at the middle of every three records.
        // The speed into a record is the speed out of the one before it.
        TrajPos middle{};
        double in = -1.0;
        return each_record(tf, tf->whole, reason, [&](const TrajPos &pos, int64_t index) {
            if (index >= 1) {
                const double dt = step_time(middle, pos);
                if (s->median_interval > 0.0 && dt > s->max_gap) {
                    fault_add(&s->gaps, index - 1, middle.Time, dt);
                    s->gaps.value = std::max(s->gaps.value, dt);
                }
                const double out = dt > 0.0 ? spatial(middle, pos) / dt : -1.0;
                if (index >= 2 && in > s->spike_speed && out > s->spike_speed) {
                    const double slower = std::min(in, out);
                    fault_add(&s->spikes, index - 1, middle.Time, slower);
                    s->spikes.value = std::max(s->spikes.value, slower);
                }
                in = out;
            }
            middle = pos;
        });
    } catch (const std::bad_alloc &) {
        *reason = "not enough memory to read the positions";
        return false;
    }
}
