// Files written out to the host: the copy-out directory (zorp -o) and the
// private directories of temporary copies (-c on a match that has no host
// file). Names are single components in the code page that the caller has
// made safe (under a UTF-8 locale they reach the host in UTF-8); each
// directory below the top is made or entered here, and each file created,
// relative to its parent's open descriptor, never through a symbolic link
// and never over anything already there, so nothing lands outside the
// directory the user named and nothing there is replaced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos.h"

namespace platform {

using OutDir = std::uint16_t;   // an open output directory; 0 none
using OutFile = std::uint16_t;  // a file being written; 0 none

constexpr DosError err_file_exists = 80;  // the name is taken (file, directory or link)

// The top: a host directory, made (mode 0777 less the umask) when missing
// while its parent exists.
DosError out_open_top(const char* host_path, OutDir* dir);
// A new directory of mode 0700 of its own, under TMPDIR or /tmp; removed
// with what is in it by out_remove_private, or at the process's exit.
DosError out_open_private(OutDir* dir);
// The subdirectory name of parent, made when missing; a symbolic link or a
// file of that name is refused (err_access_denied).
DosError out_enter(OutDir parent, const char* name, OutDir* child);
void out_close(OutDir dir);
void out_remove_private(OutDir dir);

// A new file name in dir, mode 0666 less the umask; err_file_exists when the
// name is taken in any way.
DosError out_create(OutDir dir, const char* name, OutFile* file);
DosError out_write(OutFile file, const void* data, std::size_t count);
// Closes the file with its modification time set from a DOS date and time
// (local time).
DosError out_finish(OutFile file, std::uint16_t date, std::uint16_t time);
// Closes the file and removes it: a copy that failed leaves nothing.
void out_discard(OutFile file);

// Removes every file not yet finished and every private directory with
// what it holds; only system calls, so a signal handler may call it (the
// end signals do, and so does the exit).
void out_remove_unfinished();
// The host's own reason for the last failure of these services, in plain
// words ("file too large", "no space left"); null when it has none to add.
const char* out_error_reason();

// The length of name as the host spells it (in UTF-8 under a UTF-8
// locale), and the longest one a host folder takes.
std::size_t out_host_length(const char* name);
constexpr std::size_t out_name_limit = 255;

// The host path of name in dir, for a command to be given; false when it
// does not fit in size bytes.
bool out_host_path(OutDir dir, const char* name, char* out, std::size_t size);

}  // namespace platform
