// Opening, committing and abandoning the converter's output file.
#include "output_file.h"

#include "VELMORA_LiDAR_files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

const int kCleanupSignals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                               SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

// What a signal handler cleans up: fixed storage, as the handler may only
// make async-signal-safe calls. The temporary file to remove, and the
// descriptor of an output written in place, to be emptied.
char temp_to_remove[PATH_MAX];
volatile sig_atomic_t temp_is_set = 0;
volatile sig_atomic_t in_place_fd = -1;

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
    if (temp_is_set)
        unlink(temp_to_remove);
    if (in_place_fd >= 0)
        empty_in_place_output(in_place_fd);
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

// The permission bits a new file gets from open(..., 0666).
mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Whether a failure to make a file in a folder is the folder's own: it may
// not be written, it is on a read-only file system, or the name is too long
// for it. No space, no inodes, a quota or no descriptors are not.
bool refused_by_the_folder(int error)
{
    return error == EACCES || error == EPERM || error == EROFS || error == ENAMETOOLONG;
}

// Makes ".NAME.XXXXXX" beside the target with the given permission bits.
// -1 when it cannot be made, with *folder_refuses telling whether that was
// because of the folder itself.
int make_temporary_file(OutputFile *out, mode_t mode, bool *folder_refuses)
{
    *folder_refuses = false;
    std::string pattern = file_temporary_pattern(out->target);
    if (pattern.size() >= sizeof temp_to_remove) {
        *folder_refuses = true;
        return -1;
    }
    CleanupSignalsHeld held;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        *folder_refuses = refused_by_the_folder(errno);
        return -1;
    }
    std::memcpy(temp_to_remove, pattern.c_str(), pattern.size() + 1);
    temp_is_set = 1;
    out->temp = pattern;
    if (fchmod(fd, mode) != 0) {
        close(fd);
        unlink(pattern.c_str());
        temp_is_set = 0;
        out->temp.clear();
        return -1;
    }
    return fd;
}

// Whether a file renamed over the target would be refused although the
// target may be written: the target is mounted on its own (a bind mount),
// or it lies in a sticky folder and is neither the user's nor in the
// user's folder (root may rename it all the same).
bool rename_over_target_refused(const std::string &target, const struct stat &st)
{
    const std::string folder = file_folder_of(target);
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0)
        return false;  // making the temporary file will tell
    if (dir.st_dev != st.st_dev)
        return true;
    struct statx file_x, dir_x;
    if (statx(AT_FDCWD, target.c_str(), 0, STATX_MNT_ID, &file_x) == 0 &&
        statx(AT_FDCWD, folder.c_str(), 0, STATX_MNT_ID, &dir_x) == 0 &&
        (file_x.stx_mask & dir_x.stx_mask & STATX_MNT_ID) != 0 && file_x.stx_mnt_id != dir_x.stx_mnt_id)
        return true;
    const uid_t user = geteuid();
    return (dir.st_mode & S_ISVTX) != 0 && user != 0 && st.st_uid != user && dir.st_uid != user;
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
int write_in_place(OutputFile *out, int fd)
{
    lock_for_this_run(fd);
    if (ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    out->way = OutputWay::in_place;
    watch_in_place(fd);
    return fd;
}

// A FIFO or device: opened without waiting for a FIFO's reader, then
// written with ordinary blocking writes.
int open_directly(const std::string &target)
{
    const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int open_output_fd(OutputFile *out)
{
    struct stat st;
    bool folder_refuses = false;
    if (stat(out->target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            out->way = OutputWay::direct;
            return open_directly(out->target);
        }
        // An output the user may not write is refused, even where its
        // folder would take a new file.
        const int existing = open(out->target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (existing < 0)
            return -1;
        if (rename_over_target_refused(out->target, st))
            return write_in_place(out, existing);
        const int temp = make_temporary_file(out, st.st_mode & 07777, &folder_refuses);
        if (temp >= 0) {
            // The owner and group stay where the user may keep them; where
            // not, the new file is the user's, as any file they write.
            const int kept_owner = fchown(temp, st.st_uid, st.st_gid);
            (void)kept_owner;
            close(existing);
            out->way = OutputWay::replace;
            return temp;
        }
        if (!folder_refuses) {
            close(existing);
            return -1;
        }
        return write_in_place(out, existing);
    }
    if (errno != ENOENT)
        return -1;
    const int temp = make_temporary_file(out, new_file_mode(), &folder_refuses);
    if (temp >= 0) {
        out->way = OutputWay::replace;
        return temp;
    }
    if (!folder_refuses)
        return -1;
    const int fd = open(out->target.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    return fd < 0 ? -1 : write_in_place(out, fd);
}

void remove_temporary_file(OutputFile *out)
{
    if (out->temp.empty())
        return;
    CleanupSignalsHeld held;
    unlink(out->temp.c_str());
    temp_is_set = 0;
    out->temp.clear();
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
bool copy_into_target(OutputFile *out)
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
            const int emptied = ftruncate(to, 0);
            (void)emptied;
        }
        in_place_fd = -1;
    }
    if (from >= 0)
        close(from);
    if (to >= 0)
        close(to);
    remove_temporary_file(out);
    return ok;
}

}  // namespace

bool is_standard_stream(const char *output)
{
    struct stat named;
    if (stat(output, &named) != 0)
        return false;
    struct stat null_device;
    if (S_ISCHR(named.st_mode) && stat("/dev/null", &null_device) == 0 && named.st_rdev == null_device.st_rdev)
        return false;
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat open_st;
        if (fstat(fd, &open_st) == 0 && open_st.st_dev == named.st_dev && open_st.st_ino == named.st_ino)
            return true;
    }
    return false;
}

void remove_temporary_file_on_signals()
{
    for (const int sig : kCleanupSignals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = clean_up_and_reraise;
        now.sa_mask = cleanup_signals();
        sigaction(sig, &now, nullptr);
    }
}

bool open_output_file(const char *output, OutputFile *out)
{
    out->temp.clear();
    if (is_standard_stream(output))
        return false;
    out->target = file_final_target(output);
    const int fd = open_output_fd(out);
    if (fd < 0)
        return false;
    out->stream = fdopen(fd, "w");
    if (out->stream == nullptr) {
        in_place_fd = -1;
        close(fd);
        remove_temporary_file(out);
        return false;
    }
    // The line writer hands over its lines a whole buffer at a time: without
    // a stream buffer of its own each hand-over is one write to the system,
    // and no remainder waits for the next flush.
    setvbuf(out->stream, nullptr, _IONBF, 0);
    return true;
}

bool commit_output_file(OutputFile *out)
{
    bool ok = std::fflush(out->stream) == 0;
    if (out->way != OutputWay::replace) {
        if (ok)
            hold_signals_until_exit();
        // An output written in place is watched through a descriptor of its
        // own while the stream's goes, and emptied if closing fails.
        const int kept = out->way == OutputWay::in_place ? dup(fileno(out->stream)) : -1;
        if (kept >= 0)
            watch_in_place(kept);
        ok = std::fclose(out->stream) == 0 && ok;
        out->stream = nullptr;
        if (kept >= 0) {
            if (!ok) {
                const int emptied = ftruncate(kept, 0);
                (void)emptied;
            }
            watch_in_place(-1);
            close(kept);
        }
        return ok;
    }
    ok = fsync(fileno(out->stream)) == 0 && ok;
    ok = std::fclose(out->stream) == 0 && ok;
    out->stream = nullptr;
    if (!ok) {
        remove_temporary_file(out);
        return false;
    }
    hold_signals_until_exit();
    if (rename(out->temp.c_str(), out->target.c_str()) != 0)
        return copy_into_target(out);
    temp_is_set = 0;
    out->temp.clear();
    file_flush_folder(file_folder_of(out->target));
    return true;
}

void abandon_output_file(OutputFile *out)
{
    CleanupSignalsHeld held;
    if (out->stream != nullptr) {
        // Cut back after the stream is closed: closing may still write what
        // stdio holds.
        const int fd = out->way == OutputWay::in_place ? dup(fileno(out->stream)) : -1;
        std::fclose(out->stream);
        out->stream = nullptr;
        if (fd >= 0) {
            const int emptied = ftruncate(fd, 0);
            (void)emptied;  // nothing more can be done for it
            close(fd);
        }
        in_place_fd = -1;
    }
    remove_temporary_file(out);
}
