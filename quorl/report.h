// The duplicate report: one walk over level 0 of the name index, grouping
// the entries that count as copies (neighbours with the same name; under -i
// the same size; under -ii also the same CRC-32 of their contents, wherever
// they stand among the copies of that name and size), one line per copy,
// and the three counts the statistics print; or the same from the groups
// of the records taken. Also the CRC-32 of a file.
#pragma once

#include <cstdint>
#include <vector>

#include "quorl/name_index.h"
#include "quorl/vm/pager.h"

namespace quorl {

struct ReportCounts {
    std::uint32_t duplicated_names;  // groups of two or more
    std::uint32_t extra_files;       // entries beyond the first of each group
    std::uint32_t unique_names;      // entries that stand alone
};
extern ReportCounts report_counts;

void report_duplicates();

struct Arrivals;
// The same report straight from the records taken as zorp wrote them,
// their directories stored as `dirs`, with no index laid down: the groups
// arrival_groups hands over are the runs of copies (of one name and size,
// under -ii) the walk over the index finds, in its order.
void report_arrivals(const Arrivals& arrivals, const std::vector<DirRef>& dirs);

// Prints one entry's line (nothing under -q).
void print_entry(const std::uint8_t* node, vm::VirtAddr addr);

// The line of an entry without its directory: 36 characters and a NUL.
constexpr int entry_line_size = 37;
void format_entry(char* line, const std::uint8_t* name, std::uint32_t size, std::uint16_t date,
                  std::uint16_t time);

// The path a file of the index is read by: its directory text (cut to
// fit), a backslash and its name (the 12 bytes the index keeps).
constexpr int path_size = 160;
void entry_path_of(char* path, const char* dir, const std::uint8_t* name);

// The CRC-32 (ISO 3309, as ZIP uses it) of a whole file; a file that cannot
// be opened stops the run with exit code 255.
std::uint32_t file_crc(const char* path);
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* bytes, std::uint32_t count);

}  // namespace quorl
