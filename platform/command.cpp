// Running a command line through the command interpreter, and quoting the
// words put into one.
#include "platform/process.h"

namespace platform {

int run_command(const char*) { return -1; }
bool shell_quote(const char*, char*, std::size_t) { return false; }

}  // namespace platform
