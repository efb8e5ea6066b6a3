// Helpers shared by the tests: running a program, files, temporary folders.
#ifndef TEST_SUPPORT_H
#define TEST_SUPPORT_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct RunResult {
    std::string out;  // everything the program wrote on standard output
    std::string err;  // and on the error stream
    int status;       // exit status as the shell sees it (255 for -1), 128+N for signal N
};

// Runs argv[0] with the given arguments in cwd (the current folder when
// empty), with env's "NAME=value" entries added to the environment.
RunResult run_program(const std::vector<std::string> &argv, const std::string &cwd = "",
                      const std::vector<std::string> &env = {});

// A program started and not waited for yet: its pid, and the read ends of
// its standard output and error.
struct RunningProgram {
    pid_t pid;
    int out_fd;
    int err_fd;
};

// Starts a program as run_program does, without waiting for it. Both start
// with the terminating signals (HUP, INT, QUIT, PIPE, ALRM, TERM, USR1,
// USR2, XCPU, XFSZ, VTALRM, PROF) at their default actions and unblocked,
// whatever the test runner's were, and dump no core. Its output is read by finish_program, so
// it may print no more than a pipe holds before then.
RunningProgram start_program(const std::vector<std::string> &argv, const std::string &cwd = "",
                             const std::vector<std::string> &env = {});

// Reads a started program's output to its end and waits for it.
RunResult finish_program(const RunningProgram &program);

// env with the fault library preloaded (see fault_preload.cpp), and what an
// AddressSanitizer runtime needs to accept a library loaded ahead of it.
std::vector<std::string> with_preload(std::vector<std::string> env, const std::string &library);

// Runs `body` in a child process, as the ordinary user nobody when the
// tests run as root (so that permissions hold as for any user), and gives
// back the text it returned; "no ordinary user" when there is none.
std::string run_as_ordinary_user(const std::function<std::string()> &body);

std::string read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, const std::string &bytes);

// A name for a parameterised test from a file name or other text: every
// character but letters and digits becomes '_'.
std::string test_name_of(std::string text);
// The bytes of a file read into a string, as the models take them.
inline const uint8_t *data_of(const std::string &bytes) { return reinterpret_cast<const uint8_t *>(bytes.data()); }

// A fresh folder, removed with its contents when the object goes.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::filesystem::path operator/(const std::string &name) const { return path / name; }
};

// Built with AddressSanitizer: its allocator stands in for malloc, and its
// shadow memory needs more address space than a tight limit leaves.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif

#endif
