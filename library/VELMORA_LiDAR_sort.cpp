// Index-carrying quicksorts: every exchange in the value array is repeated
// in the companion array, so p_ind ends up telling where each value came from.
//
// Callers depend on the exact order this partition leaves equal values (and
// their companions) in, so the partition below must not be "improved".
//
// Each range routine recurses into the smaller sub-range and loops on the
// larger one, which keeps the stack logarithmic even on inputs that make
// every pivot the largest value of its range. The two sub-ranges are
// disjoint, so the order in which they are sorted does not change the result.
#include "VELMORA_LiDAR.h"

namespace {

// Where the partition scans stopped: [left, j] and [i, right] remain to sort.
struct Split {
    int32_t i;
    int32_t j;
};

template <typename T>
Split partition(T *p, int32_t left, int32_t right, int32_t *p_ind)
{
    int32_t i = left;
    int32_t j = right;
    // Same index as (left + right) / 2 for valid bounds, without the overflow.
    const T v = p[left + (right - left) / 2];
    do {
        // Elements equal to v (and NaN) stop both scans and get exchanged.
        while (i < right && p[i] < v)
            ++i;
        while (j > left && p[j] > v)
            --j;
        if (i <= j) {
            const T tv = p[i];
            p[i] = p[j];
            p[j] = tv;
            const int32_t ti = p_ind[i];
            p_ind[i] = p_ind[j];
            p_ind[j] = ti;
            ++i;
            --j;
        }
    } while (i <= j);
    return {i, j};
}

// True when [left, j] is the smaller sub-range (64-bit: j may be left - 1).
bool lower_is_smaller(Split s, int32_t left, int32_t right)
{
    return int64_t(s.j) - left < int64_t(right) - s.i;
}

template <typename T>
void plain_sort(T *p, int32_t left, int32_t right, int32_t *p_ind)
{
    // A range of one element or fewer is already sorted; nothing is read.
    while (left < right) {
        const Split s = partition(p, left, right, p_ind);
        if (lower_is_smaller(s, left, right)) {
            plain_sort(p, left, s.j, p_ind);
            left = s.i;
        } else {
            plain_sort(p, s.i, right, p_ind);
            right = s.j;
        }
    }
}

template <typename T>
void limited_sort(T *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep)
{
    while (left < right) {
        const Split s = partition(p, left, right, p_ind);
        if (deep == 0) {
            // Budget spent: both sub-ranges go to the plain form.
            plain_sort(p, left, s.j, p_ind);
            plain_sort(p, s.i, right, p_ind);
            return;
        }
        // A negative budget stays negative: it never reaches 0 and cannot wrap.
        if (deep > 0)
            --deep;
        if (lower_is_smaller(s, left, right)) {
            limited_sort(p, left, s.j, p_ind, deep);
            left = s.i;
        } else {
            limited_sort(p, s.i, right, p_ind, deep);
            right = s.j;
        }
    }
}

// Budget given by the entry points: 16 levels in the depth-limited form.
constexpr int32_t entry_budget = 15;

}  // namespace

// The entry points test count first: count - 1 would wrap for INT32_MIN.

void l_quicksort(int32_t *p, int32_t count, int32_t *p_ind)
{
    if (count > 0)
        l_qs(p, 0, count - 1, p_ind);
}

void l_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind)
{
    plain_sort(p, left, right, p_ind);
}

void d_quicksort(double *p, int32_t count, int32_t *p_ind)
{
    if (count > 0)
        d_qs(p, 0, count - 1, p_ind);
}

void d_qs(double *p, int32_t left, int32_t right, int32_t *p_ind)
{
    plain_sort(p, left, right, p_ind);
}

void l_parallel_quicksort(int32_t *p, int32_t count, int32_t *p_ind)
{
    if (count > 0)
        l_parallel_qs(p, 0, count - 1, p_ind, entry_budget);
}

void l_parallel_qs(int32_t *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep)
{
    limited_sort(p, left, right, p_ind, deep);
}

void d_parallel_quicksort(double *p, int32_t count, int32_t *p_ind)
{
    if (count > 0)
        d_parallel_qs(p, 0, count - 1, p_ind, entry_budget);
}

void d_parallel_qs(double *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep)
{
    limited_sort(p, left, right, p_ind, deep);
}
