// The bytes are one command-line argument (up to its first zero byte), given
// to the yes/no, numeric and DEM checks. Each must return 0 exactly when the
// argument is acceptable by its rule, restated here, and -1 otherwise; none
// may end the run.
#include "VELMORA_LiDAR.h"
#include "fuzz_support.h"

#include <cstring>

namespace {

bool yes_or_no(const std::string &s)
{
    return s == "Y" || s == "N" || s == "y" || s == "n";
}

// Digits, dots and dashes only, at most one dot and one dash, and not a
// lone dot or dash. The empty argument passes.
bool numeric(const std::string &s)
{
    size_t dots = 0, dashes = 0;
    for (const char c : s) {
        if (c == '.')
            ++dots;
        else if (c == '-')
            ++dashes;
        else if (c < '0' || c > '9')
            return false;
    }
    return dots <= 1 && dashes <= 1 && !(s.size() == 1 && (dots == 1 || dashes == 1));
}

bool has_extension(const std::string &s, const char *ext)
{
    return s.size() > 4 && s[s.size() - 4] == '.' && s.compare(s.size() - 3, 3, ext) == 0;
}

// At most 79 characters, ending in .asc, or in .flt with the .hdr beside it.
bool usable_dem(const std::string &s)
{
    if (s.size() >= 80)
        return false;
    if (has_extension(s, "asc"))
        return true;
    if (!has_extension(s, "flt"))
        return false;
    const std::string hdr = s.substr(0, s.size() - 4) + ".hdr";
    FILE *f = std::fopen(hdr.c_str(), "r");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string arg(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    const char *text = arg.c_str();
    FUZZ_CHECK(check_YN(text) == (yes_or_no(arg) ? 0 : -1));
    FUZZ_CHECK(check_numeric_argument_status(text) == (numeric(arg) ? 0 : -1));
    FUZZ_CHECK(check_DEM_status(text) == (usable_dem(arg) ? 0 : -1));
    return 0;
}
