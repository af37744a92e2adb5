// Processes and commands of the emulated DOS machine: starting zorp from
// quorl, and running a command line through the command interpreter.
#pragma once

#include <cstddef>

namespace platform {

// Runs `program` with argv (argv[0] is the program name, null-terminated
// list) and waits for it. The program is looked for in the directory of
// the running executable, then along PATH, never in the current directory.
// Returns its exit code, or -1 when it could not be started.
// Each parameter after argv[0] is split at blanks and tabs into separate
// arguments, as a DOS command line carries them.
int spawn_wait(const char* program, char* const argv[]);

// Starts `program` as spawn_wait does, and returns at once: true when it
// runs. One child at a time; spawn_end_child ends it as it ends the one
// spawn_wait waits for.
bool spawn_start(const char* program, char* const argv[]);

// Waits at most `milliseconds` (negative: as long as it takes) for the
// child that spawn_start started to end. Returns its exit code as
// spawn_wait does, or spawn_running while it still runs.
constexpr int spawn_running = -2;
int spawn_wait_child(int milliseconds);

// Ends the child that spawn_wait is waiting for, if any, and waits until it
// is gone; for a break handler that must clean up behind it.
void spawn_end_child();

// Runs a command line through the interpreter that COMSPEC names, or
// /bin/sh -c, after standard output has been written out, and waits for
// it. Returns its exit code, or -1 when it could not be started.
int run_command(const char* command_line);

// Appends `word` to out as one shell-quoted word. Returns false when it
// would not fit in size bytes (the terminator included).
bool shell_quote(const char* word, char* out, std::size_t size);

// Composes a command line from `text`, putting the quoted words (count of
// them, separated by blanks) in the place of every "*". Each "*" is looked
// at where it stands in the text: inside the text's own single or double
// quotes the quote is closed around the words and opened again, and a
// backslash before it is kept from escaping the words' quote. Where the
// text nests commands or expansions that are parsed once more ($( ),
// backquotes, ${ }, $' ', here-documents), the words go in only when they
// hold none of $ ` " \ , the characters that could act there.
enum class Compose { ok, too_long, unsafe };
Compose shell_compose(const char* text, const char* const words[], std::size_t count, char* out,
                      std::size_t size);

}  // namespace platform
