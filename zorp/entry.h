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
// Archive members fill these two fields as well; their typed record, with
// 64-bit sizes, method, CRC and flags, is current_member() (disk/archive.h).
constexpr int de_reserved = 12;  // archive members: 32-bit offset of the member's data
constexpr int de_time = 22;
constexpr int de_date = 24;
constexpr int de_cluster = 26;   // archive members: 1 stored, 0 compressed
constexpr int de_size = 28;
constexpr int dir_entry_size = 32;

void handle_entry(std::uint8_t* entry);

// The whole size of the entry being handled: an archive member's as its
// header gives it, a find-first entry's past 4 GiB from the 64 bits its
// giver put into the reserved field (the size field is held to FFFFFFFFh
// there), otherwise the size field.
std::uint64_t entry_size(const std::uint8_t* entry);
void build_entry_name(const std::uint8_t* entry);

// Fills the name and extension fields of an entry from a dotted name
// (FILE.TXT, README), blank padded: the part before the first "." and the
// up to three characters after it.
void fill_name_fields(std::uint8_t* entry, const char* name);

// Composes the listing line of the entry being handled (A = its attribute
// as it was, before handle_entry cleared it) in the line buffer; returns
// its length.
std::uint16_t build_listing_line(const std::uint8_t* entry, std::uint8_t attribute);

// The cannot-recurse line of the member being handled (cur_name) in the
// archive whose path cur_path holds, its trailing blank included.
void write_cannot_recurse();

// The length of cur_path just before an archive was opened: the directory
// that holds the archive, while its members are handled.
extern std::uint16_t saved_dir_len;

}  // namespace zorp
