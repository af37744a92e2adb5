// Interactive actions: "-- More --" paging, the raw key read, the Y/N
// prompt, the per-match delete or command, and go-here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorp {

void page_line();
std::uint8_t read_key();
bool ask_yes_no(const char* prompt);
// entry: the matched DirEntry (its date and time go to a temporary copy).
void act_on_match(const std::uint8_t* entry, bool is_dir);
[[noreturn]] void go_here();
void wait_ticks(std::uint16_t n);

// The longest command line act_on_match composes: Linux's limit on one
// argument string (131072 bytes with its terminator), since the whole line
// goes to the interpreter as the argument of -c.
constexpr std::size_t command_limit = 131071;

// Drive letter, colon and path without trailing backslash (C: or C:\DIR);
// 89 characters and the terminator. Filled before go_here is called.
constexpr std::size_t go_here_path_size = 300;  // a long path (-w) fits
constexpr std::size_t go_here_short_limit = 90;  // without -w: the longest path is 89
extern char go_here_path[go_here_path_size];

}  // namespace zorp
