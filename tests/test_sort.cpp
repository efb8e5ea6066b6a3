// Index-carrying quicksorts: exact value and companion order against a
// deliberately simple rendition of the partition, all eight routines, empty
// and partial ranges, and a bounded stack on input that defeats the pivot.
// Then the block partition against the scalar loop (reference_quicksort.h)
// over a table of shapes and sizes around the 64-element blocks.
#include "VELMORA_LiDAR.h"
#include "reference_quicksort.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// ---------------------------------------------------------------------------
// Reference: the partition written out as plainly as possible, with plain
// recursion. Only used on inputs whose recursion stays shallow.

template <typename T>
void reference_partition(std::vector<T> &p, std::vector<int32_t> &ind, int left, int right,
                         int &i, int &j)
{
    i = left;
    j = right;
    const T v = p[(left + right) / 2];
    do {
        while (p[i] < v && i < right)
            i++;
        while (p[j] > v && j > left)
            j--;
        if (i <= j) {
            std::swap(p[i], p[j]);
            std::swap(ind[i], ind[j]);
            i++;
            j--;
        }
    } while (i <= j);
}

template <typename T>
void reference_qs(std::vector<T> &p, std::vector<int32_t> &ind, int left, int right)
{
    int i, j;
    reference_partition(p, ind, left, right, i, j);
    if (left < j)
        reference_qs(p, ind, left, j);
    if (i < right)
        reference_qs(p, ind, i, right);
}

// Companions that are not simply 0..n-1, so a routine that writes positions
// instead of carrying the companion along is caught.
std::vector<int32_t> companions(size_t n)
{
    std::vector<int32_t> ind(n);
    for (size_t k = 0; k < n; ++k)
        ind[k] = int32_t(7 * k + 3);
    return ind;
}

// Bit patterns, so that -0.0 and 0.0 differ and NaN equals itself.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
uint64_t bits(int32_t x) { return uint32_t(x); }

template <typename T>
testing::AssertionResult same_values(const std::vector<T> &expected, const std::vector<T> &actual)
{
    if (expected.size() != actual.size())
        return testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    for (size_t k = 0; k < expected.size(); ++k)
        if (bits(expected[k]) != bits(actual[k]))
            return testing::AssertionFailure()
                   << "first difference at " << k << ": expected " << expected[k] << ", got " << actual[k];
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Every way of sorting a whole array, named for the failure trace.

template <typename T>
struct Routines {
    void (*quicksort)(T *, int32_t, int32_t *);
    void (*qs)(T *, int32_t, int32_t, int32_t *);
    void (*parallel_quicksort)(T *, int32_t, int32_t *);
    void (*parallel_qs)(T *, int32_t, int32_t, int32_t *, int32_t);
};

const Routines<int32_t> l_routines{l_quicksort, l_qs, l_parallel_quicksort, l_parallel_qs};
const Routines<double> d_routines{d_quicksort, d_qs, d_parallel_quicksort, d_parallel_qs};

template <typename T>
struct Way {
    std::string name;
    std::function<void(T *, int32_t, int32_t *)> sort;
};

// The entry points, the range routines over the whole array, and budgets of
// every kind: 0 (plain at once), small, 15, and negative ones.
template <typename T>
std::vector<Way<T>> all_ways(const Routines<T> &r)
{
    std::vector<Way<T>> ways{
        {"quicksort", r.quicksort},
        {"parallel_quicksort", r.parallel_quicksort},
        {"qs", [r](T *p, int32_t n, int32_t *ind) { r.qs(p, 0, n - 1, ind); }},
    };
    for (int32_t deep : {0, 1, 2, 15, -1, -2, std::numeric_limits<int32_t>::min()})
        ways.push_back({"parallel_qs deep " + std::to_string(deep),
                        [r, deep](T *p, int32_t n, int32_t *ind) { r.parallel_qs(p, 0, n - 1, ind, deep); }});
    return ways;
}

// Every form must leave both arrays exactly as the reference does, so the
// plain and depth-limited forms also agree with each other.
template <typename T>
void expect_all_ways_match_reference(const std::vector<T> &input, const Routines<T> &r)
{
    std::vector<T> expected = input;
    std::vector<int32_t> expected_ind = companions(input.size());
    if (!input.empty())
        reference_qs(expected, expected_ind, 0, int(input.size()) - 1);

    for (const Way<T> &way : all_ways(r)) {
        SCOPED_TRACE(way.name);
        std::vector<T> p = input;
        std::vector<int32_t> ind = companions(input.size());
        way.sort(p.data(), int32_t(p.size()), ind.data());
        EXPECT_TRUE(same_values(expected, p));
        EXPECT_TRUE(same_values(expected_ind, ind));
    }
}

// ---------------------------------------------------------------------------
// Hand-worked cases: exact results, equal values included.

template <typename T>
struct SmallCase {
    const char *name;
    std::vector<T> values;
    std::vector<T> sorted;
    std::vector<int32_t> ind;  // companions start as 0..n-1
};

template <typename T>
void expect_small_case(const SmallCase<T> &c, const Routines<T> &r)
{
    SCOPED_TRACE(c.name);
    for (const Way<T> &way : all_ways(r)) {
        SCOPED_TRACE(way.name);
        std::vector<T> p = c.values;
        std::vector<int32_t> ind(c.values.size());
        for (size_t k = 0; k < ind.size(); ++k)
            ind[k] = int32_t(k);
        way.sort(p.data(), int32_t(p.size()), ind.data());
        EXPECT_TRUE(same_values(c.sorted, p));
        EXPECT_TRUE(same_values(c.ind, ind));
    }
}

TEST(SortSmallCases, IntegersGiveTheExactOrder)
{
    const std::vector<SmallCase<int32_t>> cases{
        {"one element", {7}, {7}, {0}},
        {"two ascending", {1, 2}, {1, 2}, {0, 1}},
        {"two descending", {2, 1}, {1, 2}, {1, 0}},
        {"two equal are exchanged", {5, 5}, {5, 5}, {1, 0}},
        {"three one two", {3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
        {"equal values not kept in order", {2, 2, 1}, {1, 2, 2}, {2, 1, 0}},
        {"all equal", {4, 4, 4, 4}, {4, 4, 4, 4}, {2, 3, 0, 1}},
        {"sorted distinct unchanged", {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}, {0, 1, 2, 3, 4}},
        {"extremes", {INT32_MAX, 0, INT32_MIN}, {INT32_MIN, 0, INT32_MAX}, {2, 1, 0}},
    };
    for (const auto &c : cases)
        expect_small_case(c, l_routines);
}

TEST(SortSmallCases, DoublesGiveTheExactOrder)
{
    const std::vector<SmallCase<double>> cases{
        {"three one two", {3, 1, 2}, {1, 2, 3}, {1, 2, 0}},
        {"two equal are exchanged", {0.5, 0.5}, {0.5, 0.5}, {1, 0}},
        // -0.0 == 0.0, so they are exchanged like any equal pair.
        {"zero and negative zero", {0.0, -0.0}, {-0.0, 0.0}, {1, 0}},
        // NaN stops both scans but the partition still moves on.
        {"NaN first", {nan_value, 1, 0}, {0, 1, nan_value}, {2, 1, 0}},
        {"NaN pivot", {1, nan_value, 0}, {0, nan_value, 1}, {2, 1, 0}},
        {"infinities", {inf, -inf, 0}, {-inf, 0, inf}, {1, 2, 0}},
    };
    for (const auto &c : cases)
        expect_small_case(c, d_routines);
}

// ---------------------------------------------------------------------------
// Table of larger inputs, each sorted every way and compared with the reference.

struct InputCase {
    std::string name;
    std::vector<double> values;  // integral for the integer table
};

// Listings show the case by name and size, not its bytes.
void PrintTo(const InputCase &c, std::ostream *os)
{
    *os << c.name << " (" << c.values.size() << (c.values.size() == 1 ? " value)" : " values)");
}

std::vector<double> random_values(size_t n, uint32_t modulus, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<double> v(n);
    for (double &x : v)
        x = double(gen() % modulus);
    return v;
}

std::vector<double> ascending(size_t n)
{
    std::vector<double> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = double(k);
    return v;
}

std::vector<double> organ_pipe(size_t n)
{
    std::vector<double> v(n);
    for (size_t k = 0; k < n; ++k)
        v[k] = double(std::min(k, n - 1 - k));
    return v;
}

std::vector<InputCase> shared_inputs()
{
    std::vector<double> reversed = ascending(3000);
    std::reverse(reversed.begin(), reversed.end());
    std::vector<double> sorted_duplicates = random_values(3000, 20, 5);
    std::sort(sorted_duplicates.begin(), sorted_duplicates.end());
    return {
        {"empty", {}},
        {"one", {42}},
        {"two_ascending", {1, 2}},
        {"two_descending", {2, 1}},
        {"two_equal", {3, 3}},
        {"random_many_duplicates", random_values(5000, 16, 1)},
        // Deep enough that the depth-limited form hands over to the plain one.
        {"random_large_duplicates", random_values(200000, 100, 2)},
        {"random_large_distinct", random_values(200000, 1u << 30, 3)},
        {"sorted", ascending(3000)},
        {"sorted_duplicates", sorted_duplicates},
        {"reversed", reversed},
        {"organ_pipe", organ_pipe(3001)},
        {"all_equal", std::vector<double>(1000, 9)},
    };
}

std::vector<int32_t> as_integers(const std::vector<double> &v, int32_t offset)
{
    std::vector<int32_t> out(v.size());
    for (size_t k = 0; k < v.size(); ++k)
        out[k] = int32_t(v[k]) + offset;
    return out;
}

class SortTable : public testing::TestWithParam<InputCase> {};

TEST_P(SortTable, IntegersMatchTheReference)
{
    expect_all_ways_match_reference(as_integers(GetParam().values, 0), l_routines);
    // Negative values and the ends of the range change nothing in the order.
    expect_all_ways_match_reference(as_integers(GetParam().values, INT32_MIN), l_routines);
}

TEST_P(SortTable, DoublesMatchTheReference)
{
    expect_all_ways_match_reference(GetParam().values, d_routines);
}

INSTANTIATE_TEST_SUITE_P(Inputs, SortTable, testing::ValuesIn(shared_inputs()),
                         [](const testing::TestParamInfo<InputCase> &info) { return info.param.name; });

// Doubles only: values that compare oddly.
std::vector<double> from_palette(const std::vector<double> &palette, size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<double> v(n);
    for (double &x : v)
        x = palette[gen() % palette.size()];
    return v;
}

TEST(SortDoubles, SpecialValuesMatchTheReference)
{
    const double denormal = std::numeric_limits<double>::denorm_min();
    const double big = std::numeric_limits<double>::max();
    const std::vector<InputCase> cases{
        {"NaN among values", from_palette({nan_value, 1.5, -2.5, 0.0, 3.0}, 2000, 11)},
        {"NaN, zeros, infinities",
         from_palette({nan_value, -0.0, 0.0, inf, -inf, denormal, -denormal, big, -big}, 4000, 12)},
        {"zeros of both signs", from_palette({-0.0, 0.0}, 1000, 13)},
        {"all NaN", std::vector<double>(500, nan_value)},
        {"mostly NaN", from_palette({nan_value, nan_value, nan_value, 1.0}, 1000, 14)},
        {"NaN with distinct values", [] {
             std::vector<double> v = random_values(3000, 1u << 30, 15);
             for (size_t k = 0; k < v.size(); k += 7)
                 v[k] = nan_value;
             return v;
         }()},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        expect_all_ways_match_reference(c.values, d_routines);
    }
}

// ---------------------------------------------------------------------------
// Ranges

// A range routine sorts its range exactly as the reference does and leaves
// everything outside it alone, even values that would belong inside.
template <typename T>
void expect_range_only(const Routines<T> &r)
{
    std::vector<T> input(40);
    std::mt19937 gen(21);
    for (size_t k = 0; k < input.size(); ++k)
        input[k] = T(gen() % 8);
    for (size_t k = 0; k < 10; ++k)
        input[k] = T(100);  // above everything in the range, placed before it
    for (size_t k = 30; k < 40; ++k)
        input[k] = T(-100);  // below everything in the range, placed after it
    const int32_t left = 10, right = 29;

    std::vector<T> expected = input;
    std::vector<int32_t> expected_ind = companions(input.size());
    reference_qs(expected, expected_ind, left, right);

    for (int32_t deep : {-1, 0, 1, 15}) {
        SCOPED_TRACE("deep " + std::to_string(deep));
        std::vector<T> p = input;
        std::vector<int32_t> ind = companions(input.size());
        r.parallel_qs(p.data(), left, right, ind.data(), deep);
        EXPECT_TRUE(same_values(expected, p));
        EXPECT_TRUE(same_values(expected_ind, ind));
    }
    std::vector<T> p = input;
    std::vector<int32_t> ind = companions(input.size());
    r.qs(p.data(), left, right, ind.data());
    EXPECT_TRUE(same_values(expected, p));
    EXPECT_TRUE(same_values(expected_ind, ind));
    // The reference itself must not have touched the outside.
    EXPECT_EQ(T(100), expected[9]);
    EXPECT_EQ(T(-100), expected[30]);
}

TEST(SortRange, SubRangeLeavesTheRestAlone)
{
    expect_range_only(l_routines);
    expect_range_only(d_routines);
}

// Null arrays: any element read or written would crash.
TEST(SortRange, EmptyCountsReadNothing)
{
    for (int32_t count : {0, -1, -7, INT32_MIN}) {
        SCOPED_TRACE(count);
        l_quicksort(nullptr, count, nullptr);
        d_quicksort(nullptr, count, nullptr);
        l_parallel_quicksort(nullptr, count, nullptr);
        d_parallel_quicksort(nullptr, count, nullptr);
    }
    const int32_t bounds[][2] = {{0, -1}, {5, 4}, {10, 3}};
    for (const auto &b : bounds) {
        l_qs(nullptr, b[0], b[1], nullptr);
        d_qs(nullptr, b[0], b[1], nullptr);
        l_parallel_qs(nullptr, b[0], b[1], nullptr, 15);
        d_parallel_qs(nullptr, b[0], b[1], nullptr, -1);
    }
}

// ---------------------------------------------------------------------------
// Stack depth

// Input on which the middle element is the largest of every range the
// partition produces, so each partition peels off one element and the
// lower sub-range is one shorter than the range. Built by running that
// partition on positions: each middle gets the largest value not yet
// given, then moves to the end of the range as the exchange does.
std::vector<int32_t> middle_is_largest(int32_t n)
{
    std::vector<int32_t> slot(static_cast<size_t>(n));  // which input position is here now
    for (int32_t k = 0; k < n; ++k)
        slot[size_t(k)] = k;
    std::vector<int32_t> input(static_cast<size_t>(n));
    for (int32_t right = n - 1; right > 0; --right) {
        const int32_t mid = right / 2;
        input[size_t(slot[size_t(mid)])] = right;
        std::swap(slot[size_t(mid)], slot[size_t(right)]);
    }
    input[size_t(slot[0])] = 0;
    return input;
}

TEST(SortStack, AdversarialInputReallyPeelsOneElement)
{
    // The construction is checked on the reference for a size whose plain
    // recursion is still harmless: every partition leaves [left, right-1].
    const int32_t n = 300;
    const std::vector<int32_t> input = middle_is_largest(n);
    std::vector<int32_t> p = input;
    std::vector<int32_t> ind = companions(size_t(n));
    for (int right = n - 1; right > 0; --right) {
        int i, j;
        reference_partition(p, ind, 0, right, i, j);
        ASSERT_EQ(right - 1, j) << "range 0.." << right;
        ASSERT_EQ(right, i) << "range 0.." << right;
        ASSERT_EQ(right, p[size_t(right)]);
    }
}

void *run_work(void *arg)
{
    (*static_cast<std::function<void()> *>(arg))();
    return nullptr;
}

// Runs work on a thread with a 256 KB stack; overflowing it crashes the test.
void run_on_small_stack(std::function<void()> work)
{
    pthread_attr_t attr;
    ASSERT_EQ(0, pthread_attr_init(&attr));
    ASSERT_EQ(0, pthread_attr_setstacksize(&attr, 256 * 1024));
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, &attr, run_work, &work));
    ASSERT_EQ(0, pthread_join(thread, nullptr));
    pthread_attr_destroy(&attr);
}

// Values are 0..n-1, each once: the only correct result puts k at k with the
// companion of the position that held k.
template <typename T>
void expect_sorted_permutation(const std::vector<int32_t> &input, const std::vector<T> &p,
                               const std::vector<int32_t> &ind)
{
    const std::vector<int32_t> start = companions(input.size());
    std::vector<int32_t> expected_ind(input.size());
    for (size_t k = 0; k < input.size(); ++k)
        expected_ind[size_t(input[k])] = start[k];
    for (size_t k = 0; k < p.size(); ++k)
        ASSERT_EQ(T(k), p[k]) << "at " << k;
    EXPECT_TRUE(same_values(expected_ind, ind));
}

TEST(SortStack, AdversarialInputSortsOnA256KBStack)
{
    const int32_t n = 40000;
    const std::vector<int32_t> input = middle_is_largest(n);
    const std::vector<double> input_d(input.begin(), input.end());

    const std::vector<Way<int32_t>> l_ways{{"l_quicksort", l_quicksort},
                                           {"l_parallel_quicksort", l_parallel_quicksort}};
    for (const auto &way : l_ways) {
        SCOPED_TRACE(way.name);
        std::vector<int32_t> p = input;
        std::vector<int32_t> ind = companions(input.size());
        run_on_small_stack([&] { way.sort(p.data(), n, ind.data()); });
        expect_sorted_permutation(input, p, ind);
    }
    const std::vector<Way<double>> d_ways{{"d_quicksort", d_quicksort},
                                          {"d_parallel_quicksort", d_parallel_quicksort}};
    for (const auto &way : d_ways) {
        SCOPED_TRACE(way.name);
        std::vector<double> p = input_d;
        std::vector<int32_t> ind = companions(input.size());
        run_on_small_stack([&] { way.sort(p.data(), n, ind.data()); });
        expect_sorted_permutation(input, p, ind);
    }
}

// ---------------------------------------------------------------------------
// Block partition against the scalar loop: the library works in blocks of 64
// elements and must still make exactly the scalar loop's exchanges, so both
// arrays must come out identical, bit for bit, on every shape and size,
// above all near the multiples of 64 where the block phase hands over.

using ShapeMaker = std::vector<double> (*)(size_t n, uint32_t seed);

struct Shape {
    const char *name;
    ShapeMaker make;
    bool integral;  // also sorted as int32
};

std::vector<double> shape_random(size_t n, uint32_t seed) { return random_values(n, 1u << 30, seed); }
std::vector<double> shape_few_distinct(size_t n, uint32_t seed) { return random_values(n, 4, seed); }

// Whole int32 range, INT32_MIN and INT32_MAX included (exact as doubles too).
std::vector<double> shape_full_range(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<double> v(n);
    for (double &x : v) {
        const uint32_t r = gen();
        x = r % 13 == 0 ? double(INT32_MIN) : r % 13 == 1 ? double(INT32_MAX) : double(int32_t(r));
    }
    return v;
}

std::vector<double> shape_sorted(size_t n, uint32_t) { return ascending(n); }

std::vector<double> shape_sorted_duplicates(size_t n, uint32_t seed)
{
    std::vector<double> v = random_values(n, 8, seed);
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<double> shape_reversed(size_t n, uint32_t)
{
    std::vector<double> v = ascending(n);
    std::reverse(v.begin(), v.end());
    return v;
}

std::vector<double> shape_all_equal(size_t n, uint32_t) { return std::vector<double>(n, 5); }
std::vector<double> shape_organ_pipe(size_t n, uint32_t) { return organ_pipe(n); }

std::vector<double> shape_nan_mix(size_t n, uint32_t seed)
{
    return from_palette({nan_value, 1.5, -2.5, 0.0, 3.0, 1.5}, n, seed);
}

std::vector<double> shape_signed_zeros(size_t n, uint32_t seed) { return from_palette({-0.0, 0.0}, n, seed); }

std::vector<double> shape_special_mix(size_t n, uint32_t seed)
{
    const double denormal = std::numeric_limits<double>::denorm_min();
    return from_palette({nan_value, -nan_value, -0.0, 0.0, inf, -inf, denormal, -1.0, 1.0}, n, seed);
}

// Distinct values with NaN sprinkled in, so that NaN pivots are rare but
// NaN elements stop scans in most blocks.
std::vector<double> shape_sparse_nan(size_t n, uint32_t seed)
{
    std::vector<double> v = random_values(n, 1u << 30, seed);
    for (size_t k = seed % 11; k < n; k += 11)
        v[k] = nan_value;
    return v;
}

const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> all{
        {"random", shape_random, true},
        {"few_distinct", shape_few_distinct, true},
        {"full_range", shape_full_range, true},
        {"sorted", shape_sorted, true},
        {"sorted_duplicates", shape_sorted_duplicates, true},
        {"reversed", shape_reversed, true},
        {"all_equal", shape_all_equal, true},
        {"organ_pipe", shape_organ_pipe, true},
        {"nan_mix", shape_nan_mix, false},
        {"signed_zeros", shape_signed_zeros, false},
        {"special_mix", shape_special_mix, false},
        {"sparse_nan", shape_sparse_nan, false},
    };
    return all;
}

struct BlockCase {
    std::string name;
    const Shape *shape;
    std::vector<size_t> sizes;
    bool every_way;  // all ten ways, or the entry points and one budget (large inputs)
};

void PrintTo(const BlockCase &c, std::ostream *os) { *os << c.name; }

// Every shape, or only those whose values are integers (for int32).
std::vector<BlockCase> block_cases(bool integral_only)
{
    // Sizes below, at and above one, two and more blocks (the block phase
    // needs two), and the small ones that never enter it.
    const size_t sizes[] = {0,   1,   2,   3,   4,   5,    31,   63,   64,   65,   127,  128,  129,
                            130, 191, 192, 193, 255, 256,  257,  320,  383,  384,  385,  511,  512,
                            513, 777, 1000, 1023, 1024, 1025, 2047, 2048, 2049, 4095, 4096, 4097, 5000};
    std::vector<BlockCase> cases;
    for (const Shape &shape : shapes())
        if (shape.integral || !integral_only)
            cases.push_back({std::string(shape.name) + "_0_to_5000", &shape,
                             std::vector<size_t>(std::begin(sizes), std::end(sizes)), true});
    // A few large ones: deep recursion with many block phases per range.
    // (Organ pipes make every middle pivot the largest value: quadratic.)
    const std::pair<const char *, size_t> large[] = {
        {"random", 1000000},      {"few_distinct", 300000}, {"full_range", 300000},
        {"sorted", 300000},       {"reversed", 300000},     {"all_equal", 300000},
        {"special_mix", 500000},  {"sparse_nan", 300000},   {"sorted_duplicates", 300000},
    };
    for (const auto &[name, size] : large)
        for (const Shape &shape : shapes())
            if (std::string(shape.name) == name && (shape.integral || !integral_only))
                cases.push_back({std::string(name) + "_" + std::to_string(size), &shape, {size}, false});
    return cases;
}

// The scalar loop's result for the whole array.
template <typename T>
void reference_sort(std::vector<T> &p, std::vector<int32_t> &ind)
{
    reference_quicksort::quicksort(p.data(), int32_t(p.size()), ind.data());
}

template <typename T>
std::vector<Way<T>> large_input_ways(const Routines<T> &r)
{
    return {
        {"quicksort", r.quicksort},
        {"parallel_quicksort", r.parallel_quicksort},
        {"parallel_qs deep -1",
         [r](T *p, int32_t n, int32_t *ind) { r.parallel_qs(p, 0, n - 1, ind, -1); }},
    };
}

template <typename T>
void expect_same_as_scalar_loop(const std::vector<T> &input, const Routines<T> &r, bool every_way)
{
    std::vector<T> expected = input;
    std::vector<int32_t> expected_ind = companions(input.size());
    reference_sort(expected, expected_ind);
    for (const Way<T> &way : every_way ? all_ways(r) : large_input_ways(r)) {
        SCOPED_TRACE(way.name);
        std::vector<T> p = input;
        std::vector<int32_t> ind = companions(input.size());
        way.sort(p.data(), int32_t(p.size()), ind.data());
        EXPECT_TRUE(same_values(expected, p));
        EXPECT_TRUE(same_values(expected_ind, ind));
    }
}

class SortBlocksDoubles : public testing::TestWithParam<BlockCase> {};
class SortBlocksIntegers : public testing::TestWithParam<BlockCase> {};

TEST_P(SortBlocksDoubles, MakeTheScalarLoopsExchanges)
{
    const BlockCase &c = GetParam();
    for (size_t size : c.sizes) {
        SCOPED_TRACE(std::to_string(size) + " values");
        expect_same_as_scalar_loop(c.shape->make(size, uint32_t(size)), d_routines, c.every_way);
    }
}

TEST_P(SortBlocksIntegers, MakeTheScalarLoopsExchanges)
{
    const BlockCase &c = GetParam();
    for (size_t size : c.sizes) {
        SCOPED_TRACE(std::to_string(size) + " values");
        expect_same_as_scalar_loop(as_integers(c.shape->make(size, uint32_t(size)), 0), l_routines, c.every_way);
    }
}

std::string block_case_name(const testing::TestParamInfo<BlockCase> &info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Shapes, SortBlocksDoubles, testing::ValuesIn(block_cases(false)), block_case_name);
INSTANTIATE_TEST_SUITE_P(Shapes, SortBlocksIntegers, testing::ValuesIn(block_cases(true)), block_case_name);

// Inputs built so that the block phase ends in each of its ways.
TEST(SortBlocksHandover, HandMadeRangesMatchTheScalarLoop)
{
    // 0..127 with 63 and 64 exchanged: the pivot (64, at 63) is the only left
    // stopper of the first block and 63 (at 64) the only right stopper of the
    // second, so their exchange is the last one and the scans have crossed.
    std::vector<double> crossed = ascending(128);
    std::swap(crossed[63], crossed[64]);
    // The same one block further out on each side: the crossing happens in
    // the second pair of blocks, after 64 elements of no stoppers each side.
    std::vector<double> crossed_later = ascending(256);
    std::swap(crossed_later[127], crossed_later[128]);
    // Every element below the pivot on the left and above it on the right
    // but one far from the middle: a single exchange, then long scans.
    std::vector<double> one_far_pair = ascending(1000);
    std::swap(one_far_pair[3], one_far_pair[996]);
    // No stopper on the left except the pivot, all stoppers on the right.
    std::vector<double> left_clear(600, 0.0);
    for (size_t k = 300; k < left_clear.size(); ++k)
        left_clear[k] = -1.0;
    left_clear[299] = 1.0;
    // Left stoppers only in the last element of each block.
    std::vector<double> block_ends = random_values(1024, 100, 31);
    for (size_t k = 63; k < block_ends.size(); k += 64)
        block_ends[k] = 1000.0;

    const std::vector<InputCase> cases{
        {"pivot exchanged with its right neighbour", crossed},
        {"crossing in the second pair of blocks", crossed_later},
        {"one far pair", one_far_pair},
        {"no left stopper but the pivot", left_clear},
        {"stoppers at block ends", block_ends},
    };
    for (const InputCase &c : cases) {
        SCOPED_TRACE(c.name);
        expect_same_as_scalar_loop(c.values, d_routines, true);
        expect_same_as_scalar_loop(as_integers(c.values, 0), l_routines, true);
    }
}

// Many inputs of random shape and size: the block phase ends at every
// possible offset within a block.
TEST(SortBlocksHandover, RandomShapesAndSizesMatchTheScalarLoop)
{
    std::mt19937 gen(2024);
    for (int round = 0; round < 1000; ++round) {
        const Shape &shape = shapes()[gen() % shapes().size()];
        const size_t size = gen() % 2500;
        const uint32_t seed = gen();
        SCOPED_TRACE(std::string(shape.name) + " of " + std::to_string(size) + ", seed " +
                     std::to_string(seed));
        const std::vector<double> values = shape.make(size, seed);
        expect_same_as_scalar_loop(values, d_routines, false);
        if (shape.integral)
            expect_same_as_scalar_loop(as_integers(values, 0), l_routines, false);
        if (HasFailure())
            return;
    }
}

// A range inside a larger array: blocks are read and written only within it.
TEST(SortBlocksHandover, SubRangeLeavesTheRestAlone)
{
    for (size_t size : {128u, 129u, 300u, 1000u}) {
        SCOPED_TRACE(size);
        const size_t margin = 70;
        std::vector<double> input = random_values(size + 2 * margin, 50, uint32_t(size));
        for (size_t k = 0; k < margin; ++k) {
            input[k] = 1000.0;                       // stops every left scan
            input[input.size() - 1 - k] = -1000.0;  // stops every right scan
        }
        const int32_t left = int32_t(margin), right = int32_t(margin + size - 1);
        for (int32_t deep : {-1, 0, 2}) {
            SCOPED_TRACE("deep " + std::to_string(deep));
            std::vector<double> expected = input;
            std::vector<int32_t> expected_ind = companions(input.size());
            reference_quicksort::parallel_qs(expected.data(), left, right, expected_ind.data(), deep);
            std::vector<double> p = input;
            std::vector<int32_t> ind = companions(input.size());
            d_parallel_qs(p.data(), left, right, ind.data(), deep);
            EXPECT_TRUE(same_values(expected, p));
            EXPECT_TRUE(same_values(expected_ind, ind));

            std::vector<int32_t> li = as_integers(input, 0);
            std::vector<int32_t> l_expected = li;
            std::vector<int32_t> l_expected_ind = companions(input.size());
            reference_quicksort::qs(l_expected.data(), left, right, l_expected_ind.data());
            std::vector<int32_t> l_ind = companions(input.size());
            l_qs(li.data(), left, right, l_ind.data());
            EXPECT_TRUE(same_values(l_expected, li));
            EXPECT_TRUE(same_values(l_expected_ind, l_ind));
        }
        // The reference itself leaves the margins, so the library does too.
        std::vector<double> outside = input;
        std::vector<int32_t> ind = companions(input.size());
        reference_quicksort::qs(outside.data(), left, right, ind.data());
        EXPECT_EQ(1000.0, outside[margin - 1]);
        EXPECT_EQ(-1000.0, outside[margin + size]);
    }
}

}  // namespace
