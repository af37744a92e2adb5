// Processes and commands of the emulated DOS machine: starting zorp from
// quorl, and running a command line through the command interpreter.
#pragma once

#include <cstddef>

namespace platform {

// Runs `program` with argv (argv[0] is the program name, null-terminated
// list) and waits for it. The program is looked for in the directory of
// the running executable, then along PATH, never in the current directory.
// Returns its exit code, or -1 when it could not be started.
int spawn_wait(const char* program, char* const argv[]);

// Runs a command line through the interpreter that COMSPEC names, or
// /bin/sh -c, after standard output has been written out, and waits for
// it. Returns its exit code, or -1 when it could not be started.
int run_command(const char* command_line);

// Appends `word` to out as one shell-quoted word. Returns false when it
// would not fit in size bytes (the terminator included).
bool shell_quote(const char* word, char* out, std::size_t size);

}  // namespace platform
