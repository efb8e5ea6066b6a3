// velmora-las: checks LAS and LAZ files against their point records, shows
// their headers, brings their headers' point counts and extents into
// agreement with the point records, and decompresses and compresses LAZ
// files, through the
// VELMORA LiDAR library.
// Data on standard output, a refused file's reason on standard error.
#include "VELMORA_LiDAR.h"
#include "compress.h"
#include "decompress.h"
#include "delivery.h"
#include "laz_report.h"
#include "copy_range.h"
#include "many_files.h"
#include "render.h"
#include "report.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_refused = 1;
constexpr int exit_usage = 2;

const char usage_text[] =
    "Usage: velmora-las check [--fail-on error|warning] [--json] FILE...\n"
    "       velmora-las info [--json] FILE...\n"
    "       velmora-las update [--dry-run] [--accept-fewer] [--output-dir DIR]\n"
    "                          [--json] FILE...\n"
    "       velmora-las report [--fail-on error|warning] [--json] [-o OUT] FILE...\n"
    "       velmora-las report [--fail-on error|warning] [--json] [-o OUT]\n"
    "                          --from-json CHECK.json...\n"
    "       velmora-las decompress [--accept-fewer] IN.laz OUT.las\n"
    "       velmora-las compress [--chunk-size N] [--accept-fewer] IN.las OUT.laz\n"
    "       velmora-las --help | --version\n"
    "\n"
    "  check           compare each LAS file's header with its point records:\n"
    "                  point counts, counts by return, extents, the point\n"
    "                  region and the VLR headers; one line per finding\n"
    "  info            show each LAS file's header fields and VLRs, and from its\n"
    "                  points the counts, extents, GPS time range and classes\n"
    "  update          rewrite each LAS file's point counts and extents from its\n"
    "                  point records; show every field that changes\n"
    "  report          check every file and sum the delivery: files, verdicts,\n"
    "                  points, codes, coordinate systems, extent, GPS time,\n"
    "                  versions and formats, and each file's footprint\n"
    "  decompress      write the uncompressed LAS file of a LAZ file\n"
    "  compress        write the LAZ file of a LAS file of point format 0-3\n"
    "  OUT.las         a new or earlier LAS file, replaced only once complete;\n"
    "                  - for standard output\n"
    "  FILE            a LAS or LAZ file, whatever its name; or a folder, of\n"
    "                  which every file named *.las or *.laz (any case) below\n"
    "                  it is taken, in the byte order of their paths; files\n"
    "                  are read on all cores at once and reported in order\n"
    "  -n, --dry-run   show what update would change and write nothing\n"
    "      --accept-fewer\n"
    "                  update also a file that holds fewer complete point\n"
    "                  records than its header states; decompress also a\n"
    "                  LAZ file with damaged chunks (the points that decode);\n"
    "                  compress the whole records of a LAS file cut short\n"
    "                  (the point count set to them)\n"
    "      --fail-on error|warning\n"
    "                  the least severity of a finding that makes check or\n"
    "                  report fail (error by default)\n"
    "      --output-dir DIR\n"
    "                  update writes each file's updated copy, changed or\n"
    "                  not, to DIR under its base name; the file is kept\n"
    "      --from-json CHECK.json\n"
    "                  report on the saved output of check --json runs\n"
    "                  (- for standard input) instead of files\n"
    "  -o OUT          report: also write the whole report to OUT, as JSON,\n"
    "                  GeoJSON or one HTML page by its name (.json, .geojson,\n"
    "                  .html); replaced only once complete\n"
    "      --chunk-size N\n"
    "                  compress N points per chunk (default 50000)\n"
    "      --json      write one JSON array with one object per file\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n"
    "\n"
    "Exit status: 0 when no file was refused and check found nothing that fails\n"
    "it, 1 when a file or folder was refused or check found an error (or with\n"
    "--fail-on warning a warning), 2 for a usage error.\n";

// The errno of the first failed write of the report to standard output:
// by the closing flush a long report's failure is long past.
int report_write_error = 0;

void print_report(const std::string &text)
{
    if (std::fputs(text.c_str(), stdout) == EOF && report_write_error == 0)
        report_write_error = errno;
}

// Reason on the error stream, then the usage text there too.
int usage_error(const std::string &reason)
{
    std::fprintf(stderr, "velmora-las: %s\n\n%s", reason.c_str(), usage_text);
    return exit_usage;
}

// One line on the error stream for a file that was refused, its name
// shown as in the report.
void report_refusal(const char *name, const std::string &reason)
{
    std::fprintf(stderr, "velmora-las: %s: %s\n", json_name(name).c_str(), reason.c_str());
}

const char no_memory_reason[] = "not enough memory to report on this file";

// A file's report made and printed, or, when memory runs out on the way,
// refused like any other file that cannot be read; nothing escapes.
template <typename Report>
bool without_memory_faults(const char *name, bool json, Json &out, Report report)
{
    try {
        report();
        return true;
    } catch (const std::bad_alloc &) {
        report_refusal(name, no_memory_reason);
        if (json) {
            try {
                out.push_back(json_refused(name, no_memory_reason));
            } catch (const std::bad_alloc &) {
            }
        }
        return false;
    }
}

// ---------------------------------------------------------------------------
// The commands: each file scanned by the library, its report made as
// values, then rendered as text or added to the JSON array.

// One input of check, info or update: a file to read, or a folder or
// file refused before reading, with its reason.
struct Input {
    std::string name;
    std::string refused;
};

// A file identity, so that a file reached twice is read once.
using FileId = std::pair<dev_t, ino_t>;

bool las_or_laz_name(const std::string &name)
{
    if (name.size() < 4)
        return false;
    std::string end = name.substr(name.size() - 4);
    for (char &c : end)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".las" || end == ".laz";
}

std::string joined(const std::string &folder, const char *name)
{
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The LAS and LAZ files below a folder, links followed; a folder met again
// (a link loop or two links to one folder) is walked once. Folders that
// cannot be read are refused inputs.
void walk_folder(const std::string &folder, std::set<FileId> *folders, std::vector<std::string> *files,
                 std::vector<Input> *unreadable)
{
    DIR *d = opendir(folder.c_str());
    if (d == nullptr) {
        unreadable->push_back(Input{folder, std::string("cannot be read as a folder: ") + std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    while (const dirent *e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        const std::string path = joined(folder, name.c_str());
        struct stat st;
        const bool exists = stat(path.c_str(), &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) {
            if (folders->insert(FileId{st.st_dev, st.st_ino}).second)
                walk_folder(path, folders, files, unreadable);
        } else if (las_or_laz_name(name)) {
            files->push_back(path);
        }
    }
}

// Adds the file unless it was taken already; a file that cannot be
// examined is taken, to be refused with its reason.
void take_once(const std::string &path, std::set<FileId> *taken, std::vector<Input> *inputs)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !taken->insert(FileId{st.st_dev, st.st_ino}).second)
        return;
    inputs->push_back(Input{path, ""});
}

// The files the arguments name: a file as it is named, a folder as the
// LAS and LAZ files below it in the byte order of their paths.
std::vector<Input> inputs_of(char *const *args, int count)
{
    std::vector<Input> inputs;
    std::set<FileId> taken;
    for (int k = 0; k < count; ++k) {
        struct stat st;
        const bool exists = stat(args[k], &st) == 0;
        if (!exists || !S_ISDIR(st.st_mode)) {
            inputs.push_back(Input{args[k], ""});
            if (exists)
                taken.insert(FileId{st.st_dev, st.st_ino});
            continue;
        }
        std::set<FileId> folders{FileId{st.st_dev, st.st_ino}};
        std::vector<std::string> files;
        std::vector<Input> unreadable;
        walk_folder(args[k], &folders, &files, &unreadable);
        std::sort(files.begin(), files.end());
        const size_t before = inputs.size();
        for (const std::string &path : files)
            take_once(path, &taken, &inputs);
        inputs.insert(inputs.end(), unreadable.begin(), unreadable.end());
        if (inputs.size() == before)
            inputs.push_back(Input{args[k], "no LAS or LAZ file in this folder"});
    }
    return inputs;
}

// An input refused before reading: its line, and its JSON object.
void refuse_input(const Input &in, bool json, Json &out)
{
    report_refusal(in.name.c_str(), in.refused);
    if (json)
        out.push_back(json_refused(in.name.c_str(), in.refused));
}

// The LAZ findings first (does it decompress whole?), then the LAS ones
// from the decoded records, then the COPC hierarchy's.
Findings findings_with_laz(const LasRead &r, const LazScan &z)
{
    Findings f;
    if (laz_records_read(r, z))
        f = findings_of(r);
    std::vector<Finding> list = laz_findings(r, z);
    list.insert(list.end(), f.list.begin(), f.list.end());
    const std::vector<Finding> copc = copc_findings(r, z);
    list.insert(list.end(), copc.begin(), copc.end());
    f.list = list;
    return f;
}

// A line on a terminal's error stream while a long run works, "check: K of
// N files", redrawn as each file is reported and cleared before any other
// line is written, so that it never stays in the output. A run that ends
// within a second shows none, nor does one whose error stream is not a
// terminal.
struct Progress {
    bool on = false;
    const char *command = "";
    size_t total = 0;
    std::chrono::steady_clock::time_point start;
    bool shown = false;
};

Progress progress_of(const char *command, size_t total)
{
    return Progress{total > 1 && isatty(2) == 1, command, total, std::chrono::steady_clock::now(), false};
}

void progress_clear(Progress *p)
{
    if (!p->shown)
        return;
    std::fputs("\r\033[K", stderr);
    p->shown = false;
}

void progress_show(Progress *p, size_t done)
{
    if (!p->on || done >= p->total || std::chrono::steady_clock::now() - p->start < std::chrono::seconds(1))
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "\r%s: %zu of %zu files", p->command, done, p->total);
    p->shown = true;
}

// The inputs' work on `workers` threads, each file's result reported in
// the inputs' order on this thread, with the progress line.
template <typename Result, typename Work, typename Report>
void run_files(const char *command, const std::vector<Input> &inputs, unsigned workers, Work work, Report report)
{
    Progress progress = progress_of(command, inputs.size());
    for_each_file_in_order<Result>(inputs.size(), workers, [&](size_t k) { return work(inputs[k]); },
                                   [&](size_t k, Result &result) {
                                       progress_clear(&progress);
                                       report(inputs[k], result);
                                       progress_show(&progress, k + 1);
                                   });
    progress_clear(&progress);
}

// What memory running out on a worker leaves: the file refused like one
// that cannot be read.
void refuse_for_memory(const char *name, bool json, Json &out)
{
    report_refusal(name, no_memory_reason);
    if (json) {
        try {
            out.push_back(json_refused(name, no_memory_reason));
        } catch (const std::bad_alloc &) {
        }
    }
}

// One file's scan as a worker makes it; reported on the main thread.
struct Scanned {
    bool no_memory = false;
    bool refused = false;
    LasRead r{};
    LazScan z{};
    Findings f;
};

// check scans without details and finds; info scans with details.
Scanned scan_input(const Input &in, bool details, unsigned laz_threads)
{
    Scanned s;
    if (!in.refused.empty())
        return s;
    try {
        s.refused =
            las_or_laz_scan(in.name.c_str(), details, LasPoints::compressed_too, &s.r, &s.z, laz_threads) != 0;
        if (!s.refused && !details)
            s.f = findings_with_laz(s.r, s.z);
    } catch (const std::bad_alloc &) {
        s.no_memory = true;
    }
    return s;
}

// One input's check entry, as check --json writes it and the delivery
// report sums it: scanned with details and a footprint, or refused. Nothing
// is printed, so inputs can be mapped to entries in any order.
Json check_entry(const Input &in, unsigned laz_threads)
{
    if (!in.refused.empty())
        return json_refused(in.name.c_str(), in.refused);
    const char *name = in.name.c_str();
    try {
        LasRead r{};
        LazScan z{};
        LasFootprint footprint{};
        if (las_or_laz_scan_footprint(name, true, LasPoints::compressed_too, &r, &z, &footprint, laz_threads) != 0)
            return json_refused(name, r.reason);
        Json j = json_check(name, r, findings_with_laz(r, z));
        add_laz_json(j, r, z);
        add_delivery_json(j, r, footprint);
        return j;
    } catch (const std::bad_alloc &) {
        return json_refused(name, no_memory_reason);
    }
}

// A refused entry's line on the error stream, its name as the entry has it.
void report_refused_entry(const Json &entry)
{
    if (entry.contains("refused"))
        std::fprintf(stderr, "velmora-las: %s: %s\n", entry["file"].get_ref<const std::string &>().c_str(),
                     entry["refused"].get_ref<const std::string &>().c_str());
}

int run_check_json(const std::vector<Input> &inputs, Severity fail_on, Json &out)
{
    bool fails = false;
    const unsigned workers = file_workers(inputs.size());
    const unsigned laz_threads = laz_threads_per_file(workers);
    run_files<Json>("check", inputs, workers, [&](const Input &in) { return check_entry(in, laz_threads); },
                    [&](const Input &, Json &entry) {
                        report_refused_entry(entry);
                        fails = entry_fails(entry, fail_on) || fails;
                        out.push_back(std::move(entry));
                    });
    return fails ? exit_refused : exit_ok;
}

int run_check(const std::vector<Input> &inputs, Severity fail_on, bool json, Json &out)
{
    if (json)
        return run_check_json(inputs, fail_on, out);
    int ok = 0, with_findings = 0, refused = 0;
    const unsigned workers = file_workers(inputs.size());
    const unsigned laz_threads = laz_threads_per_file(workers);
    run_files<Scanned>("check", inputs, workers, [&](const Input &in) { return scan_input(in, false, laz_threads); },
                       [&](const Input &in, Scanned &s) {
        const char *name = in.name.c_str();
        if (!in.refused.empty()) {
            ++refused;
            refuse_input(in, json, out);
            return;
        }
        if (s.no_memory) {
            ++refused;
            refuse_for_memory(name, json, out);
            return;
        }
        const bool reported = without_memory_faults(name, json, out, [&] {
            if (s.refused) {
                ++refused;
                report_refusal(name, s.r.reason);
                if (json)
                    out.push_back(json_refused(name, s.r.reason));
                return;
            }
            findings_at(s.f, fail_on) == 0 ? ++ok : ++with_findings;
            if (json) {
                Json j = json_check(name, s.r, s.f);
                add_laz_json(j, s.r, s.z);
                out.push_back(j);
            } else {
                print_check(name, s.r, s.f, fail_on);
            }
        });
        refused += reported ? 0 : 1;
    });
    // With several files the closing line accounts for every one, the
    // refused ones too, so a report saved from standard output misses none.
    const int count = int(inputs.size());
    if (count > 1)
        std::printf("%d files: %d ok, %d with findings, %d refused\n", count, ok, with_findings, refused);
    return ok == count ? exit_ok : exit_refused;
}

// What an earlier check --json run wrote, as entries; a file that cannot
// be read, or is not such a run's output, is one refused entry.
std::vector<Json> entries_from_json(const std::string &name)
{
    std::vector<Json> entries;
    std::string text, reason;
    const bool standard_input = name == "-";
    FILE *f = standard_input ? stdin : std::fopen(name.c_str(), "rb");
    if (f == nullptr) {
        entries.push_back(json_refused(name.c_str(), std::string("cannot be read: ") + std::strerror(errno)));
        return entries;
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        text.append(buffer, got);
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    if (!standard_input)
        std::fclose(f);
    if (failed)
        entries.push_back(json_refused(name.c_str(), std::string("cannot be read: ") + std::strerror(error)));
    else if (!read_check_entries(text, &entries, &reason))
        entries.push_back(json_refused(name.c_str(), reason + ", not the output of check --json"));
    return entries;
}

// Writes the report to OUT through a temporary file renamed over it, so
// that OUT is whole or as it was.
bool write_report_file(const char *name, const std::string &bytes)
{
    OutputFile out;
    OutputStatus status = output_open(name, OutputPolicy{}, &out);
    if (status.fault == OutputFault::none)
        status = output_write(&out, bytes.data(), bytes.size());
    if (status.fault == OutputFault::none)
        status = output_commit(&out);
    if (status.fault == OutputFault::none)
        return true;
    std::fprintf(stderr, "velmora-las: %s: %s\n", json_name(name).c_str(), output_reason(out, status).c_str());
    output_abandon(&out);
    return false;
}

enum class ReportFormat { json, geojson, html };

// The format an output's name asks for, by its extension (any case).
bool report_format_of(const std::string &name, ReportFormat *format)
{
    std::string lower = name;
    for (char &c : lower)
        c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const auto ends = [&lower](const std::string &end) {
        return lower.size() > end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
    };
    if (ends(".json"))
        *format = ReportFormat::json;
    else if (ends(".geojson"))
        *format = ReportFormat::geojson;
    else if (ends(".html") || ends(".htm"))
        *format = ReportFormat::html;
    else
        return false;
    return true;
}

// The delivery report: every file's check entry, scanned here or read back
// from earlier check --json runs, summed; the summary on standard output,
// and the whole report in OUT when asked.
int run_report(const std::vector<Input> &inputs, const std::vector<std::string> &json_files, Severity fail_on,
               bool json, const char *output, ReportFormat format)
{
    std::vector<Json> entries;
    for (const std::string &name : json_files) {
        const std::vector<Json> read = entries_from_json(name);
        entries.insert(entries.end(), read.begin(), read.end());
    }
    const unsigned workers = file_workers(inputs.size());
    const unsigned laz_threads = laz_threads_per_file(workers);
    run_files<Json>("report", inputs, workers, [&](const Input &in) { return check_entry(in, laz_threads); },
                    [&](const Input &, Json &entry) { entries.push_back(std::move(entry)); });
    bool fails = false;
    for (const Json &e : entries) {
        report_refused_entry(e);
        fails = entry_fails(e, fail_on) || fails;
    }
    const Json summary = delivery_summary(entries, fail_on);
    fails = summary_fails(summary, fail_on) || fails;
    const std::string shown = json ? delivery_json(entries, summary) : delivery_text(entries, summary);
    print_report(shown);
    if (output != nullptr) {
        const std::string bytes = format == ReportFormat::json      ? delivery_json(entries, summary)
                                  : format == ReportFormat::geojson ? delivery_geojson(entries)
                                                                    : delivery_html(entries, summary);
        if (!write_report_file(output, bytes))
            return exit_refused;
    }
    return fails ? exit_refused : exit_ok;
}

int run_info(const std::vector<Input> &inputs, bool json, Json &out)
{
    int status = exit_ok;
    const unsigned workers = file_workers(inputs.size());
    const unsigned laz_threads = laz_threads_per_file(workers);
    run_files<Scanned>("info", inputs, workers, [&](const Input &in) { return scan_input(in, true, laz_threads); },
                       [&](const Input &in, Scanned &s) {
        const char *name = in.name.c_str();
        if (!in.refused.empty()) {
            status = exit_refused;
            refuse_input(in, json, out);
            return;
        }
        if (s.no_memory) {
            status = exit_refused;
            refuse_for_memory(name, json, out);
            return;
        }
        const bool reported = without_memory_faults(name, json, out, [&] {
            const LasRead &r = s.r;
            if (s.refused) {
                status = exit_refused;
                // What the header and its VLRs show, then why the points are not scanned.
                const bool readable = r.refused_vlrs_read;
                const Json j = readable ? json_info_refused(name, r) : json_refused(name, r.reason);
                if (!json && readable)
                    print_info_refused(name, j);
                report_refusal(name, r.reason);
                if (json)
                    out.push_back(j);
                return;
            }
            Json j = json_info(name, r);
            add_laz_json(j, r, s.z);
            if (json) {
                out.push_back(j);
            } else {
                print_info(name, j);
                print_laz_info(j);
            }
        });
        if (!reported)
            status = exit_refused;
    });
    return status;
}

// One file's update as a worker makes it. With an output folder, output
// names the copy written, and output_reason why it could not be.
struct Updated {
    bool no_memory = false;
    bool refused = false;
    LasRead r{};
    LazScan z{};
    std::string output, output_reason;
};

// The copy of a file in the output folder, updated: the file copied to a
// temporary file there, the library's update made on the copy, then the
// copy renamed to its name; the file itself is only read. Nothing is left
// of a copy that is refused.
void update_copy(const Input &in, LasUpdateOptions options, Updated *u)
{
    const char *name = in.name.c_str();
    std::string reason;
    const int from = open_input(name, &reason);
    if (from < 0) {
        u->refused = true;
        u->r.reason = reason;
        return;
    }
    struct stat st;
    OutputPolicy policy;
    policy.input_fd = from;
    OutputFile copy;
    OutputStatus status = output_open(u->output.c_str(), policy, &copy);
    if (status.fault == OutputFault::none && fstat(from, &st) != 0)
        status = OutputStatus{OutputFault::unusable, errno};
    if (status.fault == OutputFault::none && !copy_range(from, &copy, 0, uint64_t(st.st_size)))
        status = OutputStatus{OutputFault::write_failed, errno};
    close(from);
    if (status.fault != OutputFault::none) {
        u->output_reason = output_reason(copy, status);
        output_abandon(&copy);
        return;
    }
    u->refused = las_or_laz_update(copy.temp.c_str(), options, &u->r, &u->z) != 0;
    if (u->refused) {
        output_abandon(&copy);
        return;
    }
    // The signals a commit holds act again for the next file, whether the
    // rename was made or not.
    commit_output(&copy, &u->output_reason);
    output_release_signals();
}

Updated update_file(const Input &in, LasUpdateOptions options, const char *output_folder)
{
    Updated u;
    if (!in.refused.empty())
        return u;
    try {
        if (output_folder != nullptr)
            u.output = joined(output_folder, file_base_name_of(in.name).c_str());
        if (output_folder != nullptr && !options.dry_run)
            update_copy(in, options, &u);
        else
            u.refused = las_or_laz_update(in.name.c_str(), options, &u.r, &u.z) != 0;
    } catch (const std::bad_alloc &) {
        u.no_memory = true;
    }
    return u;
}

// A file named twice (or through a link) is updated once after the other:
// such a run, and one that writes copies through the output module (one
// output at a time), keep to one thread.
unsigned update_workers(const std::vector<Input> &inputs, const char *output_folder)
{
    if (output_folder != nullptr)
        return 1;
    std::set<FileId> seen;
    for (const Input &in : inputs) {
        struct stat st;
        if (in.refused.empty() && stat(in.name.c_str(), &st) == 0 && !seen.insert(FileId{st.st_dev, st.st_ino}).second)
            return 1;
    }
    return file_workers(inputs.size());
}

int run_update(const std::vector<Input> &inputs, LasUpdateOptions options, const char *output_folder, bool json,
               Json &out)
{
    int updated = 0, unchanged = 0, refused = 0;
    const unsigned workers = update_workers(inputs, output_folder);
    options.laz_threads = laz_threads_per_file(workers);
    run_files<Updated>("update", inputs, workers,
                       [&](const Input &in) { return update_file(in, options, output_folder); },
                       [&](const Input &in, Updated &u) {
        const char *name = in.name.c_str();
        if (!in.refused.empty()) {
            ++refused;
            refuse_input(in, json, out);
            return;
        }
        if (u.no_memory) {
            ++refused;
            refuse_for_memory(name, json, out);
            return;
        }
        const bool reported = without_memory_faults(name, json, out, [&] {
            const LasRead &r = u.r;
            if (u.refused || !u.output_reason.empty()) {
                ++refused;
                std::string reason = u.refused ? r.reason : u.output_reason;
                if (u.refused && r.refusal == LasRefusal::fewer_records)
                    reason += " (--accept-fewer updates it anyway)";
                else if (u.refused && r.refusal == LasRefusal::count_unfit_for_chunks)
                    reason += " (decompress --accept-fewer writes the points that decode into a new LAS file)";
                report_refusal(name, reason);
                if (json)
                    out.push_back(u.refused ? json_update_refused(name, r, reason) : json_refused(name, reason));
                return;
            }
            const std::vector<Change> changes = changes_of(r);
            changes.empty() ? ++unchanged : ++updated;
            if (json) {
                Json j = json_update(name, r, changes, options.dry_run);
                if (output_folder != nullptr)
                    j["output"] = json_name(u.output.c_str());
                out.push_back(j);
            } else {
                print_update(name, changes);
            }
        });
        refused += reported ? 0 : 1;
    });
    if (!json)
        std::printf("%d %s, %d unchanged, %d refused\n", updated, options.dry_run ? "would be updated" : "updated",
                    unchanged, refused);
    return refused == 0 ? exit_ok : exit_refused;
}

// An output folder that every input's copy can go to: a folder, and no two
// inputs with one base name, and no input that would be its own copy.
// Otherwise the reason, before anything is written.
std::string output_folder_problem(const std::vector<Input> &inputs, const char *folder)
{
    struct stat st;
    if (stat(folder, &st) != 0)
        return json_name(folder) + ": cannot be the output folder: " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return json_name(folder) + ": cannot be the output folder: " + std::strerror(ENOTDIR);
    std::map<std::string, std::string> named;
    for (const Input &in : inputs) {
        if (!in.refused.empty())
            continue;
        const std::string output = joined(folder, file_base_name_of(in.name).c_str());
        const auto [at, fresh] = named.emplace(file_base_name_of(in.name), in.name);
        if (!fresh)
            return json_name(at->second.c_str()) + " and " + json_name(in.name.c_str()) + " would both be written to " +
                   json_name(output.c_str());
        struct stat a, b;
        if (stat(in.name.c_str(), &a) == 0 && stat(output.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
            a.st_ino == b.st_ino)
            return json_name(in.name.c_str()) + ": its copy " + json_name(output.c_str()) + " would be the file itself";
    }
    return "";
}

int run_decompress(const char *input, const char *output, bool accept_fewer)
{
    // A write past the file size limit fails with a reason, as on a full disk.
    output_clean_up_on_signals(OutputSizeLimit::fails_the_write);
    DecompressResult d;
    if (!decompress_laz(input, output, accept_fewer, &d)) {
        report_refusal(input, d.reason);
        return exit_refused;
    }
    // Where the LAS file went to standard output, the line goes to the error
    // stream, never into the file.
    std::fprintf(d.output_is_standard_output ? stderr : stdout, "%s: %s\n", input,
                 decompress_written(d, output).c_str());
    return exit_ok;
}

int run_compress(const char *input, const char *output, uint32_t chunk_size, bool accept_fewer)
{
    output_clean_up_on_signals(OutputSizeLimit::fails_the_write);
    CompressResult c;
    if (!compress_las(input, output, chunk_size, accept_fewer, &c)) {
        report_refusal(input, c.reason);
        return exit_refused;
    }
    std::string fewer;
    if (c.written < c.stated)
        fewer = ", " + decimal(c.stated - c.written) + " fewer than its header stated";
    std::printf("%s: %llu point%s compressed into %s in %llu chunk%s%s\n", input, (unsigned long long)c.written,
                c.written == 1 ? "" : "s", output, (unsigned long long)c.chunks, c.chunks == 1 ? "" : "s",
                fewer.c_str());
    return exit_ok;
}

// ---------------------------------------------------------------------------
// Options: read the same way whatever the environment; they may stand
// before or after the command and the files, and "--" ends them.

struct Options {
    bool dry_run = false;
    bool accept_fewer = false;
    bool json = false;
    const char *fail_on = nullptr;  // as given; checked with the command
    const char *chunk_size = nullptr;  // as given
    const char *output_dir = nullptr;  // as given
    const char *output = nullptr;  // report -o
    bool from_json = false;
    std::vector<char *> words;  // the command and the files
};

enum class Early { none, help, version, usage };

// Reads every argument; an early answer (help, version, a bad option) is
// the first one met.
Early read_options(int argc, char **argv, Options *o, std::string *bad)
{
    bool options_end = false;
    for (int k = 1; k < argc; ++k) {
        char *arg = argv[k];
        if (options_end || arg[0] != '-' || arg[1] == '\0') {
            o->words.push_back(arg);
            continue;
        }
        const std::string text = arg;
        if (text == "--") {
            options_end = true;
        } else if (text == "--dry-run") {
            o->dry_run = true;
        } else if (text == "--accept-fewer") {
            o->accept_fewer = true;
        } else if (text == "--json") {
            o->json = true;
        } else if (text == "--fail-on" || text.compare(0, 10, "--fail-on=") == 0) {
            if (text == "--fail-on" && k + 1 == argc) {
                *bad = "option '--fail-on' needs a value (error or warning)";
                return Early::usage;
            }
            o->fail_on = text == "--fail-on" ? argv[++k] : arg + 10;
        } else if (text == "--chunk-size") {
            if (k + 1 == argc) {
                *bad = "--chunk-size needs a number of points";
                return Early::usage;
            }
            o->chunk_size = argv[++k];
        } else if (text == "--output-dir" || text.compare(0, 13, "--output-dir=") == 0) {
            if (text == "--output-dir" && k + 1 == argc) {
                *bad = "option '--output-dir' needs a folder";
                return Early::usage;
            }
            o->output_dir = text == "--output-dir" ? argv[++k] : arg + 13;
        } else if (text == "--from-json") {
            o->from_json = true;
        } else if (text == "-o") {
            if (k + 1 == argc) {
                *bad = "option '-o' needs an output file";
                return Early::usage;
            }
            o->output = argv[++k];
        } else if (text == "--help") {
            return Early::help;
        } else if (text == "--version") {
            return Early::version;
        } else if (text.compare(0, 2, "--") == 0) {
            *bad = "invalid option '" + text + "'";
            return Early::usage;
        } else {
            for (size_t at = 1; at < text.size(); ++at) {
                if (text[at] == 'n') {
                    o->dry_run = true;
                } else if (text[at] == 'h') {
                    return Early::help;
                } else {
                    *bad = std::string("invalid option '-") + text[at] + "'";
                    return Early::usage;
                }
            }
        }
    }
    return Early::none;
}

// A chunk size of 1 to 4294967294 points, in decimal digits only.
bool read_chunk_size(const char *text, uint32_t *size)
{
    uint64_t n = 0;
    if (*text == '\0')
        return false;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        n = n * 10 + uint64_t(*text - '0');
        if (n >= LAZ_VARIABLE_CHUNKS)
            return false;
    }
    *size = uint32_t(n);
    return n != 0;
}

int run_compress_command(const Options &o, char *const *files, int file_count)
{
    if (o.json)
        return usage_error("--json does not apply to compress");
    uint32_t chunk_size = LAZ_DEFAULT_CHUNK_SIZE;
    if (o.chunk_size && !read_chunk_size(o.chunk_size, &chunk_size))
        return usage_error("--chunk-size takes a number of points from 1 to 4294967294, not '" +
                           std::string(o.chunk_size) + "'");
    if (file_count != 2)
        return usage_error("compress takes one LAS file and one output file");
    if (files[1][0] == '\0')
        return usage_error("the output file name is empty");
    if (std::strcmp(files[1], "-") == 0)
        return usage_error("compress writes a LAZ file, not standard output");
    return run_compress(files[0], files[1], chunk_size, o.accept_fewer);
}

int run(int argc, char **argv)
{
    Options o;
    std::string bad;
    switch (read_options(argc, argv, &o, &bad)) {
    case Early::help: std::fputs(usage_text, stdout); return exit_ok;
    case Early::version: std::printf("velmora-las %s\n", VELMORA_LAS_VERSION); return exit_ok;
    case Early::usage: return usage_error(bad);
    case Early::none: break;
    }
    if (o.words.empty())
        return usage_error("no command given");
    const std::string command = o.words[0];
    char *const *files = o.words.data() + 1;
    const int file_count = int(o.words.size()) - 1;
    if (command != "check" && command != "update" && command != "info" && command != "decompress" &&
        command != "compress" && command != "report")
        return usage_error("unknown command '" + command + "'");
    if (file_count == 0)
        return usage_error("no files given to " + command);
    if (command != "update" && o.dry_run)
        return usage_error("--dry-run applies to update only");
    if (command != "update" && command != "decompress" && command != "compress" && o.accept_fewer)
        return usage_error("--accept-fewer applies to update, decompress and compress only");
    if (command != "check" && command != "report" && o.fail_on != nullptr)
        return usage_error("--fail-on applies to check and report only");
    if (command != "check" && command != "report" && o.fail_on != nullptr)
        return usage_error("--fail-on applies to check and report only");
    if (command != "report" && (o.output != nullptr || o.from_json))
        return usage_error(std::string(o.output ? "-o" : "--from-json") + " applies to report only");
    ReportFormat format = ReportFormat::json;
    if (o.output != nullptr && !report_format_of(o.output, &format))
        return usage_error("the report's output must be named *.json, *.geojson or *.html, not '" +
                           std::string(o.output) + "'");
    Severity fail_on = Severity::error;
    if (o.fail_on != nullptr && std::strcmp(o.fail_on, "warning") == 0)
        fail_on = Severity::warning;
    else if (o.fail_on != nullptr && std::strcmp(o.fail_on, "error") != 0)
        return usage_error("invalid value '" + std::string(o.fail_on) + "' for --fail-on (error or warning)");
    if (command != "update" && o.output_dir)
        return usage_error("--output-dir applies to update only");
    if (o.output_dir && o.output_dir[0] == '\0')
        return usage_error("the output folder's name is empty");
    if (command != "compress" && o.chunk_size)
        return usage_error("--chunk-size applies to compress only");
    if (command == "compress")
        return run_compress_command(o, files, file_count);
    if (command == "decompress") {
        if (o.json)
            return usage_error("--json does not apply to decompress");
        if (file_count != 2)
            return usage_error("decompress takes one LAZ file and one output file");
        if (files[1][0] == '\0')
            return usage_error("the output file name is empty");
        return run_decompress(files[0], files[1], o.accept_fewer);
    }
    if (command == "report") {
        output_clean_up_on_signals(OutputSizeLimit::fails_the_write);
        if (o.from_json)
            return run_report({}, std::vector<std::string>(files, files + file_count), fail_on, o.json, o.output,
                              format);
        return run_report(inputs_of(files, file_count), {}, fail_on, o.json, o.output, format);
    }
    const std::vector<Input> inputs = inputs_of(files, file_count);
    if (o.output_dir) {
        const std::string problem = output_folder_problem(inputs, o.output_dir);
        if (!problem.empty()) {
            std::fprintf(stderr, "velmora-las: %s; nothing was written\n", problem.c_str());
            return exit_refused;
        }
        output_clean_up_on_signals(OutputSizeLimit::fails_the_write);
    }
    Json out = Json::array();
    int status;
    if (command == "check")
        status = run_check(inputs, fail_on, o.json, out);
    else if (command == "info")
        status = run_info(inputs, o.json, out);
    else
        status = run_update(inputs, LasUpdateOptions{o.dry_run, o.accept_fewer, LasPoints::compressed_too, true},
                            o.output_dir, o.json, out);
    if (o.json)
        print_report(json_document(out) + "\n");
    return status;
}

}  // namespace

int main(int argc, char **argv)
{
    // A closed standard output must not be taken by a LAS file opened for
    // update: the report would be written into it.
    open_standard_descriptors();
    const int status = run(argc, argv);
    // A report that did not reach its reader is a failure, whatever the files gave.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = report_write_error != 0 ? report_write_error : errno != 0 ? errno : EIO;
        std::fprintf(stderr, "velmora-las: cannot write the report: %s\n", std::strerror(error));
        return exit_refused;
    }
    return status;
}
