// The content search (-t): a file matches only when its bytes hold the
// search text, compared without regard to case by the code page's case
// table. Every file that reaches the match -- on any drive, inside an
// entered image, an archive member -- is read once through found_file.h
// and searched as it comes, and the line holding the first match is kept
// to be shown under the file's listing line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorp {

// Prepares the run's text (in the code page, 1 to text_limit bytes, no
// line end); called once the options are read.
void content_search_prepare(const char* text, std::size_t length);

// True when the file being handled (entry: its DirEntry) holds the text;
// counts the bytes searched and reports a file that could not be read
// whole. Only called with -t, for files that passed every other test.
bool content_holds(const std::uint8_t* entry);

// Writes the arrow and the kept line of the last file that held the text.
void content_write_line();

}  // namespace zorp
