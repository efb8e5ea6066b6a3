// The paths of outputs written beside their target: the folder, the name,
// the temporary file's pattern, and the target behind symbolic links.
#include "VELMORA_LiDAR.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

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
