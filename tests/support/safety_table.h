// The safety table of the command-line tests: what to put in a run's folder,
// how to start the program, what the run must print and leave. Each row is
// run by check_safety_case, which compares the whole stdout and the exit
// status, checks which files are left byte for byte as they were, which are
// not created, what the output holds afterwards, and that no temporary file
// is left behind. For test programs built with SELVARONT_EXE and
// FAULT_PRELOAD.
#ifndef SAFETY_TABLE_H
#define SAFETY_TABLE_H

#include "console_text.h"
#include "test_support.h"
#include "trajectory_fixtures.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace safety_table {

namespace fs = std::filesystem;

// One thing to put in the run's folder before the run.
struct Entry {
    enum Kind { file, symlink, hard_link, fifo, folder, socket, removed, copy, sparse, tmpfs, bind_mount } kind;
    std::string path;
    // a file's contents, a link's target, the file a copy is made of, a
    // tmpfs's mount options, or the file bind-mounted on path
    std::string bytes = "";
    mode_t mode = 0;         // permission bits to set, when not 0
    uintmax_t size = 0;      // a sparse file's length: bytes, then a hole
};

// How the program is started.
enum class Runner {
    plain,
    ordinary_user,  // as nobody when the tests run as root
    memory_limit    // under an address space limit its wrap sets: not under sanitizers or valgrind
};

struct SafetyCase {
    std::string name;
    std::vector<Entry> setup;            // after a.trj and b.trj, always there first
    std::vector<std::string> args;       // after the program
    std::string out;                     // whole standard output
    int status;
    std::vector<std::string> unchanged;  // byte for byte as before the run
    std::vector<std::string> absent;     // not created by the run
    std::vector<std::pair<std::string, std::string>> holds = {};  // file, its bytes after the run
    std::vector<std::string> env = {};   // read faults staged by the preloaded library
    std::vector<std::string> wrap = {};  // a command the program is started through
    std::vector<std::string> links = {};                     // still symbolic links after the run
    std::vector<std::pair<std::string, mode_t>> modes = {};  // permission bits after the run
    Runner runner = Runner::plain;
};

inline void PrintTo(const SafetyCase &c, std::ostream *os)
{
    *os << c.name;
}

inline const Flight kA = make_flight("a.trj", 4, 17, 387412.25);
inline const Flight kB = make_flight("b.trj", 3, 18, 388020.5);
inline const Flight kC = make_flight("c.trj", 2, 19, 390001.0);

inline std::string bytes_of(const Flight &f) { return traj_file_bytes(f.hdr, f.pts); }

// What the run prints up to the banner's end for a given input name.
inline std::string checks_of(const std::string &input)
{
    if (input.ends_with(".trj"))
        return trj_input_messages(input) + kBanner;
    if (input.ends_with(".txt"))
        return not_ext(input, "asc") + kBanner;
    return kBanner;
}

inline std::string same(const std::string &name) { return "\nSame file name (" + name + ") has been specified twice\n"; }
inline std::string not_regular(const std::string &name) { return "\nFile " + name + " is not a regular file\n"; }
inline std::string not_readable(const std::string &name) { return "Failed to open required file " + name + " for reading\n" + kUsage; }
inline std::string not_writable(const std::string &name) { return "Failed to open file " + name + " for writing\n" + kUsage; }

inline const std::string kEarlier = "512000.000 4180000.000 1300.000 1.00000 3\n";  // an earlier run's output

// More lines than the line buffer holds: written out during the run.
inline const Flight kLong = make_flight("long.trj", 70000, 24, 6000.0);

// The program started by a shell that first runs the given command.
inline std::vector<std::string> shell_first(const std::string &command)
{
    return {"/bin/sh", "-c", command + " && exec \"$0\" \"$@\""};
}

// An output name as long as a name may be, whose hidden temporary name
// beside it would be too long: the output is then written in place.
inline const std::string kLongOutput = std::string(246, 'o') + ".asc";

inline void make_socket(const fs::path &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path.string();
    if (fd < 0 || name.size() >= sizeof address.sun_path)
        throw std::runtime_error("cannot make socket " + name);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    if (!bound)
        throw std::runtime_error("cannot bind socket " + name);
}

// File systems mounted for a run, unmounted before its folder is removed.
struct Mounts {
    std::vector<fs::path> points;
    Mounts() = default;
    Mounts(const Mounts &) = delete;
    Mounts &operator=(const Mounts &) = delete;
    ~Mounts()
    {
        for (auto at = points.rbegin(); at != points.rend(); ++at)
            umount2(at->c_str(), MNT_DETACH);
    }
};

// False when a mount cannot be made here (it needs root and a system that
// allows it).
inline bool set_up(const TempDir &dir, const Entry &e, Mounts &mounts)
{
    const fs::path path = dir / e.path;
    fs::create_directories(path.parent_path());
    switch (e.kind) {
    case Entry::tmpfs:
        fs::create_directory(path);
        if (mount("tmpfs", path.c_str(), "tmpfs", 0, e.bytes.c_str()) != 0)
            return false;
        mounts.points.push_back(path);
        break;
    case Entry::bind_mount:
        if (mount((dir / e.bytes).c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return false;
        mounts.points.push_back(path);
        break;
    case Entry::file: write_file(path, e.bytes); break;
    case Entry::symlink: fs::create_symlink(e.bytes, path); break;
    case Entry::hard_link: fs::create_hard_link(dir / e.bytes, path); break;
    case Entry::fifo:
        if (mkfifo(path.c_str(), 0644) != 0)
            throw std::runtime_error("mkfifo failed");
        break;
    case Entry::folder: fs::create_directory(path); break;
    case Entry::socket: make_socket(path); break;
    case Entry::removed: fs::remove(path); break;
    case Entry::copy: fs::copy_file(e.bytes, path, fs::copy_options::overwrite_existing); break;
    case Entry::sparse:
        write_file(path, e.bytes);
        fs::resize_file(path, e.size);
        break;
    }
    if (e.mode != 0)
        fs::permissions(path, fs::perms(e.mode));
    return true;
}

// Names of hidden files anywhere in the folder: temporary files left behind.
inline std::vector<std::string> hidden_files(const TempDir &dir)
{
    std::vector<std::string> hidden;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path))
        if (entry.path().filename().string().starts_with("."))
            hidden.push_back(fs::relative(entry.path(), dir.path).string());
    return hidden;
}

inline bool under_sanitizer_or_valgrind()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    const char *valgrind = std::getenv("SELVARONT_TEST_VALGRIND");
    return valgrind != nullptr && *valgrind != '\0';
#endif
}

inline const char *const kSetpriv = "/usr/bin/setpriv";

// The command that starts a program as nobody, from a root test run.
inline std::vector<std::string> as_nobody()
{
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr)
        return {};
    return {kSetpriv, "--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
            "--clear-groups"};
}

// Lets everyone write into the run's folder, so that nobody may run there;
// its subfolders keep their own permissions.
inline void open_folder_to_all(const TempDir &dir)
{
    fs::permissions(dir.path, fs::perms::all);
}

// From a root run, sets *wrap to what starts `program` in dir as an
// ordinary user (nobody through setpriv) and opens dir to all; other runs
// are ordinary users already, and *wrap stays. False with *why where that
// cannot be done here.
inline bool ordinary_user_wrap(const TempDir &dir, const std::string &program, std::vector<std::string> *wrap,
                               std::string *why)
{
    if (geteuid() != 0)
        return true;
    *wrap = as_nobody();
    if (wrap->empty() || !fs::exists(kSetpriv)) {
        *why = "no user nobody or no setpriv to run as an ordinary user";
        return false;
    }
    open_folder_to_all(dir);
    std::vector<std::string> probe = *wrap;
    probe.push_back(program);
    const int status = run_program(probe, dir.path.string()).status;
    if (status == 126 || status == 127) {
        *why = "nobody may not run the built program from here";
        return false;
    }
    return true;
}

// Runs one row: sets up its folder, runs the program, and checks the whole
// stdout, the status, the files named and that no hidden file is left.
inline void check_safety_case(const SafetyCase &c)
{
    TempDir dir;
    Mounts mounts;
    write_file(dir / "a.trj", bytes_of(kA));
    write_file(dir / "b.trj", bytes_of(kB));
    for (const Entry &e : c.setup)
        if (!set_up(dir, e, mounts))
            GTEST_SKIP() << "cannot mount " << e.path << " here: " << std::strerror(errno);
    std::map<std::string, std::string> before;
    for (const std::string &name : c.unchanged)
        before[name] = read_file(dir / name);

    std::vector<std::string> wrap = c.wrap;
    if (c.runner == Runner::memory_limit && under_sanitizer_or_valgrind())
        GTEST_SKIP() << "sanitizer and valgrind runs need more address space than the limit allows";
    std::string why;
    if (c.runner == Runner::ordinary_user && !ordinary_user_wrap(dir, SELVARONT_EXE, &wrap, &why))
        GTEST_SKIP() << why;

    std::vector<std::string> args = wrap;
    args.push_back(SELVARONT_EXE);
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run_program(args, dir.path.string(), c.env.empty() ? c.env : with_preload(c.env, FAULT_PRELOAD));

    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
    for (const std::string &name : c.unchanged)
        EXPECT_EQ(read_file(dir / name), before[name]) << name;
    for (const std::string &name : c.absent)
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / name))) << name;
    for (const auto &[name, bytes] : c.holds)
        EXPECT_EQ(read_file(dir / name), bytes) << name;
    for (const std::string &name : c.links)
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    for (const auto &[name, mode] : c.modes)
        EXPECT_EQ(fs::status(dir / name).permissions() & fs::perms::mask, fs::perms(mode)) << name;
    EXPECT_EQ(hidden_files(dir), std::vector<std::string>{});
}

inline std::string case_name(const testing::TestParamInfo<SafetyCase> &info) { return info.param.name; }

}  // namespace safety_table

#endif
