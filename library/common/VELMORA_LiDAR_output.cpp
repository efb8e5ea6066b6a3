// Opening, writing, committing and abandoning an output file.
#include "VELMORA_LiDAR_output.h"

#include "VELMORA_LiDAR_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

const int kCleanupSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                               SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// What a signal handler cleans up: fixed storage, as the handler may only
// make async-signal-safe calls, and it may run on any thread. The temporary
// file to remove, and the descriptor of an output written in place, to be
// emptied.
char temp_to_remove[PATH_MAX];
std::atomic<bool> temp_is_set{false};
std::atomic<int> in_place_fd{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "read in a signal handler");

// An output written in place is emptied; other threads may still be writing
// to it, so its descriptor is first made to lead to /dev/null, and what they
// write from then on goes nowhere.
void empty_in_place_output(int fd)
{
    const int kept = dup(fd);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (kept >= 0 && null >= 0)
        dup2(null, fd);
    const int emptied = ftruncate(kept >= 0 ? kept : fd, 0);
    (void)emptied;  // nothing more can be done for it
}

extern "C" void clean_up_and_reraise(int sig)
{
    if (temp_is_set.load())
        unlink(temp_to_remove);
    const int fd = in_place_fd.load();
    if (fd >= 0)
        empty_in_place_output(fd);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, by default action, once the handler returns
}

sigset_t cleanup_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kCleanupSignals)
        sigaddset(&set, sig);
    return set;
}

// Signals held back while what the handler cleans up is set or cleared, so
// that no handler sees a file without its name or a name without its file.
struct CleanupSignalsHeld {
    sigset_t old;
    CleanupSignalsHeld()
    {
        const sigset_t held = cleanup_signals();
        pthread_sigmask(SIG_BLOCK, &held, &old);
    }
    ~CleanupSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old, nullptr); }
};

// Once the output is complete a signal no longer costs it: held from then
// on, never delivered, and the run ends as a success. Only the calling
// thread remains by then.
void hold_signals_until_exit()
{
    const sigset_t held = cleanup_signals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void release_held_signals()
{
    const sigset_t held = cleanup_signals();
    pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void watch_in_place(int fd)
{
    CleanupSignalsHeld held;
    in_place_fd = fd;
}

OutputStatus fault(OutputFault what, int error = 0)
{
    errno = error;
    return {what, error};
}

const OutputStatus kDone{};

bool failed(const OutputStatus &s) { return s.fault != OutputFault::none; }

// The permission bits a new file gets from open(..., 0666).
mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_the_input(const OutputPolicy &policy, const struct stat &st)
{
    struct stat input;
    return policy.input_fd >= 0 && fstat(policy.input_fd, &input) == 0 && same_file(input, st);
}

bool is_standard_output_file(const struct stat &st)
{
    struct stat console;
    return fstat(STDOUT_FILENO, &console) == 0 && same_file(console, st);
}

// Whether a failure to make a file in a folder is the folder's own: it may
// not be written, it is on a read-only file system, or the name is too long
// for it. No space, no inodes, a quota or no descriptors are not.
bool refused_by_the_folder(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

// Makes ".NAME.XXXXXX" beside the target with the given permission bits;
// -1 with errno when it cannot be made.
int make_temporary_file(OutputFile *out, mode_t mode)
{
    std::string pattern = file_temporary_pattern(out->target);
    if (pattern.size() >= sizeof temp_to_remove) {
        errno = ENAMETOOLONG;
        return -1;
    }
    CleanupSignalsHeld held;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::memcpy(temp_to_remove, pattern.c_str(), pattern.size() + 1);
    temp_is_set = true;
    out->temp = pattern;
    if (fchmod(fd, mode) != 0) {
        const int error = errno;
        close(fd);
        unlink(pattern.c_str());
        temp_is_set = false;
        out->temp.clear();
        errno = error;
        return -1;
    }
    return fd;
}

// Whether a file renamed over the target would be refused although the
// target may be written: it is mounted on its own (EBUSY: a bind mount),
// or it lies in a sticky folder and is neither the user's nor in the
// user's folder (EPERM; root may rename it all the same). 0 when not.
int rename_over_target_refused(const std::string &target, const struct stat &st)
{
    const std::string folder = file_folder_of(target);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0)
        return 0;  // making the temporary file will tell
    if (dir.st_dev != st.st_dev)
        return EBUSY;
    struct statx file_x, dir_x;
    if (statx(AT_FDCWD, target.c_str(), 0, STATX_MNT_ID, &file_x) == 0 &&
        statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &dir_x) == 0 &&
        (file_x.stx_mask & dir_x.stx_mask & STATX_MNT_ID) != 0 && file_x.stx_mnt_id != dir_x.stx_mnt_id)
        return EBUSY;
    const uid_t user = geteuid();
    return (dir.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user && dir.st_uid != user ? EPERM : 0;
}

// Takes the output for this run alone: a second run writing it in place
// waits until the first has ended. A file system without locks leaves it
// unlocked.
void lock_for_this_run(int fd)
{
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

// The target itself, locked before it is emptied; a signal from then on
// leaves it empty.
OutputStatus write_in_place(OutputFile *out, int fd)
{
    lock_for_this_run(fd);
    if (ftruncate(fd, 0) != 0) {
        const int error = errno;
        close(fd);
        return fault(OutputFault::not_writable, error);
    }
    out->fd = fd;
    out->way = OutputWay::in_place;
    watch_in_place(fd);
    return kDone;
}

OutputStatus as_stream(OutputFile *out, int fd)
{
    struct stat st;
    out->fd = fd;
    out->way = OutputWay::stream;
    out->is_standard_output = fstat(fd, &st) == 0 && is_standard_output_file(st);
    return kDone;
}

// A FIFO or device: opened without waiting for a FIFO's reader (one without
// is refused), then written with ordinary blocking writes.
OutputStatus open_directly(OutputFile *out)
{
    const int fd = open(out->target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fault(OutputFault::not_writable, errno);
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        return fault(OutputFault::not_writable, error);
    }
    return as_stream(out, fd);
}

// The descriptor that a name leads to through the process's own descriptor
// folder, for one step of its links: "/dev/fd/1" and "/proc/self/fd/1" both
// lie in /proc/PID/fd. -1 for any other name.
int descriptor_of_link(const std::string &path)
{
    const std::string base = file_base_name_of(path);
    if (base.empty() || base.find_first_not_of("0123456789") != std::string::npos || base.size() > 9)
        return -1;
    char folder[PATH_MAX];
    if (realpath(file_folder_of(path).c_str(), folder) == nullptr)
        return -1;
    const std::string own = "/proc/" + std::to_string(getpid());
    const std::string where = folder;
    const bool process_fds = where == own + "/fd";
    const bool thread_fds = where.starts_with(own + "/task/") && where.ends_with("/fd");
    return process_fds || thread_fds ? std::atoi(base.c_str()) : -1;
}

// The descriptor of the process a name leads to, following its links the
// way the system would (a link to /dev/stdout counts); -1 when it leads
// elsewhere.
int descriptor_named(const std::string &name)
{
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        const int fd = descriptor_of_link(path);
        if (fd >= 0)
            return fd;
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            return -1;
        const std::string to(link, size_t(n));
        path = to[0] == '/' ? to : file_folder_of(path) + "/" + to;
    }
    return -1;
}

// A descriptor of the process, written through a copy of it from where it
// stands: what it is open on is never replaced.
OutputStatus open_descriptor(int fd, const OutputPolicy &policy, OutputFile *out)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return fault(OutputFault::not_writable, EBADF);
    struct stat st;
    if (fstat(fd, &st) != 0)
        return fault(OutputFault::unusable, errno);
    if (is_the_input(policy, st))
        return fault(OutputFault::is_input);
    if ((flags & O_ACCMODE) == O_RDONLY)
        return fault(OutputFault::not_writable, EBADF);
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy < 0)
        return fault(OutputFault::not_writable, errno);
    return as_stream(out, copy);
}

// A regular file that exists: replaced through a temporary file, or, by
// policy, written in place where its folder or a rename will not have it.
OutputStatus open_existing(OutputFile *out, const struct stat &st)
{
    // An output the user may not write is refused, even where its folder
    // would take a new file.
    const int existing = open(out->target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (existing < 0)
        return fault(OutputFault::not_writable, errno);
    if (const int refused = rename_over_target_refused(out->target, st)) {
        if (out->in_place_fallback)
            return write_in_place(out, existing);
        close(existing);
        return fault(OutputFault::not_replaceable, refused);
    }
    const int temp = make_temporary_file(out, st.st_mode & 07777);
    const int error = errno;
    if (temp >= 0) {
        // The owner and group stay where the user may keep them; where
        // not, the new file is the user's, as any file they write.
        const int kept_owner = fchown(temp, st.st_uid, st.st_gid);
        (void)kept_owner;
        close(existing);
        out->fd = temp;
        out->way = OutputWay::replace;
        return kDone;
    }
    if (!out->in_place_fallback || !refused_by_the_folder(error)) {
        close(existing);
        return fault(OutputFault::no_temporary, error);
    }
    return write_in_place(out, existing);
}

// A name not made yet: a temporary file beside it, or, by policy, the new
// file itself where its folder takes no temporary file.
OutputStatus open_new(OutputFile *out)
{
    const int temp = make_temporary_file(out, new_file_mode());
    const int error = errno;
    if (temp >= 0) {
        out->fd = temp;
        out->way = OutputWay::replace;
        return kDone;
    }
    if (!out->in_place_fallback || !refused_by_the_folder(error))
        return fault(OutputFault::no_temporary, error);
    const int fd = open(out->target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    return fd < 0 ? fault(OutputFault::not_writable, errno) : write_in_place(out, fd);
}

OutputStatus open_target(const char *name, const OutputPolicy &policy, OutputFile *out)
{
    if (name[0] == '\0')
        return fault(OutputFault::empty_name);
    if (policy.console == OutputConsole::refused) {
        if (output_is_console(name))
            return fault(OutputFault::console);
    } else {
        const int fd = std::strcmp(name, "-") == 0 ? STDOUT_FILENO : descriptor_named(name);
        if (fd >= 0)
            return open_descriptor(fd, policy, out);
    }
    out->target = file_final_target(name);
    struct stat st;
    if (stat(out->target.c_str(), &st) != 0)
        return errno == ENOENT ? open_new(out) : fault(OutputFault::unusable, errno);
    if (is_the_input(policy, st))
        return fault(OutputFault::is_input);
    return S_ISREG(st.st_mode) ? open_existing(out, st) : open_directly(out);
}

void remove_temporary_file(OutputFile *out)
{
    if (out->temp.empty())
        return;
    CleanupSignalsHeld held;
    unlink(out->temp.c_str());
    temp_is_set = false;
    out->temp.clear();
}

// Closes the stream or descriptor; false when closing reports a failure.
bool close_output(OutputFile *out)
{
    const bool closed = out->stream != nullptr ? std::fclose(out->stream) == 0 : close(out->fd) == 0;
    out->stream = nullptr;
    out->fd = -1;
    return closed;
}

bool copy_bytes(int from, int to)
{
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(from, chunk, sizeof chunk);
        if (n == 0)
            return true;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!file_write_all(to, chunk, size_t(n)))
            return false;
    }
}

// Where the rename was refused after all, the complete temporary file is
// copied into the target in place, as a run that writes in place would have
// written it: locked, emptied, and left empty by a failure or a signal.
// Called with the signals held; returns with them held.
OutputStatus copy_into_target(OutputFile *out)
{
    const int from = open(out->temp.c_str(), O_RDONLY | O_CLOEXEC);
    const int to = open(out->target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    bool ok = from >= 0 && to >= 0;
    if (ok) {
        lock_for_this_run(to);
        ok = ftruncate(to, 0) == 0;
    }
    if (ok) {
        watch_in_place(to);
        release_held_signals();
        ok = copy_bytes(from, to) && fsync(to) == 0;
        hold_signals_until_exit();
        if (!ok) {
            const int error = errno;
            const int emptied = ftruncate(to, 0);
            (void)emptied;
            errno = error;
        }
        in_place_fd = -1;
    }
    const int error = errno;
    if (from >= 0)
        close(from);
    if (to >= 0)
        close(to);
    remove_temporary_file(out);
    return ok ? kDone : fault(OutputFault::rename_failed, error);
}

// A stream or an output written in place: closed, with the signals held
// from then on where all went well. An output written in place is watched
// through a descriptor of its own while the stream's goes, and emptied if
// closing fails.
OutputStatus commit_without_rename(OutputFile *out, bool flushed, int error)
{
    if (flushed)
        hold_signals_until_exit();
    const int kept = out->way == OutputWay::in_place ? dup(out->fd) : -1;
    if (kept >= 0)
        watch_in_place(kept);
    const bool closed = close_output(out);
    if (flushed && !closed)
        error = errno;
    if (kept >= 0) {
        if (!flushed || !closed) {
            const int emptied = ftruncate(kept, 0);
            (void)emptied;
        }
        watch_in_place(-1);
        close(kept);
    }
    return flushed && closed ? kDone : fault(OutputFault::flush_failed, error);
}

OutputStatus commit_by_rename(OutputFile *out, bool flushed, int error)
{
    if (flushed && fsync(out->fd) != 0) {
        flushed = false;
        error = errno;
    }
    if (!close_output(out) && flushed) {
        flushed = false;
        error = errno;
    }
    if (!flushed) {
        remove_temporary_file(out);
        return fault(OutputFault::flush_failed, error);
    }
    hold_signals_until_exit();
    if (rename(out->temp.c_str(), out->target.c_str()) != 0) {
        if (out->in_place_fallback)
            return copy_into_target(out);
        error = errno;
        remove_temporary_file(out);
        return fault(OutputFault::rename_failed, error);
    }
    temp_is_set = false;
    out->temp.clear();
    file_flush_folder(file_folder_of(out->target));
    return kDone;
}

}  // namespace

bool output_is_console(const char *name)
{
    struct stat named;
    if (stat(name, &named) != 0)
        return false;
    struct stat null_device;
    if (S_ISCHR(named.st_mode) && stat("/dev/null", &null_device) == 0 && named.st_rdev == null_device.st_rdev)
        return false;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_st;
        if (fstat(fd, &open_st) == 0 && same_file(open_st, named))
            return true;
    }
    return false;
}

void output_clean_up_on_signals(OutputSizeLimit limit)
{
    for (const int sig : kCleanupSignals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = sig == SIGXFSZ && limit == OutputSizeLimit::fails_the_write ? SIG_IGN : clean_up_and_reraise;
        now.sa_mask = cleanup_signals();
        sigaction(sig, &now, nullptr);
    }
}

OutputStatus output_open(const char *name, const OutputPolicy &policy, OutputFile *out)
{
    *out = OutputFile{};
    out->name = name;
    out->in_place_fallback = policy.in_place_fallback;
    const OutputStatus opened = open_target(name, policy, out);
    if (failed(opened)) {
        out->fd = -1;
        out->temp.clear();
    }
    errno = opened.error;
    return opened;
}

FILE *output_stdio(OutputFile *out)
{
    if (out->stream == nullptr && out->fd >= 0) {
        out->stream = fdopen(out->fd, "w");
        // Each hand-over is then one write to the system, and no remainder
        // waits in a buffer for the next flush.
        if (out->stream != nullptr)
            setvbuf(out->stream, nullptr, _IONBF, 0);
    }
    return out->stream;
}

OutputStatus output_write(OutputFile *out, const void *bytes, size_t count)
{
    return file_write_all(out->fd, bytes, count) ? kDone : fault(OutputFault::write_failed, errno);
}

OutputStatus output_write_at(OutputFile *out, const void *bytes, size_t count, uint64_t at)
{
    if (out->way == OutputWay::stream)
        return fault(OutputFault::write_failed, ESPIPE);
    return file_write_at(out->fd, bytes, count, at) ? kDone : fault(OutputFault::write_failed, errno);
}

OutputStatus output_commit(OutputFile *out)
{
    bool flushed = true;
    int error = 0;
    if (out->stream != nullptr && std::fflush(out->stream) != 0) {
        flushed = false;
        error = errno;
    }
    return out->way == OutputWay::replace ? commit_by_rename(out, flushed, error)
                                          : commit_without_rename(out, flushed, error);
}

void output_release_signals()
{
    release_held_signals();
}

void output_abandon(OutputFile *out)
{
    CleanupSignalsHeld held;
    if (out->fd >= 0) {
        // Cut back after the output is closed: closing a stream may still
        // write what stdio holds.
        const int kept = out->way == OutputWay::in_place ? dup(out->fd) : -1;
        close_output(out);
        if (kept >= 0) {
            const int emptied = ftruncate(kept, 0);
            (void)emptied;  // nothing more can be done for it
            close(kept);
        }
        in_place_fd = -1;
    }
    remove_temporary_file(out);
}

std::string output_reason(const OutputFile &out, const OutputStatus &status)
{
    const std::string why = status.error != 0 ? std::string(": ") + std::strerror(status.error) : "";
    const std::string beside = out.target.empty() ? out.name : out.target;
    switch (status.fault) {
    case OutputFault::none: return "";
    case OutputFault::empty_name: return "the output file name is empty";
    case OutputFault::console: return "the output " + out.name + " is the program's own standard output or error";
    case OutputFault::is_input: return "the output " + out.name + " is the input file itself";
    case OutputFault::unusable: return "cannot use the output " + out.name + why;
    case OutputFault::not_writable: return "cannot write the output " + out.name + why;
    case OutputFault::no_temporary: return "cannot create a temporary file beside " + beside + why;
    case OutputFault::not_replaceable: return "cannot replace the output " + out.name + why;
    case OutputFault::write_failed:
    case OutputFault::flush_failed: return "cannot write the output" + why;
    case OutputFault::rename_failed: return "cannot rename the output into place" + why;
    }
    return "";
}
