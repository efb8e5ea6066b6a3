// velmora-las: shows how LAS files lay out their points and brings their
// headers' point counts and extents into agreement with the point records,
// through the VELMORA LiDAR library.
#include "VELMORA_LiDAR.h"

#include <getopt.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

const char usage_text[] =
    "Usage: velmora-las check FILE...\n"
    "       velmora-las update [--dry-run] FILE...\n"
    "       velmora-las --help | --version\n"
    "\n"
    "  check          show each LAS file's version, point format, record length,\n"
    "                 header size, offset to the points and stated point count\n"
    "  update         rewrite each LAS file's point counts and extents from its\n"
    "                 point records; show every field that changes\n"
    "  -n, --dry-run  show what update would change and write nothing\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n"
    "\n"
    "Exit status: 0 when every file was read (check) or updated or left\n"
    "unchanged (update), 1 when a file was refused, 2 for a usage error.\n";

// Reason on the error stream, then the usage text there too.
int usage_error(const std::string &reason)
{
    std::fprintf(stderr, "velmora-las: %s\n\n%s", reason.c_str(), usage_text);
    return exit_usage;
}

std::string decimal(uint64_t value)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// Shortest text that reads back as the same double.
std::string shortest(double value)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

template <typename Count>
std::string count_list(const Count *counts, int n)
{
    std::string text = decimal(counts[0]);
    for (int k = 1; k < n; ++k) {
        text += ' ';
        text += decimal(counts[k]);
    }
    return text;
}

bool is_las14(const LasFileLayout &layout)
{
    return layout.VersionMajor == 1 && layout.VersionMinor >= 4;
}

// ---------------------------------------------------------------------------
// check

void print_layout(const char *name, const LasFileLayout &layout)
{
    const uint64_t points = layout.stated_point_count;
    std::printf("%s: LAS %d.%d, point format %d, record length %d, header size %d, "
                "offset to points %s, %s point%s\n",
                name, int(layout.VersionMajor), int(layout.VersionMinor), int(layout.PointDataFormatID),
                int(layout.PointDataRecordLength), int(layout.HeaderSize),
                decimal(layout.OffsetToData).c_str(), decimal(points).c_str(), points == 1 ? "" : "s");
}

int run_check(char *const *files, int count)
{
    int status = exit_ok;
    for (int k = 0; k < count; ++k) {
        LasFileLayout layout;
        if (read_las_layout(files[k], &layout) == 0) {
            print_layout(files[k], layout);
        } else {
            std::printf("%s: not a readable LAS file\n", files[k]);
            status = exit_refused;
        }
    }
    return status;
}

// ---------------------------------------------------------------------------
// update

// One line per changed field: "name: field old -> new". Returns whether it changed.
bool report(const char *name, const char *field, const std::string &before, const std::string &after,
            bool changed)
{
    if (changed)
        std::printf("%s: %s %s -> %s\n", name, field, before.c_str(), after.c_str());
    return changed;
}

bool report_count(const char *name, const char *field, uint64_t before, uint64_t after)
{
    return report(name, field, decimal(before), decimal(after), before != after);
}

template <typename Count>
bool report_counts(const char *name, const char *field, const Count *before, const Count *after, int n)
{
    return report(name, field, count_list(before, n), count_list(after, n),
                  std::memcmp(before, after, sizeof(Count) * size_t(n)) != 0);
}

// Compared bit for bit: a NaN extent that the update leaves is unchanged.
bool report_extent(const char *name, const char *field, double before, double after)
{
    return report(name, field, shortest(before), shortest(after),
                  std::bit_cast<uint64_t>(before) != std::bit_cast<uint64_t>(after));
}

// Prints every owned field that the update changes; true when any does.
bool report_changes(const char *name, const LasHeaderUpdate &u)
{
    const LasHeaderTotals &b = u.before, &a = u.after;
    bool changed = false;
    if (is_las14(u.layout)) {
        changed |= report_count(name, "point count", b.NumberOfPointRecords, a.NumberOfPointRecords);
        changed |= report_counts(name, "points by return", b.NumberOfPointsByReturn14,
                                 a.NumberOfPointsByReturn14, 15);
        changed |= report_count(name, "legacy point count", b.NumberOfPointReturns, a.NumberOfPointReturns);
        changed |= report_counts(name, "legacy points by return", b.NumberOfPointsByReturn,
                                 a.NumberOfPointsByReturn, 5);
    } else {
        changed |= report_count(name, "point count", b.NumberOfPointReturns, a.NumberOfPointReturns);
        changed |= report_counts(name, "points by return", b.NumberOfPointsByReturn,
                                 a.NumberOfPointsByReturn, 5);
    }
    changed |= report_extent(name, "max X", b.MaxX, a.MaxX);
    changed |= report_extent(name, "min X", b.MinX, a.MinX);
    changed |= report_extent(name, "max Y", b.MaxY, a.MaxY);
    changed |= report_extent(name, "min Y", b.MinY, a.MinY);
    changed |= report_extent(name, "max Z", b.MaxZ, a.MaxZ);
    changed |= report_extent(name, "min Z", b.MinZ, a.MinZ);
    return changed;
}

int run_update(char *const *files, int count, bool dry_run)
{
    int updated = 0, unchanged = 0, refused = 0;
    for (int k = 0; k < count; ++k) {
        LasHeaderUpdate u;
        if (update_las_header(files[k], dry_run, &u) != 0) {
            std::printf("%s: refused\n", files[k]);
            ++refused;
        } else if (report_changes(files[k], u)) {
            ++updated;
        } else {
            std::printf("%s: unchanged\n", files[k]);
            ++unchanged;
        }
    }
    std::printf("%d updated, %d unchanged, %d refused\n", updated, unchanged, refused);
    return refused == 0 ? exit_ok : exit_refused;
}

}  // namespace

int main(int argc, char **argv)
{
    enum { opt_version = 256 };
    static const option long_options[] = {
        {"dry-run", no_argument, nullptr, 'n'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, opt_version},
        {nullptr, 0, nullptr, 0},
    };
    bool dry_run = false;
    opterr = 0;  // the messages below name the program, not the path it was started by
    int c;
    while ((c = getopt_long(argc, argv, "nh", long_options, nullptr)) != -1) {
        switch (c) {
        case 'n': dry_run = true; break;
        case 'h': std::fputs(usage_text, stdout); return exit_ok;
        case opt_version: std::printf("velmora-las %s\n", VELMORA_LAS_VERSION); return exit_ok;
        default:
            // optopt holds the character of an unknown short option; an
            // unknown long option, or a known one given a value, is the
            // argument just passed.
            if (optopt == 0 || optopt == 'n' || optopt == 'h' || optopt == opt_version)
                return usage_error(std::string("invalid option '") + argv[optind - 1] + "'");
            return usage_error(std::string("invalid option '-") + char(optopt) + "'");
        }
    }
    if (optind == argc)
        return usage_error("no command given");
    const std::string command = argv[optind];
    char *const *files = argv + optind + 1;
    const int file_count = argc - optind - 1;
    if (command != "check" && command != "update")
        return usage_error("unknown command '" + command + "'");
    if (file_count == 0)
        return usage_error("no files given to " + command);
    if (command == "check") {
        if (dry_run)
            return usage_error("--dry-run applies to update only");
        return run_check(files, file_count);
    }
    return run_update(files, file_count, dry_run);
}
