// The index-carrying quicksorts with the partition written as a plain scalar
// loop: one element at a time, every comparison a branch. The library's
// routines must make exactly the exchanges this does, so the tests, the fuzz
// target and the benchmark compare them with it (the benchmark also for speed).
//
// Like the library, each range routine recurses into the smaller sub-range
// and loops on the larger one, so the stack stays logarithmic on any input.
#ifndef VELMORA_REFERENCE_QUICKSORT_H
#define VELMORA_REFERENCE_QUICKSORT_H

#include <cstdint>

namespace reference_quicksort {

// Where the scans stopped: [left, j] and [i, right] remain to sort.
struct Split {
    int32_t i;
    int32_t j;
};

template <typename T>
Split partition(T *p, int32_t left, int32_t right, int32_t *p_ind)
{
    int32_t i = left;
    int32_t j = right;
    const T v = p[left + (right - left) / 2];
    do {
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

inline bool lower_is_smaller(Split s, int32_t left, int32_t right)
{
    return int64_t(s.j) - left < int64_t(right) - s.i;
}

template <typename T>
void qs(T *p, int32_t left, int32_t right, int32_t *p_ind)
{
    while (left < right) {
        const Split s = partition(p, left, right, p_ind);
        if (lower_is_smaller(s, left, right)) {
            qs(p, left, s.j, p_ind);
            left = s.i;
        } else {
            qs(p, s.i, right, p_ind);
            right = s.j;
        }
    }
}

// Depth-limited form: at budget 0 both sub-ranges go to the plain form; a
// negative budget never reaches 0.
template <typename T>
void parallel_qs(T *p, int32_t left, int32_t right, int32_t *p_ind, int32_t deep)
{
    while (left < right) {
        const Split s = partition(p, left, right, p_ind);
        if (deep == 0) {
            qs(p, left, s.j, p_ind);
            qs(p, s.i, right, p_ind);
            return;
        }
        if (deep > 0)
            --deep;
        if (lower_is_smaller(s, left, right)) {
            parallel_qs(p, left, s.j, p_ind, deep);
            left = s.i;
        } else {
            parallel_qs(p, s.i, right, p_ind, deep);
            right = s.j;
        }
    }
}

template <typename T>
void quicksort(T *p, int32_t count, int32_t *p_ind)
{
    if (count > 0)
        qs(p, 0, count - 1, p_ind);
}

// The entry points of the depth-limited form start with a budget of 15.
template <typename T>
void parallel_quicksort(T *p, int32_t count, int32_t *p_ind)
{
    if (count > 0)
        parallel_qs(p, 0, count - 1, p_ind, 15);
}

}  // namespace reference_quicksort

#endif
