// The figures and faults of a trajectory, read a block at a time.
#include "VELMORA_LiDAR_trajectory_stats.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Values kept for a median: all of them up to traj_median_sample, then
// every second one of those and of what follows, and so on.
struct Sample {
    std::vector<double> values;
    int64_t stride = 1;
    int64_t seen = 0;
};

void sample_add(Sample *s, double v)
{
    if (s->seen++ % s->stride != 0)
        return;
    s->values.push_back(v);
    if (s->values.size() < traj_median_sample)
        return;
    size_t kept = 0;
    for (size_t k = 0; k < s->values.size(); k += 2)
        s->values[kept++] = s->values[k];
    s->values.resize(kept);
    s->stride *= 2;
}

double sample_median(Sample *s)
{
    if (s->values.empty())
        return 0.0;
    std::vector<double> &v = s->values;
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

double horizontal(const TrajPos &a, const TrajPos &b) { return std::hypot(b.X - a.X, b.Y - a.Y); }
double spatial(const TrajPos &a, const TrajPos &b) { return std::hypot(b.X - a.X, b.Y - a.Y, b.Z - a.Z); }

// 3-D speed from a to b, or -1 where there is none.
double speed_between(const TrajPos &a, const TrajPos &b)
{
    const double dt = step_time(a, b);
    return dt > 0.0 ? spatial(a, b) / dt : -1.0;
}

struct FirstPass {
    Sample intervals, ground_speeds, speeds;
};

void first_pass_record(TrajSummary *s, FirstPass *p, const TrajPos &pos, const TrajPos *prev, int64_t index)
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
    sample_add(&p->intervals, dt);
    s->longest_interval = std::max(s->longest_interval, dt);
    const double h = horizontal(*prev, pos);
    s->path_length += h;
    range_add(&s->ground_speed, h / dt);
    sample_add(&p->ground_speeds, h / dt);
    sample_add(&p->speeds, spatial(*prev, pos) / dt);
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
        FirstPass p;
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
        s->median_interval = sample_median(&p.intervals);
        s->median_ground_speed = sample_median(&p.ground_speeds);
        s->median_speed = sample_median(&p.speeds);
        s->max_gap = max_gap > 0.0 ? max_gap : traj_gap_factor * s->median_interval;
        s->spike_speed = traj_spike_factor * s->median_speed + traj_spike_floor;

        // Second pass: gaps, and spikes at the middle of every three records.
        TrajPos before{}, middle{};
        return each_record(tf, tf->whole, reason, [&](const TrajPos &pos, int64_t index) {
            if (index >= 1) {
                const double dt = step_time(middle, pos);
                if (s->median_interval > 0.0 && dt > s->max_gap) {
                    fault_add(&s->gaps, index - 1, middle.Time, dt);
                    s->gaps.value = std::max(s->gaps.value, dt);
                }
            }
            if (index >= 2) {
                const double in = speed_between(before, middle);
                const double out = speed_between(middle, pos);
                if (in > s->spike_speed && out > s->spike_speed) {
                    const double slower = std::min(in, out);
                    fault_add(&s->spikes, index - 1, middle.Time, slower);
                    s->spikes.value = std::max(s->spikes.value, slower);
                }
            }
            before = middle;
            middle = pos;
        });
    } catch (const std::bad_alloc &) {
        *reason = "not enough memory to read the positions";
        return false;
    }
}
