// The option parser of the platform's C library: POSIX getopt with GNU
// behaviour (non-options moved behind the options, "--" ends them,
// _POSIX_OPTION_ORDER stops at the first non-option), with "/" accepted as
// an option starter beside "-".
#pragma once

namespace platform {

extern char* optarg;  // the value of an option that takes one
extern int optind;    // index of the next argument to look at
extern int opterr;    // non-zero: unrecognised options are reported on stderr
extern int optopt;    // the unrecognised option character

int getopt(int argc, char* argv[], const char* optstring);

}  // namespace platform
