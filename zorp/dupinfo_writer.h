// The writer of the duplicate-info file in -u mode: a directory record when
// the matched files start coming from another directory, then one file
// record per matched file (layout in shared/dupinfo.h).
#pragma once

namespace zorp {

// Writes the records of one matched file: `entry` is its DirEntry, cur_name
// is built and cur_path made current by refresh_path. Lowers dir_changed
// after writing the directory record. Write failures are not looked at: the
// reader finds a short record.
void write_duplicate_info(const unsigned char* entry);

}  // namespace zorp
