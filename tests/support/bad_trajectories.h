// The malformed trajectories of tests/data/bad and the refusal each gets.
#ifndef BAD_TRAJECTORIES_H
#define BAD_TRAJECTORIES_H

#include "console_text.h"
#include "test_support.h"
#include "trajectory.h"

#include <cstring>
#include <string>

// One malformed trajectory under bad_dir() and the exact text a run prints when it refuses that
// file.
struct BadFile {
    const char *name;
    std::string message;  // printed after the header summary, or alone when the header is unreadable
    // False only for files shorter than a trajectory header, where no summary can be printed and
    // refusal_of reads no header.
    bool has_summary;
};

// Header-size refusals quote the 1136-byte file length, so header_size_beyond_end.trj's 1137 is
// one byte past the end; count refusals compare the claimed count with the complete records found.
inline const BadFile kBadFiles[] = {
    {"empty.trj", "\nFile empty.trj is too short for a trajectory header (0 bytes, 944 needed)\n", false},
    {"short_header.trj", "\nFile short_header.trj is too short for a trajectory header (943 bytes, 944 needed)\n", false},
    {"negative_header_size.trj", "\nHeader Size -1 of file negative_header_size.trj lies outside the file (1136 bytes)\n", true},
    {"header_size_int_min.trj", "\nHeader Size -2147483648 of file header_size_int_min.trj lies outside the file (1136 bytes)\n", true},
    {"header_size_beyond_end.trj", "\nHeader Size 1137 of file header_size_beyond_end.trj lies outside the file (1136 bytes)\n", true},
    {"header_size_int_max.trj", "\nHeader Size 2147483647 of file header_size_int_max.trj lies outside the file (1136 bytes)\n", true},
    {"negative_count.trj", "\nFile negative_count.trj claims -1 positions but holds 3 complete records\n", true},
    {"count_int_min.trj", "\nFile count_int_min.trj claims -2147483648 positions but holds 3 complete records\n", true},
    {"count_int_max.trj", "\nFile count_int_max.trj claims 2147483647 positions but holds 3 complete records\n", true},
    {"count_two_billion.trj", "\nFile count_two_billion.trj claims 2000000000 positions but holds 3 complete records\n", true},
    {"count_one_more.trj", "\nFile count_one_more.trj claims 4 positions but holds 3 complete records\n", true},
    {"last_record_cut.trj", "\nFile last_record_cut.trj claims 3 positions but holds 2 complete records\n", true},
    {"records_past_end.trj", "\nFile records_past_end.trj claims 3 positions but holds 2 complete records\n", true},
};

inline std::string bad_dir() { return std::string(TEST_DATA_DIR) + "/bad"; }

// Copies the first sizeof(TrajHdr) bytes of the file as they lie on disk; refusal_of calls it only
// where has_summary holds, so the file is long enough for a header.
inline TrajHdr header_of(const std::string &path)
{
    TrajHdr hdr;
    const std::string bytes = read_file(path);
    std::memcpy(&hdr, bytes.data(), sizeof hdr);
    return hdr;
}

// What a run prints for a bad file: its header summary where the header
// could be read, then the refusal.
inline std::string refusal_of(const BadFile &bad)
{
    // For empty.trj this is the message alone; for count_one_more.trj it is that file's header
    // summary followed by the "claims 4 positions" line.
    return (bad.has_summary ? summary(bad.name, header_of(bad_dir() + "/" + bad.name)) : "") + bad.message;
}

#endif
