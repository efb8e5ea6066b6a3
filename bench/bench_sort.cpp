// Index-carrying quicksorts on 10 million values.
// - Random values: beside std::sort of (value, index) pairs, which gives the
//   same information (not the same order among equal values), and beside the
//   scalar partition loop the library's block partition replaces
//   (tests/support/reference_quicksort.h, the tests' reference).
// - Sorted, reversed and all-equal values: the library beside the scalar loop.
// Each iteration sorts a fresh copy; copying is untimed.
#include "VELMORA_LiDAR.h"

#include "../tests/support/reference_quicksort.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

// Fits the int32_t count that the sort functions take.
constexpr int32_t count = 10'000'000;

const std::vector<int32_t> &random_integers()
{
    static const std::vector<int32_t> values = [] {
        // A fixed seed, so every run sorts the same values. The 32-bit outputs converted to
        // int32_t cover negative values as well as positive.
        std::mt19937 gen(1);
        std::vector<int32_t> v(count);
        for (int32_t &x : v)
            x = int32_t(gen());
        return v;
    }();
    return values;
}

const std::vector<double> &random_doubles()
{
    static const std::vector<double> values = [] {
        // Seed 2, with values uniform in [-1000, 1000).
        std::mt19937_64 gen(2);
        std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
        std::vector<double> v(count);
        for (double &x : v)
            x = dist(gen);
        return v;
    }();
    return values;
}

template <typename T>
const std::vector<T> &sorted_values()
{
    static const std::vector<T> values = [] {
        std::vector<T> v(count);
        // Ascending from 0 to count - 1.
        for (int32_t k = 0; k < count; ++k)
            v[size_t(k)] = T(k);
        return v;
    }();
    return values;
}

template <typename T>
const std::vector<T> &reversed_values()
{
    static const std::vector<T> values = [] {
        std::vector<T> v(count);
        // Descending: k = 0 gives 10,000,000 and the last element gives 1.
        for (int32_t k = 0; k < count; ++k)
            v[size_t(k)] = T(count - k);
        return v;
    }();
    return values;
}

template <typename T>
const std::vector<T> &equal_values()
{
    // All ten million values equal, the worst case for a partition that mishandles duplicates.
    static const std::vector<T> values(count, T(7));
    return values;
}

std::vector<int32_t> positions()
{
    // Indices 0 to count - 1, which the sort moves along with the values. Afterwards ind[i] tells
    // where the i-th sorted value came from.
    std::vector<int32_t> ind(count);
    for (int32_t k = 0; k < count; ++k)
        ind[size_t(k)] = k;
    return ind;
}

// Values, their count, and the index array to be permuted alongside them.
template <typename T>
using Sort = void (*)(T *, int32_t, int32_t *);

template <typename T>
void bench_quicksort(benchmark::State &state, Sort<T> sort, const std::vector<T> &(*input)())
{
    std::vector<T> p;
    std::vector<int32_t> ind;
    for (auto _ : state) {
        // Each sort works in place, so the input has to be copied back before every iteration.
        // Copying the values and indices is kept out of the timed region.
        state.PauseTiming();
        p = input();
        ind = positions();
        state.ResumeTiming();
        // The sort alone is timed.
        sort(p.data(), count, ind.data());
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(ind.data());
    }
    // Items are values sorted, for example 10,000,000 per iteration.
    state.SetItemsProcessed(state.iterations() * count);
}

template <typename T>
void bench_std_sort_pairs(benchmark::State &state, const std::vector<T> &(*input)())
{
    // Allocated once. Each iteration refills it with values paired with their first positions.
    // std::sort compares the value first and then the index, so equal values come out in index
    // order.
    std::vector<std::pair<T, int32_t>> pairs(count);
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<T> &values = input();
        for (int32_t k = 0; k < count; ++k)
            pairs[size_t(k)] = {values[size_t(k)], k};
        state.ResumeTiming();
        std::sort(pairs.begin(), pairs.end());
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

namespace scalar = reference_quicksort;

// Plain wrappers give BENCHMARK_CAPTURE one concrete function per element type. The two
// BM_std_sort_pairs overloads below are picked by the type of the input function passed to them.
void BM_int32(benchmark::State &state, Sort<int32_t> sort, const std::vector<int32_t> &(*input)())
{
    bench_quicksort(state, sort, input);
}

void BM_double(benchmark::State &state, Sort<double> sort, const std::vector<double> &(*input)())
{
    bench_quicksort(state, sort, input);
}

void BM_std_sort_pairs(benchmark::State &state, const std::vector<int32_t> &(*input)())
{
    bench_std_sort_pairs(state, input);
}

void BM_std_sort_pairs(benchmark::State &state, const std::vector<double> &(*input)())
{
    bench_std_sort_pairs(state, input);
}

constexpr auto ms = benchmark::kMillisecond;

// Random values: the library, the scalar loop, std::sort of pairs.
BENCHMARK_CAPTURE(BM_int32, l_quicksort, l_quicksort, random_integers)->Unit(ms);
BENCHMARK_CAPTURE(BM_int32, l_parallel_quicksort, l_parallel_quicksort, random_integers)->Unit(ms);
// The reference scalar partition loop from the tests, run on the same values for comparison.
BENCHMARK_CAPTURE(BM_int32, scalar_loop, scalar::quicksort<int32_t>, random_integers)->Unit(ms);
BENCHMARK_CAPTURE(BM_std_sort_pairs, int32, random_integers)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, d_quicksort, d_quicksort, random_doubles)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, d_parallel_quicksort, d_parallel_quicksort, random_doubles)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, scalar_loop, scalar::quicksort<double>, random_doubles)->Unit(ms);
BENCHMARK_CAPTURE(BM_std_sort_pairs, double, random_doubles)->Unit(ms);

// Presorted and equal values: the library beside the scalar loop.
BENCHMARK_CAPTURE(BM_int32, l_quicksort_sorted, l_quicksort, sorted_values<int32_t>)->Unit(ms);
// Presorted input: a naive pivot choice would degrade to quadratic time here.
BENCHMARK_CAPTURE(BM_int32, scalar_loop_sorted, scalar::quicksort<int32_t>, sorted_values<int32_t>)->Unit(ms);
BENCHMARK_CAPTURE(BM_int32, l_quicksort_reversed, l_quicksort, reversed_values<int32_t>)->Unit(ms);
BENCHMARK_CAPTURE(BM_int32, scalar_loop_reversed, scalar::quicksort<int32_t>, reversed_values<int32_t>)
    ->Unit(ms);
BENCHMARK_CAPTURE(BM_int32, l_quicksort_all_equal, l_quicksort, equal_values<int32_t>)->Unit(ms);
BENCHMARK_CAPTURE(BM_int32, scalar_loop_all_equal, scalar::quicksort<int32_t>, equal_values<int32_t>)
    ->Unit(ms);
BENCHMARK_CAPTURE(BM_double, d_quicksort_sorted, d_quicksort, sorted_values<double>)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, scalar_loop_sorted, scalar::quicksort<double>, sorted_values<double>)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, d_quicksort_reversed, d_quicksort, reversed_values<double>)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, scalar_loop_reversed, scalar::quicksort<double>, reversed_values<double>)
    ->Unit(ms);
BENCHMARK_CAPTURE(BM_double, d_quicksort_all_equal, d_quicksort, equal_values<double>)->Unit(ms);
BENCHMARK_CAPTURE(BM_double, scalar_loop_all_equal, scalar::quicksort<double>, equal_values<double>)
    ->Unit(ms);

}  // namespace

BENCHMARK_MAIN();
