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
// prints. Larger magnitudes, NaN and infinities take the slow path.
#ifndef SELVARONT_FIXED_FORMAT_H
#define SELVARONT_FIXED_FORMAT_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

__extension__ typedef unsigned __int128 fixed_u128;

constexpr int kFixedWidth = 6;
constexpr int kMaxFixedPrecision = 19;
// Sign, the 309 integer digits of DBL_MAX, the point and the decimals.
constexpr size_t kMaxFixedChars = 1 + 309 + 1 + kMaxFixedPrecision;
// Doubles with this biased exponent or above are 2^64 or more, inf or NaN.
constexpr int kFirstBiasedExponentOffPath = 1023 + 64;

// "%6.<precision>f" of v at out; returns the end. 0 <= precision <= 19.
char *format_fixed(char *out, double v, int precision);

// "%d" of v at out; returns the end.
char *format_int32(char *out, int32_t v);

// The slow path of format_fixed: |v| >= 2^64, infinities and NaN.
char *format_fixed_off_path(char *out, double v, int precision);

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

extern const char kDigitPairs[200];

// m * 5^19 < 2^98 for m < 2^53: dropping more than 98 bits leaves less than
// half, so such values round to zero.
constexpr int kProductBits = 98;

// round(m * 5^p * 2^shift), ties to even, for shift of any sign. The caller
// keeps m * 2^(shift - p) below 2^64 and p <= 19, so nothing overflows.
[[gnu::always_inline]] inline fixed_u128 scaled_rounded(uint64_t m, int shift, int p)
{
    const fixed_u128 product = fixed_u128(m) * kPow5[p];
    if (shift >= 0)
        return product << shift;
    const int drop = -shift;
    if (drop > kProductBits)
        return 0;
    const fixed_u128 kept = product >> drop;
    const fixed_u128 dropped = product - (kept << drop);
    const fixed_u128 half = fixed_u128(1) << (drop - 1);
    const bool round_up = dropped > half || (dropped == half && (kept & 1) != 0);
    return kept + (round_up ? 1 : 0);
}

[[gnu::always_inline]] inline int decimal_length(uint64_t v)
{
    // v | 1 never changes the digit count and keeps the log defined at 0.
    const uint64_t odd = v | 1;
    const int log2_ceil = 64 - std::countl_zero(odd);
    const int guess = (log2_ceil * 1233) >> 12;  // 1233 / 4096 ~ log10(2)
    return guess + 1 - (odd < kPow10[guess] ? 1 : 0);
}

// Writes the count lowest decimal digits of v ending at end, from the right.
[[gnu::always_inline]] inline void digits_backwards(char *end, uint64_t v, int count)
{
    while (count >= 2) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
        count -= 2;
    }
    if (count == 1)
        end[-1] = char('0' + v % 10);
}

[[gnu::always_inline]] inline char *fixed_text(char *out, bool negative, uint64_t whole,
                                               uint64_t decimals, int p)
{
    const int whole_digits = decimal_length(whole);
    const int length = (negative ? 1 : 0) + whole_digits + (p > 0 ? 1 + p : 0);
    for (int pad = length; pad < kFixedWidth; ++pad)
        *out++ = ' ';
    if (negative)
        *out++ = '-';
    digits_backwards(out + whole_digits, whole, whole_digits);
    out += whole_digits;
    if (p > 0) {
        *out++ = '.';
        digits_backwards(out + p, decimals, p);
        out += p;
    }
    return out;
}

// format_fixed; inlined into the line formatters so that p is a constant.
[[gnu::always_inline]] inline char *fixed_chars(char *out, double v, int p)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = int(bits >> 52) & 0x7ff;
    if (biased >= kFirstBiasedExponentOffPath)
        return format_fixed_off_path(out, v, p);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const uint64_t m = biased == 0 ? fraction : fraction | (uint64_t(1) << 52);
    const int e = (biased == 0 ? 1 : biased) - 1075;
    const fixed_u128 scaled = scaled_rounded(m, e + p, p);
    const bool negative = (bits >> 63) != 0;
    const uint64_t unit = kPow10[p];
    if ((scaled >> 64) == 0) {
        const uint64_t n = uint64_t(scaled);
        return fixed_text(out, negative, n / unit, n % unit, p);
    }
    // Below 2^64 before scaling, so the whole part fits 64 bits.
    return fixed_text(out, negative, uint64_t(scaled / unit), uint64_t(scaled % unit), p);
}

[[gnu::always_inline]] inline char *int32_chars(char *out, int32_t v)
{
    // The magnitude in 32 unsigned bits also holds that of INT32_MIN.
    uint32_t magnitude = uint32_t(v);
    if (v < 0) {
        *out++ = '-';
        magnitude = 0u - magnitude;
    }
    const int length = decimal_length(magnitude);
    digits_backwards(out + length, magnitude, length);
    return out + length;
}

}  // namespace fixed_detail

#endif
