// Entry handling and listing: what zorp does with every directory entry and
// archive member it meets (skip, filter, match, count, list, queue).
//
// A DirEntry is 32 bytes laid out like a FAT directory entry:
//   0 name(8) | 8 ext(3) | 11 attr | 12 reserved(10) | 22 time | 24 date
//   26 first cluster | 28 size(4)
#pragma once

#include <cstdint>

namespace zorp {

constexpr int de_name = 0;
constexpr int de_ext = 8;
constexpr int de_attr = 11;
constexpr int de_reserved = 12;  // archive members: 32-bit offset of the member's data
constexpr int de_time = 22;
constexpr int de_date = 24;
constexpr int de_cluster = 26;   // archive members: 1 stored, 0 compressed
constexpr int de_size = 28;
constexpr int dir_entry_size = 32;

void handle_entry(std::uint8_t* entry);
void build_entry_name(const std::uint8_t* entry);

}  // namespace zorp
