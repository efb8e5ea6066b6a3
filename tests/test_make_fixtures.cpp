// The committed samples and malformed inputs are what make_fixtures writes
// today: it is run into a temporary folder and every file it writes must
// equal the committed one byte for byte, and every committed file of the
// kinds it owns must be among those it writes (the hand-made LAS 1.0-1.2
// fixtures of tests/data/bad/las, not named v1*, have no writer).
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

struct FixtureFolder {
    const char *name;       // the test's name
    fs::path committed;     // the committed folder
    const char *generated;  // where make_fixtures writes it, below its output folder
    const char *owned;      // committed file names it must write (regex)
};

const FixtureFolder kFolders[] = {
    {"examples", EXAMPLES_DIR, "examples", R"(.*\.trj|flights\.txt)"},
    {"bad_trajectories", fs::path(TEST_DATA_DIR) / "bad", "bad", R"(.*\.trj)"},
    {"bad_las", fs::path(TEST_DATA_DIR) / "bad" / "las", "bad/las", R"(v1.*\.las)"},
};

void PrintTo(const FixtureFolder &folder, std::ostream *os) { *os << folder.name; }

// Names of the regular files directly in a folder.
std::set<std::string> file_names(const fs::path &dir)
{
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir))
        if (entry.is_regular_file())
            names.insert(entry.path().filename().string());
    return names;
}

// "" when equal, else where the two differ.
std::string difference(const std::string &written, const std::string &committed)
{
    if (written == committed)
        return "";
    const auto at = std::mismatch(written.begin(), written.end(), committed.begin(), committed.end());
    return "first difference at byte " + std::to_string(at.first - written.begin()) + " (written " +
           std::to_string(written.size()) + " bytes, committed " + std::to_string(committed.size()) + ")";
}

class MakeFixtures : public ::testing::TestWithParam<FixtureFolder> {
protected:
    static void SetUpTestSuite()
    {
        out_ = std::make_unique<TempDir>();
        const RunResult run =
            run_program({MAKE_FIXTURES_EXE, (out_->path / "examples").string(), (out_->path / "bad").string()});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        ASSERT_EQ(run.out, "");
        ASSERT_EQ(run.err, "");
    }
    static void TearDownTestSuite() { out_.reset(); }

    static std::unique_ptr<TempDir> out_;
};

std::unique_ptr<TempDir> MakeFixtures::out_;

TEST_P(MakeFixtures, WritesTheCommittedFilesByteForByte)
{
    const FixtureFolder &folder = GetParam();
    const fs::path generated = out_->path / folder.generated;
    const std::set<std::string> written = file_names(generated);
    ASSERT_FALSE(written.empty()) << "make_fixtures wrote nothing into " << generated;
    for (const std::string &name : written) {
        const fs::path committed = folder.committed / name;
        ASSERT_TRUE(fs::exists(committed)) << name << " is written but not committed in " << folder.committed;
        EXPECT_EQ(difference(read_file(generated / name), read_file(committed)), "") << name;
    }
}

TEST_P(MakeFixtures, WritesEveryCommittedFileItOwns)
{
    const FixtureFolder &folder = GetParam();
    const std::set<std::string> written = file_names(out_->path / folder.generated);
    const std::regex owned(folder.owned);
    for (const std::string &name : file_names(folder.committed)) {
        if (std::regex_match(name, owned)) {
            EXPECT_TRUE(written.count(name)) << name << " is committed in " << folder.committed
                                             << " but make_fixtures no longer writes it";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, MakeFixtures, ::testing::ValuesIn(kFolders),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
