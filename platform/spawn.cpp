// Starting a program and waiting for it: how quorl runs zorp.
#include "platform/process.h"

namespace platform {

int spawn_wait(const char*, char* const[]) { return -1; }

}  // namespace platform
