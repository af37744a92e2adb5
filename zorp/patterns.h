// zorp's name patterns: literals, "?", "*" and bracketed sets, compiled once
// per search and matched against every entry's name with the dot rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorp {

// Set when the prepared pattern of the current search has no ".": then "*"
// runs to the end of the name and "?" matches "." too.
extern bool pattern_has_no_dot;

// Set in description search: the text matched is prose, not a file name, so
// "*" and "?" take its "." like any other character, whatever the pattern
// holds. Clear in name search, where the dot rule above applies.
extern bool pattern_over_text;

// Compiles the prepared, upper-cased pattern of the current search. Ends the
// process with code 255 on a malformed set.
void compile_pattern(const char* pattern);

// Adds the members of the set text starting at text to bitmap (32 bytes);
// returns the position of the "]" or of the terminator that ended it.
const char* build_set(std::uint8_t* bitmap, const char* text);

// Makes the current search's pattern match no name at all: its word held
// a character that the code page lacks, so no name can hold it.
void compile_unmatchable();

// True when the whole name matches the whole compiled pattern.
bool match_name(const char* name);

// The same for the len bytes of a name (at most long_name_size) upper-cased
// by the code page's case table first: an archive member's name, a long name.
bool match_folded_name(const char* name, std::size_t len);

}  // namespace zorp
