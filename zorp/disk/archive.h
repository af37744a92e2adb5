// The archive directory readers: ZIP, ARJ and LZH headers walked in place,
// every member handed to handle_entry as a DirEntry. Only headers are read,
// through the platform's file services, so archives on host and image
// drives are read alike. A walk never reads past the file (or, nested, past
// the stored member that holds it) and always moves forward.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorp {

enum ArchiveKind : int { archive_none = 0, archive_zip = 1, archive_arj = 2, archive_lzh = 3 };

// The kind of a DirEntry from its four-byte extension key (the extension
// field and the cleared attribute byte behind it): "ZIP", "ARJ" or "LZH"
// and a 0 byte, exactly.
int archive_kind(const std::uint8_t* entry);

// Walks an archive. Top level (offset 0): path names the file, which is
// opened, walked and closed. Nested (offset not 0): path is null and the
// archive beginning at offset of the file already open is walked.
void read_archive(const char* path, int kind, std::uint32_t offset);

// Builds cur_name and the record's extension field from a stored member
// name (the last component; '/' and '\' separate), then hands the record on
// through member_sink.
void member_entry(const char* stored_name, std::size_t length, std::uint8_t* record);

// Where member_entry hands each member: handle_entry, unless a test has put
// a collector of its own here.
using MemberSink = void (*)(std::uint8_t* record);
extern MemberSink member_sink;

// The path steps around a nested archive (-ll), kept inside cur_path's
// bounds. nested_path_enter turns cur_path's trailing blank into an at sign
// followed by cur_name (with_name, and cur_path shorter than 80 characters)
// or a plus sign, and returns the length that nested_path_restore puts back
// (trailing blank included).
std::size_t nested_path_enter(bool with_name);
void nested_path_restore(std::size_t length);

}  // namespace zorp
