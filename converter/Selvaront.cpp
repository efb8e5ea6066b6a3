// Selvaront: converts binary trajectory files to ASCII lines of
// X Y Z T [ID], one file or every file named in a list.

#include "line_writer.h"
#include "trajectory.h"

#include "VELMORA_LiDAR.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

// The command synopsis.
static void usage()
{
    std::printf("\nUsage:\n");
    std::printf("Selvaront.exe <trajectory file name [*.trj] | list of files[.asc or .txt]>\n");
    std::printf("              <ASCII output file name [.asc or .txt]>\n");
    std::printf("              <Output Type [1: X Y Z T, 2: X Y Z T ID]>\n");
}

// The decimal conversion of atoi, without its undefined overflow: a value
// outside int that merely wraps to 1 or 2 must not be taken for one.
static int output_type(const char *arg)
{
    const long value = std::strtol(arg, nullptr, 10);
    return value < INT_MIN || value > INT_MAX ? 0 : int(value);
}

// One trajectory file, or a list of trajectory files, by the input's extension.
enum class RunMode { single_trajectory, file_list };

static bool same_file(const char *a, const char *b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Whether a listed name is the output: the same file, or, for an output not
// created yet, the path where it will be (a link to it counts).
static bool names_the_output(const char *name, const char *output)
{
    if (same_file(name, output))
        return true;
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(output, ec)) && std::filesystem::exists(output, ec))
        return false;
    const auto where = [&ec](const char *path) {
        return std::filesystem::weakly_canonical(std::filesystem::absolute(file_final_target(path), ec), ec);
    };
    const std::filesystem::path listed = where(name), out = where(output);
    return !ec && listed == out;
}

// Ends a failed run: its lines are left nowhere. A temporary file is
// removed, an output written in place is left empty.
static int fail_run(LineWriter *w, OutputFile *out)
{
    output_abandon(out);
    w->out = nullptr;
    return -1;
}

static int report_write_failure(LineWriter *w, OutputFile *out, const char *output)
{
    fail_run(w, out);
    std::printf("\nFailed to write to file %s\n", output);
    return -1;
}

// Ends the conversion of one file, -1 after its failure has been reported.
static int finish_file(TrajResult result, LineWriter *w, OutputFile *out, const char *output)
{
    switch (result) {
    case TrajResult::converted: return 0;
    case TrajResult::open_failed: usage(); return fail_run(w, out);
    case TrajResult::refused: return fail_run(w, out);
    case TrajResult::write_failed: return report_write_failure(w, out, output);
    }
    return -1;
}

// The names of a list, each ended by a NUL, in one buffer: a list costs the
// memory of its names.
struct ListedNames {
    std::vector<char> bytes;
    size_t count = 0;
};

static int convert_list(const ListedNames &names, LineShape shape, LineWriter *w, OutputFile *out,
                        const char *output)
{
    const char *name = names.bytes.data();
    for (size_t k = 0; k < names.count; ++k, name += std::strlen(name) + 1) {
        // Checked before the output was opened too; checked again in case a
        // listed link has come to lead to it since.
        if (names_the_output(name, output)) {
            error_msg(3, name);
            return fail_run(w, out);
        }
        if (finish_file(convert_trajectory(name, shape, w), w, out, output) != 0)
            return -1;
    }
    return 0;
}

// What the input checks found before the output is touched.
enum class InputFault {
    none,
    missing,          // the input, the list or a listed file cannot be opened
    not_regular,      // one of them is a folder, FIFO, socket or device
    bad_header,       // a trajectory header fails its checks
    list_unreadable,  // a read error before the end of the list, or a list too large to hold
    name_too_long,    // a listed name does not fit 79 characters
    listed_output     // a listed name is the output file
};

struct Input {
    InputFault fault = InputFault::none;
    std::string faulty;              // the name the fault is about
    TrajHeaderCheck header{};            // the failed header check
    FILE *trajectory = nullptr;      // single-file mode: the opened input
    ListedNames names;               // list mode: every listed name
};

static InputFault fault_of(FileOpen why)
{
    return why == FileOpen::not_regular ? InputFault::not_regular : InputFault::missing;
}

// Opens a trajectory file and checks its header; on a fault the file is
// closed and the fault set.
static FILE *open_checked_trajectory(const char *name, Input *in)
{
    FileOpen why;
    FILE *f = open_regular_file(name, "rb", &why);
    if (f == nullptr) {
        in->fault = fault_of(why);
        in->faulty = name;
        return nullptr;
    }
    in->header = traj_check_header(f);
    if (in->header.verdict != TrajHeaderVerdict::fits) {
        std::fclose(f);
        in->fault = InputFault::bad_header;
        in->faulty = name;
        return nullptr;
    }
    return f;
}

static Input open_trajectory_input(const char *input)
{
    Input in;
    in.trajectory = open_checked_trajectory(input, &in);
    return in;
}

// Reads the white-space or NUL separated names of the whole list; false when it
// cannot be read to its end (a read error is never taken for the end of the
// list) or cannot be held in memory. Names longer than 79 characters are
// kept whole so that they can be refused by name.
static bool read_listed_names(FILE *flist, ListedNames *names)
{
    try {
        struct stat st;
        if (fstat(fileno(flist), &st) == 0 && st.st_size > 0)
            names->bytes.reserve(size_t(st.st_size) + 1);
        char chunk[65536];
        size_t n;
        bool in_name = false;
        while ((n = std::fread(chunk, 1, sizeof chunk, flist)) > 0) {
            for (size_t k = 0; k < n; ++k) {
                const char c = chunk[k];
                // A NUL separates names as white space does (find -print0).
                const bool space = c == '\0' || std::isspace(static_cast<unsigned char>(c)) != 0;
                if (!space)
                    names->bytes.push_back(c);
                else if (in_name)
                    names->bytes.push_back('\0');
                names->count += in_name && space;
                in_name = !space;
            }
        }
        if (in_name) {
            names->bytes.push_back('\0');
            ++names->count;
        }
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return std::feof(flist) && !std::ferror(flist);
}

// Reads the list whole and checks every name in it, first fault first: its
// length, that it is not the output, and that it opens as a regular file
// whose header passes its checks.
static Input read_list_input(const char *list, const char *output)
{
    Input in;
    FileOpen why;
    FILE *flist = open_regular_file(list, "r", &why);
    if (flist == nullptr) {
        in.fault = fault_of(why);
        in.faulty = list;
        return in;
    }
    const bool whole = read_listed_names(flist, &in.names);
    std::fclose(flist);
    if (!whole) {
        in.names = ListedNames{};
        in.fault = InputFault::list_unreadable;
        in.faulty = list;
        return in;
    }
    const char *name = in.names.bytes.data();
    for (size_t k = 0; k < in.names.count && in.fault == InputFault::none; ++k, name += std::strlen(name) + 1) {
        if (std::strlen(name) > 79) {
            in.fault = InputFault::name_too_long;
            in.faulty = name;
        } else if (names_the_output(name, output)) {
            in.fault = InputFault::listed_output;
            in.faulty = name;
        } else if (FILE *f = open_checked_trajectory(name, &in)) {
            std::fclose(f);
        }
    }
    return in;
}

static void report_input_fault(const Input &in, const char *list)
{
    const char *name = in.faulty.c_str();
    switch (in.fault) {
    case InputFault::none: break;
    case InputFault::missing:
        report_input_refusal(name, FileOpen::missing);
        usage();
        break;
    case InputFault::not_regular: report_input_refusal(name, FileOpen::not_regular); break;
    case InputFault::bad_header: report_header_refusal(name, in.header); break;
    case InputFault::list_unreadable: std::printf("\nFailed to read list file %s\n", name); break;
    case InputFault::name_too_long:
        std::printf("\nFile name %s in list %s is longer than 79 characters\n", name, list);
        break;
    case InputFault::listed_output: error_msg(3, name); break;
    }
}

// Whether the output could be opened for writing, found out without creating
// or truncating it: a refused input must leave the output as it was, yet an
// output that cannot be written is still the first thing reported.
static bool output_could_be_opened(const char *output)
{
    if (output_is_console(output))
        return false;
    const int fd = open(output, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno != ENOENT)
        return false;
    // A missing output would be created in the folder its name leads to.
    std::filesystem::path folder = std::filesystem::path(file_final_target(output)).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Opens the output and its stdio stream: a temporary file beside it, or the
// output itself where its folder or a rename will not have one, never the
// console. False, with nothing left open or created, when it cannot be.
static bool open_output(const char *output, OutputFile *out, FILE **stream)
{
    OutputPolicy policy;
    policy.console = OutputConsole::refused;
    policy.in_place_fallback = true;
    if (output_open(output, policy, out).fault != OutputFault::none)
        return false;
    *stream = output_stdio(out);
    if (*stream == nullptr)
        output_abandon(out);
    return *stream != nullptr;
}

static void report_unopenable_output(const char *output)
{
    std::printf("Failed to open file %s for writing\n", output);
    usage();
}

// Refuses a wrong number of arguments, after the banner. True when refused.
static bool refused_argument_count(int argc)
{
    if (argc == 4)
        return false;
    credits();
    if (argc != 1)
        std::printf("\nWrong number of arguments\n");
    usage();
    return true;
}

// The run's mode by the input's extension; false, reported, for another one.
static bool run_mode_of(const char *input, RunMode *mode)
{
    if (check_file_extension(input, "asc") == 0 || check_file_extension(input, "txt") == 0) {
        *mode = RunMode::file_list;
        return true;
    }
    if (check_file_extension(input, "trj") == 0) {
        *mode = RunMode::single_trajectory;
        return true;
    }
    std::printf("Trajectory file name extension should either be 'trj', 'asc', or 'txt'\n");
    usage();
    return false;
}

// The output's name: a text extension, and never the input itself, which
// opening the output would truncate. False, reported, when refused.
static bool output_name_accepted(const char *input, const char *output)
{
    if (check_file_extension(output, "asc") != 0 && check_file_extension(output, "txt") != 0) {
        std::printf("Output file should have 'asc' or 'txt' extension\n");
        usage();
        return false;
    }
    if (same_file(input, output)) {
        error_msg(3, output);
        return false;
    }
    return true;
}

// Reports a refused input, unless the output could not have been opened
// anyway: that is reported first.
static int refuse_input(const Input &in, const char *input, const char *output)
{
    if (output_could_be_opened(output))
        report_input_fault(in, input);
    else
        report_unopenable_output(output);
    return -1;
}

// Opens the output and the writer's buffer; false, reported, with nothing
// left open or created, when either cannot be had.
static bool open_output_and_buffer(const char *input, const char *output, OutputFile *out, FILE **stream,
                                   std::unique_ptr<char[]> *buffer)
{
    output_clean_up_on_signals(OutputSizeLimit::ends_the_run);
    if (!open_output(output, out, stream)) {
        report_unopenable_output(output);
        return false;
    }
    buffer->reset(new (std::nothrow) char[kWriterBytes]);
    if (!*buffer) {
        std::printf("\nCannot allocate memory for header of file %s\n", input);
        output_abandon(out);
        return false;
    }
    return true;
}

// Converts the checked input into the writer's lines; -1 after a failure
// has been reported. A single trajectory always has its ID column.
static int convert_input(RunMode mode, const char *input, const Input &in, int output_flag, LineWriter *w,
                         OutputFile *out, const char *output)
{
    if (mode == RunMode::single_trajectory)
        return finish_file(convert_open_trajectory(input, in.trajectory, LineShape::xyzt8_id, w), w, out, output);
    return convert_list(in.names, output_flag == 1 ? LineShape::xyzt : LineShape::xyzt_id, w, out, output);
}

// Writes the last lines and puts the output in place.
static int commit_output(LineWriter *w, OutputFile *out, const char *output)
{
    if (!flush_lines(w))
        return report_write_failure(w, out, output);
    w->out = nullptr;
    if (output_commit(out).fault != OutputFault::none) {
        std::printf("\nFailed to write to file %s\n", output);
        return -1;
    }
    std::printf("\n\n");
    return 0;
}

int main(int argc, char **argv)
{
    open_standard_descriptors();
    if (refused_argument_count(argc))
        return -1;
    const char *input = argv[1];
    const char *output = argv[2];
    const int OutputFlag = output_type(argv[3]);
    if (OutputFlag != 1 && OutputFlag != 2) {
        std::printf("Output Type should be either 1 or 2\n");
        return -1;
    }
    RunMode mode;
    if (!run_mode_of(input, &mode))
        return -1;
    credits();
    if (!output_name_accepted(input, output))
        return -1;
    // The input, and every name of a list, are checked before the output is
    // created or truncated: a refused run leaves the output as it was.
    Input in = mode == RunMode::single_trajectory ? open_trajectory_input(input) : read_list_input(input, output);
    if (in.fault != InputFault::none)
        return refuse_input(in, input, output);
    OutputFile out;
    FILE *stream = nullptr;
    std::unique_ptr<char[]> buffer;
    if (!open_output_and_buffer(input, output, &out, &stream, &buffer)) {
        if (in.trajectory != nullptr)
            std::fclose(in.trajectory);
        return -1;
    }
    LineWriter w{stream, buffer.get(), 0, false};
    w.write_behind = out.way == OutputWay::replace;
    if (convert_input(mode, input, in, OutputFlag, &w, &out, output) != 0)
        return -1;
    return commit_output(&w, &out, output);
}
