// The archive directory readers: ZIP, ARJ and LZH headers walked in place,
// every member handed to handle_entry as a DirEntry.
#pragma once

#include <cstdint>

namespace zorp {

enum ArchiveKind : int { archive_none = 0, archive_zip = 1, archive_arj = 2, archive_lzh = 3 };

// The kind of an entry from its four-byte extension key (extension and the
// cleared attribute byte).
int archive_kind(const std::uint8_t* entry);

// Walks an archive: path names the file (null for an archive nested in the
// one already open), starting at offset.
void read_archive(const char* path, int kind, std::uint32_t offset);

}  // namespace zorp
