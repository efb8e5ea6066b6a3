// Selvaront: converts binary trajectory files to ASCII lines of
// X Y Z T [ID], one file or every file named in a list.
#include "Selvaront.h"

#include "VELMORA_LiDAR.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

void usage()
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

static bool same_file(const char *a, const char *b)
{
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Reads the next white-space separated name from the list. Returns false at
// the end of the list; a name longer than 79 characters is returned whole so
// that it can be refused by name.
static bool next_listed_name(FILE *flist, std::string &name)
{
    name.clear();
    int c;
    while ((c = std::fgetc(flist)) != EOF && std::isspace(c))
        ;
    while (c != EOF && !std::isspace(c)) {
        name.push_back(char(c));
        c = std::fgetc(flist);
    }
    return !name.empty();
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

// Converts one trajectory file; -1 after its failure has been reported.
static int convert_one(const char *name, LineShape shape, LineWriter *w, const char *output)
{
    switch (convert_trajectory(name, shape, w)) {
    case traj_converted: return 0;
    case traj_open_failed: usage(); return fail_after_output(w);
    case traj_refused: return fail_after_output(w);
    case traj_write_failed: return report_write_failure(w, output);
    }
    return -1;
}

static int convert_list(const char *list, LineShape shape, LineWriter *w, const char *output)
{
    FILE *flist = std::fopen(list, "r");
    if (flist == nullptr) {
        std::printf("Failed to open required file %s for reading\n", list);
        usage();
        return fail_after_output(w);
    }
    std::string trjfilename;
    int status = 0;
    while (status == 0 && next_listed_name(flist, trjfilename)) {
        const char *name = trjfilename.c_str();
        if (trjfilename.size() > 79) {
            std::printf("\nFile name %s in list %s is longer than 79 characters\n", name, list);
            status = fail_after_output(w);
        } else if (same_file(name, output)) {
            error_msg(3, name);
            status = fail_after_output(w);
        } else {
            status = convert_one(name, shape, w, output);
        }
    }
    std::fclose(flist);
    return status;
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

    int List;
    if (check_file_extension(input, "asc") == 0 || check_file_extension(input, "txt") == 0) {
        List = 0;
    } else if (check_file_extension(input, "trj") == 0) {
        List = -1;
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
    FILE *fout = std::fopen(output, "w");
    if (fout == nullptr) {
        std::printf("Failed to open file %s for writing\n", output);
        usage();
        return -1;
    }
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kWriterBytes]);
    if (!buffer) {
        std::printf("\nCannot allocate memory for header of file %s\n", input);
        std::fclose(fout);
        return -1;
    }
    LineWriter w{fout, buffer.get(), 0, false};

    int status;
    if (List == -1)
        status = convert_one(input, line_xyzt8_id, &w, output);
    else
        status = convert_list(input, OutputFlag == 1 ? line_xyzt : line_xyzt_id, &w, output);
    if (status != 0)
        return -1;

    if (!close_output(&w)) {
        std::printf("\nFailed to write to file %s\n", output);
        return -1;
    }
    std::printf("\n\n");
    return 0;
}
