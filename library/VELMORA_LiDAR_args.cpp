// Argument and DEM checks: a yes/no flag, a numeric value, a DEM file name.
#include "VELMORA_LiDAR.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Name buffers hold 79 characters and the terminator.
constexpr size_t name_buffer_size = 80;

// Plain comparison: isdigit() is locale-dependent and undefined for
// negative char values (bytes above 127).
bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

int16_t check_YN(const char *text)
{
    if (std::strcmp(text, "Y") == 0 || std::strcmp(text, "N") == 0 ||
        std::strcmp(text, "y") == 0 || std::strcmp(text, "n") == 0)
        return 0;
    std::printf("\nASCII Header Flag should be either Y (y) or N (n)\n");
    return -1;
}

int16_t check_numeric_argument_status(const char *str)
{
    // size_t counters: every character of an argument of any length is seen.
    int16_t flag = 0;
    size_t t = 0;
    for (; str[t] != '\0'; ++t) {
        if (!is_digit(str[t]) && str[t] != '.' && str[t] != '-')
            flag = -1;
    }
    const size_t length = t;
    if (flag == 0) {
        size_t ndots = 0;
        size_t ndashes = 0;
        for (t = 0; t < length; ++t) {
            if (str[t] == '.')
                ++ndots;
            else if (str[t] == '-')
                ++ndashes;
        }
        if (ndots > 1 || ndashes > 1)
            flag = -1;
        // A lone "." or "-" is no number; their position is not checked otherwise.
        if (length == 1 && (ndots == 1 || ndashes == 1))
            flag = -1;
    }
    if (flag != 0) {
        std::printf("\nInvalid argument value (%s)\n", str);
        return -1;
    }
    return 0;
}

void check_numeric_argument(const char *str)
{
    if (check_numeric_argument_status(str) != 0)
        std::exit(-1);
}

int16_t check_DEM_status(const char *str)
{
    // The length is checked before the extensions: a name that does not fit
    // the name buffers is unusable whatever its extension, and refusing it
    // first keeps the message to the one reason that matters.
    const size_t n = std::strlen(str);
    if (n >= name_buffer_size) {
        std::printf("\nDEM file name %s is longer than 79 characters\n", str);
        return -1;
    }
    if (check_file_extension(str, "asc") != 0 && check_file_extension(str, "flt") != 0) {
        std::printf("\nDEM file extension should be either '.asc' (ASCII) or '.flt' (floating point binary)\n");
        return -1;
    }
    // Asked again on purpose: an ASCII DEM gets the flt mismatch message here.
    if (check_file_extension(str, "flt") != 0)
        return 0;

    // Binary DEM: its header sits beside it with .hdr in place of .flt.
    // The core is 1 to 75 characters (shorter names failed the extension
    // check, longer ones the length check), so core + ".hdr" fits.
    const size_t core = n - 4;
    char FileCore[name_buffer_size];
    char filename[name_buffer_size];
    std::memcpy(FileCore, str, core);
    FileCore[core] = '\0';
    std::memcpy(filename, FileCore, core);
    std::memcpy(filename + core, ".hdr", 5);
    if (file_access(filename) != 0) {
        std::printf("\nFloating point binary DEM files also require a ASCII header file ('.hdr')\n");
        return -1;
    }
    return 0;
}

void check_DEM(const char *str)
{
    if (check_DEM_status(str) != 0)
        std::exit(-1);
}
