#include "fixed_format.h"

#include <charconv>
#include <cmath>

namespace fixed_detail {

const char kDigitPairs[200] = {
    '0','0','0','1','0','2','0','3','0','4','0','5','0','6','0','7','0','8','0','9',
    '1','0','1','1','1','2','1','3','1','4','1','5','1','6','1','7','1','8','1','9',
    '2','0','2','1','2','2','2','3','2','4','2','5','2','6','2','7','2','8','2','9',
    '3','0','3','1','3','2','3','3','3','4','3','5','3','6','3','7','3','8','3','9',
    '4','0','4','1','4','2','4','3','4','4','4','5','4','6','4','7','4','8','4','9',
    '5','0','5','1','5','2','5','3','5','4','5','5','5','6','5','7','5','8','5','9',
    '6','0','6','1','6','2','6','3','6','4','6','5','6','6','6','7','6','8','6','9',
    '7','0','7','1','7','2','7','3','7','4','7','5','7','6','7','7','7','8','7','9',
    '8','0','8','1','8','2','8','3','8','4','8','5','8','6','8','7','8','8','8','9',
    '9','0','9','1','9','2','9','3','9','4','9','5','9','6','9','7','9','8','9','9'};

}  // namespace fixed_detail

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

char *format_fixed_off_path(char *out, double v, int precision)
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

char *format_fixed(char *out, double v, int precision)
{
    return fixed_detail::fixed_chars(out, v, precision);
}

char *format_int32(char *out, int32_t v)
{
    return fixed_detail::int32_chars(out, v);
}
