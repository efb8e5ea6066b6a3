// velmora-traj: shows, checks and exports trajectory files through the
// VELMORA LiDAR library. Data on standard output, a refused file's reason
// on standard error.
#include "VELMORA_LiDAR.h"
#include "export.h"
#include "report.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Refusal outranks findings: one refused file makes the status 2 whatever the others found.
constexpr int exit_ok = 0;
constexpr int exit_findings = 1;
constexpr int exit_refused = 2;  // a file refused, or a usage error

const char usage_text[] =
    "Usage: velmora-traj info [--json] FILE...\n"
    "       velmora-traj check [--json] [--max-gap SECONDS] FILE...\n"
    "       velmora-traj export [--crs EPSG:N] -o OUT IN...\n"
    "       velmora-traj --help | --version\n"
    "\n"
    "  info            show each trajectory's header fields and, from its\n"
    "                  positions, times, extent, interval, path length, speeds,\n"
    "                  attitude ranges, quality values, marks and gaps\n"
    "  check           check each trajectory's records against its header and\n"
    "                  against each other; one line per finding or warning\n"
    "  export          write every position of the flights into OUT: .csv,\n"
    "                  .geojson or .las (LAS 1.2, point format 1)\n"
    "  FILE, IN        a trajectory file; a name ending in .txt is a list of\n"
    "                  trajectory files separated by white space\n"
    "      --json      write one JSON array with one object per file\n"
    "      --max-gap SECONDS\n"
    "                  warn of intervals longer than SECONDS (default: 10\n"
    "                  median intervals)\n"
    "  -o, --output OUT\n"
    "                  the export's output file\n"
    "      --crs EPSG:N\n"
    "                  the coordinate system recorded in a GeoJSON export\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n"
    "\n"
    "Exit status: 0 when every file was read (and check found nothing), 1 when\n"
    "check found a fault, 2 when a file was refused or for a usage error.\n";

int usage_error(const std::string &reason)
{
    std::fprintf(stderr, "velmora-traj: %s\n\n%s", reason.c_str(), usage_text);
    return exit_refused;
}

void report_refusal(const std::string &name, const std::string &reason)
{
    std::fprintf(stderr, "velmora-traj: %s: %s\n", shown_name(name).c_str(), reason.c_str());
}

// More than four characters, so a file named only ".txt" is a trajectory; the match is
// case-sensitive, so ".TXT" is not a list.
bool is_list_name(const std::string &name) { return name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0; }

// The names of a list file, separated by white space or NUL; false with
// *reason when it cannot be read.
bool read_list(const std::string &list, std::vector<std::string> *names, std::string *reason)
{
    FileOpen why;
    const int fd = open_regular_input(list.c_str(), &why);
    if (fd < 0) {
        *reason = why == FileOpen::not_regular ? "not a regular file" : std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char chunk[65536];
    uint64_t at = 0;
    size_t got = 0;
    bool ok;
    // Reads at increasing offsets until a read returns nothing; a failing read stops the loop with
    // ok false, and the list is refused.
    while ((ok = file_read_at(fd, chunk, sizeof chunk, at, &got)) && got > 0) {
        bytes.append(chunk, got);
        at += got;
    }
    close(fd);
    if (!ok) {
        *reason = std::string("cannot read the list: ") + std::strerror(errno);
        return false;
    }
    std::string name;
    // The appended space ends the last name so it is pushed like the others. E.g.
    // "a.traj\n\nb.traj" gives a.traj and b.traj, and runs of separators give no empty names.
    for (const char c : bytes + " ") {
        if (c == '\0' || std::isspace(static_cast<unsigned char>(c))) {
            if (!name.empty())
                names->push_back(name);
            name.clear();
        } else {
            // Names from a list go straight into names, so a .txt name inside a list is not read
            // as a list again.
            name += c;
        }
    }
    return true;
}

// The files of a command: each argument, the names of each list in its place.
struct Files {
    std::vector<std::string> names;
    std::vector<std::string> refused_lists, reasons;
};

Files files_of(const std::vector<std::string> &args)
{
    Files f;
    // Argument order is kept, with a list's names where the list stood; refused lists are kept
    // apart so they can be reported first.
    for (const std::string &arg : args) {
        std::string reason;
        if (!is_list_name(arg))
            f.names.push_back(arg);
        else if (!read_list(arg, &f.names, &reason)) {
            f.refused_lists.push_back(arg);
            f.reasons.push_back(reason);
        }
    }
    return f;
}

// Opens and summarizes one file; false with *reason when it is refused.
bool summarize(const std::string &name, double max_gap, TrajSummary *s, std::string *reason)
{
    // A bad_alloc turns into a refusal of this file only, so the other files are still reported.
    try {
        TrajFile tf;
        if (!traj_open(name.c_str(), &tf)) {
            *reason = tf.reason;
            return false;
        }
        // The file is closed whether summarizing succeeded or not.
        const bool read = traj_summarize(&tf, max_gap, s, reason);
        traj_close(&tf);
        return read;
    } catch (const std::bad_alloc &) {
        *reason = "not enough memory to report on this file";
        return false;
    }
}

int run_check(const std::vector<std::string> &args, bool json, double max_gap)
{
    const Files files = files_of(args);
    Json out = Json::array();
    int ok = 0, with_findings = 0, refused = 0;
    // Refused lists are reported before any file and count as refused files.
    for (size_t k = 0; k < files.refused_lists.size(); ++k) {
        ++refused;
        report_refusal(files.refused_lists[k], files.reasons[k]);
        if (json)
            out.push_back(json_refused(files.refused_lists[k], files.reasons[k]));
    }
    for (const std::string &name : files.names) {
        TrajSummary s;
        std::string reason;
        if (!summarize(name, max_gap, &s, &reason)) {
            ++refused;
            report_refusal(name, reason);
            if (json)
                out.push_back(json_refused(name, reason));
            continue;
        }
        const std::vector<Finding> found = findings_of(s);
        // A file with warnings only counts as ok.
        finding_count(found) == 0 ? ++ok : ++with_findings;
        if (json)
            out.push_back(json_check(name, s, found));
        else
            print_check(name, found);
    }
    const int count = ok + with_findings + refused;
    // JSON prints the whole array once, after every file, so the output stays one document even
    // with refusals; text adds a tally only for more than one file.
    if (json)
        std::printf("%s\n", out.dump(2).c_str());
    else if (count > 1)
        std::printf("%d files: %d ok, %d with findings, %d refused\n", count, ok, with_findings, refused);
    // E.g. one refused file and one with findings gives exit status 2.
    return refused > 0 ? exit_refused : with_findings > 0 ? exit_findings : exit_ok;
}

int run_info(const std::vector<std::string> &args, bool json)
{
    const Files files = files_of(args);
    Json out = Json::array();
    int status = exit_ok;
    for (size_t k = 0; k < files.refused_lists.size(); ++k) {
        status = exit_refused;
        report_refusal(files.refused_lists[k], files.reasons[k]);
        if (json)
            out.push_back(json_refused(files.refused_lists[k], files.reasons[k]));
    }
    bool first = true;
    for (const std::string &name : files.names) {
        TrajSummary s;
        std::string reason;
        // info passes 0.0 for max_gap, as check does when --max-gap is not given.
        if (!summarize(name, 0.0, &s, &reason)) {
            status = exit_refused;
            report_refusal(name, reason);
            if (json)
                out.push_back(json_refused(name, reason));
            continue;
        }
        const Json j = json_info(name, s);
        if (json) {
            out.push_back(j);
        } else {
            // A blank line separates the files' blocks, with none before the first.
            std::printf("%s", first ? "" : "\n");
            print_info(j);
            first = false;
        }
    }
    if (json)
        std::printf("%s\n", out.dump(2).c_str());
    return status;
}

int run_export(const std::vector<std::string> &args, const std::string &output, int crs)
{
    const Files files = files_of(args);
    // One unreadable list refuses the whole export before anything is written; only the first
    // refused list is reported.
    if (!files.refused_lists.empty()) {
        report_refusal(files.refused_lists[0], files.reasons[0] + "; nothing written");
        return exit_refused;
    }
    const ExportFormat format = export_format_of(output);
    std::string failed, reason;
    output_clean_up_on_signals(OutputSizeLimit::fails_the_write);
    if (!export_flights(files.names, output, format, crs, &failed, &reason)) {
        // An empty failed means the output itself could not be written, so only the reason is
        // printed; otherwise the named input is reported.
        if (failed.empty())
            std::fprintf(stderr, "velmora-traj: %s; nothing written\n", reason.c_str());
        else
            report_refusal(failed, reason + "; nothing written");
        return exit_refused;
    }
    return exit_ok;
}

struct Options {
    bool json = false;
    double max_gap = 0.0;
    bool max_gap_given = false;
    std::string output;
    bool output_given = false;
    int crs = 0;
    std::vector<std::string> words;  // the command and the files
};

enum class Early { none, help, version, usage };

bool read_seconds(const std::string &text, double *seconds)
{
    char *end = nullptr;
    errno = 0;
    *seconds = std::strtod(text.c_str(), &end);
    // strtod must consume the whole text; overflow, inf, nan, zero and negatives are refused. E.g.
    // "2.5" is read, while "2.5s", "0" and "1e999" are refused.
    return !text.empty() && *end == '\0' && errno == 0 && std::isfinite(*seconds) && *seconds > 0.0;
}

bool read_crs(const std::string &text, int *code)
{
    // "EPSG:" and one to six characters, all of them digits, so atoi stays within int. E.g.
    // "EPSG:4326" gives 4326; "EPSG:0" is refused by the check for more than zero.
    if (text.compare(0, 5, "EPSG:") != 0 || text.size() == 5 || text.size() > 11)
        return false;
    for (size_t k = 5; k < text.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(text[k])))
            return false;
    *code = std::atoi(text.c_str() + 5);
    return *code > 0;
}

// An option's value: after '=' in the same word or the next word.
bool option_value(int argc, char **argv, int *k, const std::string &text, size_t name_length, std::string *value)
{
    // E.g. "--crs=EPSG:4326" takes the text after '='. A bare "--crs" takes the next argument and
    // advances *k past it. "--crsX", or a bare name as the last argument, gives false.
    if (text.size() > name_length && text[name_length] == '=') {
        *value = text.substr(name_length + 1);
        return true;
    }
    if (text.size() != name_length || *k + 1 >= argc)
        return false;
    *value = argv[++*k];
    return true;
}

Early read_options(int argc, char **argv, Options *o, std::string *bad)
{
    bool options_end = false;
    for (int k = 1; k < argc; ++k) {
        const std::string text = argv[k];
        // Anything after "--", a lone "-" and words not starting with '-' are words: the command
        // or its files.
        if (options_end || text.size() < 2 || text[0] != '-') {
            o->words.push_back(text);
            continue;
        }
        std::string value;
        if (text == "--") {
            options_end = true;
        } else if (text == "--json") {
            o->json = true;
        } else if (text == "--help" || text == "-h") {
            return Early::help;
        } else if (text == "--version") {
            return Early::version;
        } else if (text.compare(0, 9, "--max-gap") == 0 && option_value(argc, argv, &k, text, 9, &value)) {
            if (!read_seconds(value, &o->max_gap)) {
                *bad = "--max-gap takes a positive number of seconds, not '" + value + "'";
                return Early::usage;
            }
            o->max_gap_given = true;
        } else if (text.compare(0, 5, "--crs") == 0 && option_value(argc, argv, &k, text, 5, &value)) {
            if (!read_crs(value, &o->crs)) {
                *bad = "--crs takes EPSG:N, not '" + value + "'";
                return Early::usage;
            }
        } else if ((text.compare(0, 8, "--output") == 0 && option_value(argc, argv, &k, text, 8, &value)) ||
                   (text.compare(0, 2, "-o") == 0 && text.size() > 2 && (value = text.substr(2), true)) ||
                   (text == "-o" && option_value(argc, argv, &k, text, 2, &value))) {
            o->output = value;
            o->output_given = true;
        } else if (text == "--max-gap" || text == "--crs" || text == "--output" || text == "-o") {
            *bad = "option '" + text + "' needs a value";
            return Early::usage;
        } else {
            *bad = "invalid option '" + text + "'";
            return Early::usage;
        }
    }
    return Early::none;
}

int run(int argc, char **argv)
{
    Options o;
    std::string bad;
    switch (read_options(argc, argv, &o, &bad)) {
    case Early::help: std::fputs(usage_text, stdout); return exit_ok;
    case Early::version: std::printf("velmora-traj %s\n", VELMORA_TRAJ_VERSION); return exit_ok;
    case Early::usage: return usage_error(bad);
    case Early::none: break;
    }
    if (o.words.empty())
        return usage_error("no command given");
    const std::string command = o.words[0];
    const std::vector<std::string> files(o.words.begin() + 1, o.words.end());
    if (command != "info" && command != "check" && command != "export")
        return usage_error("unknown command '" + command + "'");
    // Every command needs at least one file, even one that is a list.
    if (files.empty())
        return usage_error("no files given to " + command);
    // Options that do not fit the command are refused before any file is read.
    if (command != "check" && o.max_gap_given)
        return usage_error("--max-gap applies to check only");
    // A crs of 0 means --crs was not given, since read_crs accepts only positive codes.
    if (command != "export" && (o.output_given || o.crs != 0))
        return usage_error(std::string(o.output_given ? "-o" : "--crs") + " applies to export only");
    if (command == "info")
        return run_info(files, o.json);
    if (command == "check")
        return run_check(files, o.json, o.max_gap);
    // info and check have returned above, so only export reaches here.
    if (o.json)
        return usage_error("--json does not apply to export");
    if (!o.output_given)
        return usage_error("export needs an output file: -o OUT");
    const ExportFormat format = export_format_of(o.output);
    if (format == ExportFormat::unknown)
        return usage_error("the output's name must end in .csv, .geojson or .las: '" + o.output + "'");
    if (o.crs != 0 && format != ExportFormat::geojson)
        return usage_error("--crs applies to .geojson output only");
    return run_export(files, o.output, o.crs);
}

}  // namespace

int main(int argc, char **argv)
{
    open_standard_descriptors();
    const int status = run(argc, argv);
    // Cleared so that an errno left over from the run is not reported. A report lost in the final
    // flush returns 2 over the command's own status, with EIO when ferror set no errno.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int error = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "velmora-traj: cannot write the report: %s\n", std::strerror(error));
        return exit_refused;
    }
    return status;
}
