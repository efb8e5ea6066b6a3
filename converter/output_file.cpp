// Opening, committing and abandoning the converter's output file.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary file a signal handler removes: a fixed buffer, as the
// handler may only make async-signal-safe calls.
char temp_to_remove[PATH_MAX];
volatile sig_atomic_t temp_is_set = 0;

extern "C" void remove_temp_and_reraise(int sig)
{
    if (temp_is_set)
        unlink(temp_to_remove);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, by default action, once the handler returns
}

// Signals held back while the temporary file's name is set or cleared, so
// that no handler sees a file without its name or a name without its file.
struct CleanupSignalsHeld {
    sigset_t old;
    CleanupSignalsHeld()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int sig : kCleanupSignals)
            sigaddset(&held, sig);
        sigprocmask(SIG_BLOCK, &held, &old);
    }
    ~CleanupSignalsHeld() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

std::string folder_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string &path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits a new file gets from open(..., 0666).
mode_t new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Makes ".NAME.XXXXXX" beside the target with the given permission bits;
// -1 when the folder does not allow it.
int make_temporary_file(OutputFile *out, mode_t mode)
{
    std::string pattern = folder_of(out->target) + "/." + base_name_of(out->target) + ".XXXXXX";
    if (pattern.size() >= sizeof temp_to_remove)
        return -1;
    CleanupSignalsHeld held;
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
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
        const int temp = make_temporary_file(out, st.st_mode & 07777);
        if (temp >= 0) {
            // The owner and group stay where the user may keep them; where
            // not, the new file is the user's, as any file they write.
            const int kept_owner = fchown(temp, st.st_uid, st.st_gid);
            (void)kept_owner;
            close(existing);
            out->way = OutputWay::replace;
            return temp;
        }
        if (ftruncate(existing, 0) != 0) {
            close(existing);
            return -1;
        }
        out->way = OutputWay::in_place;
        return existing;
    }
    if (errno != ENOENT)
        return -1;
    const int temp = make_temporary_file(out, new_file_mode());
    if (temp >= 0) {
        out->way = OutputWay::replace;
        return temp;
    }
    out->way = OutputWay::in_place;
    return open(out->target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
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

// The rename is only lasting once the folder that holds it is on disk too.
// Folders that cannot be flushed (some file systems refuse) leave it to
// the system.
void flush_folder(const std::string &folder)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    fsync(fd);
    close(fd);
}

}  // namespace

std::string final_target(const char *name)
{
    std::string path = name;
    // As many links as the system itself follows; a longer chain stays a
    // link, which then fails to open.
    for (int hops = 0; hops < 40; ++hops) {
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0)
            break;
        const std::string to(link, size_t(n));
        path = to[0] == '/' || path.find('/') == std::string::npos ? to : folder_of(path) + "/" + to;
    }
    return path;
}

void remove_temporary_file_on_signals()
{
    for (const int sig : kCleanupSignals) {
        struct sigaction was;
        if (sigaction(sig, nullptr, &was) != 0 || was.sa_handler == SIG_IGN)
            continue;
        struct sigaction now {};
        now.sa_handler = remove_temp_and_reraise;
        sigemptyset(&now.sa_mask);
        for (const int other : kCleanupSignals)
            sigaddset(&now.sa_mask, other);
        sigaction(sig, &now, nullptr);
    }
}

bool open_output_file(const char *output, OutputFile *out)
{
    out->target = final_target(output);
    out->temp.clear();
    const int fd = open_output_fd(out);
    if (fd < 0)
        return false;
    out->stream = fdopen(fd, "w");
    if (out->stream == nullptr) {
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
    if (out->way == OutputWay::replace)
        ok = fsync(fileno(out->stream)) == 0 && ok;
    ok = std::fclose(out->stream) == 0 && ok;
    out->stream = nullptr;
    if (out->way != OutputWay::replace)
        return ok;
    if (!ok) {
        remove_temporary_file(out);
        return false;
    }
    {
        CleanupSignalsHeld held;
        if (rename(out->temp.c_str(), out->target.c_str()) != 0) {
            unlink(out->temp.c_str());
            ok = false;
        }
        temp_is_set = 0;
        out->temp.clear();
    }
    if (ok)
        flush_folder(folder_of(out->target));
    return ok;
}

void abandon_output_file(OutputFile *out)
{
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
    }
    remove_temporary_file(out);
}
