// The bytes are values to sort: the first byte holds, in its upper bits, a
// depth budget for a direct call of the depth-limited range routine (-64..63,
// negative and 0 included); the rest are the values, sorted once read as
// int32 and once read as double. Every form must give the same arrays bit for
// bit as the scalar partition loop (reference_quicksort.h), which the
// library's block partition must match exchange for exchange: the entry
// points l_/d_quicksort and l_/d_parallel_quicksort, and the range routines
// l_/d_qs and l_/d_parallel_qs called on 0..n-1. Each result must be
// ascending (for doubles when there is no NaN) and its companions a
// permutation of 0..n-1 with value[k] identical to original[companion[k]].
#include "VELMORA_LiDAR.h"
#include "fuzz_support.h"

#include "../support/reference_quicksort.h"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

template <typename T>
struct Sorted {
    std::vector<T> p;
    std::vector<int32_t> ind;
};

template <typename T>
Sorted<T> fresh(const std::vector<T> &values)
{
    Sorted<T> s{values, std::vector<int32_t>(values.size())};
    for (size_t k = 0; k < values.size(); ++k)
        s.ind[k] = int32_t(k);
    return s;
}

template <typename T>
bool same_bits(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
void check_result(const std::vector<T> &original, const Sorted<T> &s, bool ordered)
{
    const size_t n = original.size();
    std::vector<bool> seen(n, false);
    for (size_t k = 0; k < n; ++k) {
        const int32_t from = s.ind[k];
        FUZZ_CHECK(from >= 0 && size_t(from) < n);
        FUZZ_CHECK(!seen[size_t(from)]);
        seen[size_t(from)] = true;
        FUZZ_CHECK(same_bits(s.p[k], original[size_t(from)]));
        if (ordered && k > 0)
            FUZZ_CHECK(!(s.p[k] < s.p[k - 1]));
    }
}

template <typename T>
void check_same(const Sorted<T> &a, const Sorted<T> &b)
{
    FUZZ_CHECK(a.p.empty() || std::memcmp(a.p.data(), b.p.data(), a.p.size() * sizeof(T)) == 0);
    FUZZ_CHECK(a.ind == b.ind);
}

template <typename T, typename Entry, typename Range, typename EntryLimited, typename RangeLimited>
void run_all(const uint8_t *bytes, size_t size, int32_t deep, Entry entry, Range range,
             EntryLimited entry_limited, RangeLimited range_limited)
{
    std::vector<T> original(size / sizeof(T));
    if (!original.empty())
        std::memcpy(original.data(), bytes, original.size() * sizeof(T));
    const int32_t n = int32_t(original.size());
    bool ordered = true;
    if constexpr (std::is_floating_point_v<T>)
        for (const T v : original)
            ordered = ordered && !std::isnan(v);

    Sorted<T> scalar = fresh(original);
    reference_quicksort::quicksort(scalar.p.data(), n, scalar.ind.data());
    check_result(original, scalar, ordered);

    Sorted<T> plain = fresh(original);
    entry(plain.p.data(), n, plain.ind.data());
    check_same(scalar, plain);

    Sorted<T> limited = fresh(original);
    entry_limited(limited.p.data(), n, limited.ind.data());
    check_same(plain, limited);

    if (n > 0) {
        Sorted<T> by_range = fresh(original);
        range(by_range.p.data(), 0, n - 1, by_range.ind.data());
        check_same(plain, by_range);

        Sorted<T> budget = fresh(original);
        range_limited(budget.p.data(), 0, n - 1, budget.ind.data(), deep);
        check_same(plain, budget);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The lowest bit once chose the value type; seeds written then still
    // carry it, and it is ignored.
    const int32_t deep = int32_t(int8_t(data[0])) >> 1;
    run_all<int32_t>(data + 1, size - 1, deep, l_quicksort, l_qs, l_parallel_quicksort, l_parallel_qs);
    run_all<double>(data + 1, size - 1, deep, d_quicksort, d_qs, d_parallel_quicksort, d_parallel_qs);
    return 0;
}
