// Fixed-precision decimal text of doubles and int32, byte-identical to the
// C library's "%6.<P>f" and "%d" in the default rounding mode.
//
// Why it is exact: a finite double is m * 2^e with an integer m < 2^53, so
// |x| * 10^P = m * 5^P * 2^(e+P). For |x| < 2^64 and P <= 19 the product
// m * 5^P is below 2^98 and fits 128 bits; when e+P >= 0 the scaled value is
// that product shifted left (still below 2^128), otherwise it is the product
// shifted right, and the bits shifted out are the exact fraction, so the
// rounding to nearest, ties to even, is decided without any floating point.
// The rounded integer N then gives the digits: N / 10^P before the point,
// N % 10^P after it. This is the correctly rounded value the C library
// prints. The common case (the binary point inside m, whole part below 10^8)
// does the same in 64-bit words; larger magnitudes, NaN and infinities go to
// std::to_chars, which is exact too.
#ifndef SELVARONT_FIXED_FORMAT_H
#define SELVARONT_FIXED_FORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int kFixedWidth = 6;
constexpr int kMaxFixedPrecision = 19;
// Sign, the 309 integer digits of DBL_MAX, the point and the decimals.
constexpr size_t kMaxFixedChars = 1 + 309 + 1 + kMaxFixedPrecision;

// "%6.<precision>f" of v at out, which has room for kMaxFixedChars; returns
// the end. 0 <= precision <= 19.
char *format_fixed(char *out, double v, int precision);

// "%d" of v at out, which has room for 11 characters; returns the end.
char *format_int32(char *out, int32_t v);

// format_fixed for the values the inline short path leaves: the 128-bit
// integer path, std::to_chars beyond it, NaN and infinities.
char *format_fixed_general(char *out, double v, int precision);

// "%d" of a magnitude of nine or ten digits.
char *format_wide_magnitude(char *out, uint32_t magnitude);

namespace fixed_detail {

constexpr uint64_t kPow10[20] = {
    1ull, 10ull, 100ull, 1000ull, 10000ull, 100000ull, 1000000ull, 10000000ull,
    100000000ull, 1000000000ull, 10000000000ull, 100000000000ull, 1000000000000ull,
    10000000000000ull, 100000000000000ull, 1000000000000000ull, 10000000000000000ull,
    100000000000000000ull, 1000000000000000000ull, 10000000000000000000ull};

constexpr uint64_t kPow5[20] = {
    1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull,
    1953125ull, 9765625ull, 48828125ull, 244140625ull, 1220703125ull, 6103515625ull,
    30517578125ull, 152587890625ull, 762939453125ull, 3814697265625ull,
    19073486328125ull};

constexpr uint64_t kShortWholeLimit = 100000000;  // eight digits at most

// The eight decimal digits of v < 10^8, leading zeros included, as the bytes
// of a little-endian word, first digit lowest, each byte 0..9: all pairs at
// once, no division chain. Lanes are split 32 -> 16 -> 8 bits; q * 10486 >> 20
// is q / 100 for q < 10^4, q * 103 >> 10 is q / 10 for q < 100, and no lane
// overflows into the next.
[[gnu::always_inline]] inline uint64_t digit_bytes(uint32_t v)
{
    const uint64_t halves = v / 10000 | uint64_t(v % 10000) << 32;
    const uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007f0000007full;
    const uint64_t pairs = (halves << 16) + hundreds * (1 - (uint64_t(100) << 16));
    const uint64_t tens = (pairs * 103 >> 10) & 0x000f000f000f000full;
    return (pairs << 8) + tens * (1 - (uint64_t(10) << 8));
}

constexpr uint64_t kAsciiZeros = 0x3030303030303030ull;

// digit_bytes, store_word and the decimal table put text in words whose
// lowest byte comes first in memory: a little-endian machine only.
static_assert(std::endian::native == std::endian::little,
              "the digit words are stored as little-endian bytes");

// Bits below the first significant digit of digit_bytes; zero keeps one digit.
[[gnu::always_inline]] inline int leading_zero_bits(uint64_t digits)
{
    return std::countr_zero(digits | uint64_t(1) << 56) & ~7;
}

// Eight bytes stored at once, whatever fewer are meant: the caller's room
// covers the excess, and the next field overwrites it.
[[gnu::always_inline]] inline void store_word(char *out, uint64_t text)
{
    std::memcpy(out, &text, 8);
}

[[gnu::always_inline]] inline char *sign_and_padding(char *out, bool negative, int length)
{
    for (int pad = length; pad < kFixedWidth; ++pad)
        *out++ = ' ';
    if (negative)
        *out++ = '-';
    return out;
}

// The split of |v| = m * 2^e into whole part and p rounded decimals, in 64-bit
// words, when the binary point lies inside m and fraction * 5^p stays below
// 2^63 (p < -e <= 63 - bits of 5^p). The fraction f / 2^-e times 10^p is
// f * 5^p / 2^(-e-p): the same exact rounding as the 128-bit path. Adding
// half an output unit less one, plus the last kept bit, rounds ties to even.
// The largest point at which fraction * 5^p stays below 2^63.
constexpr int largest_one_word_point(int p)
{
    return 63 - int(std::bit_width(kPow5[p]));
}

[[gnu::always_inline]] inline bool split_in_one_word(uint64_t m, int e, int p, uint64_t *whole,
                                                     uint64_t *decimals)
{
    const int point = -e;
    if (point <= p || point > largest_one_word_point(p))
        return false;
    const uint64_t product = (m & ((uint64_t(1) << point) - 1)) * kPow5[p];
    const int drop = point - p;
    *whole = m >> point;
    // The last digit decides a tie: the whole part's when there are no decimals.
    const uint64_t last = p == 0 ? *whole : product >> drop;
    const uint64_t half_less_one = (uint64_t(1) << (drop - 1)) - 1;
    *decimals = (product + half_less_one + (last & 1)) >> drop;
    // Rounding up may carry into the whole part.
    if (*decimals == kPow10[p]) {
        *decimals = 0;
        *whole += 1;
    }
    return true;
}

// ".000" to ".999" as little-endian words: three decimals are the common case.
struct PointAndThreeDecimals {
    uint32_t text[1000];
};
constexpr PointAndThreeDecimals point_and_three_decimals()
{
    PointAndThreeDecimals table{};
    for (uint32_t k = 0; k < 1000; ++k)
        table.text[k] = '.' | (('0' + k / 100) << 8) | (('0' + k / 10 % 10) << 16) |
                        (('0' + k % 10) << 24);
    return table;
}
inline constexpr PointAndThreeDecimals kPointAndThreeDecimals = point_and_three_decimals();

// The padding, sign and digits of a whole part below 10^8 from its
// digit_bytes, for a field with p decimals; returns the end.
[[gnu::always_inline]] inline char *padded_whole_text(char *out, bool negative, uint64_t digits, int p)
{
    const int zero_bits = leading_zero_bits(digits);
    const int whole_digits = 8 - zero_bits / 8;
    out = sign_and_padding(out, negative, (negative ? 1 : 0) + whole_digits + (p > 0 ? 1 + p : 0));
    store_word(out, (digits + kAsciiZeros) >> zero_bits);
    return out + whole_digits;
}

// The text of a whole part below 10^8 and p <= 8 decimals.
[[gnu::always_inline]] inline char *short_fixed_text(char *out, bool negative, uint64_t whole,
                                                     uint64_t decimals, int p)
{
    out = padded_whole_text(out, negative, digit_bytes(uint32_t(whole)), p);
    if (p == 3) {
        std::memcpy(out, &kPointAndThreeDecimals.text[decimals], 4);
        out += 4;
    } else if (p > 0) {
        *out++ = '.';
        store_word(out, (digit_bytes(uint32_t(decimals)) + kAsciiZeros) >> (8 * (8 - p)));
        out += p;
    }
    return out;
}

// format_fixed; inlined into the line formatters so that p is a constant.
[[gnu::always_inline]] inline char *fixed_chars(char *out, double v, int p)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = int(bits >> 52) & 0x7ff;
    // Wrong for subnormals, zero, NaN and infinities, but none of these
    // splits in one word: the point lies over 1000 places down or above m.
    const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | uint64_t(1) << 52;
    const int e = biased - 1075;
    uint64_t whole, decimals;
    if (p <= 8 && split_in_one_word(m, e, p, &whole, &decimals) &&
        whole < kShortWholeLimit)
        return short_fixed_text(out, (bits >> 63) != 0, whole, decimals, p);
    return format_fixed_general(out, v, p);
}

[[gnu::always_inline]] inline char *int32_chars(char *out, int32_t v)
{
    // The magnitude in 32 unsigned bits also holds that of INT32_MIN.
    uint32_t magnitude = uint32_t(v);
    if (v < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude >= kShortWholeLimit)
        return format_wide_magnitude(out, magnitude);
    const uint64_t digits = digit_bytes(magnitude);
    const int zero_bits = leading_zero_bits(digits);
    store_word(out, (digits + kAsciiZeros) >> zero_bits);
    return out + 8 - zero_bits / 8;
}

}  // namespace fixed_detail

#endif
