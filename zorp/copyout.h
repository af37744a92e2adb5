// Taking a match out: copy-out into the -o directory, and the temporary
// copy that a -c command gets for a match that has no host file of its
// own. Both read the match where zorp found it (found_file.h) and write it
// through the platform's output files; a copy that fails is removed and
// reported, and the run goes on.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorp {

// Opens the -o directory (made when missing); ends the run with a message
// when it cannot be used.
void copy_out_start(const char* host_dir);

// Copies the file being matched (entry, cur_path, cur_name) into the tree
// of the -o directory; reports and counts a copy that fails.
void copy_out_match(const std::uint8_t* entry);

// A temporary copy of the file being matched in a private directory of its
// own: its host path in out, or false (reported, counted) when it cannot
// be made. temp_copy_remove takes the copy and its directory away.
bool temp_copy_make(const std::uint8_t* entry, char* out, std::size_t size);
void temp_copy_remove();

}  // namespace zorp
