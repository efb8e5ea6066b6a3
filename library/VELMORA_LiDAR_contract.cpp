// The contract routines, the only ones of the library that print or end the
// process: file-name and argument checks, the console banner, and the LAS
// routines that print a refused file's reason, over the quiet LAS modules.
// Their texts are the interface of every program built on them.
#include "VELMORA_LiDAR_contract.h"
#include "VELMORA_LiDAR_files.h"
#include "VELMORA_LiDAR_las_scan.h"
#include "VELMORA_LiDAR_laz_scan.h"

#include <unistd.h>

#include <cerrno>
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


// Version and format values print as the one character '0' + value (low
// eight bits), so 10 prints ':' rather than two digits.
int single_character(uint8_t value)
{
    return ('0' + value) & 0xFF;
}

// What check_las accepts as a .las name, told without a message.
bool has_las_extension(const char *filename)
{
    const size_t n = std::strlen(filename);
    return n > 4 && filename[n - 4] == '.' && std::memcmp(filename + n - 3, "las", 3) == 0;
}

// A refused version; a major version other than 1 is named without its minor.
void print_version_refusal(const LasRead &r)
{
    using enum LasHeaderFieldId;
    const uint8_t major = uint8_t(las_header_u64(r.header, VersionMajor));
    const uint8_t minor = uint8_t(las_header_u64(r.header, VersionMinor));
    if (major != 1)
        std::printf("\nCannot handle las files of version %c.x\n", single_character(major));
    else
        std::printf("\nCannot handle las files of version %c.%c\n", single_character(major),
                    single_character(minor));
}

// A point format outside the version's: versions 1.3 and 1.4 have rules and
// texts of their own, the older ones keep their one-character text.
void print_format_refusal(const char *filename, const LasRead &r)
{
    using enum LasHeaderFieldId;
    const int minor = int(las_header_u64(r.header, VersionMinor));
    const int format = int(las_header_u64(r.header, PointDataFormatID));
    if (!las_is_version_13_or_14(r.header, r.header_available))
        std::printf("\nPointDataFormatID in %s is %c. Only 0, 1, 2, or 3 is accepted\n", filename,
                    single_character(uint8_t(format)));
    else if ((format & 0x80) != 0)
        std::printf("\nPointDataFormatID in %s is %d: compressed point data cannot be read\n", filename, format);
    else
        std::printf("\nPointDataFormatID in %s is %d. Only 0 to %d are accepted for version 1.%d\n", filename,
                    format, minor == 3 ? 5 : 10, minor);
}

// A record length too short for the point format, told as the version's texts tell it.
void print_record_length_refusal(const char *filename, const LasRead &r)
{
    using enum LasHeaderFieldId;
    const int format = int(las_header_u64(r.header, PointDataFormatID));
    const int record_length = int(las_header_u64(r.header, PointDataRecordLength));
    if (!las_is_version_13_or_14(r.header, r.header_available))
        std::printf("\nData format of %s (%c) is incompatible with Length of Data Record (%d)\n", filename,
                    single_character(uint8_t(format)), record_length);
    else
        std::printf("\nData format of %s (%d) needs records of at least %d bytes, not %d\n", filename, format,
                    int(las_point_format_size[format]), record_length);
}

// The printed texts of the wrappers, one per refusal, as they have always read.
void print_refusal(const char *filename, const LasRead &r)
{
    const LasFileLayout &layout = r.layout;
    switch (r.refusal) {
    case LasRefusal::none:
    case LasRefusal::fewer_records:
    case LasRefusal::count_unfit_for_chunks: break;
    case LasRefusal::cannot_open:
        std::printf("Unable to open file %s in file_access()\n", filename);
        error_msg(1, filename);
        break;
    case LasRefusal::not_regular: std::printf("\nFile %s is not a regular file\n", filename); break;
    case LasRefusal::too_short: std::printf("\nFile %s is too short to be a .las file\n", filename); break;
    case LasRefusal::not_las: std::printf("\n%s is not a valid .las file\n\n", filename); break;
    case LasRefusal::version: print_version_refusal(r); break;
    case LasRefusal::compressed:
    case LasRefusal::format: print_format_refusal(filename, r); break;
    case LasRefusal::record_length: print_record_length_refusal(filename, r); break;
    case LasRefusal::header_cut: std::printf("\nFile %s is too short to hold a .las header\n", filename); break;
    case LasRefusal::offset_inside_header:
        std::printf("\nOffsetToData %u of file %s lies inside its header (%u bytes)\n", unsigned(layout.OffsetToData),
                    filename, unsigned(las_header_end(layout)));
        break;
    case LasRefusal::offset_beyond_end:
        std::printf("\nOffsetToData %u of file %s lies beyond the end of the file (%llu bytes)\n",
                    unsigned(layout.OffsetToData), filename, (unsigned long long)layout.file_size);
        break;
    case LasRefusal::no_record_layout:
        std::printf("\nCannot update header of %s: version %c.%c with point data format %c has no record layout\n",
                    filename, single_character(layout.VersionMajor), single_character(layout.VersionMinor),
                    single_character(layout.PointDataFormatID));
        break;
    case LasRefusal::no_memory:
        std::printf("\nCannot allocate memory for storing a record of information from %s\n", filename);
        break;
    case LasRefusal::read_failed: std::printf("\nCannot read the point records of %s\n", filename); break;
    case LasRefusal::too_many_records:
        std::printf("\nFile %s holds %llu point records, more than its header can count\n", filename,
                    (unsigned long long)r.found.count);
        break;
    case LasRefusal::open_for_update:
        std::printf("\nCannot open binary file %s for header update\n\n", filename);
        break;
    case LasRefusal::write_failed: std::printf("\nCannot write updated header of file %s\n", filename); break;
    }
}

// The printing routines take only *.las names; another name is refused
// before any job runs, after the messages of a file that cannot be opened
// or of the extension check. True when refused so.
bool printed_name_refusal(const char *filename)
{
    if (has_las_extension(filename))
        return false;
    FileOpen why;
    const int fd = open_regular_input(filename, &why);
    if (fd < 0) {
        LasRead r;
        las_clear_read(&r);
        las_refuse_open(&r, why, errno);
        print_refusal(filename, r);
        return true;
    }
    close(fd);
    check_file_extension(filename, "las");
    return true;
}

}  // namespace

int16_t file_access(const char *filename)
{
    FILE *f = std::fopen(filename, "r");
    if (f == nullptr) {
        std::printf("Unable to open file %s in file_access()\n", filename);
        return -1;
    }
    std::fclose(f);
    return 0;
}

int16_t check_file_extension(const char *filename, const char *extension)
{
    const size_t n = std::strlen(filename);
    if (n <= 4) {
        std::printf("\nFile name (%s) is too short\n", filename);
        return -1;
    }
    if (filename[n - 4] != '.') {
        std::printf("\nExtension of file %s should be preceeded by a dot (.)\n", filename);
        return -1;
    }
    char ActualExt[5] = {};
    std::memcpy(ActualExt, filename + n - 3, 3);
    ActualExt[3] = '\0';
    if (std::strcmp(ActualExt, extension) != 0) {
        std::printf("\nFile extension of %s is not .%s\n", filename, extension);
        return -1;
    }
    return 0;
}

void error_msg(int32_t i, const char *text)
{
    switch (i) {
    case 1: std::printf("\nFile %s does NOT exist\n", text); break;
    case 2: std::printf("\nFile %s already exists\n", text); break;
    case 3: std::printf("\nSame file name (%s) has been specified twice\n", text); break;
    default: break;
    }
}

void credits()
{
    std::printf("\nVELMORA LiDAR Utilities");
    std::printf("\n\nDeveloped and maintained by %s", "the VELMORA LiDAR team");
    std::printf("\n%s", "VELMORA Survey Software");
    std::printf("\n%s", "1 Survey Road, Example City");
    std::printf("\n\n** No warranty regarding script behavior is given or implied **");
    std::printf("\n** Acknowledging the author's efforts ensures script updates and availability **\n");
}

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

int16_t check_las(const char *filename)
{
    LasRead r;
    las_read_header(filename, &r);
    if (r.refusal == LasRefusal::cannot_open || r.refusal == LasRefusal::not_regular) {
        print_refusal(filename, r);
        return las_refused;
    }
    if (check_file_extension(filename, "las") != 0)
        return las_refused;
    // Only the classification of 1.0 to 1.2 counts here, whatever else the
    // header holds.
    int16_t code = las_refused;
    if (!las_classify_10_to_12(r.header, r.header_available, &code, &r)) {
        print_refusal(filename, r);
        return las_refused;
    }
    return code;
}

int16_t read_las_layout(const char *filename, LasFileLayout *layout)
{
    if (printed_name_refusal(filename))
        return -1;
    LasRead r;
    const int16_t status = las_read_header(filename, &r);
    if (status != 0) {
        print_refusal(filename, r);
        return -1;
    }
    *layout = r.layout;
    return 0;
}

int16_t update_las_header(const char *filename, bool dry_run, LasHeaderUpdate *update)
{
    if (printed_name_refusal(filename))
        return -1;
    LasRead r;
    LazScan z;
    const int16_t status =
        las_or_laz_update(filename, LasUpdateOptions{dry_run, true, LasPoints::as_classified, false}, &r, &z);
    if (status != 0) {
        print_refusal(filename, r);
        return -1;
    }
    update->layout = r.layout;
    update->before = r.before;
    update->after = r.after;
    return 0;
}

int16_t update_header_status(const char *filename)
{
    LasHeaderUpdate update;
    if (update_las_header(filename, false, &update) != 0)
        return -1;
    std::printf("\rHeader of file %s has been updated    ", filename);
    return 0;
}

void update_header(const char *filename)
{
    if (update_header_status(filename) != 0)
        std::exit(-1);
}
