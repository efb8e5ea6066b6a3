// How the library says no. Below the printing contract layer every module
// refuses the same way: a value that holds a code of the module's own enum
// (none when all went well), errno where a system call failed (0
// otherwise) and the reason in words, without the file's name, which the
// program puts in front:
//
//   LasRead:   refusal (LasRefusal), error, reason
//   LazFile:   refusal (LazRefusal), error, reason; and a table fault that
//              is a finding, not a refusal: table_problem, table_reason
//   LazChunkResult: the points decoded and, short of the chunk's, reason
//   TrajFile:  reason (the header check's verdict is its code)
//
// Functions fill that value and return whether they succeeded; nothing
// below the contract layer prints or ends the process.
#ifndef VELMORA_LIDAR_REFUSAL_H
#define VELMORA_LIDAR_REFUSAL_H

#include <cstdarg>
#include <string>

// A reason in words from a printf format, whatever its length.
[[gnu::format(printf, 1, 2)]] std::string reason_printf(const char *format, ...);
[[gnu::format(printf, 1, 0)]] std::string reason_vprintf(const char *format, va_list args);
// `what` followed by the text of errno `error`.
std::string reason_with_errno(const char *what, int error);

#endif
