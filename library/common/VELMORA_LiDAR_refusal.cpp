// Reasons in words, formatted into strings of their own length.
#include "VELMORA_LiDAR_refusal.h"

#include <cstdio>
#include <cstring>

std::string reason_vprintf(const char *format, va_list args)
{
    // The first vsnprintf uses up args, so this copy serves the second pass when the text needs
    // more than 255 characters.
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    // A format that vsnprintf cannot expand gives an empty reason.
    if (n < 0) {
        va_end(again);
        return text;
    }
    if (size_t(n) < sizeof small) {
        text.assign(small, size_t(n));
    } else {
        // For n = 300 the string holds 300 characters; vsnprintf also writes its terminator over
        // the string's own, hence size() + 1.
        text.resize(size_t(n));
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

std::string reason_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = reason_vprintf(format, args);
    va_end(args);
    return text;
}

std::string reason_with_errno(const char *what, int error)
{
    // Nothing is put between the two, so `what` carries its own separator, such as ": ".
    return std::string(what) + std::strerror(error);
}
