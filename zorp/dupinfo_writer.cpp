// The writer of the duplicate-info file zorplist.tmp. Each record is laid
// out whole and goes to the file handle in one write, with no buffering of
// its own. A length byte holds at most 127, so a longer text
// is cut to 127 bytes: the stream then stays readable record by record.
// Every write and the close are checked: a failure or a short write ends
// the run with a message and a non-zero code, which quorl takes as a failed
// scan.
#include "zorp/dupinfo_writer.h"

#include <cstdio>
#include <cstring>

#include "shared/bytes.h"
#include "shared/dupinfo.h"
#include "zorp/disk/drive.h"
#include "zorp/disk/walk.h"
#include "zorp/entry.h"
#include "zorp/run.h"

namespace zorp {
namespace {

std::uint8_t record_length(std::size_t n) {
    return static_cast<std::uint8_t>(n > shared::dupinfo_length_mask ? shared::dupinfo_length_mask : n);
}

// Ends the run: the file could not take what was written (exit code: the
// error's number; a short write without one is a full disk).
[[noreturn]] void write_failed(platform::DosError e) {
    platform::dos_write_text(platform::stderr_handle, "Can't write temp file for duplicate info.\r\n");
    scan_exit(e != platform::err_none ? e : platform::err_disk_full);
}

void put(const void* bytes, std::uint16_t count) {
    std::uint16_t written = 0;
    platform::DosError e = platform::dos_write(options.dupinfo_file, bytes, count, &written);
    if (e != platform::err_none || written != count) write_failed(e);
}

void write_directory_record() {
    std::uint8_t length = record_length(std::strlen(cur_path));
    std::uint8_t record[1 + shared::dupinfo_length_mask];
    record[0] = length;
    std::memcpy(record + 1, cur_path, length);
    put(record, static_cast<std::uint16_t>(1 + length));
    if (options.dupinfo_mode >= 2) {
        char line[long_path_size + 2];
        std::snprintf(line, sizeof line, "%.*s\n", static_cast<int>(length), cur_path);
        platform::dos_write_text(platform::stdout_handle, line);
    }
}

}  // namespace

void write_duplicate_info(const unsigned char* entry) {
    if (dir_changed) {
        dir_changed = false;
        write_directory_record();
    }
    std::uint8_t length = record_length(cur_name_len);
    std::uint8_t record[shared::dupinfo_file_header + shared::dupinfo_length_mask];
    record[0] = static_cast<std::uint8_t>(shared::dupinfo_file_flag | length);
    shared::st16(record + shared::dupinfo_time, shared::ld16(entry + de_time));
    shared::st16(record + shared::dupinfo_date, shared::ld16(entry + de_date));
    shared::st32(record + shared::dupinfo_size, shared::ld32(entry + de_size));
    std::memcpy(record + shared::dupinfo_name, cur_name, length);
    put(record, static_cast<std::uint16_t>(shared::dupinfo_file_header + length));
}

void close_duplicate_info() {
    platform::Handle h = options.dupinfo_file;
    options.dupinfo_file = 0;
    platform::DosError e = platform::dos_close(h);
    if (e != platform::err_none) write_failed(e);
}

}  // namespace zorp
