// Files run on worker threads, their results handed back in order.
#include "many_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct OrderCase {
    size_t count;
    unsigned workers;
};

class ManyFilesOrder : public testing::TestWithParam<OrderCase> {};

// Files that take varying times, later ones often first, are handed back
// in order, on the calling thread, each with its own result; no worker runs
// further ahead of the next file to hand back than its window.
TEST_P(ManyFilesOrder, HandsBackEveryResultInOrderOnTheCallingThread)
{
    const OrderCase c = GetParam();
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<size_t> delivered{0};
    std::atomic<size_t> furthest_ahead{0};
    std::vector<size_t> order;
    std::vector<std::string> results;
    for_each_file_in_order<std::string>(
        c.count, c.workers,
        [&](size_t k) {
            const size_t ahead = k - std::min(k, delivered.load());
            size_t seen = furthest_ahead.load();
            while (ahead > seen && !furthest_ahead.compare_exchange_weak(seen, ahead)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds((k * 7919) % 5 * 400));
            return "file " + std::to_string(k);
        },
        [&](size_t k, std::string &result) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            order.push_back(k);
            results.push_back(result);
            ++delivered;
        });
    std::vector<size_t> expected_order;
    std::vector<std::string> expected_results;
    for (size_t k = 0; k < c.count; ++k) {
        expected_order.push_back(k);
        expected_results.push_back("file " + std::to_string(k));
    }
    EXPECT_EQ(order, expected_order);
    EXPECT_EQ(results, expected_results);
    EXPECT_LE(furthest_ahead.load(), size_t(c.workers) * 4);
}

INSTANTIATE_TEST_SUITE_P(Counts, ManyFilesOrder,
                         testing::Values(OrderCase{0, 1}, OrderCase{0, 4}, OrderCase{1, 1}, OrderCase{1, 8},
                                         OrderCase{2, 2}, OrderCase{7, 3}, OrderCase{67, 2}, OrderCase{200, 8},
                                         OrderCase{50, 1}),
                         [](const testing::TestParamInfo<OrderCase> &info) {
                             return std::to_string(info.param.count) + "Files" + std::to_string(info.param.workers) +
                                    "Workers";
                         });

// The cores as VELMORA_LAZ_THREADS sets them, shared between the files run
// at once and each file's LAZ decoding.
TEST(ManyFilesShare, WorkersAreTheCoresAtMostOnePerFileAndDecodingGetsTheRest)
{
    struct Case {
        const char *cores;
        size_t files;
        unsigned workers;
        unsigned laz_threads;  // 0: the decoder's own choice
    };
    const Case cases[] = {
        {"1", 67, 1, 0}, {"2", 67, 2, 1}, {"2", 1, 1, 0}, {"8", 3, 3, 2},
        {"8", 100, 8, 1}, {"4", 2, 2, 2}, {"4", 0, 1, 0}, {"3", 2, 2, 1},
    };
    const char *was = std::getenv("VELMORA_LAZ_THREADS");
    const std::string kept = was ? was : "";
    for (const Case &c : cases) {
        setenv("VELMORA_LAZ_THREADS", c.cores, 1);
        const unsigned workers = file_workers(c.files);
        EXPECT_EQ(workers, c.workers) << c.cores << " cores, " << c.files << " files";
        EXPECT_EQ(laz_threads_per_file(workers), c.laz_threads) << c.cores << " cores, " << c.files << " files";
    }
    if (was)
        setenv("VELMORA_LAZ_THREADS", kept.c_str(), 1);
    else
        unsetenv("VELMORA_LAZ_THREADS");
}

}  // namespace
