// The platform's getopt: GNU behaviour with "/" as an option starter beside
// "-". Non-option words are moved behind the options (the argument list is
// permuted in place), "--" ends the options, and with _POSIX_OPTION_ORDER
// set (or "+" leading the option string) the scan stops at the first
// non-option word. The permutation keeps the non-options in their order:
// the words first_nonopt..last_nonopt are the non-options skipped so far,
// and every exchange moves them behind the options met since. A long
// option ("--name") is known to no option string: it is refused whole.
#include "platform/services/getopt.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos.h"

namespace platform {

char* optarg = nullptr;
int optind = 1;
int opterr = 1;
int optopt = 0;

namespace {

bool started = false;
bool in_order = false;        // stop at the first non-option word
const char* nextchar = nullptr;  // the next option letter of the word in hand
int first_nonopt = 1;         // the skipped non-option words: first_nonopt..last_nonopt
int last_nonopt = 1;

// A word that holds option letters: "-" or "/" and at least one more character.
bool is_option_word(const char* word) {
    return (word[0] == '-' || word[0] == '/') && word[1] != '\0';
}

// Moves the skipped non-options behind the options that followed them.
void exchange(char* argv[]) {
    std::rotate(argv + first_nonopt, argv + last_nonopt, argv + optind);
    first_nonopt += optind - last_nonopt;
    last_nonopt = optind;
}

template <typename What>
void report(const char* format, const char* program, What what) {
    if (!opterr) return;
    char line[300];
    std::snprintf(line, sizeof line, format, program, what);
    dos_write_text(stderr_handle, line);
}

// A word of the Linux long form, "--name": no option letters but one option
// of its own, named whole when it is refused.
bool is_long_word(const char* word) { return word[0] == '-' && word[1] == '-' && word[2] != '\0'; }

// Moves to the next word that holds options; false at the end of them.
bool next_word(int argc, char* argv[]) {
    if (!in_order) {
        if (first_nonopt != last_nonopt && last_nonopt != optind) exchange(argv);
        else if (last_nonopt != optind) first_nonopt = optind;
        while (optind < argc && !is_option_word(argv[optind])) ++optind;
        last_nonopt = optind;
    }
    if (optind != argc && std::strcmp(argv[optind], "--") == 0) {
        ++optind;
        if (first_nonopt != last_nonopt && last_nonopt != optind) exchange(argv);
        else if (first_nonopt == last_nonopt) first_nonopt = optind;
        last_nonopt = argc;
        optind = argc;
    }
    if (optind == argc) {
        if (first_nonopt != last_nonopt) optind = first_nonopt;
        return false;
    }
    if (!is_option_word(argv[optind])) return false;  // in order: the first non-option
    nextchar = argv[optind] + 1;
    return true;
}

}  // namespace

int getopt(int argc, char* argv[], const char* optstring) {
    optarg = nullptr;
    if (!started || optind == 0) {
        if (optind == 0) optind = 1;
        first_nonopt = last_nonopt = optind;
        nextchar = nullptr;
        in_order = std::getenv("_POSIX_OPTION_ORDER") != nullptr;
        if (optstring[0] == '+') in_order = true;
        started = true;
    }
    if (optstring[0] == '+' || optstring[0] == '-') ++optstring;
    if ((nextchar == nullptr || *nextchar == '\0') && !next_word(argc, argv)) return -1;

    if (nextchar == argv[optind] + 1 && is_long_word(argv[optind])) {
        optopt = 0;
        nextchar = nullptr;
        report("%s: unrecognized option `%s'\n", argv[0], argv[optind++]);
        return '?';
    }
    int c = static_cast<unsigned char>(*nextchar++);
    const char* known = c == ':' ? nullptr : std::strchr(optstring, c);
    if (*nextchar == '\0') ++optind;
    if (known == nullptr) {
        optopt = c;
        if (c < ' ' || c > '~') report("%s: unrecognized option, character code 0%o\n", argv[0], c);
        else report("%s: unrecognized option `-%c'\n", argv[0], c);
        return '?';
    }
    if (known[1] == ':') {
        if (*nextchar != '\0') {
            optarg = const_cast<char*>(nextchar);
            ++optind;
        } else if (known[2] != ':') {
            if (optind >= argc) {
                optopt = c;
                report("%s: option `-%c' requires an argument\n", argv[0], c);
                return optstring[0] == ':' ? ':' : '?';
            }
            optarg = argv[optind++];
        }
        nextchar = nullptr;
    }
    return c;
}

StandardOption standard_option(int argc, char* argv[]) {
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--") == 0) break;
        if (std::strcmp(argv[k], "--help") == 0) return StandardOption::help;
        if (std::strcmp(argv[k], "--version") == 0) return StandardOption::version;
    }
    return StandardOption::none;
}

}  // namespace platform
