// Selvaront: converts binary trajectory files to ASCII lines of
// X Y Z T [ID], one file or every file named in a list.

#include "trajectory.h"

#include "VELMORA_LiDAR.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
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

// Writes out what is buffered and closes the output; false when either failed.
static bool close_output(LineWriter *w)
{
    const bool flushed = flush_lines(w);
    const bool closed = std::fclose(w->out) == 0;
    w->out = nullptr;
    return flushed && closed;
}

static int fail_after_output(LineWriter *w)
{
    close_output(w);
    return -1;
}

static int report_write_failure(LineWriter *w, const char *output)
{
    close_output(w);
    std::printf("\nFailed to write to file %s\n", output);
    return -1;
}

// Ends the conversion of one file, -1 after its failure has been reported.
// A refused file takes back its lines, whatever has been written out.
static int finish_file(TrajResult result, uint64_t mark, LineWriter *w, const char *output)
{
    switch (result) {
    case TrajResult::converted: return 0;
    case TrajResult::open_failed: usage(); return fail_after_output(w);
    case TrajResult::refused: discard_lines_since(w, mark); return fail_after_output(w);
    case TrajResult::write_failed: return report_write_failure(w, output);
    }
    return -1;
}

static int convert_list(const std::vector<std::string> &names, LineShape shape, LineWriter *w,
                        const char *output)
{
    for (const std::string &listed : names) {
        const char *name = listed.c_str();
        // Checked before the output existed too; a link that resolves to the
        // output only now that it has been created is caught here.
        if (same_file(name, output)) {
            error_msg(3, name);
            return fail_after_output(w);
        }
        const uint64_t mark = lines_mark(w);
        if (finish_file(convert_trajectory(name, shape, w), mark, w, output) != 0)
            return -1;
    }
    return 0;
}

// What the input checks found before the output is touched.
enum class InputFault {
    none,
    missing,          // the input or list cannot be opened
    not_regular,      // the input or list is a folder, FIFO, socket or device
    list_unreadable,  // a read error before the end of the list
    name_too_long,    // a listed name does not fit 79 characters
    listed_output     // a listed name is the output file
};

struct Input {
    InputFault fault = InputFault::none;
    std::string faulty;              // the name the fault is about
    FILE *trajectory = nullptr;      // single-file mode: the opened input
    std::vector<std::string> names;  // list mode: every listed name
};

static InputFault fault_of(InputOpen why)
{
    return why == InputOpen::not_regular ? InputFault::not_regular : InputFault::missing;
}

// Reads the whole list; false when it cannot be read to its end, so that a
// read error is never taken for the end of the list.
static bool read_list_text(FILE *flist, std::string &text)
{
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, flist)) > 0)
        text.append(chunk, n);
    return std::feof(flist) && !std::ferror(flist);
}

// The white-space separated names of a list, longer ones than 79 characters
// kept whole so that they can be refused by name.
static std::vector<std::string> listed_names(const std::string &text)
{
    std::vector<std::string> names;
    std::string name;
    for (const char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            name.push_back(c);
        } else if (!name.empty()) {
            names.push_back(name);
            name.clear();
        }
    }
    if (!name.empty())
        names.push_back(name);
    return names;
}

static Input open_trajectory_input(const char *input)
{
    Input in;
    InputOpen why;
    in.trajectory = open_regular_file(input, "rb", &why);
    if (in.trajectory == nullptr) {
        in.fault = fault_of(why);
        in.faulty = input;
    }
    return in;
}

// Reads the list whole and checks every name in it, first fault first.
static Input read_list_input(const char *list, const char *output)
{
    Input in;
    InputOpen why;
    FILE *flist = open_regular_file(list, "r", &why);
    if (flist == nullptr) {
        in.fault = fault_of(why);
        in.faulty = list;
        return in;
    }
    std::string text;
    const bool whole = read_list_text(flist, text);
    std::fclose(flist);
    if (!whole) {
        in.fault = InputFault::list_unreadable;
        in.faulty = list;
        return in;
    }
    in.names = listed_names(text);
    for (const std::string &name : in.names) {
        if (name.size() > 79)
            in.fault = InputFault::name_too_long;
        else if (same_file(name.c_str(), output))
            in.fault = InputFault::listed_output;
        if (in.fault != InputFault::none) {
            in.faulty = name;
            break;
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
        report_input_refusal(name, InputOpen::missing);
        usage();
        break;
    case InputFault::not_regular: report_input_refusal(name, InputOpen::not_regular); break;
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
    const int fd = open(output, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno == ENXIO)
        return true;  // a FIFO that nobody reads yet
    if (errno != ENOENT)
        return false;
    // A missing output would be created in its folder.
    std::filesystem::path folder = std::filesystem::path(output).parent_path();
    if (folder.empty())
        folder = ".";
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) && access(folder.c_str(), W_OK | X_OK) == 0;
}

static void report_unopenable_output(const char *output)
{
    std::printf("Failed to open file %s for writing\n", output);
    usage();
}

int main(int argc, char **argv)
{
    if (argc == 1) {
        credits();
        usage();
        return -1;
    }
    if (argc != 4) {
        credits();
        std::printf("\nWrong number of arguments\n");
        usage();
        return -1;
    }
    const char *input = argv[1];
    const char *output = argv[2];
    const int OutputFlag = output_type(argv[3]);
    if (OutputFlag != 1 && OutputFlag != 2) {
        std::printf("Output Type should be either 1 or 2\n");
        return -1;
    }

    RunMode mode;
    if (check_file_extension(input, "asc") == 0 || check_file_extension(input, "txt") == 0) {
        mode = RunMode::file_list;
    } else if (check_file_extension(input, "trj") == 0) {
        mode = RunMode::single_trajectory;
    } else {
        std::printf("Trajectory file name extension should either be 'trj', 'asc', or 'txt'\n");
        usage();
        return -1;
    }

    credits();

    if (check_file_extension(output, "asc") != 0 && check_file_extension(output, "txt") != 0) {
        std::printf("Output file should have 'asc' or 'txt' extension\n");
        usage();
        return -1;
    }
    // Opening the output truncates it: never when it is the input itself.
    if (same_file(input, output)) {
        error_msg(3, output);
        return -1;
    }
    // The input, and every name of a list, are checked before the output is
    // created or truncated: a refused run leaves the output as it was.
    Input in = mode == RunMode::single_trajectory ? open_trajectory_input(input) : read_list_input(input, output);
    if (in.fault != InputFault::none) {
        if (output_could_be_opened(output))
            report_input_fault(in, input);
        else
            report_unopenable_output(output);
        return -1;
    }
    FILE *fout = std::fopen(output, "w");
    if (fout == nullptr) {
        report_unopenable_output(output);
        if (in.trajectory != nullptr)
            std::fclose(in.trajectory);
        return -1;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kWriterBytes]);
    if (!buffer) {
        std::printf("\nCannot allocate memory for header of file %s\n", input);
        std::fclose(fout);
        if (in.trajectory != nullptr)
            std::fclose(in.trajectory);
        return -1;
    }
    LineWriter w{fout, buffer.get(), 0, false};

    int status;
    if (mode == RunMode::single_trajectory)
        status = finish_file(convert_open_trajectory(input, in.trajectory, LineShape::xyzt8_id, &w), 0, &w, output);
    else
        status = convert_list(in.names, OutputFlag == 1 ? LineShape::xyzt : LineShape::xyzt_id, &w, output);
    if (status != 0)
        return -1;

    if (!close_output(&w)) {
        std::printf("\nFailed to write to file %s\n", output);
        return -1;
    }
    std::printf("\n\n");
    return 0;
}
