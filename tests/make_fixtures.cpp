// Writes the sample trajectories of examples/, the malformed trajectory
// files of tests/data/bad/ and the malformed LAS 1.2 to 1.4 headers of
// tests/data/bad/las/ that it names below. All are committed; rerun this
// after a change to a fixture writer:  make_fixtures <examples dir> <bad dir>
#include "VELMORA_LiDAR.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <climits>
#include <cstdio>
#include <cstring>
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

// A LAS header of the given version with two format-0-sized records after
// it; the bytes past the record core are 0x7f.
static std::string las_file(const LAS14Header &h, size_t header_bytes)
{
    const uint16_t record_length = h.PointDataRecordLength;
    std::string bytes(reinterpret_cast<const char *>(&h), header_bytes);
    for (int k = 0; k < 2; ++k) {
        LAS12fm0 p{};
        p.X = 1000 * (k + 1);
        p.Y = -2000 * (k + 1);
        p.Z = 300 * (k + 1);
        p.bitfield = 1;
        bytes += std::string(reinterpret_cast<const char *>(&p), sizeof p);
        bytes += std::string(record_length > sizeof p ? record_length - sizeof p : 0, '\x7f');
    }
    return bytes;
}

static LAS14Header las_header_of_version(uint8_t minor, uint8_t format, uint16_t record_length)
{
    LAS14Header h{};
    std::memcpy(h.LASF, "LASF", 4);
    h.VersionMajor = 1;
    h.VersionMinor = minor;
    h.HeaderSize = minor == 4 ? 375 : minor == 3 ? 235 : 227;
    h.OffsetToData = h.HeaderSize;
    h.PointDataFormatID = format;
    h.PointDataRecordLength = record_length;
    h.XScaleFactor = h.YScaleFactor = h.ZScaleFactor = 0.01;
    return h;
}

// Headers the update refuses, one fault each.
static void write_bad_las(const fs::path &dir)
{
    LAS14Header h = las_header_of_version(3, 1, 28);
    write_file(dir / "v13_header_cut_at_230.las", las_file(h, 235).substr(0, 230));
    h = las_header_of_version(4, 6, 30);
    write_file(dir / "v14_header_cut_at_300.las", las_file(h, 375).substr(0, 300));
    h = las_header_of_version(4, 6 | 0x80, 30);
    write_file(dir / "v14_compressed_format_134.las", las_file(h, 375));
    h = las_header_of_version(3, 6, 30);
    write_file(dir / "v13_format_6.las", las_file(h, 235));
    h = las_header_of_version(4, 11, 70);
    write_file(dir / "v14_format_11.las", las_file(h, 375));
    h = las_header_of_version(4, 7, 35);
    write_file(dir / "v14_format_7_length_35.las", las_file(h, 375));
    h = las_header_of_version(4, 6, 30);
    h.OffsetToData = 227;
    write_file(dir / "v14_offset_inside_header.las", las_file(h, 375));
    // One byte short of the header's end: the last offset refused.
    h.OffsetToData = 374;
    write_file(dir / "v14_offset_at_374.las", las_file(h, 375));
    h = las_header_of_version(3, 1, 28);
    h.OffsetToData = 234;
    write_file(dir / "v13_offset_at_234.las", las_file(h, 235));
    h = las_header_of_version(3, 1, 28);
    h.OffsetToData = 235 + 2 * 28 + 1;
    write_file(dir / "v13_offset_past_end.las", las_file(h, 235));
    h = las_header_of_version(2, 1, 28);
    h.OffsetToData = 225;
    write_file(dir / "v12_offset_inside_header.las", las_file(h, 227));
    h = las_header_of_version(2, 1, 28);
    h.OffsetToData = 4000000000u;
    write_file(dir / "v12_offset_past_end.las", las_file(h, 227));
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
    fs::create_directories(fs::path(argv[2]) / "las");
    write_bad_las(fs::path(argv[2]) / "las");
    return 0;
}
