/*
 * Starts programs as child processes for the tests and collects what they print, with file, folder
 * and user helpers beside. start_program forks, prepares the child (default signal dispositions,
 * no core dumps, an empty signal mask, stdin from /dev/null, an optional valgrind wrapper, the
 * working folder and extra environment) and returns the pid with the read ends of the stdout and
 * stderr pipes. finish_program must follow it: it drains both pipes to end of file before reaping,
 * so a child blocked on a full pipe can still finish. run_program does the two in one call.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Polls both pipes together, so a child filling one pipe while the other is being read cannot
// stall either side; a read of 0 or an error closes that pipe, and the loop ends once both are
// closed.
void drain(int out_fd, int err_fd, std::string &out, std::string &err)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string *sinks[2] = {&out, &err};
    int open_count = 2;
    char chunk[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0)
                continue;
            const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
            if (n > 0) {
                sinks[k]->append(chunk, size_t(n));
            } else {
                close(fds[k].fd);
                // poll skips entries with a negative descriptor, so a closed pipe reports no more
                // events.
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

RunningProgram start_program(const std::vector<std::string> &argv, const std::string &cwd,
                             const std::vector<std::string> &env)
{
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::vector<char *> args;
        // SELVARONT_TEST_VALGRIND names a valgrind executable: the program
        // then runs under memcheck, which reports on stderr and makes the
        // exit status 99 on any memory error or definite or indirect leak.
        const char *valgrind = std::getenv("SELVARONT_TEST_VALGRIND");
        static const char *const memcheck[] = {
            "--error-exitcode=99", "--leak-check=full", "--show-leak-kinds=definite,indirect",
            "--errors-for-leak-kinds=definite,indirect", "-q"};
        if (valgrind != nullptr && *valgrind != '\0') {
            args.push_back(const_cast<char *>(valgrind));
            for (const char *option : memcheck)
                args.push_back(const_cast<char *>(option));
        }
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        // Ignored dispositions survive execv, so a signal the test runner ignores is reset here
        // and can still end the program.
        for (const int sig : {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
                              SIGXFSZ, SIGVTALRM, SIGPROF})
            signal(sig, SIG_DFL);
        // A run ended by a signal whose default action dumps core leaves none.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        sigset_t none;
        sigemptyset(&none);
        // The signal mask also survives execv; clearing it lets blocked signals reach the program.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        // The distinct codes 126 (chdir failed), 125 (bad or unset environment entry) and 127
        // (execv failed) tell setup failures apart; ordinary_user_wrap reads 126 and 127 as the
        // program not being runnable.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0)
            _exit(126);
        for (const std::string &entry : env) {
            const size_t eq = entry.find('=');
            if (eq == std::string::npos || setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1) != 0)
                _exit(125);
        }
        // execv does not search PATH, so args[0] (the valgrind executable when set, otherwise
        // argv[0]) must be a path.
        execv(args[0], args.data());
        _exit(127);
    }
    // The parent drops its write ends so drain sees end of file once the child side closes them.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {pid, out_pipe[0], err_pipe[0]};
}

RunResult finish_program(const RunningProgram &program)
{
    RunResult result{"", "", -1};
    drain(program.out_fd, program.err_fd, result.out, result.err);
    int wstatus = 0;
    waitpid(program.pid, &wstatus, 0);
    // A child ended by a signal gets 128 plus its number, so one killed by SIGKILL (9) yields 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return result;
}

RunResult run_program(const std::vector<std::string> &argv, const std::string &cwd,
                      const std::vector<std::string> &env)
{
    return finish_program(start_program(argv, cwd, env));
}

std::vector<std::string> with_preload(std::vector<std::string> env, const std::string &library)
{
    env.push_back("LD_PRELOAD=" + library);
    const char *asan = std::getenv("ASAN_OPTIONS");
    // ASan checks that its runtime comes first in the link order; the preloaded library would fail
    // that check, so it is turned off while any options already set are kept.
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    return env;
}

std::string read_file(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void write_file(const std::filesystem::path &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Runs body in a forked child, as nobody when the tests run as root and as the current user
// otherwise, and returns what body returned, sent back through a pipe.
std::string run_as_ordinary_user(const std::function<std::string()> &body)
{
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() == 0 && nobody == nullptr)
        return "no ordinary user";
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
                               setuid(nobody->pw_uid) != 0))
            _exit(1);
        const std::string text = body();
        const bool written = write(fds[1], text.data(), text.size()) == ssize_t(text.size());
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    std::string text;
    char block[4096];
    // Reading to end of file before waitpid lets a long text pass even when it exceeds the pipe's
    // capacity.
    for (ssize_t n; (n = read(fds[0], block, sizeof block)) > 0;)
        text.append(block, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child failed (status " + std::to_string(status) + ")";
    return text;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "selvaront-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then names the created folder.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path, ec);
}

// Turns any text into a name made of letters, digits and underscores, as test parameter names must
// be: "a.trj" becomes "a_trj".
std::string test_name_of(std::string text)
{
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}
