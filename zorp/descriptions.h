// The description search (-4) over DESCRIPT.ION files: every line names a
// file, then blanks, then its description; a description that matches the
// search's pattern is printed with the described file's full path.
#pragma once

#include <cstdint>

namespace zorp {

// One line of a DESCRIPT.ION file as read at the start of the buffer.
struct DescriptionLine {
    std::uint16_t advance = 0;  // bytes from this line's start to the next one's
    bool open_ended = false;    // no line end among the bytes examined
    bool stop = false;          // no blank in the line: the file's search ends
    char* name = nullptr;       // in the buffer, 0-ended
    char* description = nullptr;  // in the buffer, 0-ended
};

constexpr std::uint16_t description_read_size = 200;  // bytes read per line
constexpr std::uint16_t description_examined = 199;   // of them at most examined

// Splits the line at the start of buffer (got bytes read into it, at most
// description_read_size; the buffer holds at least that many) in place.
DescriptionLine split_description_line(char* buffer, std::uint16_t got);

// Searches the DESCRIPT.ION file named by cur_name in the directory of
// cur_dir for descriptions matching the search's pattern.
void search_descriptions();

}  // namespace zorp
