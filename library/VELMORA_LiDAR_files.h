// Opening inputs and outputs as regular files only, and the standard
// descriptors of a program. Quiet: returns what it found, prints nothing.
#ifndef VELMORA_LIDAR_FILES_H
#define VELMORA_LIDAR_FILES_H

// What opening an input found.
enum class FileOpen { opened, missing, not_regular };
// Opens name for reading, without blocking (a FIFO without a writer opens
// at once) and closed on exec, and keeps it only when it is a regular file.
// Returns the descriptor, or -1 with *why: missing (it cannot be opened:
// absent, unreadable) or not_regular (a folder, FIFO, device, or a socket,
// which exists but cannot be opened).
int open_regular_input(const char *name, FileOpen *why);
// The same for reading and writing.
int open_regular_for_update(const char *name, FileOpen *why);
// Opens descriptors 0, 1 and 2 on /dev/null where they are closed, so that
// no file a program opens afterwards becomes its standard output. Programs
// call it first thing in main.
void open_standard_descriptors();

#endif
