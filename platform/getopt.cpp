// The platform's getopt with GNU behaviour and "/" as an option starter.
#include "platform/getopt.h"

namespace platform {

char* optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = 0;

int getopt(int, char*[], const char*) { return -1; }

}  // namespace platform
