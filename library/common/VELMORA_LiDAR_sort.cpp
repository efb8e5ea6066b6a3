// Index-carrying quicksorts: every exchange in the value array is repeated
// in the companion array, so p_ind ends up telling where each value came from.
//
// Callers depend on the exact order this partition leaves equal values (and
// their companions) in: the partition makes exactly the exchanges of Hoare's
// scalar loop (see finish_partition), only faster. Far from the point where
// the scans meet it works in blocks of 64 elements without branches on the
// data: in a block on each side it finds the elements that stop the left
// scan (not less than the pivot) and those that stop the right scan (not
// greater), and exchanges the k-th of one with the k-th of the other, in
// order. That is what the scalar loop does there too: an exchange only
// touches elements that both scans have already passed, so the elements
// still ahead of each scan keep the values they were classified by. Near the
// meeting point the scalar loop takes over from the exact state reached.
//
// Each range routine recurses into the smaller sub-range and loops on the
// larger one, which keeps the stack logarithmic even on inputs that make
// every pivot the largest value of its range. The two sub-ranges are
// disjoint, so the order in which they are sorted does not change the result.
#include "VELMORA_LiDAR_sort.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Where the partition scans stopped: [left, j] and [i, right] remain to sort.
struct Split {
    int32_t i;
    int32_t j;
};

constexpr int32_t block = 64;

// Bit k of a left mask stands for first[k], set when that element stops the
// left scan: !(x < v), so NaN (on either side) stops it.
// Bit k of a right mask stands for last[-k], set when that element stops the
// right scan: !(x > v).
#if defined(__SSE2__)

uint64_t left_stoppers(const int32_t *first, int32_t v)
{
    const __m128i pivot = _mm_set1_epi32(v);
    uint64_t below = 0;
#pragma GCC unroll 16
    for (int k = 0; k < block; k += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(first + k));
        const __m128i lt = _mm_cmpgt_epi32(pivot, x);
        below |= uint64_t(unsigned(_mm_movemask_ps(_mm_castsi128_ps(lt)))) << k;
    }
    return ~below;
}

uint64_t right_stoppers(const int32_t *last, int32_t v)
{
    const __m128i pivot = _mm_set1_epi32(v);
    uint64_t above = 0;
#pragma GCC unroll 16
    for (int k = 0; k < block; k += 4) {
        // last[-k-3..-k], turned round so that lane n holds last[-k-n].
        const __m128i x = _mm_shuffle_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(last - k - 3)), _MM_SHUFFLE(0, 1, 2, 3));
        const __m128i gt = _mm_cmpgt_epi32(x, pivot);
        above |= uint64_t(unsigned(_mm_movemask_ps(_mm_castsi128_ps(gt)))) << k;
    }
    return ~above;
}

// Four comparison results (two pairs of lanes, each all ones or all zeros)
// as four bits: the shuffle takes the low half of each lane in the order
// Order gives, and one movemask reads the four.
template <int Order>
unsigned four_bits(__m128d first_pair, __m128d second_pair)
{
    return unsigned(_mm_movemask_ps(_mm_shuffle_ps(_mm_castpd_ps(first_pair), _mm_castpd_ps(second_pair), Order)));
}

uint64_t left_stoppers(const double *first, double v)
{
    const __m128d pivot = _mm_set1_pd(v);
    uint64_t stop = 0;
#pragma GCC unroll 16
    for (int k = 0; k < block; k += 4) {
        const __m128d a = _mm_cmpnlt_pd(_mm_loadu_pd(first + k), pivot);
        const __m128d b = _mm_cmpnlt_pd(_mm_loadu_pd(first + k + 2), pivot);
        // first[k], first[k + 1], first[k + 2], first[k + 3]
        stop |= uint64_t(four_bits<_MM_SHUFFLE(2, 0, 2, 0)>(a, b)) << k;
    }
    return stop;
}

uint64_t right_stoppers(const double *last, double v)
{
    const __m128d pivot = _mm_set1_pd(v);
    uint64_t stop = 0;
#pragma GCC unroll 16
    for (int k = 0; k < block; k += 4) {
        const __m128d a = _mm_cmpngt_pd(_mm_loadu_pd(last - k - 1), pivot);
        const __m128d b = _mm_cmpngt_pd(_mm_loadu_pd(last - k - 3), pivot);
        // last[-k], last[-k - 1], last[-k - 2], last[-k - 3]
        stop |= uint64_t(four_bits<_MM_SHUFFLE(0, 2, 0, 2)>(a, b)) << k;
    }
    return stop;
}

#else

template <typename T>
uint64_t left_stoppers(const T *first, T v)
{
    uint64_t stop = 0;
    for (int k = 0; k < block; ++k)
        stop |= uint64_t(!(first[k] < v)) << k;
    return stop;
}

template <typename T>
uint64_t right_stoppers(const T *last, T v)
{
    uint64_t stop = 0;
    for (int k = 0; k < block; ++k)
        stop |= uint64_t(!(last[-k] > v)) << k;
    return stop;
}

#endif

// Exchanges two values and their indices.
template <typename T>
inline void exchange_at(T *va, int32_t *ia, T *vb, int32_t *ib)
{
    const T tv = *va;
    *va = *vb;
    *vb = tv;
    const int32_t ti = *ia;
    *ia = *ib;
    *ib = ti;
}

template <typename T>
void exchange(T *p, int32_t *p_ind, int32_t a, int32_t b)
{
    exchange_at(p + a, p_ind + a, p + b, p_ind + b);
}

// Lowest set bit of a mask that has one.
inline int lowest_bit(uint64_t mask)
{
    return __builtin_ctzll(mask);
}

// Exchanges the k-th set bit of left_mask (counted up from lv) with the k-th
// of right_mask (counted down from rv) while both have one left, and clears
// the bits used.
template <typename T>
void exchange_pairs(T *lv, int32_t *li, uint64_t &left_mask, T *rv, int32_t *ri, uint64_t &right_mask)
{
    uint64_t lm = left_mask;
    uint64_t rm = right_mask;
    const int pairs = std::min(std::popcount(lm), std::popcount(rm));
    for (int k = 0; k < pairs; ++k) {
        const ptrdiff_t a = lowest_bit(lm);
        const ptrdiff_t b = -ptrdiff_t(lowest_bit(rm));
        exchange_at(lv + a, li + a, rv + b, ri + b);
        lm &= lm - 1;
        rm &= rm - 1;
    }
    left_mask = lm;
    right_mask = rm;
}

// The same when every bit of both masks is set.
template <typename T>
void exchange_all(T *lv, int32_t *li, T *rv, int32_t *ri)
{
    for (ptrdiff_t k = 0; k < block; ++k)
        exchange_at(lv + k, li + k, rv - k, ri - k);
}

// Where the scans of Hoare's loop go on from when the block phase hands over.
struct ScanStart {
    int32_t i;
    int32_t j;
};

// The block phase on a range of at least two blocks. Positions before
// next_left have been classified by the left scan, those after next_right by
// the right scan; the pending stoppers of the current blocks are the set bits
// of left_mask and right_mask. Every exchange pairs a position before
// next_left with one after next_right, and next_left <= next_right + 1, so
// the two scans have not met and the scalar loop would make the same exchange.
template <typename T>
ScanStart exchange_blocks(T *p, int32_t left, int32_t right, int32_t *p_ind, T v)
{
    int32_t next_left = left;
    int32_t next_right = right;
    int32_t left_base = left;
    int32_t right_base = right;
    uint64_t left_mask = 0;
    uint64_t right_mask = 0;
    for (;;) {
        if (left_mask == 0) {
            if (int64_t(next_right) - next_left + 1 < block)
                break;
            left_base = next_left;
            left_mask = left_stoppers(p + left_base, v);
            next_left += block;
        }
        if (right_mask == 0) {
            if (int64_t(next_right) - next_left + 1 < block)
                break;
            right_base = next_right;
            right_mask = right_stoppers(p + right_base, v);
            next_right -= block;
        }
        if (left_mask == ~uint64_t(0) && right_mask == ~uint64_t(0)) {
            // Every element of both blocks stops its scan (all equal to the
            // pivot, say): the k-th from each end, without bit counting.
            exchange_all(p + left_base, p_ind + left_base, p + right_base, p_ind + right_base);
            left_mask = 0;
            right_mask = 0;
        } else {
            exchange_pairs(p + left_base, p_ind + left_base, left_mask, p + right_base, p_ind + right_base,
                           right_mask);
        }
    }
    // The scalar loop would go on from just after the last exchange (a, b),
    // or from left and right if there was none. Starting its scans at the
    // next pending stopper instead, or past the classified elements when a
    // block has none left, is the same: every element skipped lets its scan
    // pass. If the scans have crossed (b == a + 1), the loop would stop at
    // once; it does here too, as next_left is then b and next_right a, and
    // the exchanged values stop both scans where they start.
    const int32_t i = left_mask != 0 ? left_base + lowest_bit(left_mask) : next_left;
    const int32_t j = right_mask != 0 ? right_base - lowest_bit(right_mask) : next_right;
    return {i, j};
}

// Hoare's loop, from scan positions i and j (left and right for a range the
// block phase did not touch): elements equal to v (and NaN) stop both scans
// and get exchanged.
template <typename T>
Split finish_partition(T *p, int32_t left, int32_t right, int32_t *p_ind, T v, int32_t i, int32_t j)
{
    do {
        while (i < right && p[i] < v)
            ++i;
        while (j > left && p[j] > v)
            --j;
        if (i <= j) {
            exchange(p, p_ind, i, j);
            ++i;
            --j;
        }
    } while (i <= j);
    return {i, j};
}

template <typename T>
Split partition(T *p, int32_t left, int32_t right, int32_t *p_ind)
{
    // Same index as (left + right) / 2 for valid bounds, without the overflow.
    const T v = p[left + (right - left) / 2];
    if (int64_t(right) - left + 1 < 2 * block)
        return finish_partition(p, left, right, p_ind, v, left, right);
    const ScanStart s = exchange_blocks(p, left, right, p_ind, v);
    return finish_partition(p, left, right, p_ind, v, s.i, s.j);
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
