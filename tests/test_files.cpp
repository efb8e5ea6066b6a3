// Whole reads and writes on a descriptor, and the paths of outputs written
// beside their target: the folder, the name, the temporary file's pattern,
// and the target behind symbolic links.
#include "VELMORA_LiDAR.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads return fewer bytes only where the file ends; a read that must be
// whole says whether the file ended (errno 0) or the read failed.
TEST(WholeTransfers, ReadsStopShortOnlyAtTheEndOfTheFile)
{
    TempDir dir;
    const std::string name = (dir / "ten").string();
    write_file(name, "0123456789");
    const int fd = open(name.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char bytes[16] = {};
    size_t got = 99;
    EXPECT_TRUE(file_read_at(fd, bytes, 4, 3, &got));
    EXPECT_EQ(std::string(bytes, got), "3456");
    EXPECT_TRUE(file_read_at(fd, bytes, 8, 5, &got));
    EXPECT_EQ(std::string(bytes, got), "56789");
    EXPECT_TRUE(file_read_at(fd, bytes, 8, 10, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(file_read_at(fd, bytes, 8, uint64_t(1) << 40, &got));
    EXPECT_EQ(got, 0u);

    EXPECT_TRUE(file_read_exactly(fd, bytes, 10, 0));
    EXPECT_EQ(std::string(bytes, 10), "0123456789");
    EXPECT_TRUE(file_read_exactly(fd, bytes, 0, 10));
    errno = EINVAL;
    EXPECT_FALSE(file_read_exactly(fd, bytes, 2, 9));
    EXPECT_EQ(errno, 0);
    close(fd);

    const int write_only = open(name.c_str(), O_WRONLY);
    ASSERT_GE(write_only, 0);
    EXPECT_FALSE(file_read_at(write_only, bytes, 2, 0, &got));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(file_read_exactly(write_only, bytes, 2, 0));
    EXPECT_EQ(errno, EBADF);
    close(write_only);
}

// In a child held to a 1,000-byte file size: a write that crosses the limit
// is taken in part by the system, and the whole write goes on to the error
// that stops it, with the bytes before the limit in the file.
int write_past_file_size_limit(const std::string &name, bool positioned)
{
    const pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const std::vector<char> bytes(4096, 'x');
        const bool written = positioned ? file_write_at(fd, bytes.data(), bytes.size(), 600)
                                        : file_write_all(fd, bytes.data(), bytes.size());
        _exit(written ? 0 : errno == EFBIG ? 1 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WholeTransfers, WritesGoOnAfterPartialWritesAndStopAtTheError)
{
    TempDir dir;
    const std::string name = (dir / "out").string();
    write_file(name, "0123456789");
    const int fd = open(name.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(file_write_at(fd, "abc", 3, 4));
    EXPECT_TRUE(file_write_at(fd, "", 0, 20));
    EXPECT_TRUE(file_write_all(fd, "XY", 2));
    close(fd);
    EXPECT_EQ(read_file(name), "XY23abc789");

    EXPECT_EQ(write_past_file_size_limit(name, false), 1);
    EXPECT_EQ(fs::file_size(name), 1000u);
    EXPECT_EQ(write_past_file_size_limit(name, true), 1);
    EXPECT_EQ(fs::file_size(name), 1000u);

    const int read_only = open(name.c_str(), O_RDONLY);
    ASSERT_GE(read_only, 0);
    EXPECT_FALSE(file_write_all(read_only, "x", 1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(file_write_at(read_only, "x", 1, 0));
    EXPECT_EQ(errno, EBADF);
    close(read_only);
}

TEST(OutputPaths, FolderNameAndTemporaryPattern)
{
    struct Case {
        const char *path, *folder, *base, *pattern;
    };
    const Case cases[] = {
        {"out.asc", ".", "out.asc", "./.out.asc.XXXXXX"},
        {"/out.asc", "/", "out.asc", "//.out.asc.XXXXXX"},
        {"dir/out.asc", "dir", "out.asc", "dir/.out.asc.XXXXXX"},
        {"/a/b/out", "/a/b", "out", "/a/b/.out.XXXXXX"},
        {"../out.laz", "..", "out.laz", "../.out.laz.XXXXXX"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(file_folder_of(c.path), c.folder) << c.path;
        EXPECT_EQ(file_base_name_of(c.path), c.base) << c.path;
        EXPECT_EQ(file_temporary_pattern(c.path), c.pattern) << c.path;
    }
}

// Links are followed from the folder of the link that names them, to a
// target that need not exist; a name that is no link is its own target, and
// a loop ends as a link (which then fails to open).
TEST(OutputPaths, FinalTargetFollowsLinksToTargetsThatNeedNotExist)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub/middle", dir / "first");
    fs::create_symlink("last.asc", dir / "sub" / "middle");
    fs::create_symlink("/nonexistent/abs.asc", dir / "absolute");
    fs::create_symlink("loop", dir / "loop");
    const std::string d = dir.path.string();
    EXPECT_EQ(file_final_target(d + "/first"), d + "/sub/last.asc");
    EXPECT_EQ(file_final_target(d + "/absolute"), "/nonexistent/abs.asc");
    EXPECT_EQ(file_final_target(d + "/plain.asc"), d + "/plain.asc");
    EXPECT_EQ(file_final_target(d + "/loop"), d + "/loop");
}

}  // namespace
