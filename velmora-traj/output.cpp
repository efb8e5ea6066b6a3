// Outputs written beside their target and renamed over it.
#include "output.h"

#include "VELMORA_LiDAR.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

// The signals this file takes over. SignalsHeld blocks all three, and the handler runs with all
// three masked, so they share one list.
const int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file a signal handler removes: a fixed buffer, as the
// handler may only make async-signal-safe calls.
char temp_to_remove[PATH_MAX];
volatile sig_atomic_t temp_is_set = 0;

// Runs on a cleanup signal. It removes the temporary file if a name is set, restores the default
// action and raises the signal again, so the process still ends by that signal.
extern "C" void remove_temp_and_reraise(int sig)
{
    if (temp_is_set)
        unlink(temp_to_remove);
    signal(sig, SIG_DFL);
    raise(sig);
}

// Signals held while the temporary file's name is set or cleared.
struct SignalsHeld {
    sigset_t old;
    // Blocks the cleanup signals and keeps the earlier mask, which the destructor restores. While
    // it lives, the handler never sees temp_to_remove half copied or temp_is_set out of step with
    // the file on disk.
    SignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : cleanup_signals)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &old);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

bool same_file(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string errno_text(const std::string &what) { return what + ": " + std::strerror(errno); }

}  // namespace

void output_remove_on_signals()
{
    for (const int sig : cleanup_signals) {
        struct sigaction was;
        // An ignored signal stays ignored, and a signal whose action cannot be read is left alone.
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = remove_temp_and_reraise;
        sigemptyset(&now.sa_mask);
        // Every cleanup signal is blocked while the handler runs, so a second one cannot interrupt
        // its unlink.
        for (const int other : cleanup_signals)
            sigaddset(&now.sa_mask, other);
        sigaction(sig, &now, nullptr);
    }
}

bool output_open(const std::string &name, const std::vector<std::string> &inputs, Output *out, std::string *reason)
{
    out->target = file_final_target(name);
    struct stat target;
    if (stat(out->target.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) {
            *reason = "the output " + name + " is a folder";
            return false;
        }
        // Comparing device and inode catches an input reached through another path or a link,
        // which comparing names would miss.
        for (const std::string &input : inputs) {
            struct stat in;
            if (stat(input.c_str(), &in) == 0 && same_file(in, target)) {
                *reason = "the output " + name + " is the input " + input;
                return false;
            }
        }
    }
    std::string pattern = file_temporary_pattern(out->target);
    // The pattern and its NUL must fit the fixed buffer the handler reads.
    if (pattern.size() >= sizeof temp_to_remove) {
        *reason = "the output's name is too long";
        return false;
    }
    SignalsHeld held;
    // The name is handed to the handler only once mkostemp has created the file, and with signals
    // held.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *reason = errno_text("cannot create a temporary file beside " + out->target);
        return false;
    }
    std::memcpy(temp_to_remove, pattern.c_str(), pattern.size() + 1);
    temp_is_set = 1;
    out->temp = pattern;
    // A new file gets the mode any new file gets (umask), not mkostemp's 0600.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        // The mode matters least; the data are kept.
    }
    out->f = fdopen(fd, "wb");
    if (out->f == nullptr) {
        *reason = errno_text("cannot write " + out->temp);
        close(fd);
        output_discard(out);
        return false;
    }
    return true;
}

bool output_commit(Output *out, std::string *reason)
{
    errno = 0;
    // Each step runs only if the one before succeeded; fsync makes the data durable before the
    // rename makes them visible.
    const bool flushed = std::fflush(out->f) == 0 && std::ferror(out->f) == 0 && fsync(fileno(out->f)) == 0;
    // Taken before fclose can change errno. EIO covers a failing step that set no errno, such as
    // ferror for an error seen by an earlier write.
    const int error = errno != 0 ? errno : EIO;
    const bool closed = std::fclose(out->f) == 0;
    out->f = nullptr;
    if (!flushed || !closed) {
        errno = flushed ? errno : error;
        *reason = errno_text("cannot write " + out->target);
        output_discard(out);
        return false;
    }
    {
        SignalsHeld held;
        // The rename and the clearing of the name happen with signals held, so the handler cannot
        // unlink a file that has just become the target.
        if (rename(out->temp.c_str(), out->target.c_str()) != 0) {
            *reason = errno_text("cannot rename the output onto " + out->target);
            unlink(out->temp.c_str());
            temp_is_set = 0;
            out->temp.clear();
            return false;
        }
        temp_is_set = 0;
        out->temp.clear();
    }
    file_flush_folder(file_folder_of(out->target));
    return true;
}

void output_discard(Output *out)
{
    if (out->f != nullptr)
        std::fclose(out->f);
    out->f = nullptr;
    // Nothing is left to remove once the file was committed or discarded, or when none was
    // created.
    if (out->temp.empty())
        return;
    SignalsHeld held;
    unlink(out->temp.c_str());
    temp_is_set = 0;
    out->temp.clear();
}
