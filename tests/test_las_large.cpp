// The header update on a point region larger than 4 GiB: offsets, counts
// and the scan must all be 64-bit, and a count that a 32-bit field cannot
// hold is refused. The files are sparse, so they take no disk space; the
// holes read as records of zeros. Run by CI (label large), not by the quick
// test command: the scans read the whole 4 GiB, and 80 GiB.
#include "VELMORA_LiDAR.h"
#include "las_fixtures.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Piece {
    uint64_t offset;
    std::string bytes;
};

// A sparse file of `size` bytes holding the pieces, zeros elsewhere.
void write_sparse(const std::string &name, uint64_t size, const std::vector<Piece> &pieces)
{
    const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(size)), 0);
    for (const Piece &piece : pieces)
        ASSERT_EQ(pwrite(fd, piece.bytes.data(), piece.bytes.size(), off_t(piece.offset)), ssize_t(piece.bytes.size()));
    close(fd);
}

std::string read_head(const std::string &name, size_t bytes)
{
    std::string head(bytes, '\0');
    const int in = open(name.c_str(), O_RDONLY);
    EXPECT_GE(in, 0);
    EXPECT_EQ(pread(in, head.data(), head.size(), 0), ssize_t(head.size()));
    close(in);
    return head;
}

TEST(UpdateHeaderLarge, PointRegionBeyondFourGiB)
{
    // 143,165,577 records of 30 bytes: 4,294,967,310 bytes of points, 14
    // more than 4 GiB, and a trailing partial record.
    const uint64_t records = 143165577;
    LAS14Header h = las14_header(4, 6, 30);
    const uint64_t offset = h.OffsetToData;
    const uint64_t size = offset + records * 30 + 11;
    ASSERT_GT(records * 30, uint64_t(1) << 32);

    TempDir dir;
    const std::string name = (dir / "large.las").string();
    const std::string head = las14_header_bytes(h);
    // Extremes in the first record, in the last one past 4 GiB, and none
    // in the partial record after it.
    write_sparse(name, size,
                 {{0, head},
                  {offset, point_record({-7, 9, -70000, 1}, 30)},
                  {offset + (records - 1) * 30, point_record({123456, -654321, 7000000, 15}, 30)},
                  {size - 11, std::string(11, '\x7f')}});

    const RunResult r = run_driver("update_header", name);
    EXPECT_EQ(r.out, updated_message(name));
    EXPECT_EQ(r.status, 0);

    const std::string after = read_head(name, 375);
    EXPECT_EQ(le_at<uint64_t>(after, 247), records);
    EXPECT_EQ(le_at<uint64_t>(after, 255), 1u);                // return 1
    EXPECT_EQ(le_at<uint64_t>(after, 255 + 8 * 14), 1u);       // return 15
    EXPECT_EQ(le_at<uint32_t>(after, 107), 0u);                // legacy count of format 6
    EXPECT_EQ(le_at<double>(after, 179), 123456 * 0.01 + 500000.0);   // MaxX
    EXPECT_EQ(le_at<double>(after, 187), -7 * 0.01 + 500000.0);       // MinX
    EXPECT_EQ(le_at<double>(after, 195), 9 * 0.01 + 4000000.0);       // MaxY
    EXPECT_EQ(le_at<double>(after, 203), -654321 * 0.01 + 4000000.0); // MinY
    EXPECT_EQ(le_at<double>(after, 211), 7000000 * 0.001 + 100.0);    // MaxZ
    EXPECT_EQ(le_at<double>(after, 219), -70000 * 0.001 + 100.0);     // MinZ
    EXPECT_EQ(after.substr(0, 107), head.substr(0, 107));
    EXPECT_EQ(std::filesystem::file_size(name), size);
}

TEST(UpdateHeaderLarge, MoreRecordsThanTheHeaderCanCountAreRefused)
{
    // 2^32 records of format 0 in a 1.2 file: one more than its 32-bit
    // count holds.
    const uint64_t records = uint64_t(1) << 32;
    const std::string head = record_bytes(las_header(2, 0, 20));
    const uint64_t size = head.size() + records * 20;

    TempDir dir;
    const std::string name = (dir / "too_many.las").string();
    write_sparse(name, size, {{0, head}});

    const RunResult r = run_driver("update_header", name);
    EXPECT_EQ(r.out, "\nFile " + name + " holds 4294967296 point records, more than its header can count\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(read_head(name, head.size()), head);
    EXPECT_EQ(std::filesystem::file_size(name), size);
}

}  // namespace
