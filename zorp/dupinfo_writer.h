// The writer of the duplicate-info file in -u mode: a directory record when
// the matched files start coming from another directory, then one file
// record per matched file (layout in shared/dupinfo.h).
#pragma once

namespace zorp {

// Writes the records of one matched file: `entry` is its DirEntry, cur_name
// is built and cur_path made current by refresh_path. Lowers dir_changed
// after writing the directory record. A write that fails or falls short (a
// full disk) ends the run with a message and the error's number, so that a
// short file is never taken for the whole collection.
void write_duplicate_info(const unsigned char* entry);

// Closes the duplicate-info file; the last gathered records go out here, and
// a failure ends the run as a failed write does.
void close_duplicate_info();

}  // namespace zorp
