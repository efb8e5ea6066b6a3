#include "fixed_format.h"

#include <charconv>
#include <cmath>

using fixed_detail::kPow10;
using fixed_detail::kPow5;

__extension__ typedef unsigned __int128 u128;

// Doubles with this biased exponent or above are 2^64 or more, inf or NaN.
constexpr int kFirstBiasedExponentPastIntegerPath = 1023 + 64;

// m * 5^19 < 2^98 for m < 2^53: dropping more than 98 bits leaves less than
// half, so such values round to zero.
constexpr int kProductBits = 98;

static const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// round(m * 5^p * 2^shift), ties to even, for shift of any sign. The caller
// keeps m * 2^(shift - p) below 2^64 and p <= 19, so nothing overflows.
static u128 scaled_rounded(uint64_t m, int shift, int p)
{
    const u128 product = u128(m) * kPow5[p];
    if (shift >= 0)
        return product << shift;
    const int drop = -shift;
    if (drop > kProductBits)
        return 0;
    const u128 kept = product >> drop;
    const u128 dropped = product - (kept << drop);
    const u128 half = u128(1) << (drop - 1);
    const bool round_up = dropped > half || (dropped == half && (kept & 1) != 0);
    return kept + (round_up ? 1 : 0);
}

static int decimal_length(uint64_t v)
{
    int length = 1;
    while (length < 20 && v >= kPow10[length])
        ++length;
    return length;
}

// Writes the count lowest decimal digits of v ending at end, from the right.
static void digits_backwards(char *end, uint64_t v, int count)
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

static char *fixed_text(char *out, bool negative, uint64_t whole, uint64_t decimals, int p)
{
    const int whole_digits = decimal_length(whole);
    out = fixed_detail::sign_and_padding(
        out, negative, (negative ? 1 : 0) + whole_digits + (p > 0 ? 1 + p : 0));
    digits_backwards(out + whole_digits, whole, whole_digits);
    out += whole_digits;
    if (p > 0) {
        *out++ = '.';
        digits_backwards(out + p, decimals, p);
        out += p;
    }
    return out;
}

// Copies text right-aligned in the field width.
static char *padded(char *out, const char *text, size_t length)
{
    for (size_t pad = length; pad < size_t(kFixedWidth); ++pad)
        *out++ = ' ';
    std::memcpy(out, text, length);
    return out + length;
}

// The C library spells these in lower case and shows the sign of NaN too.
static const char *non_finite_word(double v)
{
    if (std::isnan(v))
        return std::signbit(v) ? "-nan" : "nan";
    return std::signbit(v) ? "-inf" : "inf";
}

static char *fixed_past_integer_path(char *out, double v, int precision)
{
    if (!std::isfinite(v)) {
        const char *word = non_finite_word(v);
        return padded(out, word, std::strlen(word));
    }
    // std::to_chars with a precision is exact (correctly rounded, ties to
    // even) like printf; it is only slower than the integer path.
    char text[kMaxFixedChars];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, precision);
    return padded(out, text, size_t(r.ptr - text));
}

char *format_fixed_general(char *out, double v, int precision)
{
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = int(bits >> 52) & 0x7ff;
    if (biased >= kFirstBiasedExponentPastIntegerPath)
        return fixed_past_integer_path(out, v, precision);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    const uint64_t m = biased == 0 ? fraction : fraction | (uint64_t(1) << 52);
    const int e = (biased == 0 ? 1 : biased) - 1075;
    const u128 scaled = scaled_rounded(m, e + precision, precision);
    const bool negative = (bits >> 63) != 0;
    const uint64_t unit = kPow10[precision];
    // |v| < 2^64, so the whole part fits 64 bits.
    return fixed_text(out, negative, uint64_t(scaled / unit), uint64_t(scaled % unit), precision);
}

char *format_wide_magnitude(char *out, uint32_t magnitude)
{
    const int length = decimal_length(magnitude);
    digits_backwards(out + length, magnitude, length);
    return out + length;
}

char *format_fixed(char *out, double v, int precision)
{
    return fixed_detail::fixed_chars(out, v, precision);
}

char *format_int32(char *out, int32_t v)
{
    return fixed_detail::int32_chars(out, v);
}
