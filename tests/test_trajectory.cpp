// The library's trajectory module: opening and refusing files, the block
// reader, interpolation and a flight's figures.
#include "VELMORA_LiDAR.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

namespace {

// Writes a flight file built by traj_file_bytes from the header, the records and any trailing
// bytes into the temporary folder, and returns its path so tests can open it by name.
std::string write_flight(const TempDir &dir, const std::string &name, const TrajHdr &hdr,
                         const std::vector<TrajPos> &pts, const std::string &trailing = "")
{
    const std::string path = (dir / name).string();
    write_file(path, traj_file_bytes(hdr, pts, trailing));
    return path;
}

// Opens and summarizes a flight with the default gap; the reason of a
// failure goes to the test's output.
testing::AssertionResult summarize_file(const std::string &path, TrajSummary *s)
{
    TrajFile tf;
    if (!traj_open(path.c_str(), &tf))
        return testing::AssertionFailure() << "cannot open " << path;
    std::string reason;
    const bool done = traj_summarize(&tf, 0.0, s, &reason);
    // The file is closed before the result is checked, so a failed summary still releases it.
    traj_close(&tf);
    if (!done)
        return testing::AssertionFailure() << reason;
    return testing::AssertionSuccess();
}

// Compares raw bytes rather than fields, so a record counts as the same only if every byte
// matches, and NaN fields that equal their source bit for bit still count as the same.
bool same_record(const TrajPos &a, const TrajPos &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---------------------------------------------------------------------------
// Opening: what is refused, and how many whole records a file holds.

struct OpenCase {
    // Case name, used both for printing and as the generated test name.
    const char *name;
    // Value written into the header's HdrSize, overriding what flight_header set.
    int32_t hdr_size;
    // Value written into the header's PosCnt, which may claim more or fewer records than the file
    // holds.
    int32_t pos_cnt;
    int records;          // records written after the header
    size_t cut;           // bytes cut from the end
    const char *reason;   // empty when opened
    // Number of whole records traj_open is expected to report: the claimed count, limited by the
    // records that fit fully after the header, e.g. 5 claimed with the last cut by one byte gives
    // 4, and 9 claimed with only 5 present gives 5.
    int64_t whole;
};
// Lets googletest print a failing case by its name instead of its raw bytes.
void PrintTo(const OpenCase &c, std::ostream *os) { *os << c.name; }

// A header size past the file's end is not refused but yields no whole records, while a negative
// size or count and a file shorter than 944 bytes are refused with a reason. In short_header, 944
// bytes less the one cut leaves 943.
const OpenCase kOpenCases[] = {
    {"clean", 944, 5, 5, 0, "", 5},
    {"empty_flight", 944, 0, 0, 0, "", 0},
    {"larger_header", 1000, 3, 3, 0, "", 3},
    {"last_record_cut", 944, 5, 5, 1, "", 4},
    {"count_beyond_file", 944, 9, 5, 0, "", 5},
    {"header_size_past_end", 5000, 2, 0, 0, "", 0},
    {"negative_header_size", -1, 2, 2, 0, "not a trajectory file: HdrSize -1 is negative", 0},
    {"negative_count", 944, -3, 2, 0, "not a trajectory file: PosCnt -3 is negative", 0},
    {"short_header", 944, 0, 0, 1, "not a trajectory file: 943 bytes, shorter than the 944-byte header", 0},
};

class TrajectoryOpen : public testing::TestWithParam<OpenCase> {};

TEST_P(TrajectoryOpen, RefusesOrCountsWholeRecords)
{
    const OpenCase &c = GetParam();
    TempDir dir;
    auto pts = flight_line(c.records, 1000.0, 500000.0, 4000000.0, 90.0, 60.0, 1000.0);
    TrajHdr hdr = flight_header(pts, 3);
    hdr.HdrSize = c.hdr_size;
    hdr.PosCnt = c.pos_cnt;
    std::string bytes = traj_file_bytes(hdr, pts);
    // Cuts c.cut bytes from the end, to leave a partial last record or a partial header.
    bytes.resize(bytes.size() - c.cut);
    write_file(dir / "f.trj", bytes);
    TrajFile tf;
    const bool opened = traj_open((dir / "f.trj").c_str(), &tf);
    // The reason stays empty on success, so its string doubles as the expected outcome in the next
    // check.
    EXPECT_EQ(tf.reason, c.reason);
    EXPECT_EQ(opened, std::string(c.reason).empty());
    EXPECT_EQ(tf.whole, c.whole);
    // The stream is open exactly when traj_open succeeds; a refused file leaves no handle behind.
    EXPECT_EQ(tf.f == nullptr, !opened);
    traj_close(&tf);
}

// The lambda turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Files, TrajectoryOpen, testing::ValuesIn(kOpenCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrajectoryOpen, RefusesMissingFilesAndFolders)
{
    TempDir dir;
    TrajFile tf;
    EXPECT_FALSE(traj_open((dir / "absent.trj").c_str(), &tf));
    // A missing path reports "cannot open" followed by the system's error text, while a folder
    // opens but is refused as not a regular file.
    EXPECT_EQ(tf.reason, "cannot open: No such file or directory");
    EXPECT_FALSE(traj_open(dir.path.c_str(), &tf));
    EXPECT_EQ(tf.reason, "not a regular file");
}

// ---------------------------------------------------------------------------
// The reader: every record once, in order, in blocks of at most its room.

struct ReaderCase {
    const char *name;
    int records;
    int32_t room;
};
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

class TrajectoryReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(TrajectoryReader, ReadsEveryRecordInBoundedBlocks)
{
    const ReaderCase &c = GetParam();
    TempDir dir;
    const auto pts = flight_line(c.records, 1000.0, 500000.0, 4000000.0, 90.0, 60.0, 1000.0);
    const std::string path = write_flight(dir, "f.trj", flight_header(pts, 1), pts);
    TrajFile tf;
    ASSERT_TRUE(traj_open(path.c_str(), &tf)) << tf.reason;
    TrajReader r;
    // The reader is started on the opened stream with the count of whole records and the block
    // size the case asks for.
    ASSERT_TRUE(traj_reader_start(&r, tf.f, tf.whole, c.room));
    // The room is clamped to the record count, e.g. 3 records with room 4 gives room 3, and no
    // records gives room 0.
    EXPECT_EQ(r.room, std::min<int32_t>(c.room, c.records));
    size_t at = 0;
    int32_t n;
    // traj_reader_next returns the size of the next block while records remain, 0 at the end and
    // -1 on a failure; at carries the record index across blocks, e.g. 11 records in room 4 come
    // as blocks of 4, 4 and 3.
    while ((n = traj_reader_next(&r)) > 0) {
        EXPECT_LE(n, c.room);
        for (int32_t k = 0; k < n; ++k, ++at)
            ASSERT_TRUE(same_record(r.block[size_t(k)], pts[at])) << "record " << at;
    }
    EXPECT_EQ(n, 0);
    EXPECT_EQ(at, pts.size());
    traj_close(&tf);
}

INSTANTIATE_TEST_SUITE_P(Blocks, TrajectoryReader,
                         testing::Values(ReaderCase{"none", 0, 4}, ReaderCase{"one_block", 3, 4},
                                         ReaderCase{"exact_blocks", 8, 4}, ReaderCase{"partial_last", 11, 4},
                                         ReaderCase{"default_room", 70000, traj_records_per_block}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrajectoryReader, AStreamThatEndsFirstIsAReadFailure)
{
    TempDir dir;
    const auto pts = flight_line(5, 1000.0, 500000.0, 4000000.0, 90.0, 60.0, 1000.0);
    const std::string path = write_flight(dir, "f.trj", flight_header(pts, 1), pts);
    TrajFile tf;
    ASSERT_TRUE(traj_open(path.c_str(), &tf));
    TrajReader r;
    // The reader is told 7 records but the file holds 5: the first block of 4 succeeds, and the
    // second, needing 3 with only 1 left, must fail rather than return a short block.
    ASSERT_TRUE(traj_reader_start(&r, tf.f, 7, 4));
    EXPECT_EQ(traj_reader_next(&r), 4);
    EXPECT_EQ(traj_reader_next(&r), -1);
    traj_close(&tf);
}

// ---------------------------------------------------------------------------
// Interpolation.

TrajPos attitude(double time, double x, double head, int32_t quality)
{
    // Builds a record whose Y, Z, Roll and Pitch all scale with x, so one fraction predicts every
    // interpolated field.
    TrajPos p = traj_pos(time, x, 2.0 * x, 100.0 + x);
    p.Head = head;
    p.Roll = x / 10.0;
    p.Pitch = -x / 10.0;
    p.Quality = quality;
    // Mark is tied to Quality so a test can check that both come from the same source record.
    p.Mark = quality + 10;
    return p;
}

struct LerpCase {
    const char *name;
    // t is the fraction of the way from the first record to the second, and head is the expected
    // heading.
    double head_a, head_b, t, head;
    int32_t quality;
};
void PrintTo(const LerpCase &c, std::ostream *os) { *os << c.name; }

// Quality comes from the nearer record, with the midpoint going to the first. Headings take the
// short way round north and land in [0, 360): from 350 to 10 at one half gives 0, and from -10 to
// 10 at a quarter gives -5, reported as 355.
const LerpCase kLerpCases[] = {
    {"middle_keeps_the_first_record_s_quality", 10.0, 30.0, 0.5, 20.0, 1},
    {"quarter", 10.0, 30.0, 0.25, 15.0, 1},
    {"near_the_second", 10.0, 30.0, 0.75, 25.0, 2},
    {"across_north_upwards", 350.0, 10.0, 0.5, 0.0, 1},
    {"across_north_quarter", 350.0, 10.0, 0.25, 355.0, 1},
    {"across_north_downwards", 10.0, 350.0, 0.75, 355.0, 2},
    {"at_the_start", 350.0, 10.0, 0.0, 350.0, 1},
    {"at_the_end_in_the_circle", 350.0, 360.0, 1.0, 0.0, 2},
    {"negative_headings", -10.0, 10.0, 0.25, 355.0, 1},
};

class TrajectoryInterpolate : public testing::TestWithParam<LerpCase> {};

TEST_P(TrajectoryInterpolate, LinearWithHeadingTheShortWay)
{
    const LerpCase &c = GetParam();
    const TrajPos a = attitude(100.0, 0.0, c.head_a, 1);
    // The records lie 1 s apart, so the fraction equals c.t; with x going from 0 to 8, X is 8t, Y
    // 16t, Z 100+8t and Roll 0.8t.
    const TrajPos b = attitude(101.0, 8.0, c.head_b, 2);
    const TrajPos p = traj_interpolate(a, b, 100.0 + c.t);
    EXPECT_DOUBLE_EQ(p.Time, 100.0 + c.t);
    EXPECT_DOUBLE_EQ(p.X, 8.0 * c.t);
    EXPECT_DOUBLE_EQ(p.Y, 16.0 * c.t);
    EXPECT_DOUBLE_EQ(p.Z, 100.0 + 8.0 * c.t);
    EXPECT_DOUBLE_EQ(p.Roll, 0.8 * c.t);
    EXPECT_DOUBLE_EQ(p.Pitch, -0.8 * c.t);
    EXPECT_NEAR(p.Head, c.head, 1e-9);
    EXPECT_GE(p.Head, 0.0);
    EXPECT_LT(p.Head, 360.0);
    EXPECT_EQ(p.Quality, c.quality);
    EXPECT_EQ(p.Mark, c.quality + 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrajectoryInterpolate, testing::ValuesIn(kLerpCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrajectoryInterpolate, RecordsAtOneTimeGiveTheFirst)
{
    const TrajPos a = attitude(100.0, 0.0, 10.0, 1);
    const TrajPos b = attitude(100.0, 8.0, 30.0, 2);
    // Equal times would make the fraction divide by zero; the first record is returned unchanged
    // instead.
    EXPECT_TRUE(same_record(traj_interpolate(a, b, 100.0), a));
}

TEST(TrajectoryPositionAt, FindsTheRecordsAroundATime)
{
    // Times 10, 11, 13 and 14 with X 0, 1, 5 and 6: time 12 falls midway between 11 and 13, giving
    // X 3, and 13.5 gives 5.5.
    const std::vector<TrajPos> pts = {attitude(10.0, 0.0, 0.0, 1), attitude(11.0, 1.0, 0.0, 1),
                                      attitude(13.0, 5.0, 0.0, 1), attitude(14.0, 6.0, 0.0, 1)};
    TrajPos p;
    ASSERT_TRUE(traj_position_at(pts.data(), 4, 12.0, &p));
    EXPECT_DOUBLE_EQ(p.X, 3.0);
    ASSERT_TRUE(traj_position_at(pts.data(), 4, 10.0, &p));
    EXPECT_TRUE(same_record(p, pts[0]));
    ASSERT_TRUE(traj_position_at(pts.data(), 4, 14.0, &p));
    EXPECT_TRUE(same_record(p, pts[3]));
    ASSERT_TRUE(traj_position_at(pts.data(), 4, 13.5, &p));
    EXPECT_DOUBLE_EQ(p.X, 5.5);
    // Times outside the first and last record, a NaN time and an empty array all return false.
    EXPECT_FALSE(traj_position_at(pts.data(), 4, 9.999, &p));
    EXPECT_FALSE(traj_position_at(pts.data(), 4, 14.001, &p));
    EXPECT_FALSE(traj_position_at(pts.data(), 4, std::numeric_limits<double>::quiet_NaN(), &p));
    EXPECT_FALSE(traj_position_at(pts.data(), 0, 10.0, &p));
}

// ---------------------------------------------------------------------------
// A flight's figures.

TEST(TrajectorySummary, FiguresOfAStraightFlight)
{
    TempDir dir;
    // 11 positions 0.5 s apart, 20 m east each: 40 m/s, 200 m.
    std::vector<TrajPos> pts;
    for (int k = 0; k <= 10; ++k) {
        TrajPos p = traj_pos(5000.0 + 0.5 * k, 100.0 + 20.0 * k, 7.0, 300.0 - k);
        p.Head = 90.0 + k;
        p.Roll = -k;
        p.Pitch = k / 2.0;
        // Quality 4 on the first three records and 1 on the other eight; values are listed in
        // ascending order of the quality value with their counts.
        p.Quality = k < 3 ? 4 : 1;
        p.Mark = k == 5 ? 7 : 0;
        pts.push_back(p);
    }
    const std::string path = write_flight(dir, "f.trj", flight_header(pts, 12), pts);
    TrajSummary s;
    ASSERT_TRUE(summarize_file(path, &s));
    EXPECT_EQ(s.positions, 11);
    EXPECT_EQ(s.first_time, 5000.0);
    EXPECT_EQ(s.last_time, 5005.0);
    EXPECT_EQ(s.x.min, 100.0);
    EXPECT_EQ(s.x.max, 300.0);
    EXPECT_EQ(s.z.min, 290.0);
    EXPECT_EQ(s.z.max, 300.0);
    EXPECT_EQ(s.median_interval, 0.5);
    EXPECT_EQ(s.path_length, 200.0);
    EXPECT_EQ(s.ground_speed.min, 40.0);
    EXPECT_EQ(s.ground_speed.max, 40.0);
    EXPECT_EQ(s.median_ground_speed, 40.0);
    EXPECT_EQ(s.head.min, 90.0);
    EXPECT_EQ(s.head.max, 100.0);
    EXPECT_EQ(s.roll.min, -10.0);
    EXPECT_EQ(s.pitch.max, 5.0);
    EXPECT_EQ(s.max_gap, 5.0);
    // Z falls 1 m every 0.5 s, i.e. 2 m/s, so the full speed is hypot(40, 2), just over the 40 m/s
    // ground speed.
    EXPECT_DOUBLE_EQ(s.spike_speed, traj_spike_factor * std::hypot(40.0, 2.0) + traj_spike_floor);
    ASSERT_EQ(s.quality.values.size(), 2u);
    EXPECT_EQ(s.quality.values[0], (std::pair<int32_t, int64_t>{1, 8}));
    EXPECT_EQ(s.quality.values[1], (std::pair<int32_t, int64_t>{4, 3}));
    ASSERT_EQ(s.marks.values.size(), 2u);
    EXPECT_EQ(s.marks.values[1], (std::pair<int32_t, int64_t>{7, 1}));
    EXPECT_EQ(s.time_order.count + s.non_finite.count + s.gaps.count + s.spikes.count, 0);
}

// Past traj_median_sample steps the medians come from a sample of them. A
// logger's rhythm (here three steps of 4 ms and one of 8 ms, 1 m each) must
// not line up with the choice: a sample of every fourth step would see only
// one phase of it and give 8 ms, or 4 ms with a speed of 125 m/s.
TEST(TrajectorySummary, MediansOfALongFlightFollowItsRhythm)
{
    TempDir dir;
    // Seven records beyond three times the sample threshold, so the medians come from a sample
    // rather than every step.
    const int count = int(traj_median_sample) * 3 + 7;
    std::vector<TrajPos> pts;
    pts.reserve(size_t(count));
    double t = 1000.0;
    for (int k = 0; k < count; ++k) {
        pts.push_back(traj_pos(t, 1000.0 + k, 2000.0, 300.0));
        // Every fourth step takes 8 ms instead of 4 ms: over 1 m that is 125 m/s instead of 250
        // m/s, and three of every four steps are the fast kind.
        t += k % 4 == 3 ? 0.008 : 0.004;
    }
    const std::string path = write_flight(dir, "rhythm.trj", flight_header(pts, 3), pts);
    TrajSummary s;
    ASSERT_TRUE(summarize_file(path, &s));
    EXPECT_NEAR(s.median_interval, 0.004, 1e-9);
    EXPECT_NEAR(s.median_ground_speed, 250.0, 1e-3);
    // With Z constant, the full speed's median equals the ground speed's.
    EXPECT_NEAR(s.median_speed, 250.0, 1e-3);
    EXPECT_NEAR(s.ground_speed.min, 125.0, 1e-3);
    EXPECT_EQ(s.time_order.count + s.gaps.count + s.spikes.count, 0);
}

TEST(TrajectorySummary, EveryVehicleIsCleanAndEveryFaultFound)
{
    for (Vehicle v : {Vehicle::aircraft, Vehicle::helicopter, Vehicle::car}) {
        // Labels any failure with the vehicle under test.
        SCOPED_TRACE(vehicle_name(v));
        TempDir dir;
        auto pts = vehicle_track(v, 20000, 387000.0);
        const std::string clean = write_flight(dir, "clean.trj", flight_header(pts, 1), pts);
        // One fault of each kind is placed far enough apart that each first index can be checked
        // on its own.
        pts[100].X = 0.0;                             // spike
        pts[200].Time = pts[199].Time;                // time order
        pts[300].Roll = std::nan("");                 // non-finite
        // Shifting every record from 400 on by 30 s opens a single gap, reported at 399, the
        // record before it.
        for (size_t k = 400; k < pts.size(); ++k)     // gap
            pts[k].Time += 30.0;
        const std::string faulty = write_flight(dir, "faulty.trj", flight_header(pts, 1), pts);
        TrajFile tf;
        TrajSummary s;
        std::string reason;
        ASSERT_TRUE(traj_open(clean.c_str(), &tf));
        ASSERT_TRUE(traj_summarize(&tf, 0.0, &s, &reason));
        traj_close(&tf);
        EXPECT_EQ(s.time_order.count + s.non_finite.count + s.gaps.count + s.spikes.count, 0);
        ASSERT_TRUE(traj_open(faulty.c_str(), &tf));
        ASSERT_TRUE(traj_summarize(&tf, 0.0, &s, &reason));
        traj_close(&tf);
        EXPECT_EQ(s.spikes.count, 1);
        // Moving one X to 0 must be reported as exactly one spike, at index 100.
        EXPECT_EQ(s.spikes.first, 100);
        EXPECT_EQ(s.time_order.first, 200);
        EXPECT_EQ(s.non_finite.first, 300);
        // The non-finite check also names the field that held the NaN.
        EXPECT_EQ(s.non_finite_field, "Roll");
        EXPECT_EQ(s.gaps.count, 1);
        EXPECT_EQ(s.gaps.first, 399);
    }
}

}  // namespace
