// Opening inputs and outputs as regular files only, the standard
// descriptors of a program, whole reads and writes on a descriptor, and the
// paths of outputs written beside their target. Quiet: returns what it
// found, prints nothing.
#ifndef VELMORA_LIDAR_FILES_H
#define VELMORA_LIDAR_FILES_H

#include <cstddef>
#include <cstdint>
#include <string>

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

// Reads and writes that go on after a signal or a partial transfer.
// Reads up to want bytes at offset at, fewer only where the file ends;
// *got says how many. False on a read error (errno kept).
bool file_read_at(int fd, void *bytes, size_t want, uint64_t at, size_t *got);
// Reads exactly want bytes at offset at. False on a read error (errno kept)
// or when the file ends first (errno 0).
bool file_read_exactly(int fd, void *bytes, size_t want, uint64_t at);
// Writes all count bytes at the descriptor's position, or at offset at.
// False on a write error (errno kept; EIO where the system wrote nothing
// without saying why).
bool file_write_all(int fd, const void *bytes, size_t count);
bool file_write_at(int fd, const void *bytes, size_t count, uint64_t at);

// Paths of outputs that are written beside their target and renamed over it.
// The folder that holds a path: "." for a bare name, "/" at the root.
std::string file_folder_of(const std::string &path);
// The last component of a path.
std::string file_base_name_of(const std::string &path);
// The path a name leads to once symbolic links of its last component are
// followed (as many as the system itself follows; a longer chain stays a
// link), also when that path does not exist yet.
std::string file_final_target(const std::string &name);
// The mkostemp pattern of a temporary file beside a target: ".NAME.XXXXXX"
// in the target's folder, hidden and named after it.
std::string file_temporary_pattern(const std::string &target);
// Flushes a folder to stable storage: a rename in it lasts only then.
// Folders that cannot be flushed (some file systems refuse) leave it to the
// system.
void file_flush_folder(const std::string &folder);

#endif
