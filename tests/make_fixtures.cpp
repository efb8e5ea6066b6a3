// Writes the sample trajectories of examples/ and the malformed trajectory
// files of tests/data/bad/. Both sets are committed; rerun this after a
// change to the fixture writer:  make_fixtures <examples dir> <bad dir>
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <climits>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

static void write_examples(const fs::path &dir)
{
    // Two neighbouring survey lines 300 m apart, flown in opposite directions
    // ten minutes apart: UTM metres, ellipsoidal heights, GPS seconds of the
    // week, flights 17 and 18.
    const auto east = flight_line(300, 387412.25, 512340.0, 4181250.0, 74.0, 62.0, 1385.0);
    const auto west = flight_line(300, 388020.50, 514045.0, 4182051.0, 254.0, 62.0, 1392.0);
    write_file(dir / "flight_0017.trj", traj_file_bytes(flight_header(east, 17), east));
    write_file(dir / "flight_0018.trj", traj_file_bytes(flight_header(west, 18), west));
    write_file(dir / "flights.txt", "flight_0017.trj\nflight_0018.trj\n");
}

static void write_bad(const fs::path &dir)
{
    const auto pts = flight_line(3, 1000.0, 500000.0, 4000000.0, 90.0, 60.0, 1000.0);
    const TrajHdr good = flight_header(pts, 5);
    const std::string whole = traj_file_bytes(good, pts);

    write_file(dir / "empty.trj", "");
    write_file(dir / "short_header.trj", whole.substr(0, 943));

    TrajHdr h = good;
    h.HdrSize = -1;
    write_file(dir / "negative_header_size.trj", traj_file_bytes(h, {}) + whole.substr(944));
    h.HdrSize = INT_MIN;
    write_file(dir / "header_size_int_min.trj", traj_file_bytes(h, {}) + whole.substr(944));
    h.HdrSize = int32_t(whole.size()) + 1;
    write_file(dir / "header_size_beyond_end.trj", traj_file_bytes(h, {}) + whole.substr(944));
    h.HdrSize = INT_MAX;
    write_file(dir / "header_size_int_max.trj", traj_file_bytes(h, {}) + whole.substr(944));

    h = good;
    h.PosCnt = -1;
    write_file(dir / "negative_count.trj", traj_file_bytes(h, pts));
    h.PosCnt = INT_MIN;
    write_file(dir / "count_int_min.trj", traj_file_bytes(h, pts));
    h.PosCnt = INT_MAX;
    write_file(dir / "count_int_max.trj", traj_file_bytes(h, pts));
    h.PosCnt = 2000000000;
    write_file(dir / "count_two_billion.trj", traj_file_bytes(h, pts));
    h.PosCnt = 4;
    write_file(dir / "count_one_more.trj", traj_file_bytes(h, pts));
    // The last record cut short: 3 claimed, 2 complete plus 63 bytes.
    write_file(dir / "last_record_cut.trj", whole.substr(0, whole.size() - 1));

    // Offset and count each plausible, their sum beyond the file.
    h = good;
    h.HdrSize = 944 + 64;
    h.PosCnt = 3;
    // A packed member may be misaligned: its bytes go through a local.
    const int32_t header_size = h.HdrSize;
    write_file(dir / "records_past_end.trj",
               traj_file_bytes(good, pts).replace(12, 4, reinterpret_cast<const char *>(&header_size), 4));
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::printf("make_fixtures <examples dir> <bad dir>\n");
        return 2;
    }
    fs::create_directories(argv[1]);
    fs::create_directories(argv[2]);
    write_examples(argv[1]);
    write_bad(argv[2]);
    return 0;
}
