// The text the converter prints and writes, as the tests expect it.
#ifndef CONSOLE_TEXT_H
#define CONSOLE_TEXT_H

#include "trajectory.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

// credits(), ending with its line break.
inline const std::string kBanner =
    "\nVELMORA LiDAR Utilities"
    "\n\nDeveloped and maintained by the VELMORA LiDAR team"
    "\nVELMORA Survey Software"
    "\n1 Survey Road, Example City"
    "\n\n** No warranty regarding script behavior is given or implied **"
    "\n** Acknowledging the author's efforts ensures script updates and availability **\n";

// usage().
inline const std::string kUsage =
    "\nUsage:\n"
    "Selvaront.exe <trajectory file name [*.trj] | list of files[.asc or .txt]>\n"
    "              <ASCII output file name [.asc or .txt]>\n"
    "              <Output Type [1: X Y Z T, 2: X Y Z T ID]>\n";

inline const std::string kDone = "\n\n";  // the two line breaks of a complete run
constexpr int kFailed = 255;                // exit status -1 as the shell sees it

// The C library's snprintf of one format, as a string.
__attribute__((format(printf, 1, 2))) inline std::string printf_string(const char *format, ...)
{
    char text[2048];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    return text;
}

// check_file_extension's message for a name without the extension.
inline std::string not_ext(const std::string &name, const std::string &ext)
{
    return "\nFile extension of " + name + " is not ." + ext + "\n";
}

// The messages a .trj input name gets from the list-mode checks.
inline std::string trj_input_messages(const std::string &name)
{
    return not_ext(name, "asc") + not_ext(name, "txt");
}

// The header summary printed for a trajectory file.
inline std::string summary(const std::string &name, const TrajHdr &h)
{
    return "\nFile " + name + "\n" + "--------------------------\n" +
           printf_string("Header Size   %12d\n", int(h.HdrSize)) +
           printf_string("# PTS         %12d\n", int(h.PosCnt)) +
           printf_string("Record Size   %12d\n", int(h.PosSize)) +
           printf_string("Start Time    %18.5f\n", double(h.BegTime)) +
           printf_string("End Time      %18.5f\n", double(h.EndTime)) +
           printf_string("OrigNbr       %12d\n", int(h.OrigNbr)) +
           printf_string("Flight ID     %12d\n", int(h.Number));
}

// The output lines the C library's printf makes of the records: list mode
// type 1, list mode type 2, single-file mode.
inline std::string type1_lines(const std::vector<TrajPos> &pts)
{
    std::string text;
    for (const TrajPos &p : pts)
        text += printf_string("%6.3f %6.3f %6.3f %6.5f\n", double(p.X), double(p.Y), double(p.Z), double(p.Time));
    return text;
}

inline std::string type2_lines(const std::vector<TrajPos> &pts, int id)
{
    std::string text;
    for (const TrajPos &p : pts)
        text += printf_string("%6.3f %6.3f %6.3f %6.5f %d\n", double(p.X), double(p.Y), double(p.Z), double(p.Time), id);
    return text;
}

inline std::string single_lines(const std::vector<TrajPos> &pts, int id)
{
    std::string text;
    for (const TrajPos &p : pts)
        text += printf_string("%6.3f %6.3f %6.3f %6.8f %d\n", double(p.X), double(p.Y), double(p.Z), double(p.Time), id);
    return text;
}

#endif
