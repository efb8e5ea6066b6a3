// Position records formatted as lines, the scalar way and the AVX2 way.
//
// The vector path does, for the four doubles of a record at once, what
// fixed_chars does for one: the split of |v| = m * 2^e into a whole part
// and p rounded decimals in 64-bit words (fixed_detail::split_in_one_word,
// the same exact rounding, ties to even), then the eight digits of each
// whole part and each decimal part (fixed_detail::digit_bytes, lane by
// lane). A record with any field outside that common case (whole part of
// nine digits or more, tiny values, zero, NaN, infinities) takes the scalar
// line formatter instead, so both paths print the same bytes. The flight
// id is the same on every line of a file: its text is made once per call.
#include "record_lines.h"

#include "fixed_format.h"
#include "line_format.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define SELVARONT_HAS_VECTOR_LINES 1
#include <immintrin.h>
#endif

namespace {

template <LineShape shape>
[[gnu::always_inline]] inline char *scalar_line(char *out, const TrajPos &pos, int32_t id)
{
    const double x = pos.X, y = pos.Y, z = pos.Z, t = pos.Time;
    if constexpr (shape == LineShape::xyzt)
        return format_line_xyzt(out, x, y, z, t);
    else if constexpr (shape == LineShape::xyzt_id)
        return format_line_xyzt_id(out, x, y, z, t, id);
    else
        return format_line_xyzt8_id(out, x, y, z, t, id);
}

template <LineShape shape>
int32_t scalar_record_lines(char *out, const char *stop, const TrajPos *records, int32_t n,
                            int32_t id, char **end)
{
    int32_t k = 0;
    while (k < n && out < stop)
        out = scalar_line<shape>(out, records[k++], id);
    *end = out;
    return k;
}

#ifdef SELVARONT_HAS_VECTOR_LINES

#define SELVARONT_VECTOR_TARGET __attribute__((target("avx2,bmi,bmi2")))

using fixed_detail::kAsciiZeros;
using fixed_detail::kPow10;
using fixed_detail::kPow5;
using fixed_detail::kShortWholeLimit;

constexpr int kCoordinateDecimals = 3;

constexpr int time_decimals(LineShape shape)
{
    return shape == LineShape::xyzt8_id ? 8 : 5;
}

// The end of a line: " <id>\n", or "\n" for the shape without an id.
struct LineEnd {
    char text[16];
    int length;
};

LineEnd line_end(LineShape shape, int32_t id)
{
    LineEnd end{};
    char *at = end.text;
    if (shape != LineShape::xyzt) {
        *at++ = ' ';
        at = format_int32(at, id);
    }
    *at++ = '\n';
    end.length = int(at - end.text);
    return end;
}

// The whole parts (below 10^8) and rounded decimals of a record's four
// fields, lane k for the record's k-th double: Time, X, Y, Z.
struct SplitRecord {
    __m256i whole;
    __m256i decimals;
    int negative;  // bit k: the sign of lane k
};

// Splits the four fields as split_in_one_word does each; false when any
// field is outside the common case, which leaves the record to the scalar
// formatter.
template <int time_p>
[[gnu::always_inline]] SELVARONT_VECTOR_TARGET inline bool split_record(const TrajPos &pos,
                                                                        SplitRecord *split)
{
    constexpr int c = kCoordinateDecimals;
    constexpr auto largest_point = fixed_detail::largest_one_word_point;
    const __m256i p = _mm256_setr_epi64x(time_p, c, c, c);
    const __m256i point_limit = _mm256_setr_epi64x(largest_point(time_p), largest_point(c),
                                                   largest_point(c), largest_point(c));
    const __m256i pow5 = _mm256_setr_epi64x(int64_t(kPow5[time_p]), int64_t(kPow5[c]),
                                            int64_t(kPow5[c]), int64_t(kPow5[c]));
    const __m256i pow10 = _mm256_setr_epi64x(int64_t(kPow10[time_p]), int64_t(kPow10[c]),
                                             int64_t(kPow10[c]), int64_t(kPow10[c]));
    const __m256i one = _mm256_set1_epi64x(1);

    const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&pos));
    const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7ff));
    const __m256i point = _mm256_sub_epi64(_mm256_set1_epi64x(1075), biased);
    // p < point <= the largest point at which fraction * 5^p stays below 2^63.
    __m256i fits = _mm256_andnot_si256(_mm256_cmpgt_epi64(point, point_limit),
                                       _mm256_cmpgt_epi64(point, p));
    const __m256i m = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x((int64_t(1) << 52) - 1)),
                                      _mm256_set1_epi64x(int64_t(1) << 52));
    __m256i whole = _mm256_srlv_epi64(m, point);
    const __m256i fraction = _mm256_sub_epi64(m, _mm256_sllv_epi64(whole, point));
    // fraction * 5^p, exact below 2^63, from two 32 x 32-bit products.
    const __m256i product = _mm256_add_epi64(
        _mm256_mul_epu32(fraction, pow5),
        _mm256_slli_epi64(_mm256_mul_epu32(_mm256_srli_epi64(fraction, 32), pow5), 32));
    const __m256i drop = _mm256_sub_epi64(point, p);
    const __m256i half_less_one = _mm256_sub_epi64(_mm256_sllv_epi64(one, _mm256_sub_epi64(drop, one)), one);
    const __m256i last = _mm256_and_si256(_mm256_srlv_epi64(product, drop), one);
    __m256i decimals = _mm256_srlv_epi64(_mm256_add_epi64(_mm256_add_epi64(product, half_less_one), last), drop);
    // Rounding up may carry into the whole part (the mask is -1 there).
    const __m256i carry = _mm256_cmpeq_epi64(decimals, pow10);
    whole = _mm256_sub_epi64(whole, carry);
    decimals = _mm256_andnot_si256(carry, decimals);
    fits = _mm256_and_si256(fits, _mm256_cmpgt_epi64(_mm256_set1_epi64x(int64_t(kShortWholeLimit)), whole));
    if (_mm256_movemask_pd(_mm256_castsi256_pd(fits)) != 0xf)
        return false;
    split->whole = whole;
    split->decimals = decimals;
    split->negative = _mm256_movemask_pd(_mm256_castsi256_pd(bits));
    return true;
}

// digit_bytes of each lane (below 10^8): eight digits, first digit lowest,
// each byte 0..9. The same steps in 32-bit and 16-bit lanes.
[[gnu::always_inline]] SELVARONT_VECTOR_TARGET inline __m256i digit_lanes(__m256i v)
{
    // v / 10^4 by the multiply-and-shift that is exact for any 32-bit v.
    const __m256i high = _mm256_srli_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(0xd1b71759)), 45);
    const __m256i low = _mm256_sub_epi64(v, _mm256_mul_epu32(high, _mm256_set1_epi64x(10000)));
    const __m256i halves = _mm256_or_si256(high, _mm256_slli_epi64(low, 32));
    // Per 32-bit lane q < 10^4: q / 100 = q * 10486 >> 20.
    const __m256i hundreds = _mm256_srli_epi32(_mm256_mullo_epi32(halves, _mm256_set1_epi32(10486)), 20);
    const __m256i pairs = _mm256_or_si256(
        hundreds,
        _mm256_slli_epi32(_mm256_sub_epi32(halves, _mm256_mullo_epi32(hundreds, _mm256_set1_epi32(100))), 16));
    // Per 16-bit lane q < 100: q / 10 = q * 103 >> 10.
    const __m256i tens = _mm256_srli_epi16(_mm256_mullo_epi16(pairs, _mm256_set1_epi16(103)), 10);
    return _mm256_or_si256(
        tens, _mm256_slli_epi16(_mm256_sub_epi16(pairs, _mm256_mullo_epi16(tens, _mm256_set1_epi16(10))), 8));
}

// One field from its whole part's digits and its decimals' text, as
// short_fixed_text writes it.
template <int p>
[[gnu::always_inline]] inline char *field_text(char *out, bool negative, uint64_t whole_digits_word,
                                               uint64_t decimals_text)
{
    out = fixed_detail::padded_whole_text(out, negative, whole_digits_word, p);
    if constexpr (p < 8) {
        fixed_detail::store_word(out, '.' | (decimals_text >> (8 * (8 - p))) << 8);
    } else {
        *out = '.';
        fixed_detail::store_word(out + 1, decimals_text);
    }
    return out + 1 + p;
}

template <LineShape shape>
[[gnu::always_inline]] SELVARONT_VECTOR_TARGET inline char *vector_line(char *out, const TrajPos &pos,
                                                                         const LineEnd &end)
{
    constexpr int c = kCoordinateDecimals;
    SplitRecord split;
    if (!split_record<time_decimals(shape)>(pos, &split))
        return nullptr;
    alignas(32) uint64_t whole[4], decimals[4];
    _mm256_store_si256(reinterpret_cast<__m256i *>(whole), digit_lanes(split.whole));
    _mm256_store_si256(reinterpret_cast<__m256i *>(decimals),
                       _mm256_add_epi64(digit_lanes(split.decimals), _mm256_set1_epi64x(int64_t(kAsciiZeros))));
    const int negative = split.negative;
    out = field_text<c>(out, negative & 2, whole[1], decimals[1]);
    *out++ = ' ';
    out = field_text<c>(out, negative & 4, whole[2], decimals[2]);
    *out++ = ' ';
    out = field_text<c>(out, negative & 8, whole[3], decimals[3]);
    *out++ = ' ';
    out = field_text<time_decimals(shape)>(out, negative & 1, whole[0], decimals[0]);
    std::memcpy(out, end.text, sizeof end.text);
    return out + end.length;
}

template <LineShape shape>
SELVARONT_VECTOR_TARGET int32_t vector_record_lines(char *out, const char *stop, const TrajPos *records,
                                                    int32_t n, int32_t id, char **end)
{
    const LineEnd line_end_text = line_end(shape, id);
    int32_t k = 0;
    while (k < n && out < stop) {
        const TrajPos &pos = records[k++];
        char *line_end_at = vector_line<shape>(out, pos, line_end_text);
        out = line_end_at != nullptr ? line_end_at : scalar_line<shape>(out, pos, id);
    }
    *end = out;
    return k;
}

#endif  // SELVARONT_HAS_VECTOR_LINES

}  // namespace

bool vector_record_lines_supported()
{
#ifdef SELVARONT_HAS_VECTOR_LINES
    static const bool supported = (__builtin_cpu_init(), __builtin_cpu_supports("avx2")) &&
                                  __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
    return supported;
#else
    return false;
#endif
}

RecordLinesFunction record_lines_function(LineShape shape, RecordLinesKind kind)
{
#ifdef SELVARONT_HAS_VECTOR_LINES
    if (kind == RecordLinesKind::vector && vector_record_lines_supported()) {
        switch (shape) {
        case LineShape::xyzt: return vector_record_lines<LineShape::xyzt>;
        case LineShape::xyzt_id: return vector_record_lines<LineShape::xyzt_id>;
        case LineShape::xyzt8_id: return vector_record_lines<LineShape::xyzt8_id>;
        }
    }
#endif
    (void)kind;
    switch (shape) {
    case LineShape::xyzt: return scalar_record_lines<LineShape::xyzt>;
    case LineShape::xyzt_id: return scalar_record_lines<LineShape::xyzt_id>;
    case LineShape::xyzt8_id: break;
    }
    return scalar_record_lines<LineShape::xyzt8_id>;
}

RecordLinesFunction record_lines_function(LineShape shape)
{
    return record_lines_function(shape, RecordLinesKind::vector);  // scalar where unsupported
}

bool write_position_lines(LineWriter *w, RecordLinesFunction format_lines, const TrajPos *records,
                          int32_t n, int32_t id)
{
    const char *const flush_at = w->buffer + kWriterFlushAt;
    for (int32_t k = 0; k < n;) {
        char *end = nullptr;
        k += format_lines(w->buffer + w->used, flush_at, records + k, n - k, id, &end);
        w->used = size_t(end - w->buffer);
        if (w->used >= kWriterFlushAt && !flush_lines(w))
            return false;
    }
    return true;
}
