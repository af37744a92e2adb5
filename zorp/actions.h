// Interactive actions: "-- More --" paging, the raw key read, the Y/N
// prompt, the per-match delete or command, and go-here.
#pragma once

#include <cstdint>

namespace zorp {

void page_line();
std::uint8_t read_key();
bool ask_yes_no(const char* prompt);
void act_on_match();
[[noreturn]] void go_here();
void wait_ticks(std::uint16_t n);

constexpr std::size_t go_here_path_size = 90;
extern char go_here_path[go_here_path_size];

}  // namespace zorp
