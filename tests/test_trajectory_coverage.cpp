// Points matched to the flights that measured them: a straight line flown at
// 1,000 m over points on the ground below it, so that every range is known,
// and one planted remark at a time.
#include "VELMORA_LiDAR.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

// Flight `number` along X at 10 m/s and 1,000 m, one position a second
// from t0, positions whose time lies in [gap_from, gap_to) left out.
TrajTrack straight_track(const TempDir &dir, int32_t number, double t0, int seconds, double gap_from = 0,
                         double gap_to = 0)
{
    std::vector<TrajPos> pts;
    for (int k = 0; k <= seconds; ++k) {
        const double t = t0 + k;
        if (t >= gap_from && t < gap_to)
            continue;
        pts.push_back(traj_pos(t, 10.0 * (t - t0), 0.0, 1000.0));
    }
    std::string base = "f";
    base += std::to_string(number);
    base += ".trj";
    const std::string name = (dir / base).string();
    write_file(name, traj_file_bytes(flight_header(pts, number), pts));
    TrajTrack track;
    std::string reason;
    EXPECT_TRUE(traj_load_track(name.c_str(), 0, &track, &reason)) << reason;
    return track;
}

struct Point {
    double time, x, y, z;
    uint16_t source;
};

TrajCoverage cover(const TrajFlights &f, const std::vector<Point> &points, double max_range = 0)
{
    TrajCoverage c = traj_start_coverage(f);
    TrajCursor cursor;
    for (const Point &p : points)
        traj_cover_point(f, cursor, p.time, p.x, p.y, p.z, p.source, max_range, c);
    return c;
}

// Points on the ground below the line at times t0 + 0.5, t0 + 1.5, ...
std::vector<Point> ground_points(double t0, int count, uint16_t source = 0)
{
    std::vector<Point> points;
    for (int k = 0; k < count; ++k)
        points.push_back(Point{t0 + k + 0.5, 10.0 * (k + 0.5), 0.0, 0.0, source});
    return points;
}

}  // namespace

TEST(TrajectoryCoverage, PointsBelowTheLineAreAThousandMetresFromIt)
{
    TempDir dir;
    TrajFlights f;
    f.tracks.push_back(straight_track(dir, 17, 1000, 100));
    traj_prepare_flights(&f);
    EXPECT_EQ(f.base, TrajTimeBase::gps_week);
    const TrajCoverage c = cover(f, ground_points(1000, 100, 17));
    EXPECT_EQ(c.points, 100u);
    EXPECT_EQ(c.uncovered, 0u);
    EXPECT_EQ(c.flight_points, std::vector<uint64_t>{100});
    EXPECT_EQ(c.flight_first[0], 1000.5);
    EXPECT_EQ(c.flight_last[0], 1099.5);
    EXPECT_DOUBLE_EQ(c.min_range, 1000.0);
    EXPECT_DOUBLE_EQ(c.max_range, 1000.0);
    EXPECT_DOUBLE_EQ(traj_range_quantile(c, 0.5), 1000.0);
    EXPECT_TRUE(c.source_mismatch.empty());
}

// One planted remark each: the count it shows, and nothing else.
TEST(TrajectoryCoverage, EachRemarkIsCountedWhereItBelongs)
{
    TempDir dir;
    TrajFlights f;
    f.tracks.push_back(straight_track(dir, 17, 1000, 100, 1040, 1060));
    traj_prepare_flights(&f);
    {
        SCOPED_TRACE("flown after every flight");
        const TrajCoverage c = cover(f, {{1200.0, 0, 0, 0, 0}, {1050.0, 0, 0, 0, 0}, {999.0, 0, 0, 0, 0}});
        EXPECT_EQ(c.uncovered, 3u);
        EXPECT_EQ(c.in_gap, 1u);
        EXPECT_EQ(c.flight_points[0], 0u);
    }
    {
        SCOPED_TRACE("3 km from the sensor");
        const TrajCoverage c = cover(f, {{1010.0, 100.0, 3000.0, 1000.0, 0}, {1011.0, 110.0, 0, 0, 0}}, 2000);
        EXPECT_EQ(c.beyond_max_range, 1u);
        EXPECT_DOUBLE_EQ(c.max_range, 3000.0);
        EXPECT_DOUBLE_EQ(c.min_range, 1000.0);
    }
    {
        SCOPED_TRACE("a wrong PointSourceID");
        const TrajCoverage c = cover(f, {{1010.0, 100, 0, 0, 7}, {1011.0, 110, 0, 0, 7}, {1012.0, 120, 0, 0, 17}});
        const std::map<std::pair<uint16_t, int32_t>, uint64_t> expected{{{7, 17}, 2}};
        EXPECT_EQ(c.source_mismatch, expected);
    }
}

// Points in any order, through one cursor or in pieces merged afterwards,
// across two flights: the same figures.
TEST(TrajectoryCoverage, PiecesMergeIntoTheFiguresOfOnePass)
{
    TempDir dir;
    TrajFlights f;
    f.tracks.push_back(straight_track(dir, 18, 2000, 50));
    f.tracks.push_back(straight_track(dir, 17, 1000, 100));
    traj_prepare_flights(&f);
    ASSERT_EQ(f.tracks[0].number, 17);
    std::vector<Point> points = ground_points(1000, 100, 17);
    const std::vector<Point> second = ground_points(2000, 50, 18);
    points.insert(points.end(), second.begin(), second.end());
    points.push_back(Point{1500, 0, 0, 0, 0});
    points.push_back(Point{1010.25, 102.5, 0, 500, 17});
    const TrajCoverage whole = cover(f, points);
    TrajCoverage merged = traj_start_coverage(f);
    for (size_t from = 0; from < points.size(); from += 37)
        traj_merge_coverage(merged, cover(f, std::vector<Point>(points.begin() + long(from),
                                                                 points.begin() + long(std::min(points.size(), from + 37)))));
    std::vector<Point> backwards(points.rbegin(), points.rend());
    for (const TrajCoverage &c : {merged, cover(f, backwards)}) {
        EXPECT_EQ(c.points, whole.points);
        EXPECT_EQ(c.uncovered, 1u);
        EXPECT_EQ(c.flight_points, (std::vector<uint64_t>{101, 50}));
        EXPECT_EQ(c.flight_first, whole.flight_first);
        EXPECT_EQ(c.flight_last, whole.flight_last);
        EXPECT_EQ(c.range_bins, whole.range_bins);
        EXPECT_DOUBLE_EQ(c.min_range, 500.0);
    }
    EXPECT_NEAR(traj_range_quantile(whole, 0.99), 1000.0, 3.0);
}

// LAS adjusted standard time against flights in seconds of the week: the
// week from each point's own time; and the other way round, the week from
// the flights'.
TEST(TrajectoryCoverage, TimeBasesAreReconciled)
{
    TempDir dir;
    TrajFlights week;
    week.tracks.push_back(straight_track(dir, 17, 1000, 100));
    traj_prepare_flights(&week);
    // GPS week 2000 starts at 2000 x 604800 GPS seconds.
    const double week_start = 2000 * traj_seconds_per_week - traj_adjusted_standard_offset;
    const TrajTimeShift to_week = traj_time_shift(TrajTimeBase::adjusted_standard, week);
    EXPECT_DOUBLE_EQ(traj_shifted_time(to_week, week_start + 1010.5), 1010.5);
    EXPECT_EQ(traj_time_base_of(week_start, week_start + 10), TrajTimeBase::adjusted_standard);
    EXPECT_EQ(traj_time_base_of(0, traj_seconds_per_week), TrajTimeBase::gps_week);

    TrajFlights adjusted;
    adjusted.tracks.push_back(straight_track(dir, 18, week_start + 1000, 100));
    traj_prepare_flights(&adjusted);
    EXPECT_EQ(adjusted.base, TrajTimeBase::adjusted_standard);
    const TrajTimeShift to_adjusted = traj_time_shift(TrajTimeBase::gps_week, adjusted);
    EXPECT_DOUBLE_EQ(traj_shifted_time(to_adjusted, 1010.5), week_start + 1010.5);
}
