// velmora-traj on flights written by the tests: the planted faults of
// check, batches and lists, info, and the exports read back.
#include "VELMORA_LiDAR.h"
#include "test_support.h"
#include "trajectory_fixtures.h"
#include "velmora_las_run.h"
#include "velmora_traj_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>

namespace fs = std::filesystem;

namespace {

// 40 positions a quarter second apart, 20 m east each (80 m/s): every
// figure is exact in binary.
std::vector<TrajPos> straight_flight(double t0 = 1000.0)
{
    // Position k lies at time t0 + 0.25 k and x 500000 + 20 k, so the last one (k = 39) is at
    // 1009.75 s and x 500780, the EndTime and extent max the info test expects.
    std::vector<TrajPos> pts;
    for (int k = 0; k < 40; ++k) {
        TrajPos p = traj_pos(t0 + 0.25 * k, 500000.0 + 20.0 * k, 4000000.0, 1000.0);
        // Every position gets heading 90 and quality 1, which info reports as "heading 90 to 90"
        // and "quality 1: 40".
        p.Head = 90.0;
        p.Quality = 1;
        pts.push_back(p);
    }
    return pts;
}

// The header comes from the points themselves, with id as the flight number; for the default 7 the
// info test shows OrigNbr and Number both 7.
void write_flight(const TempDir &dir, const std::string &name, const std::vector<TrajPos> &pts, int32_t id = 7)
{
    write_file(dir / name, traj_file_bytes(flight_header(pts, id), pts));
}

// ---------------------------------------------------------------------------
// check: one planted fault per code, and a clean flight of each vehicle.

struct Planted {
    // Also the test name: PrintTo and the suite's name generator both print it.
    const char *name;
    std::function<std::string(const TempDir &)> write;  // writes f.trj, gives the bytes to cut
    // The exact text check prints, the file's closing "ok" or "N finding" line included; the JSON
    // test rebuilds every line of it but that last one from the JSON.
    std::string out;
    // Expected exit status: 0 when only warnings come, 1 once there is a finding.
    int status;
};

// Writes f.trj: the straight flight with a fault planted in its records
// or header (the header describes the faulty records), cut bytes shorter.
std::string plant(const TempDir &dir, std::function<void(std::vector<TrajPos> &, TrajHdr &)> fault, size_t cut = 0)
{
    // The fault runs twice. The first run changes the records, so the header built next describes
    // the faulty records. The second run, on a copy of the records, changes only that header.
    std::vector<TrajPos> pts = straight_flight();
    // The header handed to the first run is thrown away, so a header fault lands only in hdr.
    TrajHdr unused = flight_header(pts, 7);
    fault(pts, unused);
    TrajHdr hdr = flight_header(pts, 7);
    // The copy takes the second record change, so an additive fault such as time_gap's +10 s
    // reaches the written records once, not twice.
    std::vector<TrajPos> copy = pts;
    fault(copy, hdr);
    std::string bytes = traj_file_bytes(hdr, pts);
    // Bytes come off the end of the file. For truncated: 944 header bytes plus 40 records of 64
    // give 3504; cutting 10 leaves 3494, room for (3494 - 944) / 64 = 39 whole records.
    bytes.resize(bytes.size() - cut);
    write_file(dir / "f.trj", bytes);
    return "";
}

std::string vehicle(const TempDir &dir, Vehicle v)
{
    // The second argument is the count of positions, as the LAS export test counts 25 + 55 = 80
    // points from a 55-position track.
    write_flight(dir, "f.trj", vehicle_track(v, 30000, 387000.0));
    return "";
}

// Lets gtest print a case by its name rather than as raw bytes in failure messages.
void PrintTo(const Planted &c, std::ostream *os) { *os << c.name; }

const Planted kPlanted[] = {
    {"clean", [](const TempDir &d) { return plant(d, [](auto &, auto &) {}); }, "f.trj: ok\n", 0},
    {"aircraft", [](const TempDir &d) { return vehicle(d, Vehicle::aircraft); }, "f.trj: ok\n", 0},
    {"helicopter", [](const TempDir &d) { return vehicle(d, Vehicle::helicopter); }, "f.trj: ok\n", 0},
    {"car", [](const TempDir &d) { return vehicle(d, Vehicle::car); }, "f.trj: ok\n", 0},
    {"truncated", [](const TempDir &d) { return plant(d, [](auto &, auto &) {}, 10); },
     "f.trj: truncated: PosCnt 40 needs 3504 bytes, the file holds 3494: 39 whole positions\nf.trj: 1 finding\n", 1},
    {"time_order", [](const TempDir &d) { return plant(d, [](auto &p, auto &) { p[10].Time = p[9].Time; }); },
     "f.trj: time-order: 1 time not after the one before; the first at position 10, time 1002.25 after 1002.25\n"
     "f.trj: 1 finding\n", 1},
    {"non_finite", [](const TempDir &d) { return plant(d, [](auto &p, auto &) { p[20].Pitch = std::nan(""); }); },
     "f.trj: non-finite: 1 position holds NaN or infinity; the first at position 20 (Pitch)\nf.trj: 1 finding\n", 1},
    {"header_times", [](const TempDir &d) { return plant(d, [](auto &, auto &h) { h.EndTime = 999999.0; }); },
     "f.trj: header-times: EndTime 999999 is 998989.25 s from the last time 1009.75 (allowed: 0.250001 s)\n"
     "f.trj: 1 finding\n", 1},
    {"time_gap",
     [](const TempDir &d) {
         // Every position from 30 on moves 10 s later, so only the interval after position 29
         // (time 1007.25) grows, to 0.25 + 10 = 10.25 s; all others stay 0.25 s.
         return plant(d, [](auto &p, auto &) {
             for (size_t k = 30; k < p.size(); ++k)
                 p[k].Time += 10.0;
         });
     },
     "f.trj: warning: time-gap: 1 interval longer than 2.5 s; the first after position 29, time 1007.25 (the longest "
     "10.25 s)\nf.trj: ok\n", 0},
    {"spike", [](const TempDir &d) { return plant(d, [](auto &p, auto &) { p[15].X = 0.0; }); },
     "f.trj: warning: spike: 1 position faster than 450 m/s to both neighbours; the first at position 15, time "
     "1003.75 (up to 2001120 m/s)\nf.trj: ok\n", 0},
    {"pos_size", [](const TempDir &d) { return plant(d, [](auto &, auto &h) { h.PosSize = 72; }); },
     "f.trj: warning: pos-size: PosSize 72, records read as 64 bytes\nf.trj: ok\n", 0},
};

class TrajCheck : public testing::TestWithParam<Planted> {};

TEST_P(TrajCheck, FindsThePlantedFaultAndNothingElse)
{
    const Planted &c = GetParam();
    TempDir dir;
    // The returned string plays no part; only the written f.trj counts.
    c.write(dir);
    // Runs the tool in dir, so the relative name f.trj is found there and printed as given.
    const RunResult r = velmora_traj(dir, {"check", "f.trj"});
    EXPECT_EQ(r.out, c.out);
    // Findings and warnings go to standard output; standard error stays empty unless a file is
    // refused.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
}

TEST_P(TrajCheck, JsonHoldsTheSameFindingWithItsValues)
{
    const Planted &c = GetParam();
    TempDir dir;
    c.write(dir);
    const RunResult r = velmora_traj(dir, {"check", "--json", "f.trj"});
    EXPECT_EQ(r.status, c.status);
    // The whole of standard output is one JSON array with one object per file named.
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["file"], "f.trj");
    std::string text;
    // Findings come before warnings, the same order the text output uses.
    for (const char *kind : {"findings", "warnings"})
        for (const auto &f : j[0][kind]) {
            EXPECT_EQ(f["severity"], std::string(kind) == "findings" ? "finding" : "warning");
            // Each message starts with its code and ": ", e.g. "time-order: ...".
            EXPECT_EQ(f["message"].get<std::string>().rfind(f["code"].get<std::string>() + ": ", 0), 0u);
            // A text line is the file name, then "warning: " for warnings only, then the message.
            text += "f.trj: " + std::string(std::string(kind) == "warnings" ? "warning: " : "") +
                    f["message"].get<std::string>() + "\n";
        }
    // The rebuilt lines must begin the expected text; only its closing per-file line has no JSON
    // line, standing instead as the status field.
    EXPECT_EQ(c.out.rfind(text, 0), 0u) << text;
    EXPECT_EQ(j[0]["status"], c.status == 0 ? "ok" : "findings");
}

// The generator turns each case's name into the test name, and gtest accepts only letters, digits
// and underscores there, hence names like time_order.
INSTANTIATE_TEST_SUITE_P(Faults, TrajCheck, testing::ValuesIn(kPlanted),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrajCheck, FindingValuesInJson)
{
    TempDir dir;
    // The record fault and the header fault together give two findings in one file.
    plant(dir, [](auto &p, auto &h) {
        p[10].Time = p[9].Time;
        h.EndTime = 999999.0;
    });
    const RunResult r = velmora_traj(dir, {"check", "--json", "f.trj"});
    const nlohmann::json j = nlohmann::json::parse(r.out)[0]["findings"];
    // The findings keep the order of their checks: time-order before header-times.
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["code"], "time-order");
    // Beyond code and message, each finding carries its own values: the count, first index and
    // time for time-order, EndTime and last_time for header-times.
    EXPECT_EQ(j[0]["count"], 1);
    EXPECT_EQ(j[0]["first_index"], 10);
    EXPECT_EQ(j[0]["time"], 1002.25);
    EXPECT_EQ(j[1]["code"], "header-times");
    EXPECT_EQ(j[1]["EndTime"], 999999.0);
    EXPECT_EQ(j[1]["last_time"], 1009.75);
}

TEST(TrajCheck, MaxGapOption)
{
    TempDir dir;
    plant(dir, [](auto &, auto &) {});
    // With a 0.2 s limit every one of the 39 intervals of 0.25 s is a gap, the first after
    // position 0 at time 1000; gaps are warnings, so the status stays 0.
    const RunResult r = velmora_traj(dir, {"check", "--max-gap", "0.2", "f.trj"});
    EXPECT_EQ(r.out, "f.trj: warning: time-gap: 39 intervals longer than 0.2 s; the first after position 0, time 1000 "
                     "(the longest 0.25 s)\nf.trj: ok\n");
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// Refusals and batches.

struct Refusal {
    const char *name;
    // Produces the whole file's content.
    std::function<std::string()> bytes;
    // Expected after "velmora-traj: bad.trj: " on the error stream.
    std::string reason;
};

// The header is 944 bytes, so 0 and 943 bytes both fall short. -2147483647 - 1 spells the lowest
// int32 value because the literal 2147483648 does not fit an int.
const Refusal kRefusals[] = {
    {"empty", [] { return std::string(); }, "not a trajectory file: 0 bytes, shorter than the 944-byte header"},
    {"short_header",
     [] { return traj_file_bytes(traj_header(0, 1), {}).substr(0, 943); },
     "not a trajectory file: 943 bytes, shorter than the 944-byte header"},
    {"negative_header_size",
     [] { TrajHdr h = traj_header(0, 1); h.HdrSize = -1; return traj_file_bytes(h, {}); },
     "not a trajectory file: HdrSize -1 is negative"},
    {"negative_count",
     [] { TrajHdr h = traj_header(0, 1); h.PosCnt = -2147483647 - 1; return traj_file_bytes(h, {}); },
     "not a trajectory file: PosCnt -2147483648 is negative"},
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class TrajRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(TrajRefusal, OneLineOnTheErrorStreamAndStatus2)
{
    const Refusal &c = GetParam();
    // Both commands refuse a file the same way.
    for (const char *command : {"check", "info"}) {
        // A fresh directory for each command, so neither run sees the other's files.
        TempDir dir;
        write_file(dir / "bad.trj", c.bytes());
        const RunResult r = velmora_traj(dir, {command, "bad.trj"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velmora-traj: bad.trj: " + c.reason + "\n");
        // Status 2 marks a refused file, above the 1 of a finding.
        EXPECT_EQ(r.status, 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, TrajRefusal, testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrajBatch, EveryFileCheckedAndBothBadOnesNamed)
{
    TempDir dir;
    write_flight(dir, "a.trj", straight_flight());
    std::vector<TrajPos> bad = straight_flight();
    // Position 3 at time 0 follows 1000.5 (position 2), a time-order finding; the step from 0 to
    // 1001 (position 4) is also a 1001 s gap, a warning. The negative step into position 3 is no
    // gap.
    bad[3].Time = 0.0;
    write_flight(dir, "bad1.trj", bad);
    write_flight(dir, "b.trj", straight_flight(2000.0));
    bad = straight_flight();
    // Infinity counts as non-finite just like NaN.
    bad[5].X = std::numeric_limits<double>::infinity();
    write_flight(dir, "bad2.trj", bad);
    // Four bytes, far short of the header: refused, and reported on standard error only.
    write_file(dir / "short.trj", "LAS?");
    // With more than one file a summary line closes the output; a single file gets none.
    const std::string expected =
        "a.trj: ok\n"
        "bad1.trj: time-order: 1 time not after the one before; the first at position 3, time 0 after 1000.5\n"
        "bad1.trj: warning: time-gap: 1 interval longer than 2.5 s; the first after position 3, time 0 (the longest "
        "1001 s)\n"
        "bad1.trj: 1 finding\n"
        "b.trj: ok\n"
        "bad2.trj: non-finite: 1 position holds NaN or infinity; the first at position 5 (X)\n"
        "bad2.trj: 1 finding\n"
        "5 files: 2 ok, 2 with findings, 1 refused\n";
    const std::string refused = "velmora-traj: short.trj: not a trajectory file: 4 bytes, shorter than the 944-byte header\n";
    RunResult r = velmora_traj(dir, {"check", "a.trj", "bad1.trj", "b.trj", "bad2.trj", "short.trj"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, refused);
    // One refused file gives status 2 even beside files with findings.
    EXPECT_EQ(r.status, 2);
    // The same through a list file, as Selvaront reads one.
    write_file(dir / "flights.txt", "a.trj bad1.trj\nb.trj\tbad2.trj\n\nshort.trj\n");
    // Naming the list gives the same lines, refusal and status as naming the five files.
    r = velmora_traj(dir, {"check", "flights.txt"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, refused);
    EXPECT_EQ(r.status, 2);
    // Without a refusal a finding gives status 1, and the summary counts 0 refused.
    r = velmora_traj(dir, {"check", "a.trj", "bad1.trj"});
    EXPECT_EQ(r.out, "a.trj: ok\n"
                     "bad1.trj: time-order: 1 time not after the one before; the first at position 3, time 0 after 1000.5\n"
                     "bad1.trj: warning: time-gap: 1 interval longer than 2.5 s; the first after position 3, time 0 "
                     "(the longest 1001 s)\n"
                     "bad1.trj: 1 finding\n"
                     "2 files: 1 ok, 1 with findings, 0 refused\n");
    EXPECT_EQ(r.status, 1);
}

TEST(TrajBatch, AMissingListIsRefusedByName)
{
    TempDir dir;
    const RunResult r = velmora_traj(dir, {"check", "absent.txt"});
    EXPECT_EQ(r.out, "");
    // The reason after "cannot open: " is the system's error text for a file that does not exist.
    EXPECT_EQ(r.err, "velmora-traj: absent.txt: cannot open: No such file or directory\n");
    EXPECT_EQ(r.status, 2);
}

TEST(TrajUsage, ErrorsNameTheProblemAndShowTheUsage)
{
    TempDir dir;
    // The help text on standard output is the usage every error below repeats.
    const RunResult help = velmora_traj(dir, {"--help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no command given"},
        {{"convert", "f.trj"}, "unknown command 'convert'"},
        {{"check"}, "no files given to check"},
        {{"check", "--max-gap", "0", "f.trj"}, "--max-gap takes a positive number of seconds, not '0'"},
        {{"check", "--max-gap"}, "option '--max-gap' needs a value"},
        {{"info", "--max-gap", "2", "f.trj"}, "--max-gap applies to check only"},
        {{"export", "f.trj"}, "export needs an output file: -o OUT"},
        {{"export", "-o", "out.txt", "f.trj"}, "the output's name must end in .csv, .geojson or .las: 'out.txt'"},
        {{"export", "--crs", "EPSG:32632", "-o", "out.las", "f.trj"}, "--crs applies to .geojson output only"},
        {{"export", "--crs", "32632", "-o", "out.geojson", "f.trj"}, "--crs takes EPSG:N, not '32632'"},
        {{"check", "-x", "f.trj"}, "invalid option '-x'"},
    };
    // Each usage error prints its reason, an empty line, then the full help, on standard error
    // only, with status 2.
    for (const auto &[args, reason] : cases) {
        const RunResult r = velmora_traj(dir, args);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "velmora-traj: " + reason + "\n\n" + help.out);
        EXPECT_EQ(r.status, 2);
    }
    const RunResult version = velmora_traj(dir, {"--version"});
    // PROJECT_VERSION is a macro supplied to the build; the tool must print exactly that.
    EXPECT_EQ(version.out, std::string("velmora-traj ") + PROJECT_VERSION + "\n");
}

TEST(TrajCheck, TheManPageExampleIsWhatTheSamplesGive)
{
    TempDir dir;
    // The sample files the man page example runs on, copied so the run sees only them.
    for (const char *name : {"flights.txt", "flight_0017.trj", "flight_0018.trj"})
        fs::copy_file(fs::path(EXAMPLES_DIR) / name, dir / name);
    const std::string page = read_file(fs::path(PROJECT_SOURCE_DIR) / "man" / "velmora-traj.1");
    // In the roff source a hyphen is written "\-", so the command is searched in that form.
    const std::string command = ".EX\n$ velmora\\-traj check flights.txt\n";
    const size_t from = page.find(command);
    ASSERT_NE(from, std::string::npos);
    // The example's output: everything after the command line up to the ".EE" line.
    const std::string escaped = page.substr(from + command.size(), page.find(".EE\n", from) - from - command.size());
    // The roff escape of the minus undone.
    std::string block;
    // Drops each backslash that comes right before a hyphen, leaving the hyphen.
    for (size_t k = 0; k < escaped.size(); ++k)
        if (!(escaped[k] == '\\' && k + 1 < escaped.size() && escaped[k + 1] == '-'))
            block += escaped[k];
    const RunResult r = velmora_traj(dir, {"check", "flights.txt"});
    // The tool's output must equal the page's example byte for byte, so changing either output or
    // page needs the other changed too.
    EXPECT_EQ(r.out, block);
    EXPECT_EQ(r.status, 0);
}

// ---------------------------------------------------------------------------
// info.

TEST(TrajInfo, TextOfAStraightFlight)
{
    TempDir dir;
    write_flight(dir, "f.trj", straight_flight());
    const RunResult r = velmora_traj(dir, {"info", "f.trj"});
    // The derived figures: 39 intervals of 0.25 s give 9.75 s; 39 steps of 20 m give 780 m; 20 m
    // per 0.25 s gives 80 m/s. Marks are all 0 because straight_flight never sets Mark.
    EXPECT_EQ(r.out, "f.trj:\n"
                     "  Recog            TRAJ0001\n"
                     "  Version          1\n"
                     "  HdrSize          944\n"
                     "  PosCnt           40\n"
                     "  PosSize          64\n"
                     "  Desc             test flight\n"
                     "  Quality          0\n"
                     "  BegTime          1000\n"
                     "  EndTime          1009.75\n"
                     "  OrigNbr          7\n"
                     "  Number           7\n"
                     "  VrtVideo         \n"
                     "  VrtBeg           0\n"
                     "  VrtEnd           0\n"
                     "  FwdVideo         \n"
                     "  positions        40\n"
                     "  time             1000 to 1009.75 (9.75 s)\n"
                     "  extent min       500000 4000000 1000\n"
                     "  extent max       500780 4000000 1000\n"
                     "  median interval  0.25 s\n"
                     "  path length      780 m\n"
                     "  ground speed     80 / 80 / 80 m/s (min / median / max)\n"
                     "  heading          90 to 90\n"
                     "  roll             0 to 0\n"
                     "  pitch            0 to 0\n"
                     "  quality          1: 40\n"
                     "  marks            0: 40\n"
                     "  gaps             0 longer than 2.5 s (longest interval 0.25 s)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(TrajInfo, JsonArrayOfObjects)
{
    TempDir dir;
    write_flight(dir, "f.trj", straight_flight());
    // A one-byte file, refused but still given an entry in the array.
    write_file(dir / "bad.trj", "x");
    const RunResult r = velmora_traj(dir, {"info", "--json", "f.trj", "bad.trj"});
    // A refusal among the files makes the status 2 even with JSON output.
    EXPECT_EQ(r.status, 2);
    const nlohmann::json j = nlohmann::json::parse(r.out);
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["header"]["PosCnt"], 40);
    EXPECT_EQ(j[0]["header"]["Recog"], "TRAJ0001");
    EXPECT_EQ(j[0]["time"]["duration"], 9.75);
    EXPECT_EQ(j[0]["extent"]["max"], nlohmann::json({500780.0, 4000000.0, 1000.0}));
    EXPECT_EQ(j[0]["ground_speed"]["median"], 80.0);
    EXPECT_EQ(j[0]["quality"]["1"], 40);
    // A refused file's entry holds only its reason, the same text the error stream carries.
    EXPECT_EQ(j[1]["refused"], "not a trajectory file: 1 bytes, shorter than the 944-byte header");
}

// ---------------------------------------------------------------------------
// export.

// Values whose shortest text is long or unusual.
std::vector<TrajPos> awkward_flight(double t0)
{
    // 25 positions from t0, the count the GeoJSON test expects.
    std::vector<TrajPos> pts = flight_line(25, t0, 512345.678901234, 4181250.1, 74.0, 60.0, 1385.2);
    // Each value below tests the exact text of the export: a tiny magnitude, a negative zero, 0.1
    // + 0.2 (0.30000000000000004, which needs 17 significant digits), a negative quality and the
    // largest int32 mark.
    pts[1].Head = 1e-300;
    pts[2].Roll = -0.0;
    pts[3].Pitch = 0.1 + 0.2;
    pts[4].Quality = -5;
    pts[5].Mark = 2147483647;
    return pts;
}

// A trailing separator yields a last empty part, and an empty line yields one empty part, so a
// file ending in a newline splits into its lines plus "".
std::vector<std::string> split(const std::string &line, char by)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = line.find(by, from)) != std::string::npos; from = at + 1)
        parts.push_back(line.substr(from, at - from));
    parts.push_back(line.substr(from));
    return parts;
}

// Compares the bits, so -0 and 0 differ and any rounding in the text shows; == would take -0 and 0
// as equal.
bool same_double(double a, const std::string &text)
{
    const double b = std::strtod(text.c_str(), nullptr);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(TrajExport, CsvRoundTripIsExact)
{
    TempDir dir;
    const auto a = awkward_flight(387000.123), b = awkward_flight(388000.5);
    write_flight(dir, "a.trj", a, 17);
    write_flight(dir, "b.trj", b, 18);
    const RunResult r = velmora_traj(dir, {"export", "-o", "out.csv", "a.trj", "b.trj"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = split(read_file(dir / "out.csv"), '\n');
    // The header line, one line per position of both flights, and the empty part after the final
    // newline.
    ASSERT_EQ(lines.size(), 1 + a.size() + b.size() + 1);
    EXPECT_EQ(lines[0], "flight,time,x,y,z,heading,roll,pitch,quality,mark");
    EXPECT_EQ(lines.back(), "");
    for (size_t k = 0; k < a.size() + b.size(); ++k) {
        const TrajPos &p = k < a.size() ? a[k] : b[k - a.size()];
        const std::vector<std::string> f = split(lines[k + 1], ',');
        ASSERT_EQ(f.size(), 10u) << lines[k + 1];
        // The first field is the flight number given to write_flight.
        EXPECT_EQ(f[0], k < a.size() ? "17" : "18");
        const double values[] = {p.Time, p.X, p.Y, p.Z, p.Head, p.Roll, p.Pitch};
        for (int v = 0; v < 7; ++v)
            EXPECT_TRUE(same_double(values[v], f[size_t(v) + 1])) << "line " << k + 1 << " field " << v + 1;
        EXPECT_EQ(f[8], std::to_string(p.Quality));
        EXPECT_EQ(f[9], std::to_string(p.Mark));
    }
    // lines[3] is position 2 of flight a, and field 6 its roll, written as "-0".
    EXPECT_EQ(split(lines[3], ',')[6], "-0");
}

TEST(TrajExport, LasPointsAreThePositionsAndVelmoraLasPassesIt)
{
    TempDir dir;
    const auto a = awkward_flight(387000.123), b = vehicle_track(Vehicle::helicopter, 55, 388000.0);
    write_flight(dir, "a.trj", a, 17);
    // 65535 is the largest flight number a LAS point source ID holds.
    write_flight(dir, "b.trj", b, 65535);
    const RunResult r = velmora_traj(dir, {"export", "-o", "flights.las", "a.trj", "b.trj"});
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult check = velmora_las(dir, {"check", "flights.las"});
    // Format 1 records are 28 bytes and the LAS 1.2 header 227, so with no VLRs the points begin
    // right after the header.
    EXPECT_EQ(check.out, "flights.las: LAS 1.2, point format 1, record length 28, header size 227, offset to "
                         "points 227, 80 points\nflights.las: ok\n");
    EXPECT_EQ(check.status, 0);

    const std::string bytes = read_file(dir / "flights.las");
    LAS12Header h;
    // Header plus 80 records and nothing else: no VLRs and no trailing bytes.
    ASSERT_EQ(bytes.size(), sizeof h + 80 * sizeof(LAS12fm1));
    std::memcpy(&h, bytes.data(), sizeof h);
    EXPECT_EQ(h.PointDataFormatID, 1);
    EXPECT_EQ(h.NumberOfPointReturns, 80u);
    // Coordinates are stored in steps of 1 mm.
    EXPECT_EQ(h.XScaleFactor, 0.001);
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (size_t k = 0; k < 80; ++k) {
        const TrajPos &p = k < a.size() ? a[k] : b[k - a.size()];
        LAS12fm1 pt;
        std::memcpy(&pt, bytes.data() + sizeof h + k * sizeof pt, sizeof pt);
        const double xyz[3] = {pt.X * h.XScaleFactor + h.XOffset, pt.Y * h.YScaleFactor + h.YOffset,
                               pt.Z * h.ZScaleFactor + h.ZOffset};
        // Half a step is the largest error rounding to the nearest millimetre allows.
        EXPECT_NEAR(xyz[0], p.X, 0.0005) << k;
        EXPECT_NEAR(xyz[1], p.Y, 0.0005) << k;
        EXPECT_NEAR(xyz[2], p.Z, 0.0005) << k;
        // The stored integer is the nearest whole count of millimetres from the offset.
        EXPECT_EQ(pt.X, std::llround((p.X - h.XOffset) / 0.001)) << k;
        // GPS time holds the position's time exactly.
        EXPECT_EQ(pt.GPSTime, p.Time) << k;
        EXPECT_EQ(pt.PointSourceID, k < a.size() ? 17 : 65535) << k;
        for (int ax = 0; ax < 3; ++ax) {
            lo[ax] = std::min(lo[ax], xyz[ax]);
            hi[ax] = std::max(hi[ax], xyz[ax]);
        }
    }
    // The header bounds must equal the extremes of the decoded, rounded coordinates, not of the
    // raw positions.
    EXPECT_EQ(h.MinX, lo[0]);
    EXPECT_EQ(h.MaxX, hi[0]);
    EXPECT_EQ(h.MinY, lo[1]);
    EXPECT_EQ(h.MaxY, hi[1]);
    EXPECT_EQ(h.MinZ, lo[2]);
    EXPECT_EQ(h.MaxZ, hi[2]);
}

TEST(TrajExport, GeoJsonLineStringsWithTheCrs)
{
    TempDir dir;
    const auto a = awkward_flight(387000.123);
    write_flight(dir, "a.trj", a, 17);
    // A flight of a single position.
    std::vector<TrajPos> one = {traj_pos(5.0, 1.5, 2.5, 3.5)};
    write_flight(dir, "one.trj", one, 3);
    const RunResult r = velmora_traj(dir, {"export", "--crs", "EPSG:25832", "-o", "f.geojson", "a.trj", "one.trj"});
    ASSERT_EQ(r.status, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(read_file(dir / "f.geojson"));
    EXPECT_EQ(j["type"], "FeatureCollection");
    // EPSG:25832 appears in its URN form as the CRS name.
    EXPECT_EQ(j["crs"]["properties"]["name"], "urn:ogc:def:crs:EPSG::25832");
    ASSERT_EQ(j["features"].size(), 2u);
    const auto &f = j["features"][0];
    EXPECT_EQ(f["properties"]["number"], 17);
    EXPECT_EQ(f["properties"]["positions"], 25);
    EXPECT_EQ(f["properties"]["first_time"], a.front().Time);
    EXPECT_EQ(f["properties"]["last_time"], a.back().Time);
    EXPECT_EQ(f["geometry"]["type"], "LineString");
    ASSERT_EQ(f["geometry"]["coordinates"].size(), a.size());
    for (size_t k = 0; k < a.size(); ++k)
        EXPECT_EQ(f["geometry"]["coordinates"][k], nlohmann::json({a[k].X, a[k].Y, a[k].Z})) << k;
    // A one-position flight becomes a Point, since a GeoJSON LineString needs at least two
    // positions.
    EXPECT_EQ(j["features"][1]["geometry"], nlohmann::json::parse(R"({"type":"Point","coordinates":[1.5,2.5,3.5]})"));
}

// Refused exports leave the earlier output as it was and no temporary file.
struct ExportRefusal {
    const char *name;
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const ExportRefusal &c, std::ostream *os) { *os << c.name; }

const ExportRefusal kExportRefusals[] = {
    {"bad_input", {"export", "-o", "out.csv", "a.trj", "bad.trj"},
     "velmora-traj: bad.trj: not a trajectory file: 10 bytes, shorter than the 944-byte header; nothing written\n"},
    {"missing_input", {"export", "-o", "out.csv", "a.trj", "absent.trj"},
     "velmora-traj: absent.trj: cannot open: No such file or directory; nothing written\n"},
    {"truncated_input", {"export", "-o", "out.csv", "a.trj", "cut.trj"},
     "velmora-traj: cut.trj: truncated: 39 of 40 positions whole; nothing written\n"},
    {"non_finite_input", {"export", "-o", "out.csv", "nan.trj"},
     "velmora-traj: nan.trj: position 2 has a non-finite Z; nothing written\n"},
    {"output_is_an_input", {"export", "-o", "out.csv", "a.trj", "out.csv"},
     "velmora-traj: out.csv: not a trajectory file: 8 bytes, shorter than the 944-byte header; nothing written\n"},
    {"output_is_the_trajectory", {"export", "-o", "a.csv", "a.csv"},
     "velmora-traj: the output a.csv is the input a.csv; nothing written\n"},
    {"flight_number_too_large", {"export", "-o", "out.las", "a.trj", "big.trj"},
     "velmora-traj: big.trj: flight number 70000 does not fit a LAS point source ID (0 to 65535); nothing written\n"},
};

class TrajExportRefusal : public testing::TestWithParam<ExportRefusal> {};

TEST_P(TrajExportRefusal, EarlierOutputsStayAsTheyWere)
{
    const ExportRefusal &c = GetParam();
    TempDir dir;
    write_flight(dir, "a.trj", straight_flight());
    write_flight(dir, "a.csv", straight_flight());
    write_flight(dir, "big.trj", straight_flight(), 70000);
    auto nan = straight_flight();
    nan[2].Z = std::nan("");
    write_flight(dir, "nan.trj", nan);
    write_file(dir / "bad.trj", "0123456789");
    const std::string cut = traj_file_bytes(flight_header(straight_flight(), 7), straight_flight());
    write_file(dir / "cut.trj", cut.substr(0, cut.size() - 1));
    write_file(dir / "out.csv", "earlier\n");
    write_file(dir / "out.las", "earlier las\n");
    // A snapshot of every file's name and content before the run.
    std::vector<std::pair<std::string, std::string>> before;
    for (const auto &e : fs::directory_iterator(dir.path))
        before.push_back({e.path().filename().string(), read_file(e.path())});
    const RunResult r = velmora_traj(dir, c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    std::vector<std::pair<std::string, std::string>> after;
    for (const auto &e : fs::directory_iterator(dir.path))
        after.push_back({e.path().filename().string(), read_file(e.path())});
    // Directory order is unspecified, so both snapshots are sorted; equal snapshots mean no file
    // changed and no temporary file stayed.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrajExportRefusal, testing::ValuesIn(kExportRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TrajExport, AnOutputInAMissingFolderWritesNothing)
{
    TempDir dir;
    write_flight(dir, "a.trj", straight_flight());
    const RunResult r = velmora_traj(dir, {"export", "-o", "no/out.csv", "a.trj"});
    // The temporary file is made beside the output, so a missing folder fails before anything is
    // written.
    EXPECT_EQ(r.err, "velmora-traj: cannot create a temporary file beside no/out.csv: No such file or directory; "
                     "nothing written\n");
    EXPECT_EQ(r.status, 2);
    // The folder is not created.
    EXPECT_FALSE(fs::exists(dir / "no"));
}

// The file size limit stops the write: a clear reason, no temporary file,
// and the earlier output as it was.
TEST(TrajExport, TheFileSizeLimitLeavesTheEarlierOutput)
{
    TempDir dir;
    // 30000 positions make a CSV larger than the limit below allows.
    write_flight(dir, "f.trj", vehicle_track(Vehicle::aircraft, 30000, 387000.0));
    write_file(dir / "out.csv", "earlier\n");
    // ulimit -f limits the size of any file the shell and the program it execs write; $0 is the
    // executable's path, the first argument after the script.
    const RunResult r = run_program({"/bin/sh", "-c", "ulimit -f 8 && exec \"$0\" export -o out.csv f.trj",
                                     VELMORA_TRAJ_EXE},
                                    dir.path.string());
    EXPECT_EQ(r.out, "");
    // The reason is the system's text for a write past the file size limit.
    EXPECT_EQ(r.err, "velmora-traj: cannot write out.csv: File too large; nothing written\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(read_file(dir / "out.csv"), "earlier\n");
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Only the input and the earlier output remain: the temporary file is gone.
    EXPECT_EQ(names, (std::vector<std::string>{"f.trj", "out.csv"}));
}

TEST(TrajExport, ReplacesAnEarlierOutputWhole)
{
    TempDir dir;
    write_flight(dir, "a.trj", straight_flight());
    // 100000 bytes, more than the new output, so leftover bytes would show.
    write_file(dir / "out.csv", std::string(100000, 'x'));
    const RunResult r = velmora_traj(dir, {"export", "-o", "out.csv", "a.trj"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = read_file(dir / "out.csv");
    EXPECT_EQ(text.rfind("flight,time,", 0), 0u);
    // 42 = header line + 40 positions + the empty part after the last newline: no byte of the old
    // content remains.
    EXPECT_EQ(split(text, '\n').size(), 42u);
}

}  // namespace
