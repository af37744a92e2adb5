// The option parser of the platform's C library: POSIX getopt with GNU
// behaviour (non-options moved behind the options, "--" ends them,
// _POSIX_OPTION_ORDER stops at the first non-option), with "/" accepted as
// an option starter beside "-". A long option ("--name") is refused whole;
// only --help and --version, which every Linux tool answers, are known, to
// both programs, before their own options are looked at.
#pragma once

namespace platform {

extern char* optarg;  // the value of an option that takes one
extern int optind;    // index of the next argument to look at
extern int opterr;    // non-zero: unrecognised options are reported on stderr
extern int optopt;    // the unrecognised option character

int getopt(int argc, char* argv[], const char* optstring);

// The first of --help and --version among the arguments, up to a "--".
enum class StandardOption { none, help, version };
StandardOption standard_option(int argc, char* argv[]);

}  // namespace platform
