// Index-carrying quicksorts on 10 million random values, beside std::sort of
// (value, index) pairs, which gives the same information (not the same order
// among equal values). Each iteration sorts a fresh copy; copying is untimed.
#include "VELMORA_LiDAR.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace {

constexpr int32_t count = 10'000'000;

const std::vector<int32_t> &random_integers()
{
    static const std::vector<int32_t> values = [] {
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
        std::mt19937_64 gen(2);
        std::uniform_real_distribution<double> dist(-1000.0, 1000.0);
        std::vector<double> v(count);
        for (double &x : v)
            x = dist(gen);
        return v;
    }();
    return values;
}

std::vector<int32_t> positions()
{
    std::vector<int32_t> ind(count);
    for (int32_t k = 0; k < count; ++k)
        ind[size_t(k)] = k;
    return ind;
}

template <typename T, void (*Sort)(T *, int32_t, int32_t *)>
void bench_quicksort(benchmark::State &state, const std::vector<T> &input)
{
    std::vector<T> p;
    std::vector<int32_t> ind;
    for (auto _ : state) {
        state.PauseTiming();
        p = input;
        ind = positions();
        state.ResumeTiming();
        Sort(p.data(), count, ind.data());
        benchmark::DoNotOptimize(p.data());
        benchmark::DoNotOptimize(ind.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

template <typename T>
void bench_std_sort_pairs(benchmark::State &state, const std::vector<T> &input)
{
    std::vector<std::pair<T, int32_t>> pairs(input.size());
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t k = 0; k < count; ++k)
            pairs[size_t(k)] = {input[size_t(k)], k};
        state.ResumeTiming();
        std::sort(pairs.begin(), pairs.end());
        benchmark::DoNotOptimize(pairs.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void BM_l_quicksort(benchmark::State &s) { bench_quicksort<int32_t, l_quicksort>(s, random_integers()); }
void BM_l_parallel_quicksort(benchmark::State &s)
{
    bench_quicksort<int32_t, l_parallel_quicksort>(s, random_integers());
}
void BM_std_sort_int32_pairs(benchmark::State &s) { bench_std_sort_pairs(s, random_integers()); }
void BM_d_quicksort(benchmark::State &s) { bench_quicksort<double, d_quicksort>(s, random_doubles()); }
void BM_d_parallel_quicksort(benchmark::State &s)
{
    bench_quicksort<double, d_parallel_quicksort>(s, random_doubles());
}
void BM_std_sort_double_pairs(benchmark::State &s) { bench_std_sort_pairs(s, random_doubles()); }

BENCHMARK(BM_l_quicksort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_l_parallel_quicksort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort_int32_pairs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d_quicksort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_d_parallel_quicksort)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_std_sort_double_pairs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
